// orbtool create TABLE [--force] [--codepage CP] [--memo obt|dbt|fpt]
// [--block-size N] NAME:TYPE[:LEN[:DEC]]...: a new, empty table; with memo
// fields, its memo file in the format asked for (OBT by default).
#include <cstdio>

#include "host/api/api.h"
#include "host/core/codepage.h"
#include "host/core/error.h"
#include "host/core/text.h"
#include "host/io/file_io.h"
#include "host/rdd/workarea.h"
#include "memo/memo_settings.h"
#include "tools/command.h"
#include "tools/drivers.h"

namespace orb::tool {
namespace {

int run(const Args& args);

const Command kCommand{
    "create",
    "create TABLE [--force] [--codepage CP|none] [--memo obt|dbt|fpt] [--block-size N] [--wide]"
    " NAME:TYPE[:LEN[:DEC]]...",
    "create an empty table (types C N F D L M)",
    nullptr,
    {{"--force", "", "replace a table of that name"},
     {"--codepage", "CP", "the code page of the table's text (" + knownCodePages() + "; default 1252), or none"},
     {"--memo", "FORMAT", "the memo file's format: obt (the default), dbt (dBase III) or fpt (FoxPro)"},
     {"--block-size", "N", "the memo file's block size in bytes (16 to 1024)"},
     {"--wide", "", "allow C fields wider than 254 (up to 65535)"}},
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
    "FoxPro do not.\n",
    "create people --codepage 1252 NAME:C:20 AGE:N:3 BORN:D ACTIVE:L",
    run};

bool parseNumber(const std::string& s, std::uint16_t& out) {
  if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long v = std::stoul(s);
  if (v > 65535) return false;
  out = static_cast<std::uint16_t>(v);
  return true;
}

bool validName(const std::string& n) {
  if (n.empty() || n.size() > 10 || !std::isalpha(static_cast<unsigned char>(n[0]))) return false;
  for (char c : n)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// The field of one NAME:TYPE[:LEN[:DEC]], or "" with the reason in *problem.
// The widest C field other DBF programs read.
constexpr std::uint16_t kNarrowCharacter = 254;

bool parseField(const std::string& definition, bool wide, FieldInfo& out, std::string* problem) {
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t colon = definition.find(':', start);
    parts.push_back(definition.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (parts.size() < 2 || parts.size() > 4 || parts[1].size() != 1) {
    *problem = "bad field " + definition + " (expected NAME:TYPE[:LEN[:DEC]])";
    return false;
  }
  if (!validName(parts[0])) {
    *problem = "bad field name " + parts[0] + " (letters, digits and _, a letter first, at most 10)";
    return false;
  }
  const char type = static_cast<char>(std::toupper(static_cast<unsigned char>(parts[1][0])));
  if (std::string("CNFDLM").find(type) == std::string::npos) {
    *problem = "bad type " + parts[1] + " in " + definition + " (C N F D L M)";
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
  const std::uint16_t fixed = type == 'D' ? 8 : type == 'L' ? 1 : type == 'M' ? 10 : 0;
  if (fixed && hasWidth && width != fixed) {
    *problem = std::string("a ") + type + " field has length " + std::to_string(fixed) + ": " + definition;
    return false;
  }
  if (type == 'C' && (width == 0 || (width > kNarrowCharacter && !wide))) {
    *problem = wide ? "a C field needs a length from 1 to 65535: " + definition
                    : "a C field needs a length from 1 to 254 (--wide allows up to 65535): " + definition;
    return false;
  }
  if ((type == 'N' || type == 'F') && (width == 0 || width > 20 || (decimals > 0 && decimals + 2 > width))) {
    *problem = std::string("a ") + type + " field needs a length from 1 to 20 and decimals below the length minus 1: " + definition;
    return false;
  }
  out = db::field(upper(parts[0]), type, fixed ? fixed : width, decimals);
  return true;
}

int run(const Args& args) {
  const std::string& table = args.positional()[0];
  int codePage = kDefaultCodePage;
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
    if (!parseNumber(args.get("--block-size"), size) || size < memo::kMinBlockSize || size > memo::kMaxBlockSize)
      return usageError(kCommand, "bad block size " + args.get("--block-size") + " (16 to 1024)");
    memoSettings.blockSize = size;
  }
  std::vector<FieldInfo> fields;
  for (std::size_t i = 1; i < args.positional().size(); ++i) {
    FieldInfo f;
    std::string problem;
    if (!parseField(args.positional()[i], args.has("--wide"), f, &problem)) return usageError(kCommand, problem);
    for (const FieldInfo& g : fields)
      if (g.name == f.name) return usageError(kCommand, "field " + f.name + " given twice");
    fields.push_back(f);
  }
  const std::string file = fileio::applyDefaultExtension(table, ".DBF");
  if (fileio::exists(file)) {
    if (!args.has("--force")) return failure(table + " exists; --force replaces it");
    // The old table's structural index would describe records that are gone.
    const PathParts p = splitPath(file);
    const std::string index = p.drive + p.dir + p.name + ".OBX";
    if (fileio::exists(index) && !fileio::remove(index)) return failure("cannot remove " + index);
  }
  memo::settings() = memoSettings;
  ErrorCapture errors;
  const ErrCode rc = db::createTable(table, fields, tableDriver());
  if (rc != 0) return failure("cannot create " + table + errors.suffix());
  return codePage ? declareCodePage(table, codePage) : 0;
}

const CommandRegistration registration(kCommand);

}  // namespace
}  // namespace orb::tool
