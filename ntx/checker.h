// The NTX checker: reads an index file on its own (not through the work
// area's copy in memory) and checks it against the table open in an area.
//
//   structure     every page reachable and inside the file, counts within
//                 the page limit, no page reached twice, leaves at one depth
//   order         keys in ascending order through the whole tree
//   completeness  every record has its key in the file, with its record
//                 number, and the file holds nothing else (a unique order
//                 holds each key at most once, for a record with that key;
//                 keys that edits took from it are not missed)
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/io/file_io.h"
#include "host/rdd/workarea.h"

namespace orb::ntx {

struct CheckReport {
  bool ok = true;
  std::size_t entries = 0;
  std::vector<std::string> problems;
};

// Checks the NTX file read through `h` against the table open in `area`
// (its records in natural order; the area's position is restored). The key
// expression is the file's own, compiled in the area.
CheckReport checkFile(WorkArea* area, fileio::Handle h);
// The same for a file that is not open (an exclusive table's index files
// are opened exclusively: check an open one with dbfntx::checkOrder).
CheckReport checkIndex(WorkArea* area, std::string_view fileName);

}  // namespace orb::ntx
