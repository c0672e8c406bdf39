/*
 * Gives the benchmarks one set of rows in two forms: a generator program writes a DBF table,
 * readRows decodes that file byte by byte, and the rows are copied into an SQLite table.
 * loadSqlite shows the order the SQLite helpers need: openSqlite, prepareInsert, BEGIN, then
 * bindRow, step and reset per row, finalize and COMMIT. SQLite errors passed to check end the
 * process, while scalar, btreeBytes and fileSize report failure as -1. runSizes drives a benchmark
 * through its table sizes, one scratch directory at a time.
 */
#include "bench/index/fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace bench {

namespace {

// Strips blanks from both ends. Trailing blanks go first, so an all-blank field brings n down to
// 0, the second loop never runs and the result is an empty string.
std::string trimmed(const char* p, std::size_t n) {
  while (n > 0 && p[n - 1] == ' ') --n;
  std::size_t b = 0;
  while (b < n && p[b] == ' ') ++b;
  return std::string(p + b, n - b);
}

}  // namespace

bool generateTable(const std::string& dir, std::uint32_t n) {
  // The path macro is joined to its neighbours by literal concatenation, so the build must define
  // ORB_TBLGEN_PATH as a quoted string.
  std::string cmd = "cd '" + dir + "' && ORB_TBLGEN_SEED=1 '" ORB_TBLGEN_PATH "' " + std::to_string(n) +
                    " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

bool readRows(const std::string& path, void (*each)(void*, std::uint32_t, const Row&), void* ctx) {
  std::ifstream in(path, std::ios::binary);
  unsigned char hdr[32];
  if (!in.read(reinterpret_cast<char*>(hdr), 32)) return false;
  // Header numbers are little-endian: bytes 10 27 00 00 (hex) give 16 + 39 * 256 = 10,000 records.
  // The top byte is widened to unsigned before the shift, since a value of 128 or more would
  // otherwise reach the sign bit of an int.
  const std::uint32_t count = hdr[4] | hdr[5] << 8 | hdr[6] << 16 | std::uint32_t{hdr[7]} << 24;
  const std::uint32_t headerLength = hdr[8] | hdr[9] << 8;
  const std::uint32_t recordLength = hdr[10] | hdr[11] << 8;
  // Field offsets from the descriptors (offset 0 is the deletion flag).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> fields;
  std::uint32_t at = 1;
  // Eleven descriptors of 32 bytes after the 32-byte prefix end at offset 384. A first byte of
  // 0x0D ends the list early, which is why one byte is read and tested before the other 31.
  for (std::uint32_t d = 32; d + 32 <= headerLength; d += 32) {
    unsigned char desc[32];
    if (!in.read(reinterpret_cast<char*>(desc), 1) || desc[0] == 0x0D) break;
    if (!in.read(reinterpret_cast<char*>(desc) + 1, 31)) return false;
    fields.emplace_back(at, desc[16]);
    at += desc[16];
  }
  // The fixed field numbers 0 to 10 below rely on this test. Matching the summed widths to the
  // record length (1 + 20 + 20 + 30 + 30 + 2 + 10 + 8 + 1 + 2 + 6 + 70 = 200) also keeps field
  // reads inside their record.
  if (fields.size() != 11 || at != recordLength) return false;
  in.seekg(headerLength);
  const std::uint32_t perBlock = 4096;
  std::vector<char> block(static_cast<std::size_t>(perBlock) * recordLength);
  Row row;
  auto text = [&](const char* rec, int f) { return trimmed(rec + fields[f].first, fields[f].second); };
  // The inner loop advances r, so this header has no increment. With 10,000 records the blocks
  // hold 4,096, 4,096 and 1,808. A short read returns false after earlier blocks have already been
  // handed out.
  for (std::uint32_t r = 1; r <= count;) {
    std::uint32_t n = std::min(perBlock, count - r + 1);
    if (!in.read(block.data(), static_cast<std::streamsize>(n) * recordLength)) return false;
    for (std::uint32_t i = 0; i < n; ++i, ++r) {
      const char* rec = block.data() + static_cast<std::size_t>(i) * recordLength;
      row.first = text(rec, 0);
      row.last = text(rec, 1);
      row.street = text(rec, 2);
      row.city = text(rec, 3);
      row.state = text(rec, 4);
      row.zip = text(rec, 5);
      row.hiredate = text(rec, 6);
      const char m = rec[fields[7].first];
      row.married = m == 'T' || m == 't' || m == 'Y' || m == 'y';
      row.age = std::atoi(text(rec, 8).c_str());
      row.salary = std::atoi(text(rec, 9).c_str());
      row.notes = text(rec, 10);
      // The same Row is refilled for the next record, so a callback must copy whatever it wants to
      // keep. The deletion flag is not looked at, so records marked deleted arrive too.
      each(ctx, r, row);
    }
  }
  return true;
}

void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

void exec(sqlite3* db, const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); }

std::int64_t scalar(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  // A statement that fails to prepare and one that yields no row both give -1; neither ends the
  // program.
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return -1;
  std::int64_t v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
  sqlite3_finalize(st);
  return v;
}

sqlite3* openSqlite(const std::string& path) {
  // A missing file is no error here. A leftover one would already contain table t and make CREATE
  // TABLE fail.
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  check(sqlite3_open(path.c_str(), &db), db);
  // SQLite's defaults throughout (page cache, journal, syncs, locking); the
  // rows go in with one transaction.
  exec(db, "CREATE TABLE t(first TEXT, last TEXT, street TEXT, city TEXT, state TEXT, zip TEXT,"
           " hiredate TEXT, married INTEGER, age INTEGER, salary INTEGER, notes TEXT)");
  return db;
}

sqlite3* loadSqlite(const std::string& dbPath, const std::string& dbfPath,
                    const std::function<void(std::uint32_t, const Row&)>& each) {
  sqlite3* sq = openSqlite(dbPath);
  sqlite3_stmt* ins = prepareInsert(sq);
  exec(sq, "BEGIN");
  const bool read = forEachRow(dbfPath, [&](std::uint32_t rec, const Row& r) {
    // An empty std::function throws when called, so the default argument has to be tested for.
    if (each) each(rec, r);
    bindRow(ins, r);
    check(sqlite3_step(ins), sq);
    // A statement that has been stepped refuses new bindings until it is reset, and bindRow does
    // not look at the bind results.
    sqlite3_reset(ins);
  });
  sqlite3_finalize(ins);
  exec(sq, "COMMIT");
  if (!read) {
    std::fprintf(stderr, "%s unreadable\n", dbfPath.c_str());
    std::exit(1);
  }
  return sq;
}

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the middle
// pair: 1, 2, 3, 10 gives 2.5. No values give 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Interleaving the two workloads lets a slow drift in machine load fall on both rather than on
// one.
Timed alternate(int rounds, const std::function<double()>& ours, const std::function<double()>& theirs) {
  std::vector<double> o, t;
  for (int i = 0; i < rounds; ++i) {
    o.push_back(ours());
    t.push_back(theirs());
  }
  return {median(o), median(t)};
}

double runProcess(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // execvp wants writable char pointers, so they point into this copy, which must not change once
  // they are taken. args needs at least the program name.
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(stdout);  // or the child's freopen writes the buffer again
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child leaves through _exit so that it does not run the parent's exit handlers or flush
    // inherited buffers. Code 127 is nonzero and therefore becomes -1 in the parent.
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    if (!std::freopen("/dev/null", "w", stdout)) ::_exit(127);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", args[0].c_str(), status);
    return -1;
  }
  return t;
}

sqlite3_stmt* prepareInsert(sqlite3* db) {
  sqlite3_stmt* ins = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?,?,?,?,?,?,?,?)", -1, &ins, nullptr), db);
  return ins;
}

// SQLITE_STATIC makes SQLite keep the pointers without copying, so r must stay alive and unchanged
// until the step is done. Parameters count from 1 and follow the column order of CREATE TABLE.
void bindRow(sqlite3_stmt* ins, const Row& r) {
  const std::string* texts[] = {&r.first, &r.last, &r.street, &r.city, &r.state, &r.zip, &r.hiredate};
  for (int i = 0; i < 7; ++i)
    sqlite3_bind_text(ins, i + 1, texts[i]->data(), static_cast<int>(texts[i]->size()), SQLITE_STATIC);
  sqlite3_bind_int(ins, 8, r.married ? 1 : 0);
  sqlite3_bind_int(ins, 9, r.age);
  sqlite3_bind_int(ins, 10, r.salary);
  sqlite3_bind_text(ins, 11, r.notes.data(), static_cast<int>(r.notes.size()), SQLITE_STATIC);
}

// SUM over no rows still returns one row holding NULL, which reads as 0. An unknown name therefore
// gives 0, and -1 means the query could not be prepared or stepped.
std::int64_t btreeBytes(sqlite3* db, const char* name) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT SUM(pgsize) FROM dbstat WHERE name = ?", -1, &st, nullptr) != SQLITE_OK)
    return -1;
  sqlite3_bind_text(st, 1, name, -1, SQLITE_STATIC);
  std::int64_t v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
  sqlite3_finalize(st);
  return v;
}

std::int64_t fileSize(const std::string& path) {
  std::error_code ec;
  auto n = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(n);
}

int runSizes(int argc, char** argv, std::vector<std::uint32_t> defaults, const char* prefix,
             void (*run)(std::uint32_t n, const std::string& dir)) {
  std::vector<std::uint32_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<std::uint32_t>(std::strtoul(argv[i], nullptr, 10)));
  if (sizes.empty()) sizes = std::move(defaults);
  std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
  // mkdtemp replaces the X's in place, so from here on tmpl is the real directory name.
  if (!::mkdtemp(tmpl.data())) return 1;
  for (std::uint32_t n : sizes) {
    const std::string dir = tmpl + "/" + std::to_string(n);
    std::filesystem::create_directories(dir);
    run(n, dir);
    // run may have made dir the current directory; stepping out first avoids standing in a deleted
    // directory, where relative paths fail.
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
  }
  std::filesystem::remove_all(tmpl);
  return 0;
}

}  // namespace bench
