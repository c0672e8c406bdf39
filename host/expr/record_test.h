// Conditions answered from the record bytes, without building host values:
// a numeric field of the area compared with a number literal (either side),
// with = == != <> # < <= > >=. The answer is the one the evaluator gives for
// the record's field read as stored; a condition of any other form is left
// to the evaluator, and so is every condition while field reads may be
// changed (a get trigger): the caller decides that.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/core/value.h"
#include "host/rdd/workarea.h"

namespace orb::expr {

struct RecordTest {
  enum Relation : std::uint8_t { kEqual, kNotEqual, kLess, kLessEqual, kGreater, kGreaterEqual };
  bool usable = false;
  std::uint16_t offset = 0;  // of the field in a record (host/rdd/field_view.h)
  std::uint16_t width = 0;
  std::uint32_t recordEnd = 0;
  Relation relation = kEqual;  // field relation value
  double value = 0;

  // REQUIRES: usable, and `record` holds at least recordEnd bytes.
  bool holds(const std::uint8_t* record) const;
};

// Recognises `text`, compiled into `block` in area `a`; usable is false for
// any other form.
RecordTest recogniseRecordTest(const WorkArea* a, std::string_view text, const Value& block);

}  // namespace orb::expr
