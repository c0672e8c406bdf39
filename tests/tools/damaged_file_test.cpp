// Damaged files against every orbtool command. Each kind of damage is made
// from a small table built here (a DBF with number, date, logical and memo
// fields, a DBT, FPT or OBT memo file and two tags) and meets info, dump,
// list, count, sum, seek, tags, append, replace, pack, reindex, memo-pack
// and check, each run bounded by a timeout: a command works as on a sound
// table, warns naming the damage, or stops naming it and leaves every file
// as it was. Then a generator of damaged variants (bytes flipped, cut and
// patched where a reader must notice) counts the variants whose data reads
// back different while check still says ok: none may be.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace orb::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Result {
  int code = -1;
  std::string out, err;
};

Bytes readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
void writeFile(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
std::string text(const fs::path& p) {
  const Bytes b = readFile(p);
  return std::string(b.begin(), b.end());
}
std::uint16_t get16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }
std::uint32_t get32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void patch(Bytes& b, std::size_t at, const std::string& with) { std::copy(with.begin(), with.end(), b.begin() + at); }

// Where a record's field lies in T.DBF (five descriptors, 35-byte records).
constexpr std::size_t kHeaderLength = 32 + 5 * 32 + 2, kRecordLength = 35;
std::size_t fieldAt(const Bytes&, int record, std::size_t offset) {
  return kHeaderLength + static_cast<std::size_t>(record - 1) * kRecordLength + offset;
}
// The fixture table T: NAME C(10), AGE N(5,1), BORN D, OK L, NOTES M, twelve
// records, tags AGE and NAME.
constexpr std::size_t kName = 1, kAge = 11, kBorn = 16, kOk = 24, kNotes = 25;
constexpr int kRecords = 12;

// A damaged table: its files as bytes, by name.
using Files = std::map<std::string, Bytes>;

class DamagedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = ORBTOOL_PATH;
    if (!fs::exists(tool_)) GTEST_SKIP() << "orbtool is not built";
  }

  // `orbtool ARGS` in the test's directory, at most 60 seconds (exit 124
  // when it runs away).
  Result run(const std::string& args) {
    const std::string cmd = "cd '" + dir_.path().string() + "' && timeout -s KILL 60 '" + tool_ + "' " + args +
                            " >out.txt 2>err.txt";
    const int status = std::system(cmd.c_str());
    Result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = text(dir_.path() / "out.txt");
    r.err = text(dir_.path() / "err.txt");
    return r;
  }
  void must(const std::string& args) {
    const Result r = run(args);
    ASSERT_EQ(r.code, 0) << args << ": " << r.err;
  }

  // Builds T with the memo format given ("dbt", "fpt" or "obt") and returns
  // its files.
  Files makeTable(const std::string& memo) {
    clear();
    must("create T --memo " + memo + " NAME:C:10 AGE:N:5:1 BORN:D OK:L NOTES:M");
    must("append T --count " + std::to_string(kRecords) +
         " NAME='\"n\"+LTRIM(STR(RECNO()))' AGE='RECNO()+0.5' BORN='STOD(\"20000101\")+RECNO()' OK='RECNO()%2=0' "
         "NOTES='REPLICATE(\"x\",RECNO()*60)'");
    must("index T --tag AGE --on AGE");
    must("index T --tag NAME --on NAME");
    Files f = current();
    EXPECT_EQ(get16(f["T.DBF"], 8), kHeaderLength);
    EXPECT_EQ(get16(f["T.DBF"], 10), kRecordLength);
    return f;
  }
  void clear() {
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove(e.path());
  }
  void lay(const Files& files) {
    clear();
    for (const auto& [name, bytes] : files) writeFile(dir_.path() / name, bytes);
  }
  Files current() {
    Files f;
    for (const auto& e : fs::directory_iterator(dir_.path()))
      if (e.path().stem() == "T") f[e.path().filename().string()] = readFile(e.path());
    return f;
  }

  TempDir dir_;
  std::string tool_;
};

std::string memoName(const Files& f) {
  for (const char* n : {"T.DBT", "T.FPT", "T.OBT"})
    if (f.count(n)) return n;
  return "";
}
// The file offset of tag `n`'s header page (directory entry n, from 0).
std::uint32_t tagHeader(const Bytes& obx, int n) { return get32(obx, 14 + 16 * n + 12); }

enum class Outcome {
  kOk,     // exit 0, nothing on stderr
  kWarns,  // exit 0, the damage named on stderr
  kNamed,  // a failure exit, the damage named on stderr, every file as it was
  kMends,  // exit 0 (notes allowed), and check then says ok
};

// The commands, each with its arguments after the table name.
const std::vector<std::pair<std::string, std::string>> kCommands = {
    {"info", "info T"},
    {"dump", "dump T"},
    {"list", "list T NAME AGE"},
    {"count", "count T"},
    {"sum", "sum T AGE"},
    {"seek", "seek T --tag AGE 3.5"},
    {"tags", "tags T"},
    {"append", "append T NAME='\"new\"' AGE=1"},
    {"replace", "replace T --recno 1 AGE=99"},
    {"pack", "pack T"},
    {"reindex", "reindex T"},
    {"memo-pack", "memo-pack T"},
    {"check", "check T"},
};

struct DamageCase {
  const char* name;
  const char* memo;                       // the fixture's memo format
  std::function<void(Files&)> damage;     // applied to the fixture's files
  const char* says;                       // what names the damage on stderr (a part of it; | between choices)
  // One letter per command of kCommands, in order: o ok, w warns, n named,
  // m mends.
  const char* outcomes;
};

Outcome outcomeOf(char c) {
  switch (c) {
    case 'w': return Outcome::kWarns;
    case 'n': return Outcome::kNamed;
    case 'm': return Outcome::kMends;
    default: return Outcome::kOk;
  }
}

const std::vector<DamageCase>& damageCases() {
  static const std::vector<DamageCase> cases = {
      // The header counts twelve records; the file holds five and a half.
      {"table cut short", "obt",
       [](Files& f) {
         Bytes& d = f["T.DBF"];
         d.resize(fieldAt(d, 6, 20));
       },
       "the file was cut",
       //inf dmp lst cnt sum sek tag app rep pak rei mpk chk
       "w" "w" "w" "w" "w" "w" "w" "n" "n" "n" "n" "n" "n"},
      // An appender died before its header write: two records uncounted.
      {"records past the header's count", "obt",
       [](Files& f) { put32(f["T.DBF"], 4, kRecords - 2); },
       "records",
       // Shared reads take the header's count; exclusive opens warn.
       //inf dmp lst cnt sum sek tag app rep pak rei mpk chk
       "o" "o" "o" "o" "o" "o" "o" "n" "w" "n" "n" "n" "n"},
      {"DBT without end marks", "dbt",
       [](Files& f) {
         Bytes& m = f["T.DBT"];
         for (std::size_t i = 512; i < m.size(); ++i)
           if (m[i] == 0x1A) m[i] = 'x';
       },
       "end mark",
       // An append without a memo value adds no text to the memo file.
       "o" "n" "o" "o" "o" "n" "o" "o" "o" "o" "o" "n" "n"},
      {"garbage DBT reference", "dbt",
       [](Files& f) { patch(f["T.DBF"], fieldAt(f["T.DBF"], 2, kNotes), "12ab  x   "); },
       "no block number",
       "o" "n" "o" "o" "o" "o" "o" "o" "o" "o" "o" "n" "n"},
      {"garbage FPT reference", "fpt",
       [](Files& f) { patch(f["T.DBF"], fieldAt(f["T.DBF"], 2, kNotes), "  -7.5    "); },
       "no block number",
       "o" "n" "o" "o" "o" "o" "o" "o" "o" "o" "o" "n" "n"},
      {"FPT reference past the end", "fpt",
       [](Files& f) { patch(f["T.DBF"], fieldAt(f["T.DBF"], 3, kNotes), "   9999999"); },
       "past the end",
       "o" "n" "o" "o" "o" "n" "o" "o" "o" "o" "o" "n" "n"},  // the seek finds record 3
      {"FPT block of an unknown type", "fpt",
       [](Files& f) {
         const Bytes& d = f["T.DBF"];
         const std::string ref(d.begin() + fieldAt(d, 4, kNotes), d.begin() + fieldAt(d, 4, kNotes) + 10);
         f["T.FPT"][std::stoul(ref) * 64 + 3] = 9;
       },
       "block type 9",
       "o" "n" "o" "o" "o" "o" "o" "o" "o" "o" "o" "n" "n"},
      {"OBT reference past the end", "obt",
       [](Files& f) { put32(f["T.DBF"], fieldAt(f["T.DBF"], 2, kNotes) + 6, 4000000); },
       "outside the allocated area|is damaged",
       "o" "o" "o" "o" "o" "o" "o" "o" "o" "o" "o" "n" "n"},
      {"version byte that hides the memo file", "dbt",
       [](Files& f) { f["T.DBF"][0] = 0x03; },
       "names no memo file",
       "w" "w" "w" "w" "w" "w" "w" "w" "w" "w" "w" "n" "n"},
      {"more decimals than the width", "obt",
       [](Files& f) { f["T.DBF"][32 + 32 + 17] = 7; },
       "7 decimals in a width of 5",
       "n" "n" "n" "n" "n" "n" "n" "n" "n" "n" "n" "n" "n"},
      {"number field retyped M", "obt",
       [](Files& f) { f["T.DBF"][32 + 32 + 11] = 'M'; },
       "memo field of width 5",
       "n" "n" "n" "n" "n" "n" "n" "n" "n" "n" "n" "n" "n"},
      {"letters in a number, a date and a logical", "obt",
       [](Files& f) {
         Bytes& d = f["T.DBF"];
         patch(d, fieldAt(d, 3, kAge), " 3x5");
         patch(d, fieldAt(d, 4, kBorn), "2000AB01");
         patch(d, fieldAt(d, 5, kOk), "%");
         patch(d, fieldAt(d, 6, 0), "#");
       },
       "is no number",
       "o" "o" "o" "o" "o" "o" "o" "o" "o" "o" "o" "o" "n"},
      {"OBX free list naming a page in use", "obt",
       [](Files& f) {
         Bytes& x = f["T.OBX"];
         put32(x, 6, get32(x, tagHeader(x, 1) + 2));  // the root of tag NAME
       },
       "free page",
       "o" "o" "o" "o" "o" "o" "o" "o" "o" "o" "m" "o" "n"},
      {"two tags of one name", "obt",
       [](Files& f) {
         Bytes& x = f["T.OBX"];
         std::copy(x.begin() + 14, x.begin() + 25, x.begin() + 30);
       },
       "orruption|appears twice",
       "n" "n" "n" "n" "n" "n" "n" "n" "n" "n" "m" "n" "n"},
      {"unknown key type", "obt",
       [](Files& f) {
         Bytes& x = f["T.OBX"];
         put16(x, tagHeader(x, 0) + 6, 0x7777);
       },
       "orruption|unknown key type",
       "n" "n" "n" "n" "n" "n" "n" "n" "n" "n" "m" "n" "n"},
  };
  return cases;
}

TEST_F(DamagedFiles, EachDamageMeetsEveryCommand) {
  std::map<std::string, Files> fixtures;
  for (const char* memo : {"dbt", "fpt", "obt"}) fixtures[memo] = makeTable(memo);
  for (const DamageCase& c : damageCases()) {
    Files damaged = fixtures[c.memo];
    c.damage(damaged);
    ASSERT_EQ(std::string(c.outcomes).size(), kCommands.size()) << c.name;
    for (std::size_t k = 0; k < kCommands.size(); ++k) {
      const auto& [command, args] = kCommands[k];
      if (command == "memo-pack" && memoName(damaged).empty()) continue;
      SCOPED_TRACE(std::string(c.name) + ": " + args);
      lay(damaged);
      const Result r = run(args);
      ASSERT_NE(r.code, 124) << "ran away";
      ASSERT_LT(r.code, 128) << "killed by a signal";
      bool named = false;
      for (std::string_view says = c.says; !says.empty();) {
        const std::size_t bar = std::min(says.find('|'), says.size());
        named = named || r.err.find(says.substr(0, bar)) != std::string::npos;
        says.remove_prefix(std::min(bar + 1, says.size()));
      }
      switch (outcomeOf(c.outcomes[k])) {
        case Outcome::kOk:
          EXPECT_EQ(r.code, 0) << r.err;
          EXPECT_FALSE(named) << r.err;
          EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
          break;
        case Outcome::kWarns:
          EXPECT_EQ(r.code, 0) << r.err;
          EXPECT_TRUE(named) << r.err;
          break;
        case Outcome::kNamed:
          EXPECT_NE(r.code, 0) << r.out;
          EXPECT_TRUE(named) << r.err;
          EXPECT_NE(r.err.find("Internal error"), 0u) << r.err;
          EXPECT_TRUE(current() == damaged) << "a refused command changed the files";
          break;
        case Outcome::kMends: {
          EXPECT_EQ(r.code, 0) << r.err;
          const Result after = run("check T");
          EXPECT_EQ(after.code, 0) << after.err;
          break;
        }
      }
      EXPECT_EQ(r.err.find("Internal error"), std::string::npos) << r.err;
    }
  }
}

// The way back from a table cut short: check --repair-count adopts the
// records the file holds, reindex drops the keys of the lost ones, and the
// table takes writes again.
TEST_F(DamagedFiles, ACutTableIsRepairedByCheckRepairCount) {
  Files f = makeTable("obt");
  Bytes& d = f["T.DBF"];
  d.resize(fieldAt(d, 6, 20));
  lay(f);
  Result r = run("check T --repair-count");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("record count 5"), std::string::npos) << r.out;
  r = run("check T");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("record 6"), std::string::npos) << r.err;  // keys of records that are gone
  must("reindex T");
  must("append T NAME='\"new\"' AGE=1");
  r = run("check T");
  EXPECT_EQ(r.code, 0) << r.err;
  r = run("count T");
  EXPECT_EQ(r.out, "6\n");
  EXPECT_EQ(r.err, "");
}

// A free list naming a page in use is passed over: appends that split
// pages take fresh ones, and every tag still finds every record.
TEST_F(DamagedFiles, AFreeListNamingAPageInUseIsNotFollowed) {
  Files f = makeTable("obt");
  Bytes& x = f["T.OBX"];
  put32(x, 6, get32(x, tagHeader(x, 1) + 2));
  lay(f);
  must("append T --count 300 NAME='\"m\"+LTRIM(STR(RECNO()))' AGE='RECNO()'");
  const Result r = run("check T");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(run("count T --order NAME").out, std::to_string(kRecords + 300) + "\n");
  EXPECT_EQ(run("count T --order AGE").out, std::to_string(kRecords + 300) + "\n");
}

// Damaged variants made at random from the three fixtures: each kind of
// patch lands where a reader must notice (headers, descriptors, memo
// references, typed values, memo file headers and block headers, end
// marks, the index file, cuts of every file). A variant is accepted
// silently when its records read back different from the fixture's while
// dump says nothing and check says ok. None may be; none may crash or run
// away.
TEST_F(DamagedFiles, GeneratedVariantsAreNeverAcceptedSilently) {
  unsigned seed = 20270103;
  if (const char* s = std::getenv("ORB_TEST_SEED")) seed = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
  std::mt19937 rng(seed);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // Bytes no number, date, logical or deletion mark holds.
  const std::string garbage = "x#/\x01\xFF\x1A";

  // One patch of the files, described for the failure message.
  using Patch = std::function<std::string(Files&)>;
  const std::vector<Patch> patches = {
      [&](Files& f) {  // a header byte of the table
        const std::size_t at = pick(12);
        f["T.DBF"][at] = static_cast<std::uint8_t>(rng());
        return "table header byte " + std::to_string(at);
      },
      [&](Files& f) {  // a descriptor byte: name, type, width or decimals
        static const std::size_t kParts[] = {0, 1, 11, 16, 17};
        const std::size_t at = 32 + 32 * pick(5) + kParts[pick(5)];
        // A letter in a name (national ones too) is another name, not damage.
        const std::string bad = at % 32 < 11 ? std::string("?-#/\x01\x1A") : garbage;
        f["T.DBF"][at] = static_cast<std::uint8_t>(bad[pick(bad.size())]);
        return "descriptor byte " + std::to_string(at);
      },
      [&](Files& f) {  // a byte of a number, date, logical or deletion mark
        static const std::size_t kFields[] = {0, kAge, kAge + 2, kAge + 4, kBorn, kBorn + 5, kOk};
        Bytes& d = f["T.DBF"];
        const std::size_t at = fieldAt(d, 1 + static_cast<int>(pick(kRecords)), kFields[pick(7)]);
        if (at >= d.size()) return std::string("nothing");
        d[at] = static_cast<std::uint8_t>(garbage[pick(garbage.size())]);
        return "typed value byte " + std::to_string(at);
      },
      [&](Files& f) {  // a memo reference
        Bytes& d = f["T.DBF"];
        // OBT: the type, the high bytes of the length or the block (a length
        // a little off reads as a shorter or longer text, as a sound value
        // could); DBT and FPT: a character that is no digit.
        static const std::size_t kObtParts[] = {0, 1, 4, 5, 6, 7, 8, 9};
        const bool obt = f.count("T.OBT") != 0;
        const std::size_t at = fieldAt(d, 1 + static_cast<int>(pick(kRecords)), kNotes + (obt ? kObtParts[pick(8)] : pick(10)));
        if (at >= d.size()) return std::string("nothing");
        d[at] = obt ? static_cast<std::uint8_t>(d[at] ^ (0x10u << pick(4)))
                    : static_cast<std::uint8_t>(garbage[pick(garbage.size())]);
        return "memo reference byte " + std::to_string(at);
      },
      [&](Files& f) {  // the memo file's header
        Bytes& m = f[memoName(f)];
        const std::size_t at = pick(8);
        if (at >= m.size()) return std::string("nothing");
        m[at] = static_cast<std::uint8_t>(rng());
        return memoName(f) + " header byte " + std::to_string(at);
      },
      [&](Files& f) {  // a DBT end mark, or an FPT block header
        const std::string name = memoName(f);
        Bytes& m = f[name];
        if (name == "T.DBT") {
          std::vector<std::size_t> marks;
          for (std::size_t i = 512; i < m.size(); ++i)
            if (m[i] == 0x1A) marks.push_back(i);
          if (marks.empty()) return std::string("nothing");
          // Every mark of the value: with one of its two left, the text
          // would read one letter longer, as a sound value could.
          std::size_t at = marks[pick(marks.size())];
          while (at > 512 && m[at - 1] == 0x1A) --at;
          for (std::size_t i = at; i < m.size() && m[i] == 0x1A; ++i) m[i] = 'x';
          return name + " end marks at " + std::to_string(at);
        }
        if (name == "T.FPT") {
          // The type, or the high bytes of the length, of a value's first
          // block (a length a little off reads as a shorter or longer text,
          // as a sound value could; other blocks hold text).
          const Bytes& d = f["T.DBF"];
          const std::size_t ref = fieldAt(d, 1 + static_cast<int>(pick(kRecords)), kNotes);
          if (ref + 10 > d.size()) return std::string("nothing");
          const std::string digits(d.begin() + ref, d.begin() + ref + 10);
          if (digits.find_first_of("0123456789") == std::string::npos ||
              digits.find_first_not_of(" 0123456789") != std::string::npos)
            return std::string("nothing");
          const std::size_t at = std::stoul(digits) * 64 + pick(6);
          if (at >= m.size()) return std::string("nothing");
          m[at] = static_cast<std::uint8_t>(rng() | 0x10);
          return name + " block header byte " + std::to_string(at);
        }
        const std::size_t at = 8 + pick(500);  // OBT free runs and the rest of its header
        if (at >= m.size()) return std::string("nothing");
        m[at] = static_cast<std::uint8_t>(rng());
        return name + " header byte " + std::to_string(at);
      },
      [&](Files& f) {  // any byte of the index file
        Bytes& x = f["T.OBX"];
        if (x.empty()) return std::string("nothing");
        const std::size_t at = pick(x.size());
        x[at] = static_cast<std::uint8_t>(x[at] ^ (1u << pick(8)));
        return "T.OBX byte " + std::to_string(at);
      },
      [&](Files& f) {  // one file cut short
        const std::size_t which = pick(3);
        const std::string name = which == 0 ? "T.DBF" : which == 1 ? memoName(f) : "T.OBX";
        Bytes& b = f[name];
        const std::size_t to = b.size() / 2 + pick(b.size() / 2 + 1);
        b.resize(to);
        return name + " cut to " + std::to_string(to);
      },
  };

  std::map<std::string, Files> fixtures;
  std::map<std::string, std::string> sound;  // the fixture's records, by memo format
  for (const char* memo : {"dbt", "fpt", "obt"}) {
    fixtures[memo] = makeTable(memo);
    sound[memo] = run("dump T").out + run("dump T --order NAME").out;
  }
  constexpr int kVariants = 150;
  int silent = 0, harmless = 0;
  std::string accepted;
  for (int v = 0; v < kVariants; ++v) {
    const char* memo = v % 3 == 0 ? "dbt" : v % 3 == 1 ? "fpt" : "obt";
    Files files = fixtures[memo];
    std::string what = std::string(memo) + ":";
    for (std::size_t n = 1 + pick(2); n > 0; --n) what += " " + patches[pick(patches.size())](files);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", variant " + std::to_string(v) + ": " + what);
    lay(files);
    const Result dump = run("dump T");
    const Result ordered = run("dump T --order NAME");
    const Result check = run("check T");
    for (const Result* r : {&dump, &ordered, &check}) {
      ASSERT_NE(r->code, 124) << "ran away";
      ASSERT_LT(r->code, 128) << "killed by a signal";
      EXPECT_EQ(r->err.find("Internal error"), std::string::npos) << r->err;
    }
    const bool quiet = dump.code == 0 && dump.err.empty() && ordered.code == 0 && ordered.err.empty();
    if (dump.out + ordered.out == sound[memo]) {
      ++harmless;
    } else if (quiet && check.code == 0) {
      ++silent;
      accepted += "\n  " + what;
    }
  }
  std::printf("damaged variants: %d, read back as sound: %d, accepted silently: %d (seed %u)\n", kVariants, harmless,
              silent, seed);
  EXPECT_EQ(silent, 0) << "accepted silently:" << accepted;
}

}  // namespace
}  // namespace orb::test
