/*
 * Decodes the bytes of a record's fixed-width fields into new Python objects and encodes str into
 * the table's code page. initConversions must succeed and setCorruptionError must run before
 * records are decoded, because the helpers use the two class pointers kept here.
 * Decoder::configure then picks one of the ways to decode text, and decode branches on the field
 * type for each value. Failures leave a Python error set and come back as nullptr or false; no C++
 * exception is thrown for them.
 */
#include "convert.h"

#include <datetime.h>

#include <charconv>
#include <cstring>

namespace orb::pyconv {
namespace {

// Owned reference taken by initConversions; nothing here releases it.
PyObject* gDecimal = nullptr;     // decimal.Decimal
// Borrowed: setCorruptionError takes no reference, so the caller must keep the class alive.
PyObject* gCorruption = nullptr;  // orb.CorruptionError

// Built byte by byte, so neither alignment nor host byte order matters: 01 02 00 00 gives 513.
// Widening to unsigned first keeps a high top byte from overflowing a signed shift.
std::int32_t le32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                   std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
}

std::int64_t le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return static_cast<std::int64_t>(v);
}

double leDouble(const std::uint8_t* p) {
  const std::uint64_t bits = static_cast<std::uint64_t>(le64(p));
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Returns nullptr so that a decoder can set the error and leave in one statement.
PyObject* damaged(const FieldLayout& f, const char* what) {
  PyErr_Format(gCorruption, "field %s holds %s", f.name.c_str(), what);
  return nullptr;
}

// Trims the blanks around a number's text.
void trim(const char*& p, std::size_t& n) {
  while (n > 0 && (*p == ' ' || *p == '\0')) ++p, --n;
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
}

// Civil date of a Julian day number (proleptic Gregorian).
void ymdOf(std::int64_t jd, int* y, int* m, int* d) {
  // Counts years from 1 March, which puts the leap day last. Day 2451545 gives a = 2483589, b =
  // 67, c = 36465, dd = 99, e = 306 and mm = 10, hence 2000-01-01.
  std::int64_t a = jd + 32044;
  // 400 Gregorian years have 146097 days, so b is the number of whole centuries.
  std::int64_t b = (4 * a + 3) / 146097;
  std::int64_t c = a - 146097 * b / 4;
  // Four years have 1461 days; dd is the year within the century.
  std::int64_t dd = (4 * c + 3) / 1461;
  std::int64_t e = c - 1461 * dd / 4;
  // Five months from March have 153 days; mm is 0 for March and 10 for January, which belongs to
  // the next civil year.
  std::int64_t mm = (5 * e + 2) / 153;
  *d = static_cast<int>(e - (153 * mm + 2) / 5 + 1);
  *m = static_cast<int>(mm + 3 - 12 * (mm / 10));
  *y = static_cast<int>(100 * b + dd - 4800 + mm / 10);
}

}  // namespace

void setCorruptionError(PyObject* type) { gCorruption = type; }
PyObject* corruptionError() { return gCorruption; }

bool initConversions() {
  PyDateTime_IMPORT;
  if (PyDateTimeAPI == nullptr) return false;
  PyObject* mod = PyImport_ImportModule("decimal");
  if (mod == nullptr) return false;
  gDecimal = PyObject_GetAttrString(mod, "Decimal");
  Py_DECREF(mod);
  return gDecimal != nullptr;
}

// The constructor keeps the digits as written, so "1.50" stays a Decimal with two places. A byte
// outside ASCII fails in the strict decode.
PyObject* makeDecimal(const char* p, std::size_t n) {
  PyObject* s = PyUnicode_DecodeASCII(p, static_cast<Py_ssize_t>(n), "strict");
  if (s == nullptr) return nullptr;
  PyObject* d = PyObject_CallOneArg(gDecimal, s);
  Py_DECREF(s);
  return d;
}

std::string codecForCodePage(int codePage) {
  if (codePage == 0) return "utf-8";
  return "cp" + std::to_string(codePage);
}

bool Decoder::configure(std::vector<FieldLayout> fields, const std::string& codec,
                        const std::string& errors, bool decimals) {
  fields_ = std::move(fields);
  errors_ = errors;
  decimals_ = decimals;
  PyObject* codecs = PyImport_ImportModule("codecs");
  if (codecs == nullptr) return false;
  PyObject* info = PyObject_CallMethod(codecs, "lookup", "s", codec.c_str());  // raises LookupError
  Py_DECREF(codecs);
  if (info == nullptr) return false;
  PyObject* name = PyObject_GetAttrString(info, "name");
  Py_DECREF(info);
  if (name == nullptr) return false;
  // The UTF-8 buffer belongs to the name object, so it is copied before that object is dropped.
  codec_ = PyUnicode_AsUTF8(name);
  Py_DECREF(name);
  // codecs.lookup returns the normalised name, so aliases such as "UTF8" compare equal here too.
  utf8_ = codec_ == "utf-8";
  tableValid_ = false;
  if (utf8_) return true;
  // A single-byte codec decodes each byte alone: keep its 256 characters
  // when every byte has one, so text decodes by table.
  tableValid_ = true;
  // One byte without a character turns the table off: Python's cp1252 has none for 0x81, so it
  // goes through PyUnicode_Decode. A full table never needs the errors setting.
  for (int b = 0; b < 256 && tableValid_; ++b) {
    const char c = static_cast<char>(b);
    PyObject* u = PyUnicode_Decode(&c, 1, codec_.c_str(), "strict");
    if (u == nullptr || PyUnicode_GET_LENGTH(u) != 1) {
      PyErr_Clear();
      tableValid_ = false;
    } else {
      table_[b] = PyUnicode_READ_CHAR(u, 0);
    }
    Py_XDECREF(u);
  }
  return true;
}

// Pure ASCII is copied without asking the codec, which relies on the code page's lower half being
// ASCII. Other text goes by UTF-8, by the general codec, or by the table.
PyObject* Decoder::text(const char* p, std::size_t n) const {
  bool ascii = true;
  for (std::size_t i = 0; i < n; ++i) {
    if (static_cast<unsigned char>(p[i]) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    PyObject* u = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
    if (u != nullptr) std::memcpy(PyUnicode_1BYTE_DATA(u), p, n);
    return u;
  }
  if (utf8_) return PyUnicode_DecodeUTF8(p, static_cast<Py_ssize_t>(n), errors_.c_str());
  if (!tableValid_) return PyUnicode_Decode(p, static_cast<Py_ssize_t>(n), codec_.c_str(), errors_.c_str());
  std::vector<Py_UCS4> chars(n);
  for (std::size_t i = 0; i < n; ++i) chars[i] = table_[static_cast<unsigned char>(p[i])];
  // Python scans the characters and stores them in the narrowest form that fits.
  return PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, chars.data(), static_cast<Py_ssize_t>(n));
}

bool Decoder::encode(PyObject* str, std::string* out) const {
  PyObject* b = PyUnicode_AsEncodedString(str, codec_.c_str(), errors_.c_str());
  if (b == nullptr) return false;
  out->assign(PyBytes_AS_STRING(b), static_cast<std::size_t>(PyBytes_GET_SIZE(b)));
  Py_DECREF(b);
  return true;
}

PyObject* Decoder::decimalFromText(const char* p, std::size_t n) const { return makeDecimal(p, n); }

PyObject* Decoder::number(const FieldLayout& f, const char* p, std::size_t n) const {
  trim(p, n);
  if (n == 0) Py_RETURN_NONE;
  // The text decides, not the declared decimals: "12" becomes an int even in a field with two
  // decimals, "12.00" does not.
  const bool integral = f.type == 'N' && std::memchr(p, '.', n) == nullptr;
  if (integral) {
    long long v = 0;
    const char* b = p;
    // std::from_chars does not accept a leading plus sign.
    if (*b == '+') ++b;
    auto [end, ec] = std::from_chars(b, p + n, v);
    // The whole text must be used up: "12 3" stops at the blank and is reported as damaged.
    if (ec == std::errc() && end == p + n) return PyLong_FromLongLong(v);
    if (ec == std::errc::result_out_of_range) {
      // More digits than 64 bits hold become a Python int of any size; PyLong_FromString needs the
      // NUL that the copy adds.
      std::string s(p, n);
      return PyLong_FromString(s.c_str(), nullptr, 10);
    }
    return damaged(f, "no number");
  }
  double d = 0;
  const char* b = p;
  if (*b == '+') ++b;
  auto [end, ec] = std::from_chars(b, p + n, d);
  // The parse also vets the text that goes on to Decimal, which is then built from the digits and
  // not from the rounded double.
  if (ec != std::errc() || end != p + n) return damaged(f, "no number");
  if (f.type == 'N' && decimals_) return decimalFromText(p, n);
  return PyFloat_FromDouble(d);
}

// Needs i below the field count and a record that reaches the field's end. A numeric field too
// narrow for its type breaks out of the switch and comes back as raw bytes.
PyObject* Decoder::decode(std::size_t i, const std::uint8_t* rec) const {
  const FieldLayout& f = fields_[i];
  const char* p = reinterpret_cast<const char*>(rec + f.offset);
  std::size_t n = f.width;
  switch (f.type) {
    case 'C': {
      while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
      return text(p, n);
    }
    case 'N':
    case 'F':
      return number(f, p, n);
    case 'D': {
      trim(p, n);
      if (n == 0 || (n == 8 && std::memcmp(p, "00000000", 8) == 0)) Py_RETURN_NONE;
      if (n != 8) return damaged(f, "no date");
      int ymd[3] = {0, 0, 0};
      const int lens[3] = {4, 2, 2};
      const char* q = p;
      for (int k = 0; k < 3; ++k) {
        for (int j = 0; j < lens[k]; ++j, ++q) {
          if (*q < '0' || *q > '9') return damaged(f, "no date");
          ymd[k] = ymd[k] * 10 + (*q - '0');
        }
      }
      PyObject* d = PyDate_FromDate(ymd[0], ymd[1], ymd[2]);
      // Digits alone do not make a date: 20230230 passes the loop, and Python's ValueError is
      // replaced by the corruption error.
      if (d == nullptr) {
        PyErr_Clear();
        return damaged(f, "no date");
      }
      return d;
    }
    case 'L':
      switch (n ? p[0] : ' ') {
        case 'T': case 't': case 'Y': case 'y':
          Py_RETURN_TRUE;
        case 'F': case 'f': case 'N': case 'n':
          Py_RETURN_FALSE;
        case ' ': case '?': case '\0':
          Py_RETURN_NONE;
        default:
          return damaged(f, "no logical");
      }
    case 'I':
    case '+':
      if (n < 4) break;
      return PyLong_FromLong(le32(rec + f.offset));
    case 'B':
    case 'O':
      if (n < 8) break;
      return PyFloat_FromDouble(leDouble(rec + f.offset));
    case 'Y': {
      if (n < 8) break;
      const std::int64_t v = le64(rec + f.offset);
      if (!decimals_) return PyFloat_FromDouble(static_cast<double>(v) / 10000.0);
      char buf[32];
      // Negating as unsigned also works for the lowest int64. The sign is printed apart, since
      // -5000 / 10000 is 0 and would lose it: the text is "-0.5000".
      const std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
      const int len = std::snprintf(buf, sizeof buf, "%s%llu.%04llu", v < 0 ? "-" : "",
                                    static_cast<unsigned long long>(mag / 10000),
                                    static_cast<unsigned long long>(mag % 10000));
      return makeDecimal(buf, static_cast<std::size_t>(len));
    }
    case 'T': {
      if (n < 8) break;
      const std::int32_t day = le32(rec + f.offset), ms = le32(rec + f.offset + 4);
      if (day == 0 && ms == 0) Py_RETURN_NONE;
      // The two day numbers are 0001-01-01 and 9999-12-31, the range of Python's dates.
      if (day < 1721426 || day > 5373484 || ms < 0 || ms >= 86400000) return damaged(f, "no date and time");
      int y, m, d;
      ymdOf(day, &y, &m, &d);
      // 45296789 ms gives 12:34:56 and 789000 microseconds.
      return PyDateTime_FromDateAndTime(y, m, d, ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                                        ms % 1000 * 1000);
    }
    default:
      break;
  }
  return PyBytes_FromStringAndSize(p, static_cast<Py_ssize_t>(f.width));
}

}  // namespace orb::pyconv
