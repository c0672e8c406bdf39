// orbtool sum TABLE EXPR... and orbtool average TABLE EXPR... with
// [--for EXPR] [--order TAG] [--scope LOW[:HIGH]] [--explain]
// [--no-optimize]: the exact sum and the average of each numeric expression
// over the selected records, one number a line; a FOR condition goes
// through the optimizer's command filter.
//
// The sums are exact: a number field adds the decimal text it stores, any
// other expression the decimal text of its value with its decimals, each
// digit by digit (tools/decimal.h). Averages show the decimals of the
// values added plus three.
#include <cstdio>

#include "driver/dbf_format.h"
#include "host/api/api.h"
#include "host/core/text.h"
#include "host/expr/expr.h"
#include "host/rdd/workarea.h"
#include "tools/command.h"
#include "tools/condition.h"
#include "tools/decimal.h"
#include "tools/drivers.h"
#include "tools/selection.h"

namespace orb::tool {
namespace {

// Computes sums or averages of expressions over the selected records, printing one number a line.
// Both commands run through aggregate, which opens the selection, resolves the expressions, calls
// the host and checks for errors before printing anything. The two commands differ in their
// definition and in the host function called.
int sum(const Args& args);
int average(const Args& args);

const char* const kDetails =
    "Sums are exact: every digit of the stored numbers is kept, and a blank\n"
    "number adds nothing. An average has the decimals of the values plus\n"
    "three. Deleted records count, as in the host's SUM. An expression or FOR\n"
    "condition that fails on a record, or an expression that gives no number,\n"
    "stops the command (exit 3); a character, date or logical field is refused\n"
    "(exit 2). --explain and --no-optimize: see count.\n";

// At least two positional arguments are needed: the table and one expression.
const Command kSum{"sum",
                   "sum TABLE EXPR... [--for EXPR] [--order TAG] [--scope LOW[:HIGH]] [--explain] [--no-optimize]",
                   "sum numeric expressions over the selected records",
                   nullptr,
                   selectionOptions(),
                   {},
                   2,
                   static_cast<std::size_t>(-1),
                   kDetails,
                   "sum people SALARY 'SALARY * 12' --for 'STATE = \"CA\"'",
                   sum};
const Command kAverage{"average",
                       "average TABLE EXPR... [--for EXPR] [--order TAG] [--scope LOW[:HIGH]] [--explain]"
                       " [--no-optimize]",
                       "average numeric expressions over the selected records",
                       nullptr,
                       selectionOptions(),
                       {},
                       2,
                       static_cast<std::size_t>(-1),
                       kDetails,
                       "average people AGE --for 'AGE > 30' --no-optimize",
                       average};

constexpr int kAverageExtraDecimals = 3;

// One expression being summed.
struct Total {
  std::string source;        // as given
  std::uint16_t field = 0;   // an N or F field named alone (its stored text is added), else 0
  Value block;               // otherwise the compiled expression
  Decimal sum;
  int decimals = 0;          // the most decimals of a value added
};

// The field an expression names alone (its name, any case, blanks around),
// or 0.
std::uint16_t fieldNamed(const std::string& source) {
  std::string s = source;
  s.erase(0, s.find_first_not_of(' '));
  s.erase(s.find_last_not_of(' ') + 1);
  return s.empty() || s.find_first_of(" +-*/()%$<>=!.\"'[]") != std::string::npos ? 0 : db::fieldPos(s);
}

// Adds the current record's value of `t`: "" or the problem.
std::string addRecord(Total& t) {
  Value v;
  if (t.field) {
    v = db::fieldGet(t.field);
    if (fieldIsBlank(t.field)) return {};
    const WorkArea* a = db::currentWorkArea();
    const std::size_t from = a->fieldOffsets[t.field - 1u];
    const std::size_t to = from + a->fields[t.field - 1u].width;
    Decimal d;
    // Number text is added as stored; binary fields (Visual FoxPro's I B Y)
    // by their value, and a null not at all.
    const std::uint16_t type = a->fields[t.field - 1u].type;
    if (v.isNil()) return {};
    if ((type == kFieldNumeric || type == kFieldFloatBase) &&
        Decimal::parse(std::string_view(reinterpret_cast<const char*>(a->recordBuffer.data()) + from, to - from), d)) {
      t.sum.add(d);
      t.decimals = std::max(t.decimals, d.scale());
      return {};
    }
    // A stored text that is no plain number: its value as the host reads it.
  } else {
    ErrorCapture errors;
    if (expr::evaluate(t.block, v) != 0)
      return "expression " + t.source + " fails on record " + std::to_string(db::recno()) + errors.suffix();
  }
  if (!v.isNumeric())
    return "expression " + t.source + " gives a " + valueTypeWord(v) + " value on record " +
           std::to_string(db::recno()) + ", not a number";
  Decimal d;
  if (!Decimal::parse(numberText(v), d))
    return "expression " + t.source + " gives " + numberText(v) + " on record " + std::to_string(db::recno()) +
           ", too large to add";
  t.sum.add(d);
  t.decimals = std::max(t.decimals, d.scale());
  return {};
}

int aggregate(const Command& command, const Args& args, bool isAverage) {
  const std::string& table = args.positional()[0];
  Selection sel;
  if (int rc = sel.open(command, args)) return rc;
  std::vector<Total> totals;
  for (std::size_t i = 1; i < args.positional().size(); ++i) {
    Total t;
    t.source = args.positional()[i];
    if (const std::uint16_t n = fieldNamed(t.source)) {
      const Value probe = db::fieldGet(n);
      const FieldInfo f = db::dbStruct()[n - 1u];
      // Visual FoxPro's binary numbers, and a null (read as NIL) in any number field.
      const bool binaryNumber =
          f.type == kFieldBinaryInteger || f.type == kFieldBinaryDouble || f.type == kFieldCurrency;
      const char plain = driver::typeLetter(f);
      if (!probe.isNumeric() && !(probe.isNil() && (binaryNumber || plain == 'N' || plain == 'F'))) {
        (void)db::closeArea();
        return usageError(command, upper(t.source) + " is a " + valueTypeWord(probe) + " field of " + table + "; " +
                                       command.name + " takes numbers");
      }
      if (plain == 'N' || plain == 'F' || binaryNumber) t.field = n;
    }
    if (t.field == 0)
      if (int rc = compileExpression("expression", t.source, sel.text(), t.block)) {
        (void)db::closeArea();
        return rc;
      }
    totals.push_back(std::move(t));
  }
  sel.printExplanation();
  std::uint64_t count = 0;
  ErrorCapture errors;
  const int rc = sel.each([&] {
    ++count;
    for (Total& t : totals)
      if (std::string problem = addRecord(t); !problem.empty()) return failure(problem);
    return 0;
  });
  if (rc != 0 || !errors.message().empty()) {
    (void)db::closeArea();
    return rc ? rc : failure(command.name + " of " + table + " failed" + errors.suffix());
  }
  for (const Total& t : totals) {
    const std::string out = !isAverage ? t.sum.text()
                            : count ? t.sum.dividedBy(count, t.decimals + kAverageExtraDecimals)
                                    : std::string("0");
    std::printf("%s\n", out.c_str());
  }
  return closeTable();
}

// Thin wrappers with the signature that Command expects; each binds its own definition and the
// flag.
int sum(const Args& args) { return aggregate(kSum, args, false); }
int average(const Args& args) { return aggregate(kAverage, args, true); }

// Placed after both definitions, because the constructor takes a finished Command.
const CommandRegistration sumRegistration(kSum);
const CommandRegistration averageRegistration(kAverage);

}  // namespace
}  // namespace orb::tool
