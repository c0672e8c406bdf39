#include "table_fuzz.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/api/api.h"
#include "host/core/error.h"
#include "host/expr/expr.h"
#include "index/orbobx/orbobx.h"
#include "memo/memo.h"

namespace orb::fuzz {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Steps a walk may take in one direction: enough to pass every record of
// the seed files, few enough that a file claiming millions stays quick.
constexpr int kMaxSteps = 400;

std::uint64_t g_fatal = 0;
int g_problems = 0;  // of the current run

// Runs one navigation step: when it met a fatal internal error (the hook
// returned), it must report failure rather than pass for a shorter order.
ErrCode step(const char* what, ErrCode (*op)(std::int32_t), std::int32_t n) {
  const std::uint64_t before = g_fatal;
  const ErrCode rc = op(n);
  if (g_fatal != before && rc == 0) {
    std::fprintf(stderr, "%s: fatal internal error, yet the step succeeded\n", what);
    ++g_problems;
  }
  return rc;
}
ErrCode top(std::int32_t) { return db::goTop(); }
ErrCode bottom(std::int32_t) { return db::goBottom(); }
ErrCode skipBy(std::int32_t n) { return db::skip(n); }
ErrCode seekFor(std::int32_t which);

// The scratch directory (in memory when /dev/shm exists), made on first
// use and removed when the process ends normally.
class Scratch {
 public:
  Scratch() {
    std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string tmpl = base + "/orbfuzz-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir_ = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

const std::string& scratch() {
  static const Scratch s;
  return s.dir();
}

std::string path(const char* name) { return scratch() + "/" + name; }

void writeFile(const std::string& file, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

Bytes readFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Drivers registered, errors declined, fatal errors counted (once).
void setUp() {
  static const bool done = [] {
    if (!orbobx::libraryStartup()) std::abort();
    setErrorHandler([](ErrorInfo&) -> std::uint16_t { return 0; });
    setFatalHook([](int) { ++g_fatal; });
    db::select(1);
    return true;
  }();
  (void)done;
}

void readRecord() {
  const std::uint16_t n = db::fieldCount();
  for (std::uint16_t f = 1; f <= n; ++f) (void)db::fieldGet(f);
  (void)db::deleted();
  (void)db::recno();
}

// From the top forwards, then from the bottom backwards, reading each record.
void walk() {
  (void)step("goTop", top, 0);
  for (int i = 0; i < kMaxSteps && !db::eof(); ++i) {
    readRecord();
    if (step("skip", skipBy, 1) != 0) break;
  }
  (void)step("goBottom", bottom, 0);
  for (int i = 0; i < kMaxSteps && !db::bof(); ++i) {
    readRecord();
    if (step("skip back", skipBy, -1) != 0) break;
  }
}

// ---- OBDBF ----

int dbfPass(const char* driver, const std::string& file, const Bytes& before, bool shared, bool readOnly) {
  int problems = 0;
  if (db::useArea(driver, file, "FD", shared, readOnly) == 0) {
    walk();
    (void)db::goTo(1);
    readRecord();
    (void)db::goTo(db::reccount() + 1);
    readRecord();
  }
  (void)db::closeArea();
  if (readFile(file) != before) {
    std::fprintf(stderr, "dbf: reading through %s changed the file (shared %d, read-only %d)\n", driver, shared,
                 readOnly);
    ++problems;
  }
  return problems;
}

// ---- ORBOBX ----

struct Fixture {
  Bytes table;
  Bytes index;
};

// A table of 300 records with five tags (character, numeric, date,
// logical, unique with FOR), a few pages each.
const Fixture& fixture() {
  static const Fixture fx = [] {
    Fixture f;
    const std::string dbf = path("FX.DBF");
    std::filesystem::remove(dbf);
    std::filesystem::remove(path("FX.OBX"));
    if (db::createTable(dbf, {db::field("NAME", 'C', 12), db::field("NUM", 'N', 6, 1), db::field("DAY", 'D'),
                              db::field("FLAG", 'L')}) != 0 ||
        db::useArea("ORBOBX", dbf, "FX") != 0)
      std::abort();
    for (int i = 1; i <= 300; ++i) {
      if (db::append() != 0) std::abort();
      (void)db::fieldPut(1, Value::string("N" + std::to_string((i * 37) % 301)));
      (void)db::fieldPut(2, Value::number((i % 97) * 1.5 - 40, 6, 1));
      (void)db::fieldPut(3, Value::date(2450000 + (i * 13) % 500));
      (void)db::fieldPut(4, Value::logical(i % 3 == 0));
    }
    if (db::ordCreate("", "TNAME", "NAME") != 0 || db::ordCreate("", "TNUM", "NUM") != 0 ||
        db::ordCreate("", "TDAY", "DAY") != 0 || db::ordCreate("", "TFLAG", "FLAG") != 0 ||
        db::ordCreate("", "TUNI", "UPPER(NAME)+STR(NUM,6,1)", true, "NUM > 0") != 0)
      std::abort();
    (void)db::closeArea();
    f.table = readFile(dbf);
    f.index = readFile(path("FX.OBX"));
    if (f.index.size() < 8 * 1024) std::abort();
    return f;
  }();
  return fx;
}

// Keys of every type the fixture's tags use; even numbers seek exactly,
// odd ones softly for the last match.
constexpr std::int32_t kSeekKeys = 7;
ErrCode seekFor(std::int32_t which) {
  const Value keys[kSeekKeys] = {Value::string("N1"), Value::string("N2"), Value::string(""),
                                 Value::number(3.0, 6, 1), Value::number(-40.0, 6, 1), Value::date(2450100),
                                 Value::logical(true)};
  ErrCode st = 0;
  const bool soft = (which & 1) != 0;
  (void)db::seek(keys[which / 2], soft, soft, &st);
  return st;
}

void walkTags(std::vector<std::string>* checkLines) {
  *checkLines = orbobx::checkArea(db::currentWorkArea());
  walk();  // natural order
  for (int order = 1; order <= 60; ++order) {
    Value name = db::orderInfo(5, Value::integer(order));
    if (!name.isString() || name.asString().empty()) break;
    if (db::ordSetFocus(Value::integer(order)) != 0) continue;
    walk();
    for (std::int32_t k = 0; k < kSeekKeys * 2; ++k) {
      (void)step("seek", seekFor, k);
      if (!db::eof()) readRecord();
      (void)step("skip", skipBy, 1);
      (void)step("skip back", skipBy, -2);
    }
    // From a record reached in natural order the tag must first find the
    // record's own key; order info 4 does the same.
    (void)db::goTo(5);
    (void)step("skip from a record", skipBy, 1);
    (void)db::goTo(7);
    for (std::uint16_t code : {1, 2, 4, 7}) (void)db::orderInfo(code);
    // The key-level functions walk the tree as well: positions, counts, a
    // record's entries, and a walk within a scope around record 7's key.
    Value ignored;
    for (const char* f : {"OB_KEYNO()", "OB_KEYCOUN()", "OB_FINDREC(7)", "OB_FINDREC(7, .T.)", "OB_KEYDATA()",
                          "OB_SETSCOP(0, OB_KEYDATA())", "OB_SETSCOP(1, OB_KEYDATA())", "OB_KEYCOUN()"})
      (void)expr::evaluateText(f, nullptr, ignored);
    walk();
    (void)expr::evaluateText("OB_CLRSCOP()", nullptr, ignored);
  }
  (void)db::ordSetFocus(Value::integer(0));
}

}  // namespace

std::uint64_t fatalCount() { return g_fatal; }

int runDbf(const std::uint8_t* data, std::size_t size) {
  setUp();
  const std::string file = path("FD.DBF");  // no FD.OBX exists
  writeFile(file, data, size);
  const Bytes before(data, data + size);
  g_problems = 0;
  int problems = 0;
  problems += dbfPass("OBDBF", file, before, false, false);
  problems += dbfPass("OBDBF", file, before, true, false);
  problems += dbfPass("OBDBF", file, before, false, true);
  // The index driver's open reads the structural-index hint as well; with
  // "required" the missing index is reported (declined here).
  orbobx::driverSettings().structuralRequired = (size & 1) != 0;
  problems += dbfPass("ORBOBX", file, before, false, true);
  orbobx::driverSettings().structuralRequired = false;
  return problems + g_problems;
}

int runObx(const std::uint8_t* data, std::size_t size) {
  setUp();
  const Fixture& fx = fixture();
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  Bytes index;
  if (mode & 1) {
    if (size < 2) return 0;
    const std::size_t pages = fx.index.size() / 1024;
    const std::size_t at = (data[1] % pages) * 1024;
    index = fx.index;
    const std::size_t n = size - 2;
    if (at + n > index.size()) index.resize(at + n);
    std::copy(data + 2, data + size, index.begin() + static_cast<std::ptrdiff_t>(at));
  } else {
    index.assign(data + 1, data + size);
  }
  const std::string dbf = path("FZ.DBF"), obx = path("FZ.OBX");
  writeFile(dbf, fx.table.data(), fx.table.size());
  writeFile(obx, index.data(), index.size());

  const bool shared = (mode & 2) != 0, readOnly = (mode & 4) != 0;
  g_problems = 0;
  std::vector<std::string> lines;
  if (db::useArea("ORBOBX", dbf, "FZ", shared, readOnly) == 0) {
    walkTags(&lines);
    // A file that did not open is checked and read for its tag definitions
    // as the tool's check and reindex do.
    WorkArea* area = db::currentWorkArea();
    if (orbobx::structuralOpenError(area) != 0) {
      lines = orbobx::checkIndexFile(area, obx);
      std::vector<std::string> lost;
      const auto tags = orbobx::readTagDefinitions(area, obx, lost);
      if (lines.empty() && orbobx::structuralOpenError(area) == 602) {
        std::fprintf(stderr, "obx: a file that does not open as corrupt passes the file check\n");
        ++g_problems;
      }
      (void)tags;
    }
  }
  (void)db::closeArea();

  int problems = g_problems;
  if (readFile(dbf) != fx.table) {
    std::fprintf(stderr, "obx: reading changed the table\n");
    ++problems;
  }
  if (readFile(obx) != index) {
    std::fprintf(stderr, "obx: reading changed the index (shared %d, read-only %d)\n", shared, readOnly);
    ++problems;
  }
  return problems;
}

// ---- memo files ----

namespace {

struct MemoFixture {
  Bytes table, memo;
  std::vector<std::size_t> fieldAt;  // offset of each record's memo field in the table file
};

const char* memoExtension(memo::Format f) {
  return f == memo::Format::kDbt ? ".DBT" : f == memo::Format::kFpt ? ".FPT" : ".OBT";
}

const MemoFixture& memoFixture(memo::Format f) {
  static MemoFixture fixtures[3];
  MemoFixture& fx = fixtures[static_cast<int>(f)];
  if (!fx.table.empty()) return fx;
  const std::string dbf = path("MF.DBF"), memoFile = path((std::string("MF") + memoExtension(f)).c_str());
  memo::settings().createFormat = f;
  if (db::createTable(dbf, {db::field("NAME", 'C', 6), db::field("NOTES", 'M')}, "ORBOBX") != 0) std::abort();
  memo::settings() = {};
  if (db::useArea("ORBOBX", dbf, "MF") != 0) std::abort();
  const bool typed = f == memo::Format::kObt;
  const Value values[] = {
      Value::string("short"),
      Value::string(std::string(700, 'x')),
      Value::string(""),
      typed ? Value::integer(42) : Value::string("forty-two"),
      typed ? Value::array(ValueArray{Value::integer(1), Value::string("two"), Value::array(ValueArray{Value::date(2449019)})})
            : Value::string("array"),
      Value::string(std::string(200, 'y')),
  };
  for (const Value& v : values) {
    if (db::append() != 0 || db::fieldPut("NOTES", v) != 0) std::abort();
  }
  if (db::fieldPut("NOTES", Value::string("tail freed")) != 0) std::abort();
  WorkArea* a = db::currentWorkArea();
  for (std::uint32_t r = 0; r < 6; ++r) fx.fieldAt.push_back(a->headerLength + r * a->recordLength + a->fieldOffsets[1]);
  if (db::closeArea() != 0) std::abort();
  fx.table = readFile(dbf);
  fx.memo = readFile(memoFile);
  return fx;
}

}  // namespace

int runMemo(const std::uint8_t* data, std::size_t size) {
  setUp();
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const auto format = static_cast<memo::Format>((mode & 3) == 3 ? 0 : mode & 3);
  const MemoFixture& fx = memoFixture(format);
  Bytes table = fx.table;
  std::size_t used = 1;
  if (mode & 4) {
    for (std::size_t r = 0; r < fx.fieldAt.size() && used + 10 <= size; ++r, used += 10)
      std::copy(data + used, data + used + 10, table.begin() + static_cast<std::ptrdiff_t>(fx.fieldAt[r]));
  }
  const Bytes memoBytes(data + used, data + size);
  const std::string dbf = path("FM.DBF"), memoFile = path((std::string("FM") + memoExtension(format)).c_str());
  writeFile(dbf, table.data(), table.size());
  writeFile(memoFile, memoBytes.data(), memoBytes.size());
  const bool shared = (mode & 8) != 0;
  g_problems = 0;
  int problems = 0;
  std::uint64_t written = 0, blockSize = 0;
  if (db::useArea("ORBOBX", dbf, "FM", shared, false) == 0) {
    WorkArea* a = db::currentWorkArea();
    walk();
    // Only a sound file promises that no write disturbs another value.
    const bool sound = memo::check(a).empty();
    blockSize = memo::stats(a).blockSize;
    const Value news[] = {
        Value::string(std::string(100, 'n')), Value::string(std::string(3000, 'm')),
        format == memo::Format::kObt ? Value::array(ValueArray{Value::logical(true), Value::number(2.5, 6, 2)})
                                     : Value::string("third"),
    };
    std::vector<std::pair<std::uint32_t, std::string>> stored;
    for (std::uint32_t r = 1; r <= 3 && r <= db::reccount(); ++r) {
      if (db::goTo(r) != 0 || (shared && !db::rlock())) continue;
      if (db::fieldPut("NOTES", news[r - 1]) == 0) {
        written += 3100;
        const Value back = db::fieldGet("NOTES");
        const bool same = news[r - 1].isString() ? back.asString() == news[r - 1].asString() : back.isArray();
        if (!same) {
          std::fprintf(stderr, "memo: record %u does not read back what was written\n", r);
          ++problems;
        }
        if (news[r - 1].isString()) stored.push_back({r, news[r - 1].asString()});
      }
      (void)db::commit();
    }
    if (!shared && memo::pack(a) == 0 && sound) {
      for (const auto& [r, text] : stored) {
        (void)db::goTo(r);
        if (db::fieldGet("NOTES").asString() != text) {
          std::fprintf(stderr, "memo: record %u lost its value in memo pack\n", r);
          ++problems;
        }
      }
    }
  }
  (void)db::closeArea();
  // Each value starts a block: a pack of the six values and the three new
  // ones may take a block apiece.
  const std::uint64_t limit = std::max<std::uint64_t>(memoBytes.size(), 1024) + written + 9 * blockSize + 64 * 1024;
  if (readFile(memoFile).size() > limit) {
    std::fprintf(stderr, "memo: the memo file grew beyond what was written to it\n");
    ++problems;
  }
  return problems + g_problems;
}

}  // namespace orb::fuzz
