// orbtool index TABLE --tag NAME --on EXPR [--for EXPR] [--unique] [--file BAG]
// [--while EXPR] [--next N] [--record N] [--rest] [--custom] [--subindex TAG]
// [--progress]: builds a tag (INDEX ON ... TAG ... [OF BAG]) with the
// pending conditions of those options. --subindex builds over TAG's keys
// (the current set of records); --progress draws a bar on stderr when it is
// a terminal.
#include <cstdio>
#include <cstdlib>

#include "host/api/api.h"
#include "host/expr/expr.h"
#include "host/io/file_io.h"
#include "host/core/symbols.h"
#include "host/core/text.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

const Command kCommand{"index", "index TABLE --tag NAME --on EXPR [OPTION]...",
                       "build an index tag; options: --for EXPR --unique --file BAG --while EXPR --next N "
                       "--record N --rest --custom --subindex TAG --progress",
                       nullptr};

constexpr int kBarWidth = 40;
std::uint32_t progressTotal = 0;

// The EVAL block of --progress: redraws the bar from the build's key count.
bool drawProgress(std::span<Value>, Value& out) {
  Value keys;
  (void)callFunction("OB_KEYSINC", {}, keys);
  const std::uint64_t done = static_cast<std::uint64_t>(keys.asInteger());
  const int filled = progressTotal ? static_cast<int>(done * kBarWidth / progressTotal) : kBarWidth;
  std::fprintf(stderr, "\r[%-*s] %llu/%u", kBarWidth, std::string(static_cast<std::size_t>(std::min(filled, kBarWidth)), '#').c_str(),
               static_cast<unsigned long long>(done), progressTotal);
  std::fflush(stderr);
  out = Value::logical(true);
  return true;
}

bool count(const std::string& v, std::uint32_t& out) {
  char* end = nullptr;
  const long long n = std::strtoll(v.c_str(), &end, 10);
  if (v.empty() || *end || n < 1 || n > 0xFFFFFFFFll) return false;
  out = static_cast<std::uint32_t>(n);
  return true;
}

int run(const std::vector<std::string>& args) {
  std::string table, tag, on, forText, bag, whileText, subindex;
  bool unique = false, progress = false;
  OrderCondInfo cond;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--tag" && hasValue) tag = args[++i];
    else if (a == "--on" && hasValue) on = args[++i];
    else if (a == "--for" && hasValue) forText = args[++i];
    else if (a == "--file" && hasValue) bag = args[++i];
    else if (a == "--while" && hasValue) whileText = args[++i];
    else if (a == "--subindex" && hasValue) subindex = args[++i];
    else if (a == "--next" && hasValue) {
      if (!count(args[++i], cond.nextCount)) return usageError(kCommand, "bad count " + args[i]);
    } else if (a == "--record" && hasValue) {
      if (!count(args[++i], cond.record)) return usageError(kCommand, "bad record " + args[i]);
    } else if (a == "--rest") cond.rest = true;
    else if (a == "--custom") cond.custom = true;
    else if (a == "--unique") unique = true;
    else if (a == "--progress") progress = true;
    else if (table.empty() && a.rfind("--", 0) != 0) table = a;
    else return usageError(kCommand, "unexpected argument " + a);
  }
  if (table.empty() || tag.empty() || on.empty()) return usageError(kCommand);
  if (int rc = openTable(table, false, false)) return rc;
  if (std::string problem; int rc = focusOrderAndScope(subindex, "", problem)) {
    (void)db::closeArea();
    std::fprintf(stderr, "orbtool: %s\n", problem.c_str());
    return rc;
  }
  cond.useCurrent = !subindex.empty();
  if (!whileText.empty()) {
    cond.whileText = whileText;
    expr::CompileError err;
    if (expr::compile(whileText, nullptr, cond.whileBlock, &err) != 0) {
      (void)db::closeArea();
      return failure("cannot compile " + whileText + ": " + err.message);
    }
  }
  if (progress && fileio::stderrIsTerminal()) {
    progressTotal = db::reccount();
    cond.step = std::max<std::uint32_t>(1, progressTotal / 100);
    registerDirectFunction("_ORBTOOLBAR", drawProgress);
    if (expr::compile("{|| _ORBTOOLBAR()}", nullptr, cond.evalBlock) != 0) cond.evalBlock = Value();
  }
  // REST and NEXT start at the current record: the first one.
  cond.startRecord = cond.rest || cond.nextCount ? (db::goTop(), db::recno()) : 0;
  cond.active = cond.custom || cond.useCurrent || cond.rest || cond.nextCount || cond.record ||
                !cond.whileBlock.isNil() || !cond.evalBlock.isNil();
  ErrorCapture errors;
  if (cond.active && db::ordCondSet(cond) != 0) {
    (void)db::closeArea();
    return failure("cannot set the index conditions" + errors.suffix());
  }
  const ErrCode rc = db::ordCreate(bag, tag, on, unique, forText);
  if (!cond.evalBlock.isNil()) std::fprintf(stderr, "\n");
  if (rc != 0) {
    (void)db::closeArea();
    return failure("cannot build tag " + tag + errors.suffix());
  }
  return closeTable();
}

const CommandRegistration kReg{{kCommand.name, kCommand.synopsis, kCommand.summary, run}};

}  // namespace
}  // namespace orb::tool
