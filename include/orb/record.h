// Record: a copy of one record's values (by field name or position), or the
// values to write into one (Table::Append, Table::Replace).
//
// A record read from a table (Table::Get, Cursor::record()) holds every
// field; it stays valid after the cursor moves and after the table closes.
// Field names are matched without regard to case; positions count from 0.
//
// Thread safety: a value; distinct objects may be used from distinct threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "orb/datum.h"
#include "orb/export.h"
#include "orb/status.h"

namespace orb {

class ORB_EXPORT Record {
 public:
  Record();
  Record(const Record& other);
  Record& operator=(const Record& other);
  Record(Record&& other) noexcept;
  Record& operator=(Record&& other) noexcept;
  ~Record();

  // The record number (from 1) and deletion mark of a record read; 0 and
  // false for one being built.
  std::uint32_t recno() const;
  bool deleted() const;

  std::size_t size() const;                      // fields held
  const std::string& name(std::size_t i) const;  // REQUIRES: i < size()
  const Datum& value(std::size_t i) const;       // REQUIRES: i < size()

  // The value of a field: kNotFound ("no field NAME in table T") for a name
  // the record does not hold or a position past its end.
  Status Get(std::string_view field, Datum* out) const;
  Status Get(std::size_t position, Datum* out) const;
  // Typed reads: kTypeMismatch naming the field when it holds another type.
  Status GetText(std::string_view field, std::string* out) const;
  Status GetNumber(std::string_view field, double* out) const;
  Status GetInteger(std::string_view field, std::int64_t* out) const;
  Status GetDate(std::string_view field, int* year, int* month, int* day) const;
  Status GetLogical(std::string_view field, bool* out) const;

  // Sets a value to be written; replaces one set or read before under the
  // same name. Returns *this so that calls chain. Which fields exist is
  // checked by the table the record is written to.
  Record& Set(std::string_view field, Datum value);

  // The record's bytes as the table stores them (deciphered): the deletion
  // byte first, then each field at Table::field_offset(). Memo fields hold
  // their references into the memo file. Empty for a record being built.
  std::string_view raw() const;

  // Library use: fills a record read from a table.
  void Reset(std::uint32_t recno, bool deleted, std::string_view table);
  void SetRaw(std::string_view bytes);
  void Add(std::string_view field, Datum value);

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

}  // namespace orb
