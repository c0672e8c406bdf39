// What the API tests share: an engine over a fresh folder, and a table of
// people made through the API.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "orb/cursor.h"
#include "orb/engine.h"
#include "orb/query.h"
#include "orb/table.h"
#include "status_asserts.h"
#include "temp_dir.h"


namespace orb::test {

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineOptions o;
    o.directory = dir_.path().string();
    ASSERT_OK(Engine::Open(o, &engine_));
  }

  // PEOPLE: NAME C10, AGE N3, BORN D, ACTIVE L, NOTES M; rows given as
  // name/age pairs, born 1990-01-<age>, active when the age is even.
  std::unique_ptr<Table> people(std::initializer_list<std::pair<const char*, int>> rows,
                                const CreateOptions& options = CreateOptions()) {
    Schema s;
    s.Add("NAME", 'C', 10).Add("AGE", 'N', 3).Add("BORN", 'D').Add("ACTIVE", 'L').Add("NOTES", 'M');
    std::unique_ptr<Table> t;
    Status st = engine_->CreateTable("people", s, options, &t);
    EXPECT_TRUE(st.ok()) << st.ToString();
    if (!st.ok()) return nullptr;
    for (const auto& [name, age] : rows) {
      Record r;
      r.Set("NAME", Datum::Text(name))
          .Set("AGE", Datum::Integer(age))
          .Set("BORN", Datum::Date(1990, 1, age % 28 + 1))
          .Set("ACTIVE", Datum::Logical(age % 2 == 0));
      st = t->Append(r);
      EXPECT_TRUE(st.ok()) << st.ToString();
    }
    return t;
  }

  // The record numbers a cursor with these options visits, in order.
  std::vector<std::uint32_t> visit(Table& t, const ReadOptions& o) {
    std::vector<std::uint32_t> out;
    std::unique_ptr<Cursor> c;
    Status s = t.NewCursor(o, &c);
    EXPECT_TRUE(s.ok()) << s.ToString();
    if (!s.ok()) return out;
    for (c->SeekToFirst(); c->Valid(); c->Next()) out.push_back(c->recno());
    EXPECT_TRUE(c->status().ok()) << c->status().ToString();
    return out;
  }

  TempDir dir_;
  std::unique_ptr<Engine> engine_;
};

}  // namespace orb::test
