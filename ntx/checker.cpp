#include "ntx/checker.h"

#include <algorithm>
#include <map>
#include <set>

#include "host/expr/expr.h"
#include "ntx/ntx_index.h"

namespace orb::ntx {

CheckReport checkFile(WorkArea* a, fileio::Handle h) {
  CheckReport r;
  auto problem = [&](std::string text) {
    r.ok = false;
    if (r.problems.size() < 20) r.problems.push_back(std::move(text));
  };
  IndexImage image;
  std::string why;
  if (!readIndex(h, image, &why)) {
    problem("structure: " + why);
    return r;
  }
  r.entries = image.entries.size();
  if (!image.freeListDamage.empty()) problem("structure: " + image.freeListDamage);
  Value block;
  expr::CompileError err;
  if (expr::compileStored(image.keyText, a, block, &err) != 0) {
    problem(err.code == expr::kCompileNotAllowed ? "key: " + err.message
                                                 : "key expression does not compile: " + image.keyText);
    return r;
  }
  // The table's keys, record by record.
  std::vector<Entry> table;
  std::uint32_t count = 0;
  (void)a->methods->recordCount(a, &count);
  const std::uint32_t saved = a->recordNumber;
  for (std::uint32_t rec = 1; rec <= count; ++rec) {
    if (a->methods->goTo(a, rec) != 0) { problem("record " + std::to_string(rec) + " unreadable"); break; }
    Value v;
    Entry e{{}, rec};
    if (expr::evaluate(block, v) != 0 || !encodeKey(v, image.keyLength, image.decimals, e.key)) {
      problem("key of record " + std::to_string(rec) + " cannot be made");
      continue;
    }
    table.push_back(std::move(e));
  }
  (void)a->methods->goTo(a, saved);
  std::sort(table.begin(), table.end());

  if (!image.unique) {
    std::vector<Entry> missing, extra;
    std::set_difference(table.begin(), table.end(), image.entries.begin(), image.entries.end(),
                        std::back_inserter(missing));
    std::set_difference(image.entries.begin(), image.entries.end(), table.begin(), table.end(),
                        std::back_inserter(extra));
    for (const Entry& e : missing) problem("record " + std::to_string(e.record) + " missing (key \"" + e.key + "\")");
    for (const Entry& e : extra) problem("entry for record " + std::to_string(e.record) + " not in the table (key \"" + e.key + "\")");
    return r;
  }
  // Unique: each key at most once, naming a record that has it.
  std::map<std::string, std::set<std::uint32_t>> byKey;
  for (const Entry& e : table) byKey[e.key].insert(e.record);
  std::set<std::string> seen;
  for (const Entry& e : image.entries) {
    if (!seen.insert(e.key).second) problem("key \"" + e.key + "\" twice in a unique order");
    auto it = byKey.find(e.key);
    if (it == byKey.end() || !it->second.count(e.record))
      problem("entry for record " + std::to_string(e.record) + " with a key the record does not have");
  }
  // A key is not brought back from another record when the record whose
  // entry stood for it changes its key or goes (no record is searched for
  // it), so a unique order may lack keys that edits took away: missing keys
  // are not a fault here, wrong and repeated entries are.
  return r;
}

CheckReport checkIndex(WorkArea* a, std::string_view fileName) {
  const fileio::Handle h = fileio::open(fileName, ".NTX", fileio::kReadOnly | fileio::kShareDenyNone);
  if (h == fileio::kInvalidHandle) {
    CheckReport r;
    r.ok = false;
    r.problems.push_back("cannot open " + std::string(fileName));
    return r;
  }
  CheckReport r = checkFile(a, h);
  fileio::close(h);
  return r;
}

}  // namespace orb::ntx
