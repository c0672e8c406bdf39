// orbtool schema TABLE: the orbtool commands that make the table again, as
// the sqlite3 shell's .schema: one create (code page, memo format and block
// size, every field) and one index per tag, each a shell line.
#include <cctype>
#include <cstdio>

#include "driver/dbf_format.h"
#include "host/api/api.h"
#include "host/core/codepage.h"
#include "host/core/text.h"
#include "host/rdd/workarea.h"
#include "index/obx_format.h"
#include "index/orbobx/orbobx.h"
#include "memo/memo.h"
#include "tools/command.h"
#include "tools/drivers.h"
#include "tools/text_io.h"

namespace orb::tool {
namespace {

int run(const Args& args);

const Command kCommand{"schema",
                       "schema TABLE",
                       "print the create and index commands that make the table again",
                       nullptr,
                       {codePageOption()},
                       {},
                       1,
                       1,
                       "One create line (code page, memo file format and block size, fields)\n"
                       "and one index line per tag, quoted for a POSIX shell. A tag built over\n"
                       "part of the records (--while, --next, --record, --rest, --subindex) is\n"
                       "rebuilt over all of them: a comment line before it says so.\n",
                       "schema people\n"
                       "schema people | sed 's/people/people2/' | sh",
                       run};

// `word` as one shell word: as it stands when it holds only safe characters,
// else in single quotes.
std::string shellWord(const std::string& word) {
  // An empty word starts as unsafe and comes out as '', since the shell would otherwise drop it
  // and shift the arguments after it.
  bool safe = !word.empty();
  for (unsigned char c : word)
    if (!std::isalnum(c) && std::string("_.,:/=+-@%").find(static_cast<char>(c)) == std::string::npos) safe = false;
  if (safe) return word;
  std::string out = "'";
  // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
  // added and the quoting reopened: it's becomes 'it'\''s'.
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Builds NAME:TYPE[:WIDTH[:DECIMALS]]. A numeric AGE of width 3 without decimals gives AGE:N:3; a
// PRICE of width 10 with 2 gives PRICE:N:10:2.
std::string fieldDefinition(const FieldInfo& f) {
  const char type = driver::typeLetter(f);
  std::string d = f.name + ":" + type;
  // These types are written without a width.
  if (type == 'D' || type == 'L' || type == 'M') return d;
  d += ":" + std::to_string(f.width);
  if (f.decimals && type != 'C') d += ":" + std::to_string(f.decimals);
  return d;
}

int run(const Args& args) {
  const std::string& table = args.positional()[0];
  TextIo text;
  // Options are checked before the table opens, so this return has no area to close; the failure
  // after attachTable does.
  if (int rc = text.configure(kCommand, args)) return rc;
  if (int rc = openTable(table, true, true)) return rc;
  WorkArea* a = db::currentWorkArea();
  if (int rc = text.attachTable(a->header)) {
    (void)db::closeArea();
    return rc;
  }
  const std::string name = shellWord(table);
  std::string create = "orbtool create " + name + " --codepage ";
  // Code page 0 is written as the word "none".
  create += text.codePage() ? std::to_string(text.codePage()) : std::string("none");
  const memo::MemoStats m = memo::stats(a);
  if (m.open) {
    std::string format = memo::formatName(m.format);
    for (char& c : format) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    create += " --memo " + format;
    // For a DBT file the block size is left out; the other formats state theirs.
    if (m.format != memo::Format::kDbt) create += " --block-size " + std::to_string(m.blockSize);
  }
  const std::vector<FieldInfo> fields = db::dbStruct();
  // One character field wider than 254 is enough, and the break keeps the option from repeating:
  // 254 adds nothing, 255 adds --wide.
  for (const FieldInfo& f : fields)
    if (driver::typeLetter(f) == 'C' && f.width > 254) {
      create += " --wide";
      break;
    }
  for (const FieldInfo& f : fields) create += " " + shellWord(fieldDefinition(f));
  std::printf("%s\n", create.c_str());
  // Uppercased here and at the comparison below, so that case alone does not make two names
  // differ.
  const std::string structural = upper(structuralIndexPath());
  // Orders are numbered from 1; a table without any prints only its create line.
  for (std::uint16_t n = 1; n <= db::ordCount(); ++n) {
    const Value o = Value::integer(n);
    orbobx::OrderSummary s;
    (void)orbobx::summariseOrder(a, n, s);
    // The numbers given to orderInfo in this loop select the tag name (5), the key text (2), the
    // FOR text (1) and the index file (7).
    const std::string tag = db::orderInfo(5, o).asString();
    // Any of the three flags suppresses the note about part of the records, but a free-format tag
    // gets no --custom further down.
    const bool custom = s.flags & (obx::kTagCustom | obx::kTagCustomNoFor | obx::kTagFreeFormat);
    if ((s.flags & obx::kTagRestricted) && !custom)
      std::printf("# tag %s was built over part of the records; this builds it over all of them\n", tag.c_str());
    // Key and FOR texts pass through text.out before quoting, so that quoting works on the text as
    // it will be printed.
    std::string line = "orbtool index " + name + " --tag " + shellWord(tag) + " --on " +
                       shellWord(text.out(db::orderInfo(2, o).asString()));
    const std::string forText = text.out(db::orderInfo(1, o).asString());
    if (!forText.empty()) line += " --for " + shellWord(forText);
    if (s.unique) line += " --unique";
    if (custom && !(s.flags & obx::kTagFreeFormat)) line += " --custom";
    // A tag of another index file than the structural one names its file.
    const std::string file = db::orderInfo(7, o).asString();
    // Only the end of the path is compared, so a bare file name matches too: DATA/PEOPLE.OBX ends
    // with PEOPLE.OBX, and no --file is added.
    if (!structural.ends_with(upper(file))) line += " --file " + shellWord(file);
    std::printf("%s\n", line.c_str());
  }
  return closeTable();
}

const CommandRegistration registration(kCommand);

}  // namespace
}  // namespace orb::tool
