// orbtool copy TABLE TARGET [--for EXPR] [--order TAG] [--scope LOW[:HIGH]]
// [--explain] [--no-optimize]: the host's COPY TO of the selected records
// into a new table TARGET; a FOR condition goes through the optimizer's
// command filter.
#include "host/api/api.h"
#include "host/api/db_commands.h"
#include "host/io/file_io.h"
#include "memo/memo.h"
#include "memo/memo_settings.h"
#include "tools/command.h"
#include "tools/drivers.h"
#include "tools/selection.h"

namespace orb::tool {
namespace {

int run(const Args& args);

std::vector<Option> copyOptions() {
  std::vector<Option> o = selectionOptions();
  for (Option& x : o)
    if (x.name == "--codepage") x.help = "read TABLE's text as code page CP and declare CP in TARGET";
  o.push_back({"--memo", "FORMAT", "TARGET's memo file: obt, dbt or fpt (default: TABLE's format)"});
  o.push_back({"--force", "", "replace a table named TARGET"});
  return o;
}

const Command kCommand{"copy",
                       "copy TABLE TARGET [--force] [--for EXPR] [--order TAG] [--scope LOW[:HIGH]]"
                       " [--memo obt|dbt|fpt] [--codepage CP] [--explain] [--no-optimize]",
                       "copy the selected records into a new table",
                       nullptr,
                       copyOptions(),
                       {},
                       2,
                       2,
                       "TARGET is created with TABLE's fields and gets the selected records in\n"
                       "the selection's order. It keeps TABLE's code page and its memo file's\n"
                       "format and block size unless --codepage or --memo says otherwise. An\n"
                       "expression or FOR condition that fails on a record stops the copy\n"
                       "(exit 3). --explain and --no-optimize: see count.\n",
                       "copy people adults --for 'AGE >= 18' --order NAME",
                       run};

int run(const Args& args) {
  const std::string& target = args.positional()[1];
  int format = -1;
  if (args.has("--memo") && !parseMemoFormat(args.get("--memo"), format))
    return usageError(kCommand, "bad memo format " + args.get("--memo") + " (obt, dbt or fpt)");
  if (!args.has("--force") && fileio::exists(fileio::applyDefaultExtension(target, ".DBF")))
    return failure(target + " exists; --force replaces it");
  Selection sel;
  if (int rc = sel.open(kCommand, args)) return rc;
  sel.printExplanation();
  // The target's memo file is made as the table's is, unless --memo.
  const memo::Settings kept = memo::settings();
  const memo::MemoStats m = memo::stats(db::currentWorkArea());
  if (m.open) {
    memo::settings().createFormat = m.format;
    memo::settings().blockSize = m.blockSize;
  }
  if (format >= 0) memo::settings().createFormat = static_cast<memo::Format>(format);
  ErrorCapture errors;
  const ErrCode rc = db::copyTo(target, {}, sel.forScope());
  memo::settings() = kept;
  if (rc != 0 || !errors.message().empty()) {
    (void)db::closeArea();
    return failure("copy of " + args.positional()[0] + " to " + target + " failed" + errors.suffix());
  }
  if (int closed = closeTable()) return closed;
  return sel.text().codePage() ? declareCodePage(target, sel.text().codePage()) : 0;
}

const CommandRegistration registration(kCommand);

}  // namespace
}  // namespace orb::tool
