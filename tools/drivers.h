// The drivers orbtool works through, registered at start, and the small
// helpers its table commands share.
#pragma once

#include <string>
#include <string_view>

#include "host/value.h"

namespace orb::tool {

// The driver tables are opened with: ORBOBX when it is linked, else OBDBF.
std::string tableDriver();

// Opens TABLE in the current area; prints the failure and returns false.
bool openTable(std::string_view table, bool shared, bool readOnly);

// JSON text of a string (quoted, escaped) and of a field value (numbers with
// their decimals, dates YYYY-MM-DD or null, logicals true/false).
std::string jsonString(std::string_view s);
std::string jsonValue(const Value& v);
// A field value as plain text (CSV cells): strings without trailing blanks.
std::string plainValue(const Value& v);

}  // namespace orb::tool
