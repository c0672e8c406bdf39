// The record checker: the bytes of every record read as the fields' types
// say (a number field holds a number, a date field a date, a logical field
// a logical, the deletion byte a deletion mark). Reads decode what they
// can and pass over the rest, so damage of this kind shows only here.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orb {
struct WorkArea;
}

namespace orb::driver {

// One line per damaged value ("record 7 AGE: \"4x\" is no number"), at most
// `limit` of them, then one line counting the rest.
std::vector<std::string> checkRecords(WorkArea* a, std::size_t limit = 20);

}  // namespace orb::driver
