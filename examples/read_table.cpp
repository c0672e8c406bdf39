// read_table TABLE TAG KEY FIELD: opens TABLE, seeks KEY in its tag TAG and
// prints FIELD of the record found (exit 1 when there is none).
#include <orb/engine.h>
#include <orb/table.h>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: read_table TABLE TAG KEY FIELD\n");
    return 2;
  }
  std::unique_ptr<orb::Engine> engine;
  std::unique_ptr<orb::Table> table;
  orb::Status s = orb::Engine::Open(orb::EngineOptions(), &engine);
  if (s.ok()) s = engine->OpenTable(argv[1], orb::TableOptions(), &table);
  orb::Record record;
  if (s.ok()) s = table->Seek(argv[2], orb::Datum::Text(argv[3]), orb::SeekMode::kFirst, &record);
  orb::Datum value;
  if (s.ok()) s = record.Get(argv[4], &value);
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.ToString().c_str());
    return s.IsNotFound() ? 1 : 3;
  }
  std::printf("%s\n", value.text().c_str());
  return table->Close().ok() ? 0 : 3;
}
