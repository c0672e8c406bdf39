// Host settings that the drivers and expressions read (SET ... commands).
#pragma once

#include <string>

namespace orb {

struct Settings {
  bool deleted = false;     // SET DELETED: hide deleted records
  bool exact = false;       // SET EXACT: string = compares whole strings
  bool softseek = false;    // SET SOFTSEEK
  std::string defaultDir;   // SET DEFAULT: directory for new and searched files ("" = current)
  std::string path;         // SET PATH: further directories searched, ';' or ',' separated
  std::string dateFormat = "MM/DD/YY";  // SET DATE (AMERICAN)
  int epoch = 1900;         // SET EPOCH
  bool century = false;     // SET CENTURY
  int decimals = 2;         // SET DECIMALS
  bool fixed = false;       // SET FIXED
  // RDDSETDEFAULT: the driver USE and DBCREATE take when none is named (upper
  // case). The host knows no driver of its own: "" until the program names
  // one (orb::startup() names the index driver when it is linked, an engine
  // instance the one its options give).
  std::string defaultDriver;
  // Whether the program trusts the expressions its files hold (index keys
  // and conditions, dictionary entries): when false (the default) they may
  // call only the functions registered for stored expressions.
  bool trustStoredExpressions = false;
};

// The settings in force: the process's own, or those an engine instance put
// in place for the length of one of its calls (useSettings).
Settings& settings();

// Puts `s` in force (nullptr: the process's own) and returns the settings
// that were. The caller restores them; nothing here is synchronised.
Settings* useSettings(Settings* s);

}  // namespace orb
