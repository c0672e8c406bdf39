#include "sql/columns.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

SQLITE_EXTENSION_INIT3

namespace orb::sql {

Column columnFor(const FieldDef& f) {
  Column c{f.name, f.type, f.width, f.decimals, ColumnKind::kOther};
  switch (f.type) {
    case 'C': c.kind = ColumnKind::kText; break;
    case 'N':
    case 'F': c.kind = f.decimals == 0 ? ColumnKind::kInteger : ColumnKind::kReal; break;
    case 'D': c.kind = ColumnKind::kDate; break;
    case 'L': c.kind = ColumnKind::kLogical; break;
    case 'M': c.kind = ColumnKind::kMemo; break;
    default: break;
  }
  return c;
}

const char* declaredType(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::kText:
    case ColumnKind::kDate:
    case ColumnKind::kMemo: return "TEXT";
    case ColumnKind::kInteger:
    case ColumnKind::kLogical: return "INTEGER";
    case ColumnKind::kReal: return "REAL";
    case ColumnKind::kOther: return "";
  }
  return "";
}

namespace {

std::string quote(std::string_view s, char q) {
  std::string out(1, q);
  for (char c : s) {
    out += c;
    if (c == q) out += q;
  }
  return out + q;
}

}  // namespace

std::string sqlIdentifier(std::string_view name) { return quote(name, '"'); }
std::string sqlLiteral(std::string_view text) { return quote(text, '\''); }

bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t more = 0;
    if (c < 0x80) more = 0;
    else if (c >= 0xC2 && c <= 0xDF) more = 1;
    else if ((c & 0xF0) == 0xE0) more = 2;
    else if (c >= 0xF0 && c <= 0xF4) more = 3;
    else return false;
    if (s.size() - i <= more) return false;
    for (std::size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += more + 1;
  }
  return true;
}

bool parseIsoDate(std::string_view t, int* y, int* m, int* d) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (t[i] < '0' || t[i] > '9') return false;
  auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  *y = num(0, 4);
  *m = num(5, 2);
  *d = num(8, 2);
  if (*y < 1 || *m < 1 || *m > 12 || *d < 1) return false;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (*y % 4 == 0 && *y % 100 != 0) || *y % 400 == 0;
  return *d <= days[*m - 1] + (*m == 2 && leap ? 1 : 0);
}

std::string isoDate(const Datum& d) {
  int y = 0, m = 0, day = 0;
  if (!d.GetDate(&y, &m, &day)) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, day);
  return buf;
}

bool parseNumber(std::string_view text, double* out) {
  std::string s(text);
  const char* p = s.c_str();
  while (*p == ' ') ++p;
  if (!*p) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(p, &end);
  if (end == p || errno == ERANGE || !std::isfinite(v)) return false;
  while (*end == ' ') ++end;
  if (*end) return false;
  // strtod also reads hexadecimal, "inf" and "nan": SQL numbers are decimal.
  for (const char* q = p; q < end; ++q)
    if (*q == 'x' || *q == 'X' || *q == 'n' || *q == 'N' || *q == 'i' || *q == 'I') return false;
  *out = v;
  return true;
}

namespace {

SqlValue textValue(std::string s) {
  SqlValue v;
  v.type = SQLITE_TEXT;
  v.bytes = std::move(s);
  return v;
}

SqlValue numberValue(double n, bool integral) {
  SqlValue v;
  if (integral && std::nearbyint(n) == n && std::fabs(n) < 9.2e18) {
    v.type = SQLITE_INTEGER;
    v.integer = static_cast<sqlite3_int64>(n);
  } else {
    v.type = SQLITE_FLOAT;
    v.real = n;
  }
  return v;
}

SqlValue integerValue(sqlite3_int64 n) {
  SqlValue v;
  v.type = SQLITE_INTEGER;
  v.integer = n;
  return v;
}

// A value of any type, as SQL sees its kind (memo values, unknown fields).
SqlValue anyValue(const Datum& d) {
  switch (d.type()) {
    case Datum::Type::kNull: return SqlValue();
    case Datum::Type::kText: {
      SqlValue v = textValue(d.text());
      if (!validUtf8(v.bytes)) v.type = SQLITE_BLOB;
      return v;
    }
    case Datum::Type::kNumber: return numberValue(d.number(), d.decimals() == 0);
    case Datum::Type::kDate: return textValue(isoDate(d));
    case Datum::Type::kLogical: return integerValue(d.logical() ? 1 : 0);
    case Datum::Type::kArray: return textValue(d.ToString());
    case Datum::Type::kCurrency: return numberValue(static_cast<double>(d.currency_ticks()) / 10000.0, false);
    case Datum::Type::kDateTime: return textValue(d.ToString());  // 2024-02-29T13:14:15.678
  }
  return SqlValue();
}

std::string quoted(sqlite3_value* v) {
  const unsigned char* t = sqlite3_value_text(v);
  std::string s = t ? reinterpret_cast<const char*>(t) : "";
  if (s.size() > 40) s = s.substr(0, 40) + "...";
  return "'" + s + "'";
}

const char* sqlTypeName(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "an integer";
    case SQLITE_FLOAT: return "a real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "a blob";
    default: return "NULL";
  }
}

}  // namespace

SqlValue sqlValue(const Column& c, const Datum& d) {
  switch (c.kind) {
    case ColumnKind::kText:
      if (d.type() == Datum::Type::kText) return textValue(d.text());
      break;
    case ColumnKind::kInteger:
    case ColumnKind::kReal:
      if (d.type() == Datum::Type::kNumber) return numberValue(d.number(), c.kind == ColumnKind::kInteger);
      break;
    case ColumnKind::kDate:
      if (d.type() == Datum::Type::kDate) return textValue(isoDate(d));
      break;
    case ColumnKind::kLogical:
      if (d.type() == Datum::Type::kLogical) return integerValue(d.logical() ? 1 : 0);
      break;
    case ColumnKind::kMemo:
    case ColumnKind::kOther: break;
  }
  return anyValue(d);
}

void resultFromDatum(sqlite3_context* ctx, const Column& c, const Datum& d) {
  // The common kinds straight from the value, without a copy on the way.
  if (c.kind == ColumnKind::kText && d.type() == Datum::Type::kText)
    return sqlite3_result_text(ctx, d.text().data(), static_cast<int>(d.text().size()), SQLITE_TRANSIENT);
  if ((c.kind == ColumnKind::kInteger || c.kind == ColumnKind::kReal) && d.type() == Datum::Type::kNumber) {
    const double n = d.number();
    if (c.kind == ColumnKind::kInteger && std::nearbyint(n) == n && std::fabs(n) < 9.2e18)
      return sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(n));
    return sqlite3_result_double(ctx, n);
  }
  const SqlValue v = sqlValue(c, d);
  switch (v.type) {
    case SQLITE_INTEGER: return sqlite3_result_int64(ctx, v.integer);
    case SQLITE_FLOAT: return sqlite3_result_double(ctx, v.real);
    case SQLITE_TEXT:
      return sqlite3_result_text(ctx, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT);
    case SQLITE_BLOB:
      return sqlite3_result_blob(ctx, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT);
    default: return sqlite3_result_null(ctx);
  }
}

int bindDatum(sqlite3_stmt* st, int i, const Column& c, const Datum& d) {
  const SqlValue v = sqlValue(c, d);
  switch (v.type) {
    case SQLITE_INTEGER: return sqlite3_bind_int64(st, i, v.integer);
    case SQLITE_FLOAT: return sqlite3_bind_double(st, i, v.real);
    case SQLITE_TEXT: return sqlite3_bind_text(st, i, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT);
    case SQLITE_BLOB: return sqlite3_bind_blob(st, i, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT);
    default: return sqlite3_bind_null(st, i);
  }
}

bool datumFromValue(sqlite3_value* v, const Column& c, Datum* out, std::string* problem) {
  const int type = sqlite3_value_type(v);
  auto refuse = [&](const char* wants) {
    *problem = "field " + c.name + " takes " + wants + "; " +
               (type == SQLITE_NULL || type == SQLITE_BLOB ? std::string(sqlTypeName(type)) : quoted(v)) + " given";
    return false;
  };
  auto text = [&] {
    const unsigned char* t = sqlite3_value_text(v);
    return std::string(t ? reinterpret_cast<const char*>(t) : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
  };
  switch (c.kind) {
    case ColumnKind::kText:
      if (type == SQLITE_NULL) *out = Datum();
      else if (type == SQLITE_BLOB) return refuse("text");
      else *out = Datum::Text(text());
      return true;
    case ColumnKind::kInteger:
    case ColumnKind::kReal: {
      double n = 0;
      if (type == SQLITE_NULL) n = 0;
      else if (type == SQLITE_INTEGER) n = static_cast<double>(sqlite3_value_int64(v));
      else if (type == SQLITE_FLOAT) n = sqlite3_value_double(v);
      else if (type != SQLITE_TEXT || !parseNumber(text(), &n)) return refuse("a number");
      *out = Datum::Number(n, c.decimals);
      return true;
    }
    case ColumnKind::kDate: {
      int y = 0, m = 0, d = 0;
      if (type == SQLITE_NULL) *out = Datum();
      else if (type == SQLITE_TEXT && parseIsoDate(text(), &y, &m, &d)) *out = Datum::Date(y, m, d);
      else return refuse("a date as 'YYYY-MM-DD'");
      return true;
    }
    case ColumnKind::kLogical: {
      if (type == SQLITE_NULL) {
        *out = Datum::Logical(false);
        return true;
      }
      if (type == SQLITE_INTEGER && (sqlite3_value_int64(v) == 0 || sqlite3_value_int64(v) == 1)) {
        *out = Datum::Logical(sqlite3_value_int64(v) == 1);
        return true;
      }
      if (type == SQLITE_TEXT) {
        const std::string t = text();
        if (t == "T" || t == "t" || t == "Y" || t == "y") {
          *out = Datum::Logical(true);
          return true;
        }
        if (t == "F" || t == "f" || t == "N" || t == "n") {
          *out = Datum::Logical(false);
          return true;
        }
      }
      return refuse("a logical (0 or 1)");
    }
    case ColumnKind::kMemo:
      if (type == SQLITE_NULL) *out = Datum();
      else if (type == SQLITE_BLOB)
        *out = Datum::Text(std::string_view(static_cast<const char*>(sqlite3_value_blob(v)),
                                            static_cast<std::size_t>(sqlite3_value_bytes(v))));
      else *out = Datum::Text(text());
      return true;
    case ColumnKind::kOther: break;
  }
  *problem = "field " + c.name + " is of type " + std::string(1, c.type) + ", which SQL does not write";
  return false;
}

bool datumFromText(std::string_view text, const Column& c, Datum* out, std::string* problem) {
  auto refuse = [&](const char* wants) {
    *problem = "field " + c.name + " takes " + wants + "; '" + std::string(text.substr(0, 40)) + "' given";
    return false;
  };
  if (text.empty()) {
    *out = c.kind == ColumnKind::kInteger || c.kind == ColumnKind::kReal ? Datum::Number(0, c.decimals)
           : c.kind == ColumnKind::kLogical                              ? Datum::Logical(false)
                                                                         : Datum();
    return true;
  }
  switch (c.kind) {
    case ColumnKind::kText:
    case ColumnKind::kMemo: *out = Datum::Text(text); return true;
    case ColumnKind::kInteger:
    case ColumnKind::kReal: {
      double n = 0;
      if (!parseNumber(text, &n)) return refuse("a number");
      *out = Datum::Number(n, c.decimals);
      return true;
    }
    case ColumnKind::kDate: {
      int y = 0, m = 0, d = 0;
      if (!parseIsoDate(text, &y, &m, &d)) return refuse("a date as YYYY-MM-DD");
      *out = Datum::Date(y, m, d);
      return true;
    }
    case ColumnKind::kLogical: {
      const std::string t(text);
      if (t == "1" || t == "T" || t == "t" || t == "Y" || t == "y") *out = Datum::Logical(true);
      else if (t == "0" || t == "F" || t == "f" || t == "N" || t == "n") *out = Datum::Logical(false);
      else return refuse("a logical (1/0, T/F, Y/N)");
      return true;
    }
    case ColumnKind::kOther: break;
  }
  *problem = "field " + c.name + " is of type " + std::string(1, c.type) + ", which cannot be imported";
  return false;
}

bool fits(const Column& c, const Datum& d, int codePage, std::string* problem) {
  if (c.kind == ColumnKind::kText && d.type() == Datum::Type::kText) {
    std::size_t n = 0;
    std::string_view t = d.text();
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    for (char ch : t)
      if (codePage == 0 || (static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
    if (n <= c.width) return true;
    *problem = "the value of field " + c.name + " is " + std::to_string(n) + " characters wide; the field holds " +
               std::to_string(c.width);
    return false;
  }
  if ((c.kind == ColumnKind::kInteger || c.kind == ColumnKind::kReal) && d.type() == Datum::Type::kNumber) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(c.decimals), d.number());
    if (std::strlen(buf) <= c.width) return true;
    *problem = "the value " + std::string(buf) + " does not fit field " + c.name + " (width " + std::to_string(c.width) +
               ", " + std::to_string(c.decimals) + " decimals)";
    return false;
  }
  return true;
}

}  // namespace orb::sql
