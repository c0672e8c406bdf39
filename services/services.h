// Table services: trigger functions, the INI data dictionary and record
// rollback. Everything here reaches programs as host-callable functions,
// registered by libraryStartup():
//
//   OB_SETTRIG  OB_DEFTRIG  OB_TRIGRPL                 trigger functions
//   _OBINILOAD  _OBINILINE  _OBINICLOS  _OBKEYWORD     dictionary reader
//   _OB_INIINI  _OBCHECKAR  OB_INIHEAD  OB_INIVALU     parsed dictionaries
//   OB_ROLLBAC                                         record rollback
//
// A trigger function is any host function, named by a string and looked up
// in the symbol table at each event; it is called with (event, area number,
// field number, value) and its answer decides whether the events that come
// before an operation go ahead: only a logical true or the number 1 do.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/core/value.h"

namespace orb::services {

// Registers the functions and installs the trigger dispatcher.
bool libraryStartup();

// Whether a trigger function's answer lets an operation go ahead.
bool goesAhead(const Value& answer);

// One section of a dictionary: its name and its {key, value} entries, in
// file order, trimmed as read.
struct IniSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;
};

// Splits dictionary lines into sections: "[name]" starts one, ";" lines and
// empty lines are skipped, other lines split at their first "=" (no "="
// gives an empty key). Lines before the first section belong to none and
// are dropped. Sections of the same name are kept apart, in order.
std::vector<IniSection> parseSections(std::span<const std::string> lines);

// The dictionary file of a table name as given to an open: the name with
// ".INI" in place of its extension, or added when it has none.
std::string dictionaryName(const std::string& tableName);

// Reads a dictionary file whole, as the pre-open trigger would, deciphering
// it with `key` when it is enciphered (null: a plain table's zero key).
// Returns false when the file cannot be opened.
bool readDictionary(const std::string& fileName, const std::uint8_t* key, std::vector<std::string>& lines);

}  // namespace orb::services
