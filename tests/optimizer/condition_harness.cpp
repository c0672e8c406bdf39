/*
 * Puts one condition text through the optimizer twice, first as analysis only and then as a build,
 * and checks what each pass leaves behind. The in-memory table and its orders are made on the
 * first call and shared by all later calls. A scan left open would therefore also affect the next
 * condition, because the model refuses a second one.
 */
#include "condition_harness.h"

#include <memory>

#include "expr_fake_area.h"
#include "host/error.h"
#include "host/text.h"
#include "model_scan.h"
#include "optimizer/filter_build.h"

namespace orb::test {

namespace {

// Values stand in the field order that table() declares, with strings padded to the same widths.
// Salary follows from age: 21 gives 2110.50.
std::vector<Value> row(const char* last, const char* state, int age, bool married) {
  auto pad = [](std::string s, std::size_t n) { s.resize(n, ' '); return Value::string(s); };
  return {pad(last, 12), pad("", 8), pad(state, 2), Value::number(age, 3), Value::logical(married),
          Value::date(julianFromYmd(1990, 1, 1)), Value::number(age * 100.5, 9, 2)};
}

ModelScan& table() {
  static std::unique_ptr<ModelScan> model = [] {
    setErrorHandler([](ErrorInfo&) -> std::uint16_t { return 0; });
    auto m = std::make_unique<ModelScan>(
        std::vector<FieldInfo>{fakeField("LAST", kFieldCharacter, 12), fakeField("FIRST", kFieldCharacter, 8),
                               fakeField("STATE", kFieldCharacter, 2), fakeField("AGE", kFieldNumeric, 3),
                               fakeField("MARRIED", kFieldLogical, 1), fakeField("HIREDATE", kFieldDate, 8),
                               fakeField("SALARY", kFieldNumeric, 9, 2)},
        std::vector<std::vector<Value>>{row("Smith", "CA", 21, true), row("Evans", "NY", 26, false),
                                        row("Adams", "CA", 30, true)});
    for (const char* key : {"LAST+FIRST", "STATE", "AGE", "MARRIED", "HIREDATE", "SALARY", "UPPER(LAST)",
                            "DTOS(HIREDATE)", "DELETED()"}) {
      ModelOrder o;
      o.tagName = key;
      o.keyText = key;
      m->addOrder(std::move(o));
    }
    // addOrder only stores an order; the keys and the record count come from this call.
    m->rebuild();
    return m;
  }();
  return *model;
}

}  // namespace

bool runCondition(std::string_view text) {
  using namespace optimizer;
  ModelScan& model = table();
  const std::size_t bitmapsBefore = bitmaps().size();
  const AnalysisContext ctx = contextFor(model.area(), model);
  bool ok = true;
  for (const bool analyseOnly : {true, false}) {
    OptimizeRequest req;
    req.text = std::string(text);
    model.area()->recordNumber = 1;
    // A text that build rejects is no failure; only the scan and bitmap checks then apply.
    if (build(ctx, req, analyseOnly) == 0) {
      ok &= req.level == kLevelFull || req.level == kLevelPartial || req.level == kLevelNone;
      if (req.bitmap) {
        req.bitmap->setCursor(0);
        while (req.bitmap->step(1) != 0) {
        }
      }
    }
    ok &= !model.scanOpen();
  }
  // Both requests have gone out of scope here, so a bitmap still registered was left behind.
  return ok && bitmaps().size() == bitmapsBefore;
}

}  // namespace orb::test
