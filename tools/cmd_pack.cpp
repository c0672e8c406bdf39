// orbtool pack TABLE and zap TABLE: the whole-table operations that need the
// table opened exclusively.
#include "host/api/api.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

// Defines two commands of the same shape: each hands its table name, operation and label to
// runOnExclusiveTable, whose result is the exit code. The inner lambda defers the database call
// until that helper invokes it.
const Command kPack{"pack",  "pack TABLE", "remove the deleted records of a table", nullptr, {}, {}, 1, 1,
                    "The table is opened exclusively; its tags are rebuilt.\n", "pack people",
                    [](const Args& args) {
                      return runOnExclusiveTable(args.positional()[0], [] { return db::pack(); }, "pack");
                    }};
const Command kZap{"zap",  "zap TABLE", "remove every record of a table", nullptr, {}, {}, 1, 1,
                   "The table is opened exclusively; its tags are emptied.\n", "zap scratch",
                   [](const Args& args) {
                     return runOnExclusiveTable(args.positional()[0], [] { return db::zap(); }, "zap");
                   }};

// Both registrations must follow kPack and kZap, which have to be constructed first.
const CommandRegistration packRegistration(kPack);
const CommandRegistration zapRegistration(kZap);

}  // namespace
}  // namespace orb::tool
