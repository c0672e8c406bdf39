// orbtool check TABLE [--index FILE]: checks the structural index (and FILE
// when given) and the memo file: exit 0 when consistent, else 1 with one
// line per fault naming the file, tag and page, or the record and field.
#include <cstdio>

#include "host/api.h"
#include "index/orbobx.h"
#include "memo/memo.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

const Command kCommand{"check", "check TABLE [--index FILE]", "check index and memo files against the table", nullptr};

int run(const std::vector<std::string>& args) {
  std::string table, index;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--index" && i + 1 < args.size()) index = args[++i];
    else if (table.empty() && args[i].rfind("--", 0) != 0) table = args[i];
    else return usageError(kCommand, "unexpected argument " + args[i]);
  }
  if (table.empty()) return usageError(kCommand);
  if (!openTable(table, false, true)) return 1;
  if (!index.empty() && db::ordListAdd(index) != 0) return failure("cannot open " + index);
  auto issues = orbobx::checkArea(db::currentWorkArea());
  for (auto& i : memo::check(db::currentWorkArea())) issues.push_back("memo: " + i);
  for (auto& i : issues) std::fprintf(stderr, "%s\n", i.c_str());
  db::closeAll();
  if (!issues.empty()) return 1;
  std::printf("ok\n");
  return 0;
}

const CommandRegistration kReg{{kCommand.name, kCommand.synopsis, kCommand.summary, run}};

}  // namespace
}  // namespace orb::tool
