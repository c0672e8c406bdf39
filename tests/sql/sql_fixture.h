// What the SQL module's tests share: a connection with the module, rows as
// text, and tables made through the public API.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "orb/engine.h"
#include "orb/table.h"
#include "sql/module.h"
#include "status_asserts.h"
#include "temp_dir.h"


namespace orb::test {

using Rows = std::vector<std::vector<std::string>>;

// One connection with the module registered.
class Db {
 public:
  explicit Db(const std::string& file = ":memory:") {
    if (sqlite3_open(file.c_str(), &db_) == SQLITE_OK) registered_ = orb::sql::registerModule(db_) == SQLITE_OK;
  }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  sqlite3* get() const { return db_; }
  bool ok() const { return registered_; }

  // Runs statements; the SQLite code, with the message in *error.
  int exec(const std::string& sql, std::string* error = nullptr) {
    char* msg = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
    if (error) *error = msg ? msg : "";
    sqlite3_free(msg);
    return rc;
  }
  // The rows of one query, each value as text ("NULL" for a null); a
  // failure leaves one row holding "ERROR: message".
  Rows rows(const std::string& sql) {
    Rows out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return {{"ERROR: " + std::string(sqlite3_errmsg(db_))}};
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const unsigned char* t = sqlite3_column_text(st, i);
        row.push_back(sqlite3_column_type(st, i) == SQLITE_NULL ? "NULL" : reinterpret_cast<const char*>(t));
      }
      out.push_back(row);
    }
    if (rc != SQLITE_DONE) out = {{"ERROR: " + std::string(sqlite3_errmsg(db_))}};
    sqlite3_finalize(st);
    return out;
  }
  std::string one(const std::string& sql) {
    Rows r = rows(sql);
    return r.empty() || r[0].empty() ? "" : r[0][0];
  }
  // EXPLAIN QUERY PLAN's detail lines, joined by '\n'.
  std::string plan(const std::string& sql) {
    std::string out;
    for (const auto& r : rows("EXPLAIN QUERY PLAN " + sql)) out += r.back() + "\n";
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
  bool registered_ = false;
};

// Quotes a text as an SQL literal.
inline std::string lit(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

class SqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineOptions o;
    o.directory = dir_.path().string();
    ASSERT_OK(Engine::Open(o, &engine_));
  }

  std::string path(const std::string& name) const { return dir_.file(name); }

  // PEOPLE (code page 1252): LAST C12, FIRST C10, AGE N3, SALARY N9.2,
  // BORN D, ACTIVE L, NOTES M. Random rows with blanks, mixed case and
  // letters beyond ASCII, some deleted (none of the first ten); tags on LAST, UPPER(LAST), AGE,
  // SALARY, BORN and ACTIVE, and two tags SQL must not use (a FOR
  // condition, unique).
  void makePeople(const std::string& name, int count, unsigned seed) {
    Schema s;
    s.Add("LAST", 'C', 12).Add("FIRST", 'C', 10).Add("AGE", 'N', 3).Add("SALARY", 'N', 9, 2).Add("BORN", 'D');
    s.Add("ACTIVE", 'L').Add("NOTES", 'M');
    CreateOptions c;
    c.code_page = 1252;
    std::unique_ptr<Table> t;
    ASSERT_OK(engine_->CreateTable(name, s, c, &t));
    std::mt19937 rng(seed);
    const char* lasts[] = {"Smith", "smith", "SMITH", "Smithers", "Jones", "jones", "Müller", "Ölund", "Öberg",
                           "Abbot", "Zed", "O'Hara", "", "Sm", "de la Cruz", "Éclair", "Brown", "Smith  x"};
    const char* firsts[] = {"Ann", "Bob", "Cy", "Dee", "", "Eve"};
    for (int i = 0; i < count; ++i) {
      Record r;
      r.Set("LAST", Datum::Text(lasts[rng() % (sizeof lasts / sizeof *lasts)]));
      r.Set("FIRST", Datum::Text(firsts[rng() % 6]));
      if (rng() % 8) r.Set("AGE", Datum::Integer(static_cast<int>(rng() % 100) - 5));
      if (rng() % 6) r.Set("SALARY", Datum::Number(static_cast<double>(rng() % 100000) / 100.0, 2));
      if (rng() % 5) r.Set("BORN", Datum::Date(1950 + static_cast<int>(rng() % 60), 1 + static_cast<int>(rng() % 12),
                                               1 + static_cast<int>(rng() % 28)));
      r.Set("ACTIVE", Datum::Logical(rng() % 2 == 0));
      if (rng() % 3 == 0) r.Set("NOTES", Datum::Text("note " + std::to_string(i)));
      std::uint32_t recno = 0;
      ASSERT_OK(t->Append(r, &recno));
      if (i >= 10 && rng() % 10 == 0) ASSERT_OK(t->Delete(recno));  // the first ten stay
    }
    ASSERT_OK(t->CreateTag("LAST", "LAST"));
    ASSERT_OK(t->CreateTag("ULAST", "UPPER(LAST)"));
    ASSERT_OK(t->CreateTag("AGE", "AGE"));
    ASSERT_OK(t->CreateTag("SALARY", "SALARY"));
    ASSERT_OK(t->CreateTag("BORN", "BORN"));
    ASSERT_OK(t->CreateTag("ACTIVE", "ACTIVE"));
    TagOptions forTag;
    forTag.for_condition = "AGE > 50";
    ASSERT_OK(t->CreateTag("FIRSTOLD", "FIRST", forTag));
    TagOptions unique;
    unique.unique = true;
    ASSERT_OK(t->CreateTag("UFIRST", "UPPER(FIRST)", unique));
    ASSERT_OK(t->Close());
  }

  TempDir dir_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace orb::test
