// Triggers as callables, the dictionary, encryption and compression
// through the public API.
#include <filesystem>
#include <fstream>

#include "api_fixture.h"
#include "orb/compress.h"

namespace orb::test {
namespace {

// Exercises the services around a table: a callback on its events, a settings file beside it, a
// password, and compression of whole files. Each test starts from a small PEOPLE table and checks
// the result by reading back records, values or file bytes. Tests that touch the files directly
// close the table first, and settings that apply at open are tried by closing and opening again.
TEST_F(ApiTest, TriggersSeeEventsChangeValuesAndRefuse) {
  auto t = people({{"Ann", 30}});
  ASSERT_TRUE(t);
  ASSERT_OK(t->CreateTag("AGE", "AGE"));  // the update event comes with key maintenance
  std::vector<std::string> seen;
  bool refuseDeletes = true;
  // The callback writes to seen and reads refuseDeletes by reference, so both must live as long as
  // it is set. Returning false refuses the event; true lets it go on.
  ASSERT_OK(t->SetTrigger([&](TriggerEvent e, std::uint32_t recno, std::string_view field, Datum* value) {
    seen.push_back(std::string(EventName(e)) + " " + std::to_string(recno) + (field.empty() ? "" : " " + std::string(field)));
    // The event and field are compared first, so value is read only for an event that carries the
    // NAME field.
    if (e == TriggerEvent::kPut && field == "NAME" && value->text() == "lower") *value = Datum::Text("UPPER");
    // This alters only the value handed out: 30 reads as 1030, though AGE is three wide, and the
    // stored number stays 30, as the reads without this callback show.
    if (e == TriggerEvent::kGet && field == "AGE") *value = Datum::Integer(value->integer() + 1000);
    return !(refuseDeletes && e == TriggerEvent::kDelete);
  }));
  ASSERT_OK(t->Replace(1, Record().Set("NAME", Datum::Text("lower"))));
  EXPECT_NE(std::find(seen.begin(), seen.end(), "put 1 NAME"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "update 1"), seen.end()) << ::testing::PrintToString(seen);
  Record r;
  ASSERT_OK(t->Get(1, &r));
  std::string name;
  std::int64_t age = 0;
  ASSERT_OK(r.GetText("NAME", &name));
  ASSERT_OK(r.GetInteger("AGE", &age));
  EXPECT_EQ(name, "UPPER");  // changed on its way in
  EXPECT_EQ(age, 1030);      // and on its way out

  Status s = t->Delete(1);
  EXPECT_EQ(s.code(), Status::Code::kRefused) << s.ToString();
  EXPECT_NE(s.message().find("refused the delete"), std::string_view::npos) << s.ToString();
  // A write refused half way is rolled back whole.
  refuseDeletes = false;
  ASSERT_OK(t->SetTrigger([](TriggerEvent e, std::uint32_t, std::string_view field, Datum*) {
    return !(e == TriggerEvent::kPut && field == "NAME");
  }));
  // The put of NAME is refused, so the new memo text and age given in the same call must not stay
  // behind either.
  s = t->Replace(1, Record().Set("NOTES", Datum::Text("memo text")).Set("AGE", Datum::Integer(77)).Set("NAME", Datum::Text("No")));
  EXPECT_EQ(s.code(), Status::Code::kRefused) << s.ToString();
  // An empty Trigger takes the callback off, so the checks below see the stored values.
  ASSERT_OK(t->SetTrigger(Trigger()));
  ASSERT_OK(t->Get(1, &r));
  Datum notes;
  ASSERT_OK(r.Get("NOTES", &notes));
  // A memo that was never written reads as empty text, not as a null value.
  EXPECT_EQ(notes, Datum::Text(""));
  ASSERT_OK(r.GetInteger("AGE", &age));
  EXPECT_EQ(age, 30);
  EXPECT_FALSE(r.deleted());
  ASSERT_OK(r.GetInteger("AGE", &age));
  EXPECT_EQ(age, 30);
  seen.clear();
  ASSERT_OK(t->Delete(1));
  EXPECT_TRUE(seen.empty());
}

TEST_F(ApiTest, DictionaryIsReadAtOpen) {
  auto t = people({{"Ann", 30}});
  ASSERT_TRUE(t);
  ASSERT_OK(t->Close());
  // The stream is a temporary, destroyed at the end of this statement, so the file is complete and
  // closed before the table is opened.
  std::ofstream(dir_.file("PEOPLE.INI")) << "[OWNER]\r\nNAME=Accounts\r\n";
  ASSERT_OK(engine_->OpenTable("people", TableOptions(), &t));
  std::string v;
  // The key is found whatever its case: name matches NAME in the file.
  ASSERT_OK(t->DictionaryValue("OWNER", "name", &v));
  EXPECT_EQ(v, "Accounts");
  // A missing key is not an error; the call succeeds and clears the value left from the lookup
  // before.
  ASSERT_OK(t->DictionaryValue("OWNER", "NOKEY", &v));
  EXPECT_EQ(v, "");
  ASSERT_OK(t->Close());
  TableOptions without;
  // The file is still in place, so the empty answer below comes from this option alone.
  without.apply_dictionary = false;
  ASSERT_OK(engine_->OpenTable("people", without, &t));
  ASSERT_OK(t->DictionaryValue("OWNER", "NAME", &v));
  EXPECT_EQ(v, "");
}

TEST_F(ApiTest, EncryptedTablesNeedTheirPassword) {
  auto t = people({{"Secretary", 30}});
  ASSERT_TRUE(t);
  ASSERT_OK(t->Encrypt("s3cret"));
  EXPECT_TRUE(t->encrypted());
  ASSERT_OK(t->Close());
  std::ifstream in(dir_.file("PEOPLE.DBF"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name fits the ten-character field whole, so an unenciphered record would contain it as it
  // stands.
  EXPECT_EQ(bytes.find("Secretary"), std::string::npos);

  // Opens the table afresh on each call and closes it on return, so the next open finds it free.
  // Any failure gives a question mark, so the checks for a wrong or absent password accept both a
  // refused open and an unreadable name.
  const auto nameWith = [&](const TableOptions& o) {
    std::unique_ptr<Table> u;
    Record r;
    std::string name;
    if (!engine_->OpenTable("people", o, &u).ok() || !u->Get(1, &r).ok() || !r.GetText("NAME", &name).ok()) return std::string("?");
    return name;
  };
  TableOptions withPassword;
  withPassword.password = "s3cret";
  EXPECT_EQ(nameWith(withPassword), "Secretary");
  EXPECT_NE(nameWith(TableOptions()), "Secretary");
  // The engine's password source answers when the options give none.
  EngineOptions o;
  o.directory = dir_.path().string();
  int asked = 0;
  o.password_source = [&](std::string_view table, std::string* password) {
    ++asked;
    EXPECT_NE(table.find("people"), std::string_view::npos);
    *password = "s3cret";
    return Status();
  };
  std::unique_ptr<Engine> sourced;
  ASSERT_OK(Engine::Open(o, &sourced));
  std::unique_ptr<Table> u;
  ASSERT_OK(sourced->OpenTable("people", TableOptions(), &u));
  Record r;
  ASSERT_OK(u->Get(1, &r));
  std::string name;
  ASSERT_OK(r.GetText("NAME", &name));
  EXPECT_EQ(name, "Secretary");
  // One open followed by a read asks for the password once.
  EXPECT_EQ(asked, 1);
  ASSERT_OK(u->Decrypt());
  EXPECT_FALSE(u->encrypted());
  ASSERT_OK(u->Close());
  EXPECT_EQ(nameWith(TableOptions()), "Secretary");

  // A table created enciphered.
  CreateOptions enciphered;
  // PEOPLE still exists from the steps above, so creating it again needs replace.
  enciphered.replace = true;
  enciphered.password = "other";
  Schema s;
  s.Add("NAME", 'C', 10);
  ASSERT_OK(engine_->CreateTable("people", s, enciphered, &u));
  EXPECT_TRUE(u->encrypted());
  ASSERT_OK(u->Append(Record().Set("NAME", Datum::Text("Hidden"))));
  ASSERT_OK(u->Close());
  withPassword.password = "other";
  EXPECT_EQ(nameWith(withPassword), "Hidden");
  EXPECT_NE(nameWith(TableOptions()), "Hidden");
}

TEST_F(ApiTest, CompressionRoundTrips) {
  auto t = people({{"Ann", 30}, {"Bob", 41}});
  ASSERT_TRUE(t);
  ASSERT_OK(t->Close());
  ASSERT_OK(CompressFile(dir_.file("PEOPLE.DBF"), dir_.file("PEOPLE.CMP")));
  ASSERT_OK(ExpandFile(dir_.file("PEOPLE.CMP"), dir_.file("COPY.DBF")));
  const auto read = [](const std::string& f) {
    std::ifstream in(f, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(read(dir_.file("PEOPLE.DBF")), read(dir_.file("COPY.DBF")));
  // A missing source file is reported as kNotFound.
  EXPECT_EQ(CompressFile(dir_.file("NONE.DBF"), dir_.file("X.CMP")).code(), Status::Code::kNotFound);

  const std::string text = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaabcabcabcabc";
  std::string code, back;
  ASSERT_OK(CompressBytes(text, &code));
  EXPECT_LT(code.size(), text.size());
  // The caller must supply the expanded length, so it has to be kept along with the compressed
  // bytes.
  ASSERT_OK(ExpandBytes(code, text.size(), &back));
  EXPECT_EQ(back, text);
  // Two bytes cannot yield the whole text, so cut-off input must end in an error and not in a
  // short result.
  EXPECT_FALSE(ExpandBytes(code.substr(0, 2), text.size(), &back).ok());
}

}  // namespace
}  // namespace orb::test
