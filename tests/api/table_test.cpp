// Tables through the public API: create from a schema, open with options,
// typed values by name and position, writes, memo values, and the errors
// each names.
#include <filesystem>

#include "api_fixture.h"

namespace orb::test {
namespace {

TEST_F(ApiTest, CreateAppendAndReadBack) {
  auto t = people({{"Ann", 30}, {"Bob", 41}});
  ASSERT_TRUE(t);
  std::uint32_t n = 0;
  ASSERT_OK(t->RecordCount(&n));
  EXPECT_EQ(n, 2u);
  ASSERT_EQ(t->field_count(), 5u);
  EXPECT_EQ(t->field(1).name, "AGE");
  EXPECT_EQ(t->field(1).type, 'N');
  std::size_t pos = 0;
  ASSERT_OK(t->FieldPosition("born", &pos));
  EXPECT_EQ(pos, 2u);

  Record r;
  ASSERT_OK(t->Get(2, &r));
  EXPECT_EQ(r.recno(), 2u);
  std::string name;
  ASSERT_OK(r.GetText("name", &name));
  EXPECT_EQ(name, "Bob");  // without the field's padding
  std::int64_t age = 0;
  ASSERT_OK(r.GetInteger("AGE", &age));
  EXPECT_EQ(age, 41);
  int y, m, d;
  ASSERT_OK(r.GetDate("BORN", &y, &m, &d));
  EXPECT_EQ(y * 10000 + m * 100 + d, 19900114);
  bool active = true;
  ASSERT_OK(r.GetLogical("ACTIVE", &active));
  EXPECT_FALSE(active);
  Datum byPos;
  ASSERT_OK(r.Get(std::size_t{1}, &byPos));
  EXPECT_EQ(byPos.number(), 41);
  ASSERT_OK(t->Close());
  EXPECT_FALSE(t->is_open());
  EXPECT_EQ(t->Get(1, &r).code(), Status::Code::kClosed);

  // Reopened from its file, read-only: the same values; writes refused.
  TableOptions o;
  o.read_only = true;
  ASSERT_OK(engine_->OpenTable("people", o, &t));
  ASSERT_OK(t->Get(1, &r));
  ASSERT_OK(r.GetText("NAME", &name));
  EXPECT_EQ(name, "Ann");
  EXPECT_EQ(t->Replace(1, Record().Set("AGE", Datum::Integer(1))).code(), Status::Code::kReadOnly);
}

TEST_F(ApiTest, ErrorsNameWhatIsWrong) {
  auto t = people({{"Ann", 30}});
  ASSERT_TRUE(t);
  Record r;
  ASSERT_OK(t->Get(1, &r));
  const struct {
    Status status;
    Status::Code code;
    const char* words;
  } cases[] = {
      {r.Get("NOSUCH", nullptr), Status::Code::kNotFound, "no field NOSUCH in table PEOPLE.DBF"},
      {r.GetNumber("NAME", nullptr), Status::Code::kTypeMismatch, "field NAME holds text, not a number"},
      {t->Get(7, &r), Status::Code::kNotFound, "no record 7 in table PEOPLE.DBF (it has 1)"},
      {t->Replace(1, Record().Set("YEAR", Datum::Integer(1))), Status::Code::kNotFound, "no field YEAR"},
      {t->Replace(1, Record().Set("AGE", Datum::Text("abc"))), Status::Code::kTypeMismatch, "field AGE takes a number"},
      {t->Replace(1, Record().Set("AGE", Datum::Integer(12345))), Status::Code::kInvalidArgument, "does not fit field AGE"},
      {t->Replace(1, Record().Set("NAME", Datum::Text("far too long a name"))), Status::Code::kInvalidArgument,
       "field NAME is 19 bytes wide; the field holds 10"},
      {t->Append(Record().Set("ACTIVE", Datum::Text("yes"))), Status::Code::kTypeMismatch, "field ACTIVE takes a logical"},
      {t->Seek("NOTAG", Datum::Text("A"), SeekMode::kFirst, &r), Status::Code::kNotFound, "no tag NOTAG in table PEOPLE.DBF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.status.code(), c.code) << c.status.ToString();
    EXPECT_NE(c.status.message().find(c.words), std::string_view::npos) << c.status.ToString();
  }
  // Nothing of the refused writes reached the table.
  std::uint32_t n = 0;
  ASSERT_OK(t->RecordCount(&n));
  EXPECT_EQ(n, 1u);
  ASSERT_OK(t->Get(1, &r));
  std::int64_t age = 0;
  ASSERT_OK(r.GetInteger("AGE", &age));
  EXPECT_EQ(age, 30);
}

TEST_F(ApiTest, OpenAndCreateFailures) {
  std::unique_ptr<Table> t;
  Status s = engine_->OpenTable("missing", TableOptions(), &t);
  EXPECT_EQ(s.code(), Status::Code::kNotFound) << s.ToString();
  EXPECT_FALSE(t);
  EXPECT_NE(s.message().find("missing"), std::string_view::npos) << s.ToString();

  const struct {
    FieldDef field;
    const char* words;
  } bad[] = {
      {{"1ST", 'C', 5, 0}, "bad field name '1ST'"},
      {{"NAME", 'X', 5, 0}, "field NAME: bad type 'X'"},
      {{"NAME", 'C', 0, 0}, "field NAME: a C field needs a width"},
      {{"AGE", 'N', 3, 2}, "field AGE: a numeric field needs"},
      {{"BORN", 'D', 6, 0}, "field BORN: a D field has width 8"},
  };
  for (const auto& b : bad) {
    Schema schema;
    schema.Add("OK", 'C', 3).Add(b.field.name, b.field.type, b.field.width, b.field.decimals);
    s = engine_->CreateTable("bad", schema, CreateOptions(), nullptr);
    EXPECT_EQ(s.code(), Status::Code::kInvalidArgument) << s.ToString();
    EXPECT_NE(s.message().find(b.words), std::string_view::npos) << s.ToString();
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.file("BAD.DBF")));

  Schema one;
  one.Add("A", 'C', 1);
  ASSERT_OK(engine_->CreateTable("once", one, CreateOptions(), nullptr));
  s = engine_->CreateTable("once", one, CreateOptions(), nullptr);
  EXPECT_EQ(s.code(), Status::Code::kInvalidArgument) << s.ToString();
  CreateOptions replace;
  replace.replace = true;
  EXPECT_OK(engine_->CreateTable("once", one, replace, nullptr));

  // An exclusive open excludes a second one.
  ASSERT_OK(engine_->OpenTable("once", TableOptions(), &t));
  std::unique_ptr<Table> again;
  EngineOptions o;
  o.directory = dir_.path().string();
  std::unique_ptr<Engine> other;
  ASSERT_OK(Engine::Open(o, &other));
  EXPECT_FALSE(other->OpenTable("once", TableOptions(), &again).ok());
}

TEST_F(ApiTest, DeleteRecallAndWritesInSharedTables) {
  auto t = people({{"Ann", 30}, {"Bob", 41}, {"Cid", 52}});
  ASSERT_TRUE(t);
  ASSERT_OK(t->Close());
  TableOptions shared;
  shared.shared = true;
  ASSERT_OK(engine_->OpenTable("people", shared, &t));
  // Writes in a shared table lock the record for their length.
  ASSERT_OK(t->Replace(2, Record().Set("AGE", Datum::Integer(42)).Set("NAME", Datum::Text("Robert"))));
  ASSERT_OK(t->Delete(3));
  std::uint32_t added = 0;
  ASSERT_OK(t->Append(Record().Set("NAME", Datum::Text("Dee")), &added));
  EXPECT_EQ(added, 4u);
  Record r;
  ASSERT_OK(t->Get(2, &r));
  std::string name;
  ASSERT_OK(r.GetText("NAME", &name));
  EXPECT_EQ(name, "Robert");
  ASSERT_OK(t->Get(3, &r));
  EXPECT_TRUE(r.deleted());
  ASSERT_OK(t->Recall(3));
  ASSERT_OK(t->Get(3, &r));
  EXPECT_FALSE(r.deleted());
  ASSERT_OK(t->Get(4, &r));
  Datum age;
  ASSERT_OK(r.Get("AGE", &age));
  EXPECT_EQ(age.number(), 0);  // a field not given is blank
  EXPECT_EQ(t->Pack().code(), Status::Code::kLocked);  // pack needs the table to itself
}

TEST_F(ApiTest, MemoValuesOfEveryType) {
  auto t = people({{"Ann", 30}});
  ASSERT_TRUE(t);
  Datum nested = Datum::Array();
  nested.Append(Datum::Integer(1)).Append(Datum::Text("two")).Append(Datum::Array().Append(Datum::Logical(true)));
  const Datum values[] = {
      Datum::Text("line one\nline two  "), Datum::Number(3.25, 2), Datum::Date(2024, 2, 29),
      Datum::Logical(true), nested, Datum::Text(std::string(5000, 'x')),
  };
  for (const Datum& v : values) {
    ASSERT_OK(t->Replace(1, Record().Set("NOTES", v)));
    Record r;
    ASSERT_OK(t->Get(1, &r));
    Datum got;
    ASSERT_OK(r.Get("NOTES", &got));
    EXPECT_EQ(got, v) << v.ToString() << " read back as " << got.ToString();
  }
  ASSERT_OK(t->Close());

  // A dBase III memo file keeps text only.
  Schema s;
  s.Add("NOTES", 'M');
  CreateOptions dbt;
  dbt.memo_format = MemoFormat::kDbt;
  ASSERT_OK(engine_->CreateTable("dbt", s, dbt, &t));
  EXPECT_TRUE(std::filesystem::exists(dir_.file("DBT.DBT")));
  ASSERT_OK(t->Append(Record().Set("NOTES", Datum::Text("plain"))));
  Status st = t->Replace(1, Record().Set("NOTES", Datum::Integer(5)));
  EXPECT_EQ(st.code(), Status::Code::kTypeMismatch) << st.ToString();
  EXPECT_NE(st.message().find("NOTES"), std::string_view::npos);
}

TEST_F(ApiTest, CodePagesConvertTextBothWays) {
  CreateOptions cp;
  cp.code_page = 1252;
  auto t = people({}, cp);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->code_page(), 1252);
  ASSERT_OK(t->Append(Record().Set("NAME", Datum::Text("Zoë €"))));
  // "Zoë €" is 7 bytes of UTF-8 and 5 in the table.
  ASSERT_OK(t->Append(Record().Set("NAME", Datum::Text("ééééééééé"))));
  Status s = t->Append(Record().Set("NAME", Datum::Text("日本")));
  EXPECT_EQ(s.code(), Status::Code::kInvalidArgument) << s.ToString();
  ASSERT_OK(t->CreateTag("NAME", "NAME"));
  Record r;
  ASSERT_OK(t->Seek("NAME", Datum::Text("Zoë"), SeekMode::kFirst, &r));
  std::string name;
  ASSERT_OK(r.GetText("NAME", &name));
  EXPECT_EQ(name, "Zoë €");
  ASSERT_OK(t->Close());
  // The file holds the code page's bytes.
  std::unique_ptr<Table> raw;
  TableOptions asLatin;
  asLatin.code_page = 850;  // read as another code page: other characters
  ASSERT_OK(engine_->OpenTable("people", asLatin, &raw));
  ASSERT_OK(raw->Get(1, &r));
  ASSERT_OK(r.GetText("NAME", &name));
  EXPECT_NE(name, "Zoë €");
}

TEST_F(ApiTest, TablesOutliveNoEngine) {
  auto t = people({{"Ann", 30}});
  ASSERT_TRUE(t);
  std::unique_ptr<Cursor> c;
  engine_.reset();  // closes the table
  EXPECT_FALSE(t->is_open());
  Record r;
  EXPECT_EQ(t->Get(1, &r).code(), Status::Code::kClosed);
  EXPECT_EQ(t->NewCursor(ReadOptions(), &c).code(), Status::Code::kClosed);
  EXPECT_OK(t->Close());
}

}  // namespace
}  // namespace orb::test
