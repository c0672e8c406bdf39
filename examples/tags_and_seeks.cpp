// tags_and_seeks TABLE: makes tag NAME of TABLE (on its NAME field) and tag
// ADULTS (AGE >= 18 only), lists the tags and seeks in them.
#include <orb/cursor.h>
#include <orb/engine.h>
#include <orb/table.h>

#include <cstdio>
#include <memory>

// Each step runs only while s is ok, so the first failure skips all later work and reaches the one
// error exit, with code 3.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tags_and_seeks TABLE\n");
    return 2;
  }
  std::unique_ptr<orb::Engine> engine;
  std::unique_ptr<orb::Table> table;
  orb::Status s = orb::Engine::Open(orb::EngineOptions(), &engine);
  if (s.ok()) s = engine->OpenTable(argv[1], orb::TableOptions(), &table);
  orb::TagOptions adults;
  adults.for_condition = "AGE >= 18";
  // The key expression puts names in capitals, so the seeks below must pass their text in capitals
  // too: "B", not "b".
  if (s.ok()) s = table->CreateTag("NAME", "UPPER(NAME)");
  if (s.ok()) s = table->CreateTag("ADULTS", "AGE", adults);
  std::size_t tags = 0;
  if (s.ok()) s = table->TagCount(&tags);
  // Testing s here ends the listing at the first tag that cannot be read, and the error is kept
  // for the exit below.
  for (std::size_t i = 0; s.ok() && i < tags; ++i) {
    orb::TagInfo info;
    s = table->GetTag(i, &info);
    if (s.ok())
      std::printf("tag %s on %s%s%s: %llu keys\n", info.name.c_str(), info.key.c_str(),
                  info.for_condition.empty() ? "" : " for ", info.for_condition.c_str(),
                  static_cast<unsigned long long>(info.keys));
  }
  orb::Record first, last;
  if (s.ok()) s = table->Seek("NAME", orb::Datum::Text("B"), orb::SeekMode::kFirst, &first);
  if (s.ok()) s = table->Seek("NAME", orb::Datum::Text("B"), orb::SeekMode::kLast, &last);
  if (s.ok()) std::printf("first B: record %u, last B: record %u\n", first.recno(), last.recno());
  std::unique_ptr<orb::Cursor> every;
  if (s.ok()) s = table->SeekAll("NAME", orb::Datum::Text("B"), &every);
  if (s.ok()) {
    std::printf("every B:");
    for (every->SeekToFirst(); every->Valid(); every->Next()) std::printf(" %u", every->recno());
    std::printf("\n");
    // The walk stops both at the last match and on an error, so only the cursor's status tells
    // which it was.
    s = every->status();
  }
  // The cursor was obtained from the table, so it is let go before the table is closed.
  every.reset();
  if (s.ok()) s = table->Close();
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.ToString().c_str());
    return 3;
  }
  return 0;
}
