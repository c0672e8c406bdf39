// Keys built straight from the record buffer, for the common key shapes: a
// single logical field, or a concatenation with '+' of pieces that are each
// a character field, SUBSTR(f, start[, count]) or LEFT(f, count) of one
// with number literals, DTOS() of a date field or STR() of a number field
// with a literal width and optional decimals, any of them inside UPPER()
// (which may also wrap a concatenation). The bytes are the ones the
// expression evaluator and the key codec would give; every other
// expression goes through the evaluator.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "host/core/value.h"
#include "host/rdd/workarea.h"

namespace orb::orbobx {

struct FastKey {
  enum Kind : std::uint8_t { kNone, kCharacter, kLogical };
  // How a segment turns its record bytes into key bytes.
  enum Op : std::uint8_t {
    kCopy,   // the bytes as stored
    kUpper,  // the bytes upper-cased
    kDtos,   // a stored date: its 8 digits when they are a date, else blanks
    kStr,    // a stored number, read as a field read reads it, then STR()
  };
  struct Segment {
    std::uint16_t offset = 0;  // in the record buffer
    std::uint16_t width = 0;   // record bytes read
    Op op = kCopy;
    std::uint16_t strWidth = 0;  // kStr: key bytes written and decimals
    std::uint16_t strDecimals = 0;
  };
  Kind kind = kNone;
  std::uint16_t firstField = 0;    // a field to read to load the record
  std::uint32_t recordEnd = 0;     // bytes of the record the segments need
  std::vector<Segment> segments;   // kLogical: one
};

// Recognises the pattern in a normalised key text compiled into `block` in
// area `a`; kind kNone when the expression is anything else.
FastKey recogniseKey(const WorkArea* a, std::string_view keyText, const Value& block);

// Whether a field read gives the record's bytes: false while a trigger
// engine may replace the values of get events.
bool fieldsReadAsStored(const WorkArea* a);

// Writes the L key bytes of the record at `record` (recordEnd bytes at least).
void buildFastKey(const FastKey& k, const std::uint8_t* record, std::uint8_t* out, std::uint32_t L);

}  // namespace orb::orbobx
