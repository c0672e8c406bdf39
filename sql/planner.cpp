#include "sql/planner.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

SQLITE_EXTENSION_INIT3

namespace orb::sql {

namespace {

std::string upperAscii(std::string s) {
  for (char& ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return s;
}

std::string squeeze(const std::string& s) {
  std::string out;
  for (char ch : s)
    if (ch != ' ' && ch != '\t') out += ch;
  return upperAscii(out);
}

bool printableAscii(const std::string& s) {
  for (char ch : s)
    if (ch < 0x20 || ch > 0x7E) return false;
  return true;
}

// Characters of a UTF-8 text (bytes for a table without a code page).
std::size_t characters(const std::string& s, int codePage) {
  if (codePage == 0) return s.size();
  std::size_t n = 0;
  for (char ch : s)
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
  return n;
}

std::string valueText(sqlite3_value* v) {
  const unsigned char* t = sqlite3_value_text(v);
  return std::string(t ? reinterpret_cast<const char*>(t) : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
}

bool rangeable(ColumnKind k) {
  return k == ColumnKind::kText || k == ColumnKind::kInteger || k == ColumnKind::kReal || k == ColumnKind::kDate;
}

bool ordered(ColumnKind k) {
  return k == ColumnKind::kInteger || k == ColumnKind::kReal || k == ColumnKind::kDate || k == ColumnKind::kLogical;
}

// The literal prefix of a LIKE ('%', '_') or GLOB ('*', '?', '[') pattern.
std::string patternPrefix(const std::string& pattern, bool glob) {
  const char* stops = glob ? "*?[" : "%_";
  const std::size_t at = pattern.find_first_of(stops);
  return at == std::string::npos ? pattern : pattern.substr(0, at);
}

struct Candidate {
  double cost = 0, rows = 0;
  std::vector<int> constraints;  // in argv order
  std::string idxStr;
  int idxNum = 0;
  bool orderConsumed = false;
  bool unique = false;
};

}  // namespace

int keyColumn(const std::vector<Column>& columns, const std::string& key, bool* folded) {
  const std::string k = squeeze(key);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Column& c = columns[i];
    if (c.kind == ColumnKind::kMemo || c.kind == ColumnKind::kOther) continue;
    if (k == c.name) {
      *folded = false;
      return static_cast<int>(i);
    }
    if (c.kind == ColumnKind::kText && k == "UPPER(" + c.name + ")") {
      *folded = true;
      return static_cast<int>(i);
    }
  }
  return -1;
}

Datum keyBound(const Column& c, bool folded, sqlite3_value* v, bool equality, int codePage, bool* empty) {
  const int type = sqlite3_value_type(v);
  if (type == SQLITE_NULL) {
    *empty = true;
    return Datum();
  }
  switch (c.kind) {
    case ColumnKind::kText: {
      if (type == SQLITE_BLOB) return Datum();
      std::string t = valueText(v);
      if (folded || !equality) {
        if (!printableAscii(t)) return Datum();
        if (folded) t = upperAscii(t);
      }
      if (equality) {
        const std::size_t n = characters(t, codePage);
        if (n > c.width) {
          *empty = true;
          return Datum();
        }
        t.append(c.width - n, ' ');
      }
      if (t.empty()) return Datum();
      return Datum::Text(t);
    }
    case ColumnKind::kInteger:
    case ColumnKind::kReal: {
      if (type == SQLITE_INTEGER) return Datum::Number(static_cast<double>(sqlite3_value_int64(v)));
      if (type == SQLITE_FLOAT) return Datum::Number(sqlite3_value_double(v));
      double n = 0;
      if (type == SQLITE_TEXT && parseNumber(valueText(v), &n)) return Datum::Number(n);
      return Datum();
    }
    case ColumnKind::kDate: {
      if (type != SQLITE_TEXT) return Datum();
      const std::string t = valueText(v);
      int y = 0, m = 0, d = 0;
      if (t.size() >= 10 && (equality ? t.size() == 10 : true) && parseIsoDate(t.substr(0, 10), &y, &m, &d))
        return Datum::Date(y, m, d);
      return Datum();
    }
    case ColumnKind::kLogical:
      if (type == SQLITE_INTEGER && (sqlite3_value_int64(v) == 0 || sqlite3_value_int64(v) == 1))
        return Datum::Logical(sqlite3_value_int64(v) == 1);
      return Datum();
    default: return Datum();
  }
}

int bestIndex(const TableShape& shape, sqlite3_index_info* info, const KeyEstimator& estimate) {
  const double records = static_cast<double>(shape.records > 0 ? shape.records : 1);
  std::vector<Candidate> plans;

  auto usable = [&](int i) { return info->aConstraint[i].usable != 0; };
  auto op = [&](int i) { return info->aConstraint[i].op; };

  // The plain walk in record-number order: ORDER BY rowid comes free. The
  // comparisons on fields go along as a FOR condition, which the engine
  // tests before it copies a record.
  {
    Candidate scan;
    scan.cost = records + 10;
    scan.rows = records;
    scan.idxStr = "scan";
    for (int i = 0; i < info->nConstraint && !shape.scanOnly; ++i) {
      const int column = info->aConstraint[i].iColumn;
      if (!usable(i) || column < 0 || column >= static_cast<int>(shape.columns.size())) continue;
      const Column& col = shape.columns[static_cast<std::size_t>(column)];
      const unsigned char o = op(i);
      const char* name = o == SQLITE_INDEX_CONSTRAINT_EQ ? "eq"
                         : o == SQLITE_INDEX_CONSTRAINT_GT ? "gt"
                         : o == SQLITE_INDEX_CONSTRAINT_GE ? "ge"
                         : o == SQLITE_INDEX_CONSTRAINT_LT ? "lt"
                         : o == SQLITE_INDEX_CONSTRAINT_LE ? "le"
                                                           : nullptr;
      if (!name || !(rangeable(col.kind) || (col.kind == ColumnKind::kLogical && o == SQLITE_INDEX_CONSTRAINT_EQ))) continue;
      const char* coll = sqlite3_vtab_collation(info, i);
      if (col.kind == ColumnKind::kText && coll && sqlite3_stricmp(coll, "BINARY") != 0) continue;
      scan.constraints.push_back(i);
      scan.idxStr += " " + col.name + "." + name;
    }
    if (info->nOrderBy == 1 && info->aOrderBy[0].iColumn == -1) {
      scan.orderConsumed = true;
      if (info->aOrderBy[0].desc) scan.idxStr += " desc";
    }
    plans.push_back(scan);
  }

  if (!shape.scanOnly) {
    for (int i = 0; i < info->nConstraint; ++i) {
      if (!usable(i) || info->aConstraint[i].iColumn != -1 || op(i) != SQLITE_INDEX_CONSTRAINT_EQ) continue;
      Candidate one;
      one.cost = 1;
      one.rows = 1;
      one.constraints = {i};
      one.idxStr = "rowid eq";
      one.idxNum = 32;
      one.unique = true;
      plans.push_back(one);
      break;
    }

    for (const TagUse& tag : shape.tags) {
      const Column& col = shape.columns[static_cast<std::size_t>(tag.column)];
      const double keys = static_cast<double>(tag.keys > 0 ? tag.keys : shape.records) + 1;
      int eq = -1, low = -1, high = -1, prefix = -1;
      bool prefixGlob = false;
      for (int i = 0; i < info->nConstraint; ++i) {
        if (!usable(i) || info->aConstraint[i].iColumn != tag.column) continue;
        const unsigned char o = op(i);
        if (o == SQLITE_INDEX_CONSTRAINT_EQ && eq < 0) {
          // A folded tag cannot seek text beyond ASCII (the host's UPPER
          // may fold it otherwise); its exact sibling can.
          sqlite3_value* v = nullptr;
          const bool known = sqlite3_vtab_rhs_value(info, i, &v) == SQLITE_OK && v;
          if (!tag.folded || !known || sqlite3_value_type(v) != SQLITE_TEXT || printableAscii(valueText(v))) eq = i;
        }
        // A text range under another collation (LIKE's NOCASE bounds) is
        // no range of a tag in byte order.
        const char* coll = sqlite3_vtab_collation(info, i);
        const bool binary = !coll || sqlite3_stricmp(coll, "BINARY") == 0;
        const bool ranges = !tag.folded && rangeable(col.kind) && (binary || col.kind != ColumnKind::kText);
        if (ranges && (o == SQLITE_INDEX_CONSTRAINT_GT || o == SQLITE_INDEX_CONSTRAINT_GE) && low < 0) low = i;
        if (ranges && (o == SQLITE_INDEX_CONSTRAINT_LT || o == SQLITE_INDEX_CONSTRAINT_LE) && high < 0) high = i;
        const bool like = o == SQLITE_INDEX_CONSTRAINT_LIKE && tag.folded;
        const bool glob = o == SQLITE_INDEX_CONSTRAINT_GLOB && col.kind == ColumnKind::kText;
        if ((like || glob) && prefix < 0) {
          // Only a pattern known now with a literal start bounds anything.
          sqlite3_value* v = nullptr;
          if (sqlite3_vtab_rhs_value(info, i, &v) == SQLITE_OK && v && sqlite3_value_type(v) == SQLITE_TEXT) {
            const std::string p = patternPrefix(valueText(v), glob);
            if (!p.empty() && printableAscii(p)) {
              prefix = i;
              prefixGlob = glob;
            }
          }
        }
      }
      Candidate c;
      std::string ops;
      double fraction = 1;
      if (eq >= 0) {
        c.constraints = {eq};
        ops = " eq";
        fraction = 0.01;
        c.idxNum = 1;
      } else if (low >= 0 || high >= 0) {
        if (low >= 0) {
          c.constraints.push_back(low);
          ops += op(low) == SQLITE_INDEX_CONSTRAINT_GT ? " gt" : " ge";
          c.idxNum |= 2;
        }
        if (high >= 0) {
          c.constraints.push_back(high);
          ops += op(high) == SQLITE_INDEX_CONSTRAINT_LT ? " lt" : " le";
          c.idxNum |= 4;
        }
        fraction = low >= 0 && high >= 0 ? 0.1 : 0.33;
      } else if (prefix >= 0) {
        c.constraints = {prefix};
        ops = prefixGlob ? " glob" : " like";
        fraction = 0.05;
        c.idxNum = 8;
      }
      const bool orders = !tag.folded && ordered(col.kind) && info->nOrderBy == 1 &&
                          info->aOrderBy[0].iColumn == tag.column;
      if (c.constraints.empty() && !orders) continue;
      double rows = keys * fraction;
      // The values SQLite already knows give a count from the tag itself.
      if (!c.constraints.empty() && estimate) {
        Datum lo, hi;
        bool known = true, empty = false;
        for (int i : c.constraints) {
          sqlite3_value* v = nullptr;
          if (sqlite3_vtab_rhs_value(info, i, &v) != SQLITE_OK || !v) {
            known = false;
            break;
          }
          const unsigned char o = op(i);
          if (o == SQLITE_INDEX_CONSTRAINT_LIKE || o == SQLITE_INDEX_CONSTRAINT_GLOB) {
            std::string p = patternPrefix(valueText(v), o == SQLITE_INDEX_CONSTRAINT_GLOB);
            if (tag.folded) p = upperAscii(p);
            lo = hi = Datum::Text(p);
            continue;
          }
          const Datum b = keyBound(col, tag.folded, v, o == SQLITE_INDEX_CONSTRAINT_EQ, shape.codePage, &empty);
          if (o == SQLITE_INDEX_CONSTRAINT_EQ) lo = hi = b;
          else if (o == SQLITE_INDEX_CONSTRAINT_GT || o == SQLITE_INDEX_CONSTRAINT_GE) lo = b;
          else hi = b;
        }
        std::uint64_t counted = 0;
        if (empty) rows = 0;
        else if (known && (!lo.is_null() || !hi.is_null()) && estimate(tag, lo, hi, &counted))
          rows = static_cast<double>(counted);
      }
      c.rows = rows < 1 ? 1 : rows;
      // A walk in a tag's order reads each record apart: dearer per row.
      c.cost = std::log2(keys) + 2.0 * c.rows + (tag.folded ? 1 : 0);  // an exact tag wins a tie
      c.idxStr = tag.name + ops;
      if (orders) {
        c.orderConsumed = true;
        c.idxStr += info->aOrderBy[0].desc ? " desc" : " asc";
        if (info->aOrderBy[0].desc) c.idxNum |= 16;
      }
      plans.push_back(c);
    }
  }

  // The cheapest; SQLite adds a sort's cost to a plan that leaves ORDER BY.
  const Candidate* best = &plans[0];
  auto total = [&](const Candidate& c) {
    double t = c.cost;
    if (info->nOrderBy > 0 && !c.orderConsumed) t += c.rows * std::log2(c.rows + 1);
    return t;
  };
  for (const Candidate& c : plans)
    if (total(c) < total(*best)) best = &c;

  int argv = 1;
  for (int i : best->constraints) {
    info->aConstraintUsage[i].argvIndex = argv++;
    info->aConstraintUsage[i].omit = 0;
  }
  info->idxNum = best->idxNum;
  info->idxStr = sqlite3_mprintf("%s", best->idxStr.c_str());
  info->needToFreeIdxStr = 1;
  info->orderByConsumed = best->orderConsumed ? 1 : 0;
  info->estimatedCost = best->cost;
  info->estimatedRows = static_cast<sqlite3_int64>(best->rows);
  if (best->unique) info->idxFlags |= SQLITE_INDEX_SCAN_UNIQUE;
  return info->idxStr ? SQLITE_OK : SQLITE_NOMEM;
}

namespace {

// A bound as a term of a FOR condition, or "" when it cannot be one.
std::string conditionTerm(const Column& c, bool folded, const std::string& op, const Datum& b) {
  const char* rel = op == "eq" ? " = " : op == "gt" || op == "ge" ? " >= " : " <= ";
  const std::string field = folded ? "UPPER(" + c.name + ")" : c.name;
  char buf[64];
  switch (b.type()) {
    case Datum::Type::kNumber: {
      const double v = b.number();
      if (!std::isfinite(v) || std::fabs(v) >= 1e15) return "";
      if (std::nearbyint(v) == v) {
        std::snprintf(buf, sizeof buf, "%.0f", v);
        return field + rel + buf;
      }
      // A fraction in decimal is near the double, not it: widen by a hair.
      const double e = std::fabs(v) * 1e-12 + 1e-12;
      if (op == "eq") {
        std::snprintf(buf, sizeof buf, "%.15f", v - e);
        std::string t = field + " >= " + buf;
        std::snprintf(buf, sizeof buf, "%.15f", v + e);
        return t + " .AND. " + field + " <= " + buf;
      }
      std::snprintf(buf, sizeof buf, "%.15f", op == "gt" || op == "ge" ? v - e : v + e);
      return field + rel + buf;
    }
    case Datum::Type::kDate: {
      int y = 0, m = 0, d = 0;
      if (!b.GetDate(&y, &m, &d)) return "";
      std::snprintf(buf, sizeof buf, "STOD(\"%04d%02d%02d\")", y, m, d);
      return field + rel + buf;
    }
    case Datum::Type::kLogical: return b.logical() ? field : ".NOT. " + field;
    case Datum::Type::kText: {
      for (char ch : b.text())
        if (ch == '"' || ch == '&' || (ch >= 0 && ch < 0x20)) return "";
      return field + rel + "\"" + b.text() + "\"";
    }
    default: return "";
  }
}

}  // namespace

std::string boundsCondition(const Column& c, bool folded, const Datum& low, const Datum& high) {
  if (!low.is_null() && low == high) return conditionTerm(c, folded, "eq", low);
  std::string out;
  for (const auto& [op, b] : {std::pair<const char*, const Datum*>{"ge", &low}, {"le", &high}}) {
    if (b->is_null()) continue;
    const std::string t = conditionTerm(c, folded, op, *b);
    if (t.empty()) return "";
    out += (out.empty() ? "" : " .AND. ") + t;
  }
  return out;
}

bool makeWalk(const TableShape& shape, const char* idxStr, int argc, sqlite3_value** argv, int codePage, Walk* out) {
  *out = Walk();
  std::istringstream in(idxStr ? idxStr : "scan");
  std::string head;
  in >> head;
  std::vector<std::string> ops;
  for (std::string w; in >> w;) ops.push_back(w);
  bool ordered = false;  // SQLite takes the rows in the tag's order
  if (!ops.empty() && (ops.back() == "desc" || ops.back() == "asc")) {
    out->descending = ops.back() == "desc";
    ordered = true;
    ops.pop_back();
  }
  if (static_cast<int>(ops.size()) != argc) return false;
  if (head == "scan") {
    // Comparisons on fields: "FIELD.op", as many as argv values.
    for (int i = 0; i < argc; ++i) {
      const std::string& t = ops[static_cast<std::size_t>(i)];
      const std::size_t dot = t.rfind('.');
      if (dot == std::string::npos) return false;
      const std::string name = t.substr(0, dot), o = t.substr(dot + 1);
      const Column* col = nullptr;
      for (const Column& c : shape.columns)
        if (c.name == name) col = &c;
      if (!col) return false;
      bool empty = false;
      const Datum b = keyBound(*col, false, argv[i], o == "eq", codePage, &empty);
      if (empty) out->empty = true;
      const std::string term = b.is_null() ? "" : conditionTerm(*col, false, o, b);
      if (!term.empty()) out->condition += (out->condition.empty() ? "" : " .AND. ") + term;
    }
    return true;
  }
  if (head == "rowid") {
    out->kind = Walk::Kind::kRowid;
    if (argc != 1) return false;
    const int type = sqlite3_value_type(argv[0]);
    double n = -1;
    if (type == SQLITE_INTEGER) n = static_cast<double>(sqlite3_value_int64(argv[0]));
    else if (type == SQLITE_FLOAT) n = sqlite3_value_double(argv[0]);
    else if (type == SQLITE_TEXT) (void)parseNumber(valueText(argv[0]), &n);
    if (n < 1 || n > 4294967295.0 || std::nearbyint(n) != n) out->empty = true;
    else out->recno = static_cast<std::uint32_t>(n);
    return true;
  }
  const TagUse* tag = nullptr;
  for (const TagUse& t : shape.tags)
    if (t.name == head) tag = &t;
  if (!tag) return false;
  out->kind = Walk::Kind::kTag;
  out->tag = tag->name;
  const Column& col = shape.columns[static_cast<std::size_t>(tag->column)];
  std::vector<std::string> terms;
  for (int i = 0; i < argc; ++i) {
    const std::string& o = ops[static_cast<std::size_t>(i)];
    if (o == "like" || o == "glob") {
      if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
        out->empty = true;
        continue;
      }
      std::string p = patternPrefix(valueText(argv[i]), o == "glob");
      if (p.empty() || !printableAscii(p)) continue;
      if (tag->folded) p = upperAscii(p);
      out->low = out->high = Datum::Text(p);
      terms.push_back(conditionTerm(col, tag->folded, "eq", out->low));
      continue;
    }
    bool empty = false;
    const Datum b = keyBound(col, tag->folded, argv[i], o == "eq", codePage, &empty);
    if (empty) out->empty = true;
    if (b.is_null()) continue;
    if (o == "eq") out->low = out->high = b;
    else if (o == "gt" || o == "ge") out->low = b;
    else if (o == "lt" || o == "le") out->high = b;
    else return false;
    terms.push_back(conditionTerm(col, tag->folded, o, b));
  }
  // Every bound must be in the condition, or the tag's keys are walked.
  if (!ordered && !terms.empty()) {
    for (const std::string& t : terms) {
      if (t.empty()) {
        out->condition.clear();
        break;
      }
      out->condition += (out->condition.empty() ? "" : " .AND. ") + t;
    }
  }
  return true;
}

}  // namespace orb::sql
