// optimized_query TABLE CONDITION: how the optimizer answers CONDITION on
// TABLE, then the records that pass it.
#include <orb/cursor.h>
#include <orb/engine.h>
#include <orb/query.h>
#include <orb/table.h>

#include <cstdio>
#include <memory>

// Opens an engine and a table, prepares the condition, and prints the plan and the record count
// before walking the matching records with a cursor. One Status runs through it all: each step
// starts only if those before it succeeded, and the first error is printed at the end with exit
// code 3.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: optimized_query TABLE CONDITION\n");
    return 2;
  }
  std::unique_ptr<orb::Engine> engine;
  std::unique_ptr<orb::Table> table;
  std::unique_ptr<orb::Query> query;
  orb::Status s = orb::Engine::Open(orb::EngineOptions(), &engine);
  if (s.ok()) s = engine->OpenTable(argv[1], orb::TableOptions(), &table);
  if (s.ok()) s = table->Prepare(argv[2], &query);
  orb::Plan plan;
  if (s.ok()) s = query->Explain(&plan);
  std::uint64_t count = 0;
  if (s.ok()) s = query->Count(&count);
  if (s.ok()) std::printf("%s%llu records\n", plan.ToString().c_str(), static_cast<unsigned long long>(count));
  orb::ReadOptions options;
  options.query = query.get();
  std::unique_ptr<orb::Cursor> cursor;
  if (s.ok()) s = table->NewCursor(options, &cursor);
  if (s.ok()) {
    for (cursor->SeekToFirst(); cursor->Valid(); cursor->Next()) std::printf("record %u\n", cursor->recno());
    s = cursor->status();
  }
  // The cursor was given a plain pointer to the query, so it goes first, then the query, and only
  // then is the table closed.
  cursor.reset();
  query.reset();
  if (s.ok()) s = table->Close();
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.ToString().c_str());
    return 3;
  }
  return 0;
}
