// Tags: the orders of a table's index files, how to create one and what a
// listing tells of each.
#pragma once

#include <cstdint>
#include <string>

namespace orb {

struct TagOptions {
  // The index file ("" = the table's structural index, beside the table).
  std::string file;
  // Only the records for which this is true get a key ("" = every record).
  std::string for_condition;
  bool unique = false;      // one key for each distinct value, the first record's
  bool descending = false;  // not supported: CreateTag answers kNotSupported
  // A custom tag: built empty; keys enter only through the program.
  bool custom = false;
  // A restricted build: only records from the current one on (rest), and
  // at most `next` of them (0 = no limit).
  bool rest = false;
  std::uint32_t next = 0;
};

struct TagInfo {
  std::string name;           // upper case
  std::string file;           // the index file's name
  std::string key;            // the key expression
  std::string for_condition;  // "" = none
  bool unique = false;
  bool custom = false;
  bool free_format = false;   // keys of the program's own making
  bool restricted = false;    // built over part of the table (WHILE, NEXT, REST)
  std::uint64_t keys = 0;     // keys in the tag
};

}  // namespace orb
