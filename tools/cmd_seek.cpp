// orbtool seek TABLE --tag NAME [--soft] VALUE: the record found, printed as
// dump prints it, or "not found" (exit 1). VALUE is a character value; with
// a numeric or date tag it is read as a number or as YYYYMMDD.
#include <cstdio>
#include <cstdlib>

#include "host/api/api.h"
#include "host/expr/expr.h"
#include "host/core/text.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

const Command kCommand{"seek", "seek TABLE --tag NAME [--soft] VALUE", "find a key through a tag", nullptr};

int run(const std::vector<std::string>& args) {
  std::string table, tag, value;
  bool soft = false, haveValue = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--tag" && i + 1 < args.size()) tag = args[++i];
    else if (a == "--soft") soft = true;
    else if (table.empty() && a.rfind("--", 0) != 0) table = a;
    else if (!haveValue) { value = a; haveValue = true; }
    else return usageError(kCommand, "unexpected argument " + a);
  }
  if (table.empty() || tag.empty() || !haveValue) return usageError(kCommand);
  if (int rc = openTable(table, true, true)) return rc;
  if (db::ordSetFocus(Value::string(tag)) != 0 || db::orderInfo(5).asString() != upper(tag)) {
    (void)db::closeArea();
    return notFound("no tag " + tag);
  }
  // The key's type decides how VALUE is read.
  Value probe;
  std::string keyText = db::orderInfo(2).asString();
  Value key = Value::string(value);
  db::goTo(0);
  if (expr::evaluateText(keyText, nullptr, probe) == 0) {
    if (probe.isNumeric()) key = Value::number(std::atof(value.c_str()));
    else if (probe.isDate()) key = Value::date(julianFromDigits(value));
    else if (probe.isLogical()) key = Value::logical(!value.empty() && (value[0] == 'T' || value[0] == 't'));
  }
  ErrorCapture errors;  // a key or record that cannot be read is no "not found"
  bool found = db::seek(key, soft);
  if (!errors.message().empty()) {
    (void)db::closeArea();
    return failure("seek failed" + errors.suffix());
  }
  if (!found && (!soft || db::eof())) {
    std::printf("not found\n");
    const int rc = closeTable();
    return rc ? rc : kExitNotFound;
  }
  std::printf("%s\n", recordJson().c_str());
  return closeTable();
}

const CommandRegistration kReg{{kCommand.name, kCommand.synopsis, kCommand.summary, run}};

}  // namespace
}  // namespace orb::tool
