// orbtool create TABLE [--force] [--codepage CP] [--memo obt|dbt|fpt]
// [--block-size N] NAME:TYPE[:LEN[:DEC]]...: a new, empty table; with memo
// fields, its memo file in the format asked for (OBT by default).
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "host/api/api.h"
#include "host/core/codepage.h"
#include "host/core/error.h"
#include "host/core/text.h"
#include "host/io/file_io.h"
#include "host/rdd/workarea.h"
#include "memo/memo_settings.h"
#include "tools/command.h"
#include "tools/drivers.h"
#include "tools/field_definition.h"

namespace orb::tool {
namespace {

// Makes an empty table from the command line: run checks every option and field text before it
// looks for an old table or creates anything. Each field text goes through parseField, which
// splits it at the colons, has parseFlags take out the flag words, and then checks type and length
// itself or, for a Visual FoxPro table, through foxproField. A refused text leaves its reason in
// *problem, and run turns that into a usage error. The memo settings reach db::createTable through
// the shared memo::settings(), so they must be stored before that call.
int run(const Args& args);

// Needs run declared above, since it holds a pointer to it, while run names this object in its
// usage errors. At least two positional arguments are required, the table and one field; the
// maximum is the largest size_t, which means no limit.
const Command kCommand{
    "create",
    "create TABLE [--force] [--codepage CP|none] [--memo obt|dbt|fpt] [--block-size N] [--wide] [--vfp]"
    " NAME:TYPE[:LEN[:DEC]][:FLAG]...",
    "create an empty table (types C N F D L M; with --vfp also I B Y T V Q G P W)",
    nullptr,
    {{"--force", "", "replace a table of that name"},
     {"--codepage", "CP", "the code page of the table's text (" + knownCodePages() + "; default 1252), or none"},
     {"--memo", "FORMAT", "the memo file's format: obt (the default), dbt (dBase III) or fpt (FoxPro)"},
     {"--block-size", "N", "the memo file's block size in bytes (16 to 1024)"},
     {"--wide", "", "allow C fields wider than 254 (up to 65535)"},
     {"--vfp", "", "a Visual FoxPro table (version 0x30, 0x31 or 0x32; memo fields in an FPT file)"}},
    {},
    2,
    static_cast<std::size_t>(-1),
    "Field names: letters, digits and underscore, a letter first, at most 10\n"
    "characters, each name once. Types and lengths:\n"
    "  C  character, LEN 1 to 254          N  numeric, LEN 1 to 20, DEC below LEN-1\n"
    "  F  floating, as N                   D  date (LEN 8 or none)\n"
    "  L  logical (LEN 1 or none)          M  memo (LEN 10 or none)\n"
    "Without --codepage the table declares code page 1252 (Windows Western), so\n"
    "that other programs (python-dbf, dbfread, dBase, FoxPro) read its text.\n"
    "--codepage none declares none: such a table takes only ASCII text unless\n"
    "a command is told the code page with --codepage.\n"
    "--wide allows C fields of 255 to 65535 characters, their length's high\n"
    "byte kept in the decimals byte as Clipper and Harbour keep it; orbtool and\n"
    "programs of that family read such tables, python-dbf, dbfread, dBase and\n"
    "FoxPro do not.\n"
    "--vfp makes a Visual FoxPro table, which also takes these types:\n"
    "  I  integer (32-bit)                 B  double (DEC: decimals shown)\n"
    "  Y  currency (exact, 4 decimals)     T  date-time (to the millisecond)\n"
    "  V  varchar, LEN 1 to 254            Q  varbinary, LEN 1 to 254\n"
    "  G  general, P picture, W blob: memo kinds of binary values\n"
    "and these flags after the type and length: null (the field may be null),\n"
    "binary (C and M: bytes, no code page), auto[=NEXT[/STEP]] (I: an\n"
    "autoincrement field, NEXT and STEP 1 by default). The table's version byte\n"
    "is 0x32 with V or Q fields, else 0x31 with autoincrement fields, else 0x30.\n",
    "create people --codepage 1252 NAME:C:20 AGE:N:3 BORN:D ACTIVE:L\n"
    "  orbtool create orders --vfp ID:I:auto NAME:C:30:null PRICE:Y SOLD:T NOTE:M",
    run};

// Reads a whole decimal number from 0 to 65535 and leaves out alone on failure. Signs, blanks and
// empty text are refused, so callers can tell a bad number from a zero.
bool parseNumber(const std::string& s, std::uint16_t& out) {
  // At most five digits reach stoul, so it can neither overflow nor throw; 99999 passes here and
  // is refused by the range check below.
  if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long v = std::stoul(s);
  if (v > 65535) return false;
  out = static_cast<std::uint16_t>(v);
  return true;
}

// Accepts either letter case; parseField turns the name into upper case afterwards.
bool validName(const std::string& n) {
  // The casts to unsigned char matter: isalpha and isalnum are undefined for negative char values,
  // which bytes above 127 can be.
  if (n.empty() || n.size() > 10 || !std::isalpha(static_cast<unsigned char>(n[0]))) return false;
  for (char c : n)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// The field of one NAME:TYPE[:LEN[:DEC]], or "" with the reason in *problem.
// The widest C field other DBF programs read.
constexpr std::uint16_t kNarrowCharacter = 254;

// Takes the flags (words after the type) out of `parts` into `f`; false
// with the reason for an unknown flag or one the type cannot have.
bool parseFlags(std::vector<std::string>& parts, const std::string& definition, FieldInfo& f, std::string* problem) {
  // Starts after the name and the type. The loop has no step of its own: a kept part advances i,
  // while an erased one lets the next part move into the same place. NAME:C:30:null keeps 30 at
  // index 2, removes null at index 3 and leaves three parts.
  for (std::size_t i = 2; i < parts.size();) {
    const std::string word = parts[i];
    // Parts that don't start with a letter stay for the length and decimals checks, so flags may
    // stand before, between or after the numbers.
    if (word.empty() || !std::isalpha(static_cast<unsigned char>(word[0]))) {
      ++i;
      continue;
    }
    // Only the word before the '=' names the flag, in any letter case, so auto=10/5 is looked up
    // as AUTO.
    const std::string name = upper(word.substr(0, word.find('=')));
    if (name == "NULL") {
      f.flags |= kFieldFlagNullable;
    } else if (name == "BINARY") {
      f.flags |= kFieldFlagBinary;
    } else if (name == "AUTO") {
      // Autoincrement sets the binary flag as well, which is why foxproField exempts such fields
      // from its rule that binary is for C and M only.
      f.flags |= kFieldFlagAutoIncrement | kFieldFlagBinary;
      f.autoNext = 1;
      f.autoStep = 1;
      // With auto=10/5 the setting is "10/5": the slash is at 2, so next is 10 and step is 5.
      // Without a slash substr takes the whole setting and the step stays 1.
      if (word.find('=') != std::string::npos) {
        const std::string setting = word.substr(word.find('=') + 1);
        const std::size_t slash = setting.find('/');
        const std::string nextText = setting.substr(0, slash);
        char* end = nullptr;
        const long next = std::strtol(nextText.c_str(), &end, 10);
        const long step = slash == std::string::npos ? 1 : std::strtol(setting.substr(slash + 1).c_str(), nullptr, 10);
        // The empty setting of a bare "auto=" needs its own test, because strtol stops at once on
        // the terminating zero and would give 0. The ranges keep the casts below from changing the
        // value.
        if (setting.empty() || *end != '\0' || next < INT32_MIN || next > INT32_MAX || step < 1 || step > 255) {
          *problem = "bad autoincrement " + word + " in " + definition + " (auto=NEXT[/STEP], STEP 1 to 255)";
          return false;
        }
        f.autoNext = static_cast<std::int32_t>(next);
        f.autoStep = static_cast<std::uint8_t>(step);
      }
    } else {
      *problem = "bad flag " + word + " in " + definition + " (null, binary, auto[=NEXT[/STEP]])";
      return false;
    }
    // Removing the word leaves the length and decimals at indexes 2 and 3, where the callers look
    // for them.
    parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return true;
}

// A Visual FoxPro field: its type letter, length and decimals checked.
bool foxproField(const std::string& definition, char type, const std::vector<std::string>& parts, FieldInfo& f,
                 std::string* problem) {
  // A width of 0 stands for no length given; the C, V, Q, N and F checks below refuse it, and the
  // fixed types replace it.
  std::uint16_t width = 0, decimals = 0;
  // An empty part counts as a bad length, so a B field with decimals must spell its length out:
  // X:B:8:2 passes and X:B::2 does not.
  if (parts.size() >= 3 && !parseNumber(parts[2], width)) {
    *problem = "bad length in " + definition;
    return false;
  }
  if (parts.size() == 4 && !parseNumber(parts[3], decimals)) {
    *problem = "bad decimals in " + definition;
    return false;
  }
  // The stored size of each fixed-length type; 0 marks the types whose length the user gives. A
  // memo field takes 4 bytes here but 10 in the plain tables parseField handles.
  const std::string fixed4 = "IMGPW", fixed8 = "BYTD";
  const std::uint16_t fixed = fixed4.find(type) != std::string::npos   ? 4
                              : fixed8.find(type) != std::string::npos ? 8
                              : type == 'L'                            ? 1
                                                                       : 0;
  // Tests the number of parts, not the width, so that an explicit 0 is refused while a missing
  // length is filled in.
  if (fixed && parts.size() >= 3 && width != fixed) {
    *problem = std::string("a ") + type + " field has length " + std::to_string(fixed) + ": " + definition;
    return false;
  }
  if (parts.size() == 4 && type != 'N' && type != 'F' && type != 'B') {
    *problem = "decimals are for N, F and B fields only: " + definition;
    return false;
  }
  // There is no wide form here: run refuses --wide together with --vfp.
  if ((type == 'C' || type == 'V' || type == 'Q') && (width == 0 || width > kNarrowCharacter)) {
    *problem = std::string("a ") + type + " field needs a length from 1 to 254: " + definition;
    return false;
  }
  // A field with decimals needs room for the point and one digit before it. N:5:2 passes as 2+2 is
  // not above 5, N:3:2 fails as 4 is above 3, and N:1 passes because the rule is skipped at 0
  // decimals.
  if ((type == 'N' || type == 'F') && (width == 0 || width > 20 || (decimals > 0 && decimals + 2 > width))) {
    *problem = std::string("a ") + type + " field needs a length from 1 to 20 and decimals below the length minus 1: " + definition;
    return false;
  }
  if (type == 'B' && decimals > 18) {
    *problem = "a B field shows at most 18 decimals: " + definition;
    return false;
  }
  if ((f.flags & kFieldFlagAutoIncrement) && type != 'I') {
    *problem = "only I fields are autoincrement: " + definition;
    return false;
  }
  if ((f.flags & kFieldFlagBinary) && !(f.flags & kFieldFlagAutoIncrement) && type != 'C' && type != 'M') {
    *problem = "binary is for C and M fields: " + definition;
    return false;
  }
  // Starts from f to carry over the name, the flags and the autoincrement values that the caller
  // and parseFlags put there.
  FieldInfo g = f;
  g.width = fixed ? fixed : width;
  g.decimals = decimals;
  switch (type) {
    case 'C': g.type = kFieldCharacter; break;
    case 'N': g.type = kFieldNumeric; break;
    // The letter is kept in subType, as it is for the memo kinds in the default case.
    case 'F': g.type = kFieldFloatBase; g.subType = 'F'; break;
    case 'D': g.type = kFieldDate; break;
    case 'L': g.type = kFieldLogical; break;
    case 'I': g.type = kFieldBinaryInteger; break;
    case 'B': g.type = kFieldBinaryDouble; break;
    // Currency has four decimals by definition; a decimals part was refused above, so nothing the
    // user gave is overwritten.
    case 'Y': g.type = kFieldCurrency; g.decimals = 4; break;
    case 'T': g.type = kFieldDateTime; break;
    case 'V': g.type = kFieldVarchar; break;
    case 'Q': g.type = kFieldVarbinary; break;
    // Relies on parseField having checked the letter against its list. A letter added to that list
    // without a case here would silently become a memo field.
    default: g.type = kFieldMemo; g.subType = type; break;  // M G P W
  }
  f = g;
  return true;
}

}  // namespace

// Turns one field text into out, which is written only on success; on failure *problem holds the
// reason, so it must not be null. It stands outside the unnamed namespace and can therefore be
// called from other source files.
bool parseField(const std::string& definition, bool wide, bool vfp, FieldInfo& out, std::string* problem) {
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t colon = definition.find(':', start);
    // For the last part colon is npos and the count is huge, which substr cuts to the end of the
    // text. Empty parts are kept: "A::5" gives "A", "" and "5".
    parts.push_back(definition.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  FieldInfo flagged;
  // Flags must go before the parts are counted: PRICE:N:10:2:null has five parts, and only without
  // null does it fit the limit of four.
  if (parts.size() >= 2 && !parseFlags(parts, definition, flagged, problem)) return false;
  // The flags are parsed for plain tables too, so that the user reads that they need --vfp instead
  // of a complaint about the field's form.
  if (flagged.flags && !vfp) {
    *problem = "field flags are for Visual FoxPro tables (--vfp): " + definition;
    return false;
  }
  if (parts.size() < 2 || parts.size() > 4 || parts[1].size() != 1) {
    *problem = "bad field " + definition + " (expected NAME:TYPE[:LEN[:DEC]])";
    return false;
  }
  if (vfp) {
    if (!validName(parts[0])) {
      *problem = "bad field name " + parts[0] + " (letters, digits and _, a letter first, at most 10)";
      return false;
    }
    const char type = static_cast<char>(std::toupper(static_cast<unsigned char>(parts[1][0])));
    if (std::string("CNFDLMIBYTVQGPW").find(type) == std::string::npos) {
      *problem = "bad type " + parts[1] + " in " + definition + " (C N F D L M I B Y T V Q G P W)";
      return false;
    }
    // Upper case is what makes the duplicate check in run ignore letter case.
    flagged.name = upper(parts[0]);
    if (!foxproField(definition, type, parts, flagged, problem)) return false;
    out = flagged;
    return true;
  }
  if (!validName(parts[0])) {
    *problem = "bad field name " + parts[0] + " (letters, digits and _, a letter first, at most 10)";
    return false;
  }
  const char type = static_cast<char>(std::toupper(static_cast<unsigned char>(parts[1][0])));
  // A letter that only Visual FoxPro tables know gets a hint at --vfp in place of the list of
  // types.
  if (std::string("CNFDLM").find(type) == std::string::npos) {
    *problem = "bad type " + parts[1] + " in " + definition +
               (std::string("IBYTVQGPW").find(type) != std::string::npos ? " (a Visual FoxPro type: --vfp)"
                                                                          : " (C N F D L M)");
    return false;
  }
  std::uint16_t width = 0, decimals = 0;
  const bool hasWidth = parts.size() >= 3;
  if (hasWidth && !parseNumber(parts[2], width)) {
    *problem = "bad length in " + definition;
    return false;
  }
  if (parts.size() == 4 && (type != 'N' && type != 'F')) {
    *problem = "decimals are for N and F fields only: " + definition;
    return false;
  }
  if (parts.size() == 4 && !parseNumber(parts[3], decimals)) {
    *problem = "bad decimals in " + definition;
    return false;
  }
  // 0 means the type has no fixed length. BORN:D gets length 8 and BORN:D:6 is refused below.
  const std::uint16_t fixed = type == 'D' ? 8 : type == 'L' ? 1 : type == 'M' ? 10 : 0;
  if (fixed && hasWidth && width != fixed) {
    *problem = std::string("a ") + type + " field has length " + std::to_string(fixed) + ": " + definition;
    return false;
  }
  // A missing length is 0 here and is refused too. The upper limit with --wide needs no test,
  // since parseNumber stops at 65535.
  if (type == 'C' && (width == 0 || (width > kNarrowCharacter && !wide))) {
    *problem = wide ? "a C field needs a length from 1 to 65535: " + definition
                    : "a C field needs a length from 1 to 254 (--wide allows up to 65535): " + definition;
    return false;
  }
  // The same rule as in foxproField: decimals plus two must fit in the length, unless there are
  // none.
  if ((type == 'N' || type == 'F') && (width == 0 || width > 20 || (decimals > 0 && decimals + 2 > width))) {
    *problem = std::string("a ") + type + " field needs a length from 1 to 20 and decimals below the length minus 1: " + definition;
    return false;
  }
  out = db::field(upper(parts[0]), type, fixed ? fixed : width, decimals);
  return true;
}

namespace {

int run(const Args& args) {
  const std::string& table = args.positional()[0];
  int codePage = kDefaultCodePage;
  // Must be tested before parseCodePage, whose result 0 means an unknown page, while 0 in codePage
  // means that none is declared.
  if (args.get("--codepage") == "none") {
    codePage = 0;
  } else if (args.has("--codepage")) {
    codePage = parseCodePage(args.get("--codepage"));
    if (codePage == 0)
      return usageError(kCommand, "unknown code page " + args.get("--codepage") + " (known: " + knownCodePages() + ")");
  }
  memo::Settings memoSettings;
  if (args.has("--memo")) {
    int format = 0;
    if (!parseMemoFormat(args.get("--memo"), format))
      return usageError(kCommand, "bad memo format " + args.get("--memo") + " (obt, dbt or fpt)");
    memoSettings.createFormat = static_cast<memo::Format>(format);
  }
  if (args.has("--block-size")) {
    std::uint16_t size = 0;
    // parseNumber's own limit is 65535, so the narrower range of a memo block is checked here.
    if (!parseNumber(args.get("--block-size"), size) || size < memo::kMinBlockSize || size > memo::kMaxBlockSize)
      return usageError(kCommand, "bad block size " + args.get("--block-size") + " (16 to 1024)");
    memoSettings.blockSize = size;
  }
  const bool vfp = args.has("--vfp");
  // --memo fpt is let through, as it asks for what a Visual FoxPro table has anyway.
  if (vfp && (args.has("--wide") || args.has("--block-size") || (args.has("--memo") && args.get("--memo") != "fpt")))
    return usageError(kCommand, "a Visual FoxPro table keeps its memos in an FPT file of 64-byte blocks and "
                                "its C fields up to 254 wide (--vfp takes no --wide, --block-size or other --memo)");
  std::vector<FieldInfo> fields;
  // Positional 0 is the table, so the fields start at 1.
  for (std::size_t i = 1; i < args.positional().size(); ++i) {
    FieldInfo f;
    std::string problem;
    if (!parseField(args.positional()[i], args.has("--wide"), vfp, f, &problem)) return usageError(kCommand, problem);
    for (const FieldInfo& g : fields)
      if (g.name == f.name) return usageError(kCommand, "field " + f.name + " given twice");
    fields.push_back(f);
  }
  // The check for an existing file needs the name with its extension: people is looked up as
  // people.DBF.
  const std::string file = fileio::applyDefaultExtension(table, ".DBF");
  if (fileio::exists(file)) {
    // Without --force the command ends here, before the old index is removed.
    if (!args.has("--force")) return failure(table + " exists; --force replaces it");
    // The old table's structural index would describe records that are gone.
    const PathParts p = splitPath(file);
    const std::string index = p.drive + p.dir + p.name + ".OBX";
    if (fileio::exists(index) && !fileio::remove(index)) return failure("cannot remove " + index);
  }
  // Replaces the shared settings as a whole, so options not given fall back to the defaults of
  // memo::Settings.
  memo::settings() = memoSettings;
  // Must exist before createTable runs, so that errors.suffix() can add the reason to the message.
  ErrorCapture errors;
  const ErrCode rc = db::createTable(table, fields, tableDriver(), false, "", vfp ? 0x30 : 0);
  if (rc != 0) return failure("cannot create " + table + errors.suffix());
  // With --codepage none the new table is left as created; otherwise the result of declaring the
  // page becomes the exit code.
  return codePage ? declareCodePage(table, codePage) : 0;
}

const CommandRegistration registration(kCommand);

}  // namespace
}  // namespace orb::tool
