// Schema: the fields of a table to be created, in order.
//
//   type  meaning     width                         decimals
//   'C'   character   1..65535                      -
//   'N'   numeric     1..20                         below width - 1
//   'F'   floating    as N                          as N
//   'D'   date        8 (0 = 8)                     -
//   'L'   logical     1 (0 = 1)                     -
//   'M'   memo        10 (0 = 10)                   -
//
// Tables of Visual FoxPro (opened; a schema creates the plain kinds) also
// show 'I' integer (4), 'B' double (8), 'Y' currency (8), 'T' date-time (8),
// 'V' varchar, 'Q' varbinary, 'G' general, 'P' picture, 'W' blob (memo
// kinds, 4), and FieldDef::nullable for a field that may be null.
//
// Names: letters, digits and '_', a letter first, at most 10 characters,
// each once (case does not matter; tables keep them in upper case).
// Engine::CreateTable checks the schema and names the first field that is
// wrong.
//
// Thread safety: a value; distinct objects may be used from distinct threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "orb/export.h"

namespace orb {

struct FieldDef {
  std::string name;
  char type = 'C';
  std::uint16_t width = 0;
  std::uint16_t decimals = 0;
  bool nullable = false;  // Visual FoxPro: the field may hold null
};

class ORB_EXPORT Schema {
 public:
  Schema();
  Schema(const Schema& other);
  Schema& operator=(const Schema& other);
  ~Schema();

  // Adds a field at the end; returns *this so that calls chain.
  Schema& Add(std::string_view name, char type, std::uint16_t width = 0, std::uint16_t decimals = 0);

  std::size_t size() const;
  const FieldDef& field(std::size_t i) const;  // REQUIRES: i < size()

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

}  // namespace orb
