// orbtool seek TABLE --tag NAME [--soft] VALUE: the record found, printed as
// dump prints it, or "not found" on stderr (exit 1). VALUE is read as the
// tag's key type: text (converted to the table's code page), a number, a
// date, or a logical.
#include <cstdio>
#include <cstdlib>

#include "host/api/api.h"
#include "host/expr/expr.h"
#include "host/core/text.h"
#include "host/rdd/workarea.h"
#include "tools/command.h"
#include "tools/drivers.h"
#include "tools/text_io.h"

namespace orb::tool {
namespace {

int run(const Args& args);

const Command kCommand{
    "seek",
    "seek TABLE --tag NAME [--soft|--all|--last] VALUE",
    "find a key through a tag",
    nullptr,
    {{"--tag", "NAME", "the tag to search"},
     {"--soft", "", "when the key is not found, the next greater key"},
     {"--all", "", "every record whose key matches, in the tag's order"},
     {"--last", "", "the last record whose key matches"},
     codePageOption(),
     dateFormatOption(),
     blankAsZeroOption()},
    {{"--soft", "--all"}, {"--soft", "--last"}, {"--all", "--last"}},
    2,
    2,
    "VALUE is read as the tag's key: text (a prefix finds the first key that\n"
    "starts with it), a number, a date (1985-03-04, 19850304 or as\n"
    "--date-format gives it) or a logical (T or F). Without --all, the first\n"
    "record found (the last with --last).\n",
    "seek people --tag NAME ANN\n"
    "seek people --tag BORN 1985-03-04\n"
    "seek people --tag NAME --all AN",
    run};

bool readNumber(const std::string& s, double& out) {
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return !s.empty() && *end == '\0';
}

// Whether a record's key `k` matches the sought `key`: a text key starts
// with the sought text, other keys are equal.
bool sameKey(const Value& k, const Value& key) {
  if (k.isString() && key.isString()) return k.asString().compare(0, key.asString().size(), key.asString()) == 0;
  if (k.isNumeric() && key.isNumeric()) return k.asDouble() == key.asDouble();
  if (k.isDate() && key.isDate()) return k.asDate() == key.asDate();
  if (k.isLogical() && key.isLogical()) return k.asLogical() == key.asLogical();
  return false;
}

int run(const Args& args) {
  const std::string& table = args.positional()[0];
  const std::string& value = args.positional()[1];
  const std::string tag = args.get("--tag");
  if (tag.empty()) return usageError(kCommand, "--tag is needed");
  TextIo text;
  if (int rc = text.configure(kCommand, args)) return rc;
  if (int rc = openTable(table, true, true)) return rc;
  if (int rc = text.attachTable(db::currentWorkArea()->header)) {
    (void)db::closeArea();
    return rc;
  }
  if (db::ordSetFocus(Value::string(tag)) != 0 || db::orderInfo(5).asString() != upper(tag)) {
    (void)db::closeArea();
    return notFound("no tag " + tag + " in table " + table);
  }
  // The key's type decides how VALUE is read.
  Value probe;
  const std::string keyText = db::orderInfo(2).asString();
  db::goTo(0);
  std::string problem;
  Value key;
  if (expr::evaluateText(keyText, nullptr, probe) == 0 && !probe.isString()) {
    const char* type = probe.isNumeric() ? "numeric" : probe.isDate() ? "date" : "logical";
    double n = 0;
    const std::int32_t d = probe.isDate() ? parseDate(value, text.datePattern()) : -1;
    const std::string u = upper(value);
    if (probe.isNumeric() && readNumber(value, n)) key = Value::number(n);
    else if (probe.isDate() && d >= 0) key = Value::date(d);
    else if (probe.isLogical() && (u == "T" || u == "F" || u == ".T." || u == ".F."))
      key = Value::logical(u == "T" || u == ".T.");
    else problem = "tag " + upper(tag) + " has " + type + " keys; " + value + " is not a " + type + " value";
  } else {
    std::string bytes;
    if (text.in(value, bytes, "the value", &problem)) key = Value::string(bytes);
  }
  if (!problem.empty()) {
    (void)db::closeArea();
    return usageError(kCommand, problem);
  }
  ErrorCapture errors;  // a key or record that cannot be read is no "not found"
  bool found = db::seek(key, args.has("--soft"));
  if (!errors.message().empty()) {
    (void)db::closeArea();
    return failure("seek failed" + errors.suffix());
  }
  if (!found && (!args.has("--soft") || db::eof())) {
    std::fprintf(stderr, "not found\n");
    const int rc = closeTable();
    return rc ? rc : kExitNotFound;
  }
  const bool all = args.has("--all"), last = args.has("--last");
  if (!last) std::printf("%s\n", recordJson(text).c_str());
  if (all || last) {
    // The keys that follow match while the key expression gives what the
    // seek matched: for text, a key that starts with VALUE's bytes.
    Value block;
    if (expr::compile(keyText, db::currentWorkArea(), block) != 0) {
      (void)db::closeArea();
      return failure("seek failed" + errors.suffix());
    }
    std::uint32_t lastMatch = db::recno();
    for (db::skip(); !db::eof() && errors.message().empty(); db::skip()) {
      Value k;
      if (expr::evaluate(block, k) != 0 || !sameKey(k, key)) break;
      lastMatch = db::recno();
      if (all) std::printf("%s\n", recordJson(text).c_str());
    }
    if (last && errors.message().empty() && db::goTo(lastMatch) == 0) std::printf("%s\n", recordJson(text).c_str());
    if (!errors.message().empty()) {
      (void)db::closeArea();
      return failure("seek failed" + errors.suffix());
    }
  }
  // A value of the record shown that could not be read (a damaged memo).
  if (!errors.message().empty()) {
    (void)db::closeArea();
    return failure("seek failed" + errors.suffix());
  }
  return closeTable();
}

const CommandRegistration registration(kCommand);

}  // namespace
}  // namespace orb::tool
