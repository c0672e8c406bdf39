// write_memos TABLE: creates TABLE with a memo field, writes memo values of
// several types and prints them as they read back.
#include <orb/engine.h>
#include <orb/table.h>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_memos TABLE\n");
    return 2;
  }
  std::unique_ptr<orb::Engine> engine;
  std::unique_ptr<orb::Table> table;
  orb::Schema schema;
  schema.Add("TITLE", 'C', 20).Add("BODY", 'M');
  orb::CreateOptions replace;
  // Asks for a table already at this path to be replaced, so that the record numbers read back
  // below start with this run's values.
  replace.replace = true;
  orb::Status s = orb::Engine::Open(orb::EngineOptions(), &engine);
  if (s.ok()) s = engine->CreateTable(argv[1], schema, replace, &table);
  const orb::Datum values[] = {
      orb::Datum::Text("first line\nsecond line"),
      orb::Datum::Number(2.5, 1),
      orb::Datum::Date(2024, 2, 29),
      orb::Datum::Array().Append(orb::Datum::Integer(1)).Append(orb::Datum::Text("two")),
  };
  // The loop has no break: after a failed append the remaining values are passed over, because s
  // is tested for each one. TITLE keeps the value's type name, which labels the line printed
  // later.
  for (const orb::Datum& v : values)
    if (s.ok()) s = table->Append(orb::Record().Set("TITLE", orb::Datum::Text(v.type_name())).Set("BODY", v));
  std::uint32_t count = 0;
  if (s.ok()) s = table->RecordCount(&count);
  // Record numbers start at 1, so the last one equals the count and is included.
  for (std::uint32_t n = 1; s.ok() && n <= count; ++n) {
    orb::Record r;
    orb::Datum title, body;
    s = table->Get(n, &r);
    if (s.ok()) s = r.Get("TITLE", &title);
    if (s.ok()) s = r.Get("BODY", &body);
    // BODY comes back with a different type in each record, so it is printed through ToString,
    // while TITLE is plain text.
    if (s.ok()) std::printf("%s: %s\n", title.text().c_str(), body.ToString().c_str());
  }
  if (s.ok()) s = table->Close();
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.ToString().c_str());
    return 3;
  }
  return 0;
}
