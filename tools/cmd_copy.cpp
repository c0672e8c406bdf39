// orbtool copy TABLE TARGET [--for EXPR] [--order TAG] [--scope LOW[:HIGH]]
// [--explain] [--no-optimize]: the host's COPY TO of the selected records
// into a new table TARGET; a FOR condition goes through the optimizer's
// command filter.
#include "driver/vfp_format.h"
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

// Copies the selected records after settling two things about the target: its table variant, with
// the fields mapped to suit, and the format of its memo file. The selection opens the source table
// and supplies the condition, and the host's copy does the writing. The memo choice travels
// through settings shared by the whole program, which are changed just before the copy and put
// back right after it. Once the selection is open, each failure exit in the code here closes the
// work area first. The declaration comes first because the command's table entry and the function
// refer to each other.
int run(const Args& args);

std::vector<Option> copyOptions() {
  std::vector<Option> o = selectionOptions();
  // The shared selection options describe the code page for reading only; here it is also declared
  // in the target, so the help text is replaced.
  for (Option& x : o)
    if (x.name == "--codepage") x.help = "read TABLE's text as code page CP and declare CP in TARGET";
  o.push_back({"--memo", "FORMAT", "TARGET's memo file: obt, dbt or fpt (default: TABLE's format)"});
  o.push_back({"--force", "", "replace a table named TARGET"});
  o.push_back({"--vfp", "", "TARGET is a Visual FoxPro table (the default when TABLE is one)"});
  o.push_back({"--plain", "", "TARGET is a dBase III / OBT table, Visual FoxPro types mapped"});
  return o;
}

const Command kCommand{"copy",
                       "copy TABLE TARGET [--force] [--for EXPR] [--order TAG] [--scope LOW[:HIGH]]"
                       " [--memo obt|dbt|fpt] [--vfp|--plain] [--codepage CP] [--explain] [--no-optimize]",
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
                       "(exit 3). --explain and --no-optimize: see count.\n"
                       "A Visual FoxPro table copies into one unless --plain, which maps its\n"
                       "types for a dBase III or OBT table (memo file OBT unless --memo):\n"
                       "  I -> N 11   B -> N 20 (its decimals, 4 when none)   Y -> N 20.4 (exact)\n"
                       "  T -> C 23 (YYYY-MM-DDTHH:MM:SS.mmm)   V, Q -> C   G, P, W -> M\n"
                       "and null values become blank. --vfp copies a plain table into a Visual\n"
                       "FoxPro one (C fields up to 254 wide). A value the target cannot hold (a\n"
                       "number too wide for its field, byte 0x1A for a DBT memo) stops the copy\n"
                       "with the record and field named.\n",
                       "copy people adults --for 'AGE >= 18' --order NAME",
                       run};

int run(const Args& args) {
  // Indexed without a length check, so this must be entered only with both TABLE and TARGET
  // present.
  const std::string& target = args.positional()[1];
  // -1 means no format was asked for; the test for >= 0 further down relies on it.
  int format = -1;
  if (args.has("--memo") && !parseMemoFormat(args.get("--memo"), format))
    return usageError(kCommand, "bad memo format " + args.get("--memo") + " (obt, dbt or fpt)");
  // Tested before the source is opened, and with the default extension applied, so the target
  // "adults" is refused when adults.DBF exists.
  if (!args.has("--force") && fileio::exists(fileio::applyDefaultExtension(target, ".DBF")))
    return failure(target + " exists; --force replaces it");
  if (args.has("--vfp") && args.has("--plain")) return usageError(kCommand, "--vfp or --plain, not both");
  Selection sel;
  if (int rc = sel.open(kCommand, args)) return rc;
  sel.printExplanation();
  // The target's variant: the table's unless asked, its fields mapped.
  WorkArea* source = db::currentWorkArea();
  const bool fromVfp = driver::vfp::isVfp(source);
  // A plain source becomes Visual FoxPro only with --vfp; a Visual FoxPro source stays one unless
  // --plain is given.
  const bool toVfp = args.has("--vfp") || (fromVfp && !args.has("--plain"));
  db::TableShape shape;
  shape.version = toVfp ? (fromVfp ? source->header[0] : driver::vfp::kVersionVfp) : 0;
  for (const FieldInfo& f : db::dbStruct()) {
    // Refused before the target is created: a C field of 254 passes, one of 255 stops the command.
    if (toVfp && f.type == kFieldCharacter && f.width > 254) {
      (void)db::closeArea();
      return failure("field " + f.name + " is " + std::to_string(f.width) +
                     " wide; a Visual FoxPro table holds C fields up to 254");
    }
    shape.fields.push_back(toVfp ? driver::vfp::foxproField(f) : driver::vfp::plainField(f));
  }
  const bool reshaped = fromVfp != toVfp;
  // The target's memo file is made as the table's is, unless --memo.
  const memo::Settings kept = memo::settings();
  const memo::MemoStats m = memo::stats(db::currentWorkArea());
  if (m.open) {
    memo::settings().createFormat = m.format;
    memo::settings().blockSize = m.blockSize;
  }
  // The order of these steps sets the priority: the table's own format and block size, then the
  // defaults when going from Visual FoxPro to plain, then --memo. An fpt table copied with --plain
  // --memo dbt passes through all three and ends as dbt; with --plain alone it takes the default
  // format.
  if (fromVfp && !toVfp) memo::settings() = memo::Settings{};
  if (format >= 0) memo::settings().createFormat = static_cast<memo::Format>(format);
  ErrorCapture errors;
  // The shape is handed over only when the variant changes; a copy within the same variant passes
  // null.
  const ErrCode rc = db::copyTo(target, {}, sel.forScope(), "", reshaped ? &shape : nullptr);
  // Restored before the result is looked at, so that the failure path gets the old settings back
  // too.
  memo::settings() = kept;
  // A captured error message counts as failure even when the copy itself returned 0.
  if (rc != 0 || !errors.message().empty()) {
    (void)db::closeArea();
    return failure("copy of " + args.positional()[0] + " to " + target + " failed" + errors.suffix());
  }
  if (int closed = closeTable()) return closed;
  // The target is touched again only after the source has closed without error, and only when a
  // code page was asked for; 0 stands for none.
  return sel.text().codePage() ? declareCodePage(target, sel.text().codePage()) : 0;
}

// Must stay below kCommand: objects in one file are initialised from top to bottom, and this one
// receives the finished command.
const CommandRegistration registration(kCommand);

}  // namespace
}  // namespace orb::tool
