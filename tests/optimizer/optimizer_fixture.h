// A small customer table in a model work area, with helpers that run the
// optimizer on a condition and compare its records with plain evaluation.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "expr_fake_area.h"
#include "expr_test_util.h"
#include "host/expr.h"
#include "host/settings.h"
#include "host/text.h"
#include "model_scan.h"
#include "optimizer/filter_build.h"

namespace orb::test {

// customer() fills these by position, so both lists must change together. LASTNAME begins with the
// name of another field, LAST, and holds the same value.
inline std::vector<FieldInfo> customerFields() {
  return {fakeField("LAST", kFieldCharacter, 12), fakeField("FIRST", kFieldCharacter, 8),
          fakeField("STATE", kFieldCharacter, 2), fakeField("AGE", kFieldNumeric, 3),
          fakeField("MARRIED", kFieldLogical, 1), fakeField("HIREDATE", kFieldDate, 8),
          fakeField("SALARY", kFieldNumeric, 9, 2), fakeField("LASTNAME", kFieldCharacter, 12)};
}

// Strings are padded to their field widths. Year 0 stores date 0; any other year gives 15 March.
inline std::vector<Value> customer(const std::string& last, const std::string& first, const std::string& state, int age,
                                   bool married, int year, double salary) {
  auto pad = [](std::string s, std::size_t n) { s.resize(n, ' '); return Value::string(s); };
  return {pad(last, 12), pad(first, 8), pad(state, 2), Value::number(age, 3), Value::logical(married),
          Value::date(year ? julianFromYmd(year, 3, 15) : 0), Value::number(salary, 9, 2), pad(last, 12)};
}

// The rows hold edge cases: names differing only in case, an empty name, states with a leading or
// trailing blank, and a record with date and salary zero. Records are numbered from 1 in this
// order.
inline std::vector<std::vector<Value>> sampleCustomers() {
  return {customer("Smith", "Ann", "CA", 21, true, 1990, 1000),   customer("SMITH", "Bob", "NY", 26, false, 1991, 2000),
          customer("Evans", "Cy", "CA", 26, true, 1985, 1500.5), customer("evans", "Di", "TX", 40, false, 0, 0),
          customer("Adams", "Ed", "A ", 65, true, 1990, 3000),    customer("", "Flo", " N", 30, false, 2001, 2500),
          customer("Zorn", "Gus", "NY", 70, true, 1999, 999.99),  customer("Smithers", "Hal", "CA", 18, false, 1990, 100)};
}

// Installs the table; each test adds the orders it needs.
class OptimizerTest : public ::testing::Test {
 protected:
  // Sets the record count even before any order exists; plain() loops up to it.
  OptimizerTest() : model(customerFields(), sampleCustomers()) { model.rebuild(); }
  // The optimizer's state is global, so it is reset here to keep one test's settings from reaching
  // the next.
  ~OptimizerTest() override { optimizer::state() = optimizer::ModuleState{}; }

  // Rebuilds all orders at once, so the returned number is ready to scan. The tag is T plus that
  // number, such as T1 for the first.
  std::uint16_t order(const std::string& key, const std::string& forText = "", bool unique = false) {
    ModelOrder o;
    o.tagName = "T" + std::to_string(model.orders.size() + 1);
    o.keyText = key;
    o.forText = forText;
    o.unique = unique;
    const std::uint16_t n = model.addOrder(std::move(o));
    model.rebuild();
    return n;
  }
  optimizer::AnalysisContext ctx() { return optimizer::contextFor(model.area(), model); }

  // The records a filtered pass would show: the bitmap's members that the
  // remainder and the deletion check admit.
  std::set<std::uint32_t> shown(optimizer::OptimizeRequest& req) {
    std::set<std::uint32_t> out;
    // Without a bitmap the result is empty, which looks the same as no match; callers should check
    // the level or the bitmap first.
    if (!req.bitmap) return out;
    req.bitmap->setCursor(0);
    for (std::uint32_t r; (r = req.bitmap->step(1)) != 0;) {
      // The remainder is evaluated against the area's current record, so the area must move before
      // each evaluation.
      model.area()->recordNumber = r;
      if (!req.restBlock.isNil()) {
        Value v;
        if (expr::evaluate(req.restBlock, v) != 0 || !v.asLogical()) continue;
      }
      // Records count from 1 but the deletion flags from 0.
      if (req.checkDeleted && model.deleted()[r - 1]) continue;
      out.insert(r);
    }
    return out;
  }
  // The records plain evaluation selects (hiding deleted ones under SET DELETED).
  std::set<std::uint32_t> plain(const std::string& text) {
    std::set<std::uint32_t> out;
    Value block;
    // A text that does not compile selects nothing, and below, a record whose evaluation fails is
    // left out just as in shown().
    if (expr::compile(text, model.area(), block) != 0) return out;
    for (std::uint32_t r = 1; r <= model.area()->recordCount; ++r) {
      model.area()->recordNumber = r;
      Value v;
      if (expr::evaluate(block, v) == 0 && v.asLogical() && !(settings().deleted && model.deleted()[r - 1]))
        out.insert(r);
    }
    return out;
  }
  // Builds the condition; 0 or -1 as build().
  int run(const std::string& text, optimizer::OptimizeRequest& req, bool limit = false) {
    req.text = text;
    req.limitToOrder = limit;
    // plain() and shown() leave the area on the last record they visited, so each build starts
    // again from record 1.
    model.area()->recordNumber = 1;
    return optimizer::build(ctx(), req, false);
  }

  // Declared before the model, so it is constructed first and outlives it.
  ExprEnvironment env;
  ModelScan model;
};

}  // namespace orb::test
