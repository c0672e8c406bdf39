// Field bytes to Python values, and the text of the table's code page.
//
// A record's fixed-width fields are decoded straight from its bytes (the
// deletion byte first), so a scan builds its Python objects without an
// intermediate value per field. The rules, shared with orb/__init__.py's
// documentation:
//
//   type  bytes                      Python
//   C     text, blank-padded         str, trailing blanks (and NULs) stripped
//   N F   ASCII number, right-aligned int (N without decimals), Decimal or
//                                    float (decimal=False); F is float;
//                                    blank: None
//   D     YYYYMMDD                   datetime.date; blank or 00000000: None
//   L     T t Y y / F f N n          True / False; ' ' '?' NUL: None
//   I     int32 little-endian        int
//   B O   double little-endian       float
//   Y     int64 / 10000              Decimal (float with decimal=False)
//   T     julian day int32, ms int32 datetime.datetime; 0 0: None
//   other                            bytes as stored
//
// Memo fields (M G P and the like) are not decoded here: the binding reads
// them through the table.
//
// Everything here REQUIRES the GIL.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orb::pyconv {

// A field as the decoder needs it.
struct FieldLayout {
  std::string name;
  char type = 'C';
  std::uint32_t offset = 0;  // from the record's first byte (the deletion byte is 0)
  std::uint32_t width = 0;
  std::uint32_t decimals = 0;
  bool memo = false;  // read through the table, not from the bytes
};

// The Python codec for a code page number: "cp1252" for 1252, "utf-8" for 0
// (no code page declared: text is kept as the bytes written, UTF-8 here).
std::string codecForCodePage(int codePage);

// Decodes the fixed-width fields of one table's records.
class Decoder {
 public:
  // Raises (returns false with a Python error set) when the codec does not
  // exist.
  bool configure(std::vector<FieldLayout> fields, const std::string& codec,
                 const std::string& errors, bool decimals);

  const std::vector<FieldLayout>& fields() const { return fields_; }
  const std::string& codec() const { return codec_; }
  const std::string& errors() const { return errors_; }

  // A new reference to field i's value in rec (rec holds at least the
  // record length), or nullptr with a Python error set (a CorruptionError
  // for bytes that are no value of the field's type: the caller names the
  // record).
  PyObject* decode(std::size_t i, const std::uint8_t* rec) const;

  // Text of the table's code page to str (nullptr with an error set).
  PyObject* text(const char* p, std::size_t n) const;
  // str to the table's code page; false with an error set when a character
  // has no code there (UnicodeEncodeError, by the errors setting).
  bool encode(PyObject* str, std::string* out) const;

 private:
  PyObject* number(const FieldLayout& f, const char* p, std::size_t n) const;
  PyObject* decimalFromText(const char* p, std::size_t n) const;

  std::vector<FieldLayout> fields_;
  std::string codec_;
  std::string errors_ = "strict";
  bool decimals_ = true;
  bool utf8_ = false;           // decode through PyUnicode_DecodeUTF8
  bool tableValid_ = false;     // table_ holds all 256 bytes' characters
  Py_UCS4 table_[256] = {};     // byte -> character for a single-byte codec
};

// Sets up the datetime C API and the decimal type; false with an error set.
bool initConversions();

// A new reference to decimal.Decimal(text).
PyObject* makeDecimal(const char* p, std::size_t n);

// The module's CorruptionError, set by the binding at import.
void setCorruptionError(PyObject* type);
PyObject* corruptionError();

}  // namespace orb::pyconv
