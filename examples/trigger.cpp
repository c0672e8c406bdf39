// trigger TABLE: a trigger on TABLE writes names in capitals and keeps
// records from being deleted.
#include <orb/engine.h>
#include <orb/table.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trigger TABLE\n");
    return 2;
  }
  std::unique_ptr<orb::Engine> engine;
  std::unique_ptr<orb::Table> table;
  orb::Status s = orb::Engine::Open(orb::EngineOptions(), &engine);
  if (s.ok()) s = engine->OpenTable(argv[1], orb::TableOptions(), &table);
  // The handler runs inside the table's own operations. It changes a value by writing through the
  // pointer, and its result tells the table whether to go on: false refuses the event.
  if (s.ok())
    s = table->SetTrigger([](orb::TriggerEvent event, std::uint32_t recno, std::string_view field, orb::Datum* value) {
      if (event == orb::TriggerEvent::kPut && field == "NAME") {
        std::string upper = value->text();
        // toupper is undefined for negative values, which a plain char can hold, hence the step
        // through unsigned char. "Zoe" becomes "ZOE".
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        *value = orb::Datum::Text(upper);
      }
      if (event == orb::TriggerEvent::kDelete) {
        std::printf("trigger: record %u stays\n", recno);
        return false;
      }
      return true;
    });
  std::uint32_t recno = 0;
  if (s.ok()) s = table->Append(orb::Record().Set("NAME", orb::Datum::Text("Zoe")).Set("AGE", orb::Datum::Integer(7)), &recno);
  orb::Record r;
  std::string name;
  if (s.ok()) s = table->Get(recno, &r);
  if (s.ok()) s = r.GetText("NAME", &name);
  if (s.ok()) std::printf("appended %s\n", name.c_str());
  if (s.ok()) {
    // The refusal is expected here, so it is kept apart from s; stored in s, it would skip the
    // Close and end the program with code 3.
    const orb::Status refused = table->Delete(recno);
    std::printf("delete: %s\n", refused.ToString().c_str());
  }
  if (s.ok()) s = table->Close();
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.ToString().c_str());
    return 3;
  }
  return 0;
}
