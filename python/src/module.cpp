// orb._orb: the compiled half of the Python package, over the public
// library (include/orb). orb/__init__.py builds the Python conventions
// (records, queries, context managers) on the classes here.
//
// The GIL and the library's lock. Every call of the library holds one
// process-wide lock, and a progress callback runs under it and needs the
// GIL. So no call of the library is ever made holding the GIL: each is made
// inside a gil_scoped_release (Unlocked below), and Python objects are
// touched only outside it. A callback that would call the library again
// (it runs under the library's lock, inside an operation) is refused.
//
// Lifetimes. The library wants cursors, queries and lock guards destroyed
// before their table. A TableBox holds the table and the list of the Python
// objects that hold such parts of it; closing the table drops their parts
// first, and they answer orb.Error ("table is closed") from then on. Each
// of them keeps its box alive, so an iterator never outlives its table's
// memory, whatever Python collects first.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <datetime.h>
#include <structmember.h>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "convert.h"
#include "orb/cursor.h"
#include "orb/datum.h"
#include "orb/engine.h"
#include "orb/lock.h"
#include "orb/options.h"
#include "orb/query.h"
#include "orb/record.h"
#include "orb/schema.h"
#include "orb/status.h"
#include "orb/table.h"
#include "orb/tags.h"

namespace py = pybind11;

namespace orb::py_binding {
namespace {

using orb::pyconv::Decoder;
using orb::pyconv::FieldLayout;

// ---------------------------------------------------------------- errors

struct ErrorTypes {
  PyObject* error = nullptr;
  PyObject* lock = nullptr;
  PyObject* corruption = nullptr;
  PyObject* readOnly = nullptr;
  PyObject* notFound = nullptr;
  PyObject* field = nullptr;
  PyObject* expression = nullptr;
  PyObject* data = nullptr;
};
// Filled once by the module's init with references that are kept from then on. The pointers are
// null before that, so nothing may raise through raiseWith earlier.
ErrorTypes gErrors;

// What a failing call was doing: decides between the classes a code can
// stand for (an invalid argument is a bad expression in a query, a bad
// value in an append).
enum class Doing { kGeneral, kOpen, kValues, kExpression, kField };

// Returns a borrowed class. Only two groups of codes depend on doing: "not found" is a FieldError
// for fields and values, and an invalid argument or type mismatch is an ExpressionError for
// expressions; elsewhere they become NotFoundError and DataError.
PyObject* classFor(const Status& s, Doing doing) {
  using C = Status::Code;
  switch (s.code()) {
    case C::kLocked:
      return gErrors.lock;
    case C::kCorruption:
      return gErrors.corruption;
    case C::kReadOnly:
      return gErrors.readOnly;
    case C::kNotFound:
      return doing == Doing::kField || doing == Doing::kValues ? gErrors.field : gErrors.notFound;
    case C::kInvalidArgument:
    case C::kTypeMismatch:
      return doing == Doing::kExpression ? gErrors.expression : gErrors.data;
    default:
      return gErrors.error;
  }
}

// Sets the attributes every orb.Error carries.
void decorate(PyObject* exc, const char* code, int subcode, int sysErrno, const std::string& subsystem,
              const std::string& message, const std::string& path, std::uint32_t recno) {
  // Takes over the reference to v. An attribute whose value could not be built is left out and its
  // error cleared, so that the error being reported is not replaced by another.
  auto set = [exc](const char* name, PyObject* v) {
    if (v == nullptr) {
      PyErr_Clear();
      return;
    }
    PyObject_SetAttrString(exc, name, v);
    Py_DECREF(v);
  };
  set("code", PyUnicode_FromString(code));
  set("subcode", PyLong_FromLong(subcode));
  set("errno", PyLong_FromLong(sysErrno));
  set("subsystem", PyUnicode_DecodeUTF8(subsystem.data(), static_cast<Py_ssize_t>(subsystem.size()), "replace"));
  set("message", PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (path.empty()) {
    // set drops one reference, so None needs one of its own first.
    Py_INCREF(Py_None);
    set("path", Py_None);
  } else {
    set("path", PyUnicode_DecodeFSDefault(path.c_str()));
  }
  // Records count from 1, which leaves 0 free to mean that no record is known.
  if (recno == 0) {
    Py_INCREF(Py_None);
    set("recno", Py_None);
  } else {
    set("recno", PyLong_FromUnsignedLong(recno));
  }
}

[[noreturn]] void raiseWith(PyObject* type, const char* code, int subcode, int sysErrno,
                            const std::string& subsystem, const std::string& message,
                            const std::string& path, std::uint32_t recno) {
  // Bytes that are not UTF-8 are replaced, so a message quoting odd file content still produces
  // the intended exception.
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text == nullptr) throw py::error_already_set();
  PyObject* exc = PyObject_CallOneArg(type, text);
  Py_DECREF(text);
  if (exc == nullptr) throw py::error_already_set();
  // The attributes go on the instance before it is raised, so Python code finds them on the
  // exception it catches.
  decorate(exc, code, subcode, sysErrno, subsystem, message, path, recno);
  PyErr_SetObject(type, exc);
  Py_DECREF(exc);
  // The constructor fetches the error just set; pybind11 restores it when the exception leaves the
  // bound function.
  throw py::error_already_set();
}

// Raises the Python exception for a failed status. REQUIRES: the GIL.
[[noreturn]] void raise(const Status& s, Doing doing, const std::string& path = "", std::uint32_t recno = 0) {
  raiseWith(classFor(s, doing), CodeName(s.code()), s.subcode(), s.sys_errno(), std::string(s.subsystem()),
            std::string(s.message()), path, recno);
}

// Belongs after the block that released the GIL: a failed status creates Python objects. Throwing
// from here also skips whatever the caller would do with a result that was not filled in.
void check(const Status& s, Doing doing, const std::string& path = "", std::uint32_t recno = 0) {
  if (!s.ok()) raise(s, doing, path, recno);
}

// Uses the code word "closed" directly, since no Status from the library stands behind it.
[[noreturn]] void raiseClosed() {
  raiseWith(gErrors.error, "closed", 0, 0, "ORB", "table is closed", "", 0);
}

// --------------------------------------------------------- the library lock

// Set while a callback of the library runs Python code on this thread: the
// library's lock is held then, and it may not be called again.
thread_local bool tInCallback = false;

// The flag is per thread, so just the thread that is running the callback is refused. REQUIRES:
// the GIL, because the refusal raises a Python exception.
void refuseInCallback() {
  if (tInCallback)
    raiseWith(gErrors.error, "failed", 0, 0, "ORB", "a progress callback may not use the library", "", 0);
}

// The scope of a call into the library: the GIL released (after the
// refusal inside a callback, which raises and so needs the GIL).
class Unlocked {
 public:
  // Declare one in a block of its own around the library call: the block's end takes the GIL back
  // before the status is checked and results are converted.
  Unlocked() : allowed_(allowed()) {}

 private:
  static bool allowed() {
    refuseInCallback();
    return true;
  }
  // Must stay declared before release_. Members are initialised in this order, so the refusal in
  // allowed() runs while the GIL is still held; swapped, it would raise without it.
  bool allowed_;
  py::gil_scoped_release release_;
};

// A Python progress callable as the library's Progress. An exception it
// raises is kept and raised after the operation.
struct ProgressBridge {
  // Lives on the stack of the method that runs the operation. The function made by progress()
  // holds only the bridge's address, so the bridge must outlive the operation.
  explicit ProgressBridge(py::object c) : callable(std::move(c)) {}
  py::object callable;
  std::unique_ptr<py::error_already_set> error;  // the first exception raised
  bool failed = false;

  orb::Progress progress() {
    // None turns into an empty Progress, so no GIL is taken during an operation nobody watches.
    if (callable.is_none()) return orb::Progress();
    return [this](std::string_view stage, std::uint64_t done, std::uint64_t total) {
      // The operation runs with the GIL released, so it is taken again before any Python object is
      // touched.
      py::gil_scoped_acquire gil;
      // The callback has no way to stop the operation; after the first exception it merely stays
      // silent until the operation ends.
      if (failed) return;
      // Set just around the Python call, so that refuseInCallback catches a call back into the
      // library from inside it.
      tInCallback = true;
      try {
        callable(py::str(stage.data(), stage.size()), done, total);
      } catch (py::error_already_set& e) {
        failed = true;
        // Kept here and not thrown on, because the exception would otherwise pass through the
        // library in the middle of its work.
        error = std::make_unique<py::error_already_set>(std::move(e));
      }
      tInCallback = false;
    };
  }

  // Call it with the GIL held and before looking at the status, so that the callable's own
  // exception wins over a failure of the operation.
  void rethrow() {
    if (!failed) return;
    error->restore();
    throw py::error_already_set();
  }
};

// ------------------------------------------------------------ the engine

orb::Engine* engine() {
  // Opened at the first use. If opening fails, check throws out of the initialiser, the static
  // stays unset, and the next call tries again.
  static orb::Engine* e = [] {
    std::unique_ptr<orb::Engine> made;
    orb::EngineOptions options;
    Status s;
    {
      py::gil_scoped_release nogil;
      s = orb::Engine::Open(options, &made);
    }
    check(s, Doing::kOpen);
    // Lives as long as the process: tables may be collected in any order
    // at exit, and each must find its engine.
    return made.release();
  }();
  return e;
}

// ------------------------------------------------------------ tables

class Dependent {  // a part of a table made through it (cursor, query, lock)
 public:
  virtual ~Dependent() = default;
  virtual void drop() = 0;  // frees the library object; called without the GIL
};

// The state shared by a table and the cursors and queries made from it, each holding it by
// shared_ptr. Closing empties table but leaves the box, so late users find a null table and not
// freed memory.
struct TableBox {
  // Null means closed.
  std::unique_ptr<orb::Table> table;
  // A copy, so that errors and the path property still have it after closing.
  std::string path;
  // Not owned: each Dependent enters itself in its constructor and leaves in its destructor.
  // dropAndClose walks the set.
  std::set<Dependent*> dependents;
  Decoder decoder;
  // Positions of the memo fields, ascending. takeRecord stores memo values in this order and
  // valuesOf reads them back in it.
  std::vector<std::size_t> memoFields;
  py::list names;  // the field names records use (lower case with lowernames)
  bool decimals = true;

  // The gate for methods that need the table; it raises "table is closed". REQUIRES: the GIL.
  orb::Table& open() {
    if (!table) raiseClosed();
    return *table;
  }
};

using Box = std::shared_ptr<TableBox>;

bool isMemoType(char t) { return t == 'M' || t == 'G' || t == 'P' || t == 'W'; }

// Runs when a table is made and again for each change of conversion. It puts the table's own field
// names back, so setNames has to be called after setConversion, not before.
void configureBox(TableBox& box, bool decimals, const std::string& errors) {
  orb::Table& t = box.open();
  std::vector<FieldLayout> layouts;
  box.memoFields.clear();
  py::list names;
  for (std::size_t i = 0; i < t.field_count(); ++i) {
    const FieldDef& f = t.field(i);
    FieldLayout l;
    l.name = f.name;
    l.type = f.type;
    l.offset = t.field_offset(i);
    l.width = f.width;
    l.decimals = f.decimals;
    // Marks the fields whose record bytes hold no value; valuesOf takes these from the batch's
    // memo list and never passes them to the decoder.
    l.memo = isMemoType(f.type);
    if (l.memo) box.memoFields.push_back(i);
    names.append(py::str(f.name));
    layouts.push_back(std::move(l));
  }
  // Fails with LookupError when Python has no codec for the table's code page.
  if (!box.decoder.configure(std::move(layouts), orb::pyconv::codecForCodePage(t.code_page()), errors, decimals))
    throw py::error_already_set();
  box.decimals = decimals;
  box.names = names;
}

// ------------------------------------------------------ Datum and Python

PyObject* fromDatum(const Datum& d, const FieldLayout* f, const Decoder& dec);

// Fields of type G, P and W are binary and become bytes. Other text, including array elements, for
// which f is null, becomes str under the decoder's errors setting.
PyObject* textFromUtf8(const std::string& s, const FieldLayout* f, const Decoder& dec) {
  if (f != nullptr && (f->type == 'G' || f->type == 'P' || f->type == 'W'))
    return PyBytes_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
  PyObject* u = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), dec.errors().c_str());
  return u;
}

// Returns a new reference, or nullptr with a Python error set. It calls itself for arrays, whose
// elements have no field and so are passed a null f.
PyObject* fromDatum(const Datum& d, const FieldLayout* f, const Decoder& dec) {
  switch (d.type()) {
    case Datum::Type::kNull:
      Py_RETURN_NONE;
    case Datum::Type::kText:
      return textFromUtf8(d.text(), f, dec);
    case Datum::Type::kNumber: {
      const double v = d.number();
      // A whole number declared without decimals becomes an int. The bound lies below 2^53, up to
      // which a double holds each integer exactly, so the cast loses nothing. A 2 with two
      // decimals stays 2.0.
      if (d.decimals() == 0 && std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9.0e15)
        return PyLong_FromLongLong(static_cast<long long>(v));
      return PyFloat_FromDouble(v);
    }
    case Datum::Type::kDate: {
      int y, m, dd;
      // A Datum that yields no date, such as a blank one, becomes None.
      if (!d.GetDate(&y, &m, &dd)) Py_RETURN_NONE;
      return PyDate_FromDate(y, m, dd);
    }
    case Datum::Type::kLogical:
      return PyBool_FromLong(d.logical());
    case Datum::Type::kCurrency: {
      // Visual FoxPro currency: an exact decimal.Decimal, as dbfread gives it.
      PyObject* decimal = PyImport_ImportModule("decimal");
      if (decimal == nullptr) return nullptr;
      // Goes through text, so that no binary rounding enters the Decimal.
      const std::string text = d.ToString();
      PyObject* out = PyObject_CallMethod(decimal, "Decimal", "s", text.c_str());
      Py_DECREF(decimal);
      return out;
    }
    case Datum::Type::kDateTime: {
      int y, m, dd;
      // The day number is turned into a calendar date by a Datum of type date, and the time of day
      // is split from the milliseconds below.
      const Datum day = Datum::DateFromDayNumber(d.day_number());
      if (!day.GetDate(&y, &m, &dd)) Py_RETURN_NONE;
      const int ms = d.time_ms();
      return PyDateTime_FromDateAndTime(y, m, dd, ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000 * 1000);
    }
    case Datum::Type::kArray: {
      PyObject* list = PyList_New(static_cast<Py_ssize_t>(d.size()));
      if (list == nullptr) return nullptr;
      for (std::size_t i = 0; i < d.size(); ++i) {
        PyObject* item = fromDatum(d.at(i), nullptr, dec);
        if (item == nullptr) {
          // Dropping a half-filled list is allowed: the slots not yet set are null, and the list
          // skips them.
          Py_DECREF(list);
          return nullptr;
        }
        // Hands the item's reference to the list, so it is not released here.
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
      }
      return list;
    }
  }
  Py_RETURN_NONE;
}

[[noreturn]] void badValue(PyObject* type, const std::string& field, const std::string& why) {
  PyErr_Format(type, "%s: %s", field.c_str(), why.c_str());
  throw py::error_already_set();
}

// A Python value to write into field f (nullptr: an array element).
Datum toDatum(py::handle v, const FieldDef* f, const Decoder& dec, int depth = 0) {
  // Errors name the field, or "array element" where there is none. The order of the type tests
  // below matters, since some Python types are subclasses of others or also count as numbers.
  const std::string name = f != nullptr ? f->name : std::string("array element");
  // Ends the recursion for a list that contains itself: the value passed in has depth 0, and depth
  // 65 is refused.
  if (depth > 64) badValue(gErrors.data, name, "arrays nested too deeply");
  if (v.is_none()) return Datum();
  PyObject* o = v.ptr();
  // Has to come before the int test, because Python's bool is a subclass of int and True would be
  // stored as 1.
  if (PyBool_Check(o)) return Datum::Logical(o == Py_True);
  if (PyLong_Check(o)) {
    int overflow = 0;
    // An int beyond 64 bits sets overflow and returns -1, so the range test on n alone would let
    // it pass.
    const long long n = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow != 0 || n > 999999999999999999LL || n < -99999999999999999LL)
      badValue(gErrors.data, name, "number too large");
    return Datum::Integer(n);
  }
  if (PyFloat_Check(o)) {
    const double d = PyFloat_AS_DOUBLE(o);
    // NaN and the infinities have no digits to store in a field.
    if (!std::isfinite(d)) badValue(gErrors.data, name, "not a finite number");
    return Datum::Number(d);
  }
  if (PyUnicode_Check(o)) {
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(o, &n);
    if (p == nullptr) throw py::error_already_set();
    // Encoding here is just a test: it measures the text in the table's code page, where "é" is
    // one byte in cp1252 and two in UTF-8, and it raises for characters the page lacks. The Datum
    // itself is still made from the UTF-8 text.
    if (f != nullptr && f->type == 'C') {
      std::string bytes;
      if (!dec.encode(o, &bytes)) throw py::error_already_set();
      if (bytes.size() > f->width)
        badValue(gErrors.data, name,
                 "text of " + std::to_string(bytes.size()) + " bytes is too wide for " + std::to_string(f->width));
    }
    return Datum::Text(std::string_view(p, static_cast<std::size_t>(n)));
  }
  if (PyBytes_Check(o)) {
    // Bytes are handed over as they are, without a codec or a width test.
    return Datum::Text(std::string_view(PyBytes_AS_STRING(o), static_cast<std::size_t>(PyBytes_GET_SIZE(o))));
  }
  if (PyDateTime_Check(o) || PyDate_Check(o)) {
    return Datum::Date(PyDateTime_GET_YEAR(o), PyDateTime_GET_MONTH(o), PyDateTime_GET_DAY(o));
  }
  if (PyList_Check(o) || PyTuple_Check(o)) {
    Datum a = Datum::Array();
    // Elements have no field, so the width and code page tests do not apply to them.
    for (py::handle item : v) a.Append(toDatum(item, nullptr, dec, depth + 1));
    return a;
  }
  // decimal.Decimal and other numbers: through their text, so the digits
  // after the point give the decimals.
  if (PyNumber_Check(o)) {
    py::object text = py::str(v);
    const std::string s = text.cast<std::string>();
    double d = 0;
    try {
      d = std::stod(s);
    } catch (...) {
      // std::stod throws for text that does not start with a number and for values out of range;
      // both become a DataError naming the field.
      badValue(gErrors.data, name, "not a number: " + s);
    }
    if (!std::isfinite(d)) badValue(gErrors.data, name, "not a finite number");
    const auto dot = s.find('.');
    // "1.50" has its point at 1 and length 4, so 2 decimals. Without a point or with an exponent,
    // as in "1E+2", the text does not show the decimals and -1 is passed.
    const int decimals = dot == std::string::npos || s.find_first_of("eE") != std::string::npos
                             ? -1
                             : static_cast<int>(s.size() - dot - 1);
    return Datum::Number(d, decimals);
  }
  badValue(PyExc_TypeError, name, std::string("cannot store a ") + Py_TYPE(o)->tp_name);
}

// Values from a dict of field names to Python values. For an append, a
// None is left out: the new record's field stays blank.
orb::Record recordFrom(TableBox& box, py::dict values, bool appending) {
  // Looks up each name before its value is converted, so an unknown field raises FieldError
  // whatever its value is. The GIL is released for the lookup alone, since toDatum works on Python
  // objects.
  orb::Table& t = box.open();
  orb::Record r;
  for (auto item : values) {
    const std::string name = py::str(item.first).cast<std::string>();
    std::size_t pos = 0;
    Status s;
    {
      Unlocked nogil;
      s = t.FieldPosition(name, &pos);
    }
    check(s, Doing::kField, box.path);
    // Comes after the lookup, so a misspelt name is reported even when its value is None. In a
    // replace, None goes on and becomes an empty Datum.
    if (appending && item.second.is_none()) continue;
    r.Set(name, toDatum(item.second, &t.field(pos), box.decoder));
  }
  return r;
}

// ---------------------------------------------------- reading in batches

// Records read without the GIL, converted with it.
struct Batch {
  // The vectors run in parallel: record i has recnos[i], deleted[i], recordLength bytes from i *
  // recordLength, and as many memos as there are memo fields, from i times that number.
  std::vector<std::uint32_t> recnos;
  std::vector<bool> deleted;
  std::string bytes;               // the records' bytes, one after another
  // 0 until the first record is taken, which sets it for the whole batch.
  std::size_t recordLength = 0;
  std::vector<Datum> memos;        // memoFields.size() per record

  // Empties the batch, keeping its room for the next one.
  void clear() {
    // std::vector and std::string keep their capacity when cleared, so a batch that is used again
    // hardly allocates.
    recnos.clear();
    deleted.clear();
    bytes.clear();
    memos.clear();
    recordLength = 0;
  }
};

// PyCursor::fetch calls this with the GIL released, so it must not touch a Python object,
// box.names included.
void takeRecord(const TableBox& box, std::uint32_t recno, bool deleted, std::string_view raw,
                const orb::Record* rec, Batch& b) {
  b.recnos.push_back(recno);
  b.deleted.push_back(deleted);
  if (b.recordLength == 0) b.recordLength = raw.size();
  // Each record takes exactly recordLength bytes, cut or filled up with blanks. valuesOf finds
  // record i by multiplication, so a single odd length would shift the records behind it.
  b.bytes.append(raw.data(), std::min(raw.size(), b.recordLength));
  if (raw.size() < b.recordLength) b.bytes.append(b.recordLength - raw.size(), ' ');
  // Adds one entry per memo field even without a record, so that the positions in memos stay
  // regular.
  for (std::size_t i : box.memoFields) b.memos.push_back(rec != nullptr ? rec->value(i) : Datum());
}

enum class Kind { kTuple, kDict, kRecord, kObject };

Kind kindOf(const std::string& k) {
  if (k == "tuple") return Kind::kTuple;
  if (k == "dict") return Kind::kDict;
  if (k == "record") return Kind::kRecord;
  if (k == "object") return Kind::kObject;
  throw py::value_error("kind is 'tuple', 'dict', 'record' or 'object'");
}

// ------------------------------------------------------- record objects

// RecordBase: the four slots of orb.Record (a Python subclass that adds
// every method and no slot of its own), so that a batch makes its records
// without running Python code for each.
struct RecordObject {
  // The four pointers are owned references. newRecord fills them directly, so this layout,
  // gRecordMembers and recordDealloc have to change together.
  PyObject_HEAD
  PyObject* table;    // the orb.Table the record was read from
  PyObject* recno;    // int
  PyObject* deleted;  // bool
  PyObject* values;   // tuple, in field order
};

// Made once by the module's init. fetch compares classes with it before newRecord writes through a
// RecordObject pointer.
PyTypeObject* gRecordBase = nullptr;

void recordDealloc(PyObject* self) {
  // Read first, because self is gone after tp_free and the type still has to be released.
  PyTypeObject* type = Py_TYPE(self);
  auto* r = reinterpret_cast<RecordObject*>(self);
  // Py_CLEAR accepts null, so a record that was only partly filled can be freed here too.
  Py_CLEAR(r->table);
  Py_CLEAR(r->recno);
  Py_CLEAR(r->deleted);
  Py_CLEAR(r->values);
  type->tp_free(self);
  Py_DECREF(type);  // instances of a heap type hold their type
}

// Maps attribute names to the offsets in RecordObject. A slot that is still null reads as None,
// which is the case for an instance created from Python.
PyMemberDef gRecordMembers[] = {
    {const_cast<char*>("_table"), T_OBJECT, offsetof(RecordObject, table), 0, nullptr},
    {const_cast<char*>("recno"), T_OBJECT, offsetof(RecordObject, recno), 0,
     const_cast<char*>("the record number (from 1)")},
    {const_cast<char*>("deleted"), T_OBJECT, offsetof(RecordObject, deleted), 0,
     const_cast<char*>("whether the record is marked deleted")},
    {const_cast<char*>("_values"), T_OBJECT, offsetof(RecordObject, values), 0, nullptr},
    {nullptr, 0, 0, 0, nullptr}};

// A heap type that allows subclasses, which fetch requires for kind "object". PyType_GenericNew
// hands out zeroed slots. Returns an owned reference, or throws.
PyTypeObject* makeRecordBase() {
  PyType_Slot slots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(recordDealloc)},
                         {Py_tp_members, gRecordMembers},
                         {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
                         {Py_tp_doc, const_cast<char*>("The slots of orb.Record.")},
                         {0, nullptr}};
  PyType_Spec recordType = {"orb._orb.RecordBase", sizeof(RecordObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
                      slots};
  PyObject* t = PyType_FromSpec(&recordType);
  if (t == nullptr) throw py::error_already_set();
  return reinterpret_cast<PyTypeObject*>(t);
}

// A new record of class cls (a subclass of RecordBase adding no slots);
// takes the reference to values. nullptr with an error set.
PyObject* newRecord(PyTypeObject* cls, PyObject* table, std::uint32_t recno, bool deleted, PyObject* values) {
  // tp_alloc zeroes the slots and runs neither __new__ nor __init__ of the class.
  PyObject* o = cls->tp_alloc(cls, 0);
  if (o == nullptr) {
    // values is used up on failure as well, so the caller never releases it.
    Py_DECREF(values);
    return nullptr;
  }
  auto* r = reinterpret_cast<RecordObject*>(o);
  Py_INCREF(table);
  r->table = table;
  r->recno = PyLong_FromUnsignedLong(recno);
  r->deleted = PyBool_FromLong(deleted);
  r->values = values;
  // Tested after the slots are filled: dropping o then releases table, deleted and values through
  // recordDealloc, with nothing to undo by hand.
  if (r->recno == nullptr) {
    Py_DECREF(o);
    return nullptr;
  }
  // Python made the subclass collectable, but the cycle collector cannot
  // see through these slots (RecordBase has no traverse) and a record
  // refers to nothing that refers back: tracking it would only make every
  // collection during a long read walk the records made so far.
  if (PyObject_IS_GC(o)) PyObject_GC_UnTrack(o);
  return o;
}

// The values of record i of the batch as a tuple (new reference).
PyObject* valuesOf(const TableBox& box, const Batch& b, std::size_t i) {
  // Goes through the fields in table order and takes each value from the memo list or from the
  // record's bytes. Returns nullptr with the conversion's error set as soon as one field fails.
  const Decoder& dec = box.decoder;
  const std::size_t n = dec.fields().size();
  const std::uint8_t* raw = reinterpret_cast<const std::uint8_t*>(b.bytes.data()) + i * b.recordLength;
  PyObject* tup = PyTuple_New(static_cast<Py_ssize_t>(n));
  if (tup == nullptr) return nullptr;
  // Counts the memo fields passed so far. With two memo fields, record 3 of the batch finds its
  // values at memos[6] and memos[7].
  std::size_t memo = 0;
  for (std::size_t f = 0; f < n; ++f) {
    const FieldLayout& fl = dec.fields()[f];
    PyObject* v;
    if (fl.memo) {
      v = fromDatum(b.memos[i * box.memoFields.size() + memo++], &fl, dec);
    } else if (fl.offset + fl.width > b.recordLength) {
      v = PyBytes_FromStringAndSize("", 0);
    } else {
      v = dec.decode(f, raw);
    }
    if (v == nullptr) {
      // The tuple owns the values set so far and frees them with itself; unset slots are null.
      Py_DECREF(tup);
      return nullptr;
    }
    PyTuple_SET_ITEM(tup, static_cast<Py_ssize_t>(f), v);
  }
  // Without memo fields (whose arrays are lists) the values are atomic:
  // the cycle collector would untrack the tuple at its first pass anyway.
  if (box.memoFields.empty()) PyObject_GC_UnTrack(tup);
  return tup;
}

// Names the record in a conversion error, keeping its class.
[[noreturn]] void conversionFailed(const TableBox& box, std::uint32_t recno) {
  // REQUIRES: a Python error set by a failed conversion. The decoder knows the field but not the
  // record, so the record number and path are added here.
  PyObject *type, *value, *tb;
  // Fetching clears the error indicator, which must be clear while the message is built; the three
  // references now belong to this function.
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  // Only the corruption error is rebuilt. Others, such as a UnicodeDecodeError, keep their own
  // attributes and are put back unchanged.
  if (type == orb::pyconv::corruptionError() && value != nullptr) {
    py::object msg = py::str(py::handle(value));
    std::string text = msg.cast<std::string>() + " (record " + std::to_string(recno) + " of " + box.path + ")";
    // Released here because raiseWith does not return; PyErr_Restore below takes the references
    // over instead.
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    raiseWith(gErrors.corruption, "corruption", 0, 0, "ORB", text, box.path, recno);
  }
  PyErr_Restore(type, value, tb);
  throw py::error_already_set();
}

// The batch's records in the form asked for; kObject makes instances of
// cls (REQUIRES: a subclass of RecordBase of its size) holding `table`.
py::list convert(const TableBox& box, const Batch& b, Kind kind, PyTypeObject* cls = nullptr,
                 PyObject* table = nullptr) {
  // REQUIRES: the GIL, and a box.names with one name per field, since the dict branch takes names
  // by field position without a test.
  const std::size_t count = b.recnos.size();
  // The slots start out null and are filled in order. When a conversion throws part-way, the list
  // is freed along with the records made so far.
  py::list out(count);
  for (std::size_t i = 0; i < count; ++i) {
    PyObject* values = valuesOf(box, b, i);
    if (values == nullptr) conversionFailed(box, b.recnos[i]);
    PyObject* item = values;
    if (kind == Kind::kRecord) {
      // The N format takes over the references to the flag and to values, so neither is released
      // here.
      item = Py_BuildValue("(kNN)", static_cast<unsigned long>(b.recnos[i]), PyBool_FromLong(b.deleted[i]), values);
    } else if (kind == Kind::kObject) {
      // Takes over the reference to values, even when it fails.
      item = newRecord(cls, table, b.recnos[i], b.deleted[i], values);
    } else if (kind == Kind::kDict) {
      item = _PyDict_NewPresized(static_cast<Py_ssize_t>(box.decoder.fields().size()));
      const Py_ssize_t n = PyTuple_GET_SIZE(values);
      for (Py_ssize_t f = 0; f < n && item != nullptr; ++f) {
        // A dict takes its own references to name and value, so the tuple is released after the
        // loop in either case. On failure the null item ends the loop.
        if (PyDict_SetItem(item, PyList_GET_ITEM(box.names.ptr(), f), PyTuple_GET_ITEM(values, f)) != 0) {
          Py_DECREF(item);
          item = nullptr;
        }
      }
      Py_DECREF(values);
    }
    if (item == nullptr) throw py::error_already_set();
    // Gives the item's reference to the list; the slot held null before.
    PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), item);
  }
  return out;
}

// ------------------------------------------------------------- cursors

class PyCursor : public Dependent {
 public:
  PyCursor(Box box, std::unique_ptr<orb::Cursor> c) : box_(std::move(box)), cursor_(std::move(c)) {
    // Registered so that closing the table can free the library's cursor first; after that only
    // this shell remains.
    box_->dependents.insert(this);
  }
  ~PyCursor() override {
    // Leaves the set first, so a later close does not call drop on a dead object. The erase runs
    // under the GIL, like the insert.
    box_->dependents.erase(this);
    if (cursor_) {
      // A plain release and not Unlocked, whose refusal inside a callback could throw out of a
      // destructor. After a drop the cursor is null and nothing is left to free.
      py::gil_scoped_release nogil;
      cursor_.reset();
    }
  }
  void drop() override { cursor_.reset(); }

  // Works in two phases: the library copies up to max records into the batch without the GIL, then
  // convert makes the Python objects with it. The arguments are tested first, so a wrong kind or
  // class takes no records from the cursor.
  py::list fetch(std::size_t max, const std::string& kindName, py::object cls, py::object table) {
    const Kind kind = kindOf(kindName);
    PyTypeObject* type = nullptr;
    if (kind == Kind::kObject) {
      // newRecord writes the slots by their fixed layout, so the class must derive from RecordBase
      // and have the same instance size. PyType_Check has to come first, as the casts rely on it.
      if (!PyType_Check(cls.ptr()) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls.ptr()), gRecordBase) ||
          reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_basicsize != gRecordBase->tp_basicsize)
        throw py::type_error("kind 'object' needs a subclass of RecordBase without slots of its own");
      type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    }
    // The cursor is null once the table has dropped it.
    if (!cursor_ || !box_->table) raiseClosed();
    Batch& b = batch_;  // kept between fetches: no new pages for each batch
    b.clear();
    Status s;
    {
      Unlocked nogil;
      const TableBox& box = *box_;
      // Memo values come with the records; the other fields from their bytes.
      const bool values = !box.memoFields.empty();
      // Copies each record as it is passed, since r is only at hand during the call.
      cursor_->NextBatch(max, values, [&](const orb::Record& r) {
        takeRecord(box, r.recno(), r.deleted(), r.raw(), values ? &r : nullptr, b);
      });
      // The walk's failure is read from the cursor afterwards. Records gathered before it are not
      // returned: check raises, and the next fetch clears them.
      s = cursor_->status();
    }
    // A failure while walking: the condition, or a file that cannot be read.
    check(s, Doing::kExpression, box_->path);
    return convert(*box_, b, kind, type, table.ptr());
  }

 private:
  // Declared before cursor_, so it is destroyed after it: the library's cursor goes before the
  // table it reads.
  Box box_;
  std::unique_ptr<orb::Cursor> cursor_;
  Batch batch_;
};

class PyQuery : public Dependent {
 public:
  PyQuery(Box box, orb::ReadOptions options, std::unique_ptr<orb::Query> q)
      : box_(std::move(box)), options_(std::move(options)), query_(std::move(q)) {
    box_->dependents.insert(this);
    // A plain pointer to the object owned by query_, null when there is no condition. It is valid
    // only as long as query_ is, which is why usable() comes before each use of the options.
    options_.query = query_.get();
  }
  ~PyQuery() override {
    box_->dependents.erase(this);
    if (query_) {
      py::gil_scoped_release nogil;
      query_.reset();
    }
  }
  void drop() override {
    query_.reset();
    // A null query_ cannot stand for "closed", because a query without a condition has none from
    // the start.
    dropped_ = true;
  }

  void usable() const {
    if (dropped_ || !box_->table) raiseClosed();
  }

  // Each call starts a new walk with the same condition, order and scope. The cursor refers to the
  // prepared query through the options, so the binding keeps this object alive as long as the
  // cursor.
  std::unique_ptr<PyCursor> cursor() {
    usable();
    std::unique_ptr<orb::Cursor> c;
    Status s;
    {
      Unlocked nogil;
      s = box_->table->NewCursor(options_, &c);
    }
    check(s, Doing::kExpression, box_->path);
    return std::make_unique<PyCursor>(box_, std::move(c));
  }

  py::dict explain() {
    usable();
    orb::Plan plan;
    Status s;
    {
      Unlocked nogil;
      // Without a condition there is nothing to explain, and the plan is reported as
      // default-constructed.
      s = query_ ? query_->Explain(&plan) : Status();
    }
    check(s, Doing::kExpression, box_->path);
    py::dict d;
    d["condition"] = query_ ? py::str(query_->condition()) : py::str("");
    d["level"] = py::str(plan.level_name());
    py::list terms;
    for (std::size_t i = 0; i < plan.term_count(); ++i) {
      const orb::Plan::Term& t = plan.term(i);
      py::dict term;
      term["text"] = t.text;
      // Both branches are wrapped as py::object because the conditional operator needs one common
      // type.
      term["tag"] = t.tag.empty() ? py::object(py::none()) : py::object(py::str(t.tag));
      term["exact"] = t.exact;
      terms.append(term);
    }
    d["terms"] = terms;
    d["remainder"] = plan.remainder();
    d["bitmap_records"] = plan.bitmap_records();
    d["text"] = plan.ToString();
    return d;
  }

  // The library counts under the same options as cursor(), and no record is turned into a Python
  // object.
  std::uint64_t count() {
    usable();
    std::uint64_t n = 0;
    Status s;
    {
      Unlocked nogil;
      s = box_->table->Count(options_, &n);
    }
    check(s, Doing::kExpression, box_->path);
    return n;
  }

 private:
  Box box_;
  orb::ReadOptions options_;
  std::unique_ptr<orb::Query> query_;
  bool dropped_ = false;
};

class PyLock : public Dependent {  // the record and file locks a table holds
 public:
  // Starts out holding no lock; PyTable fills records and file as locks are taken.
  explicit PyLock(TableBox* box) : box_(box) { box_->dependents.insert(this); }
  ~PyLock() override { box_->dependents.erase(this); }
  // Destroys the guards while the table still exists. An empty FileLock assigned over the old one
  // replaces it, as the member itself cannot go away.
  void drop() override {
    records.clear();
    file = orb::FileLock();
  }
  // Keyed by record number, with one guard for each.
  std::map<std::uint32_t, orb::RecordLock> records;
  orb::FileLock file;

 private:
  // A plain pointer, unlike the shared one of the cursors: PyTable owns both objects and destroys
  // the locks before the box.
  TableBox* box_;
};

// ------------------------------------------------------------- the table

class PyTable {
 public:
  explicit PyTable(std::unique_ptr<orb::Table> t) : box_(std::make_shared<TableBox>()) {
    // Read before the next line moves the table away and leaves t null.
    box_->path = t->path();
    box_->table = std::move(t);
    // Enters itself in the box's dependents, so that closing drops the locks along with the
    // cursors and queries.
    locks_ = std::make_unique<PyLock>(box_.get());
    // Starts with Decimal values and strict text errors until setConversion changes them.
    configureBox(*box_, true, "strict");
  }
  // Closes a table the user left open. An exception may not leave a destructor, so errors are lost
  // here; close() is the way to see them.
  ~PyTable() {
    try {
      closeQuietly();
    } catch (...) {
    }
  }

  void setConversion(bool decimals, const std::string& errors) { configureBox(*box_, decimals, errors); }
  void setNames(py::list names) {
    // convert takes names by field position, so a shorter list would be read past its end.
    if (static_cast<std::size_t>(py::len(names)) != box_->decoder.fields().size())
      throw py::value_error("one name per field");
    box_->names = names;
  }

  // Answers on a closed table, as do path and encoding, which use the box's copies; the properties
  // that go through open() raise.
  bool closed() const { return !box_->table; }
  const std::string& path() const { return box_->path; }
  int codePage() { return box_->open().code_page(); }
  std::string encoding() const { return box_->decoder.codec(); }
  int version() { return box_->open().version(); }
  bool shared() { return box_->open().shared(); }
  bool readOnly() { return box_->open().read_only(); }

  py::list fields() {
    orb::Table& t = box_->open();
    py::list out;
    for (std::size_t i = 0; i < t.field_count(); ++i) {
      const FieldDef& f = t.field(i);
      out.append(py::make_tuple(f.name, std::string(1, f.type), f.width, f.decimals));
    }
    return out;
  }

  // A second call does nothing. The table counts as closed even when this raises, because
  // dropAndClose lets go of it whatever status Close returned.
  void close() {
    if (!box_->table) return;
    Status s;
    {
      Unlocked nogil;
      s = dropAndClose();
    }
    check(s, Doing::kGeneral, box_->path);
  }

  // Asks the library on each call and keeps no count, so records appended since the last call are
  // included.
  std::uint32_t reccount() {
    orb::Table& t = box_->open();
    std::uint32_t n = 0;
    Status s;
    {
      Unlocked nogil;
      s = t.RecordCount(&n);
    }
    check(s, Doing::kGeneral, box_->path);
    return n;
  }

  py::tuple read(std::int64_t recno) {
    orb::Table& t = box_->open();
    const std::uint32_t count = reccount();
    // Tested as a 64-bit number before the cast: 4294967297 would otherwise turn into record 1.
    if (recno < 1 || recno > static_cast<std::int64_t>(count))
      throw py::index_error("record " + std::to_string(recno) + " is outside 1.." + std::to_string(count));
    orb::Record rec;
    Status s;
    {
      Unlocked nogil;
      s = t.Get(static_cast<std::uint32_t>(recno), &rec);
    }
    check(s, Doing::kGeneral, box_->path, static_cast<std::uint32_t>(recno));
    Batch b;
    // Sends the single record through the same batch conversion as the cursors, so both give equal
    // values for equal bytes.
    takeRecord(*box_, rec.recno(), rec.deleted(), rec.raw(), &rec, b);
    py::list one = convert(*box_, b, Kind::kRecord);
    py::tuple item = one[0];
    // Drops the number from the (recno, deleted, values) triple, as the caller passed it in.
    return py::make_tuple(item[1], item[2]);
  }

  std::unique_ptr<PyCursor> cursorAll(bool deleted) {
    orb::ReadOptions o;
    o.include_deleted = deleted;
    return newCursor(o, Doing::kGeneral);
  }

  std::unique_ptr<PyCursor> seekCursor(const std::string& tag, py::object key) {
    requireTag(tag);
    orb::Table& t = box_->open();
    // The key belongs to no field, so it is converted without a width test. This has to happen
    // before the GIL is released.
    const Datum k = toDatum(key, nullptr, box_->decoder);
    std::unique_ptr<orb::Cursor> c;
    Status s;
    {
      Unlocked nogil;
      s = t.SeekAll(tag, k, &c);
    }
    check(s, Doing::kExpression, box_->path);
    return std::make_unique<PyCursor>(box_, std::move(c));
  }

  std::unique_ptr<PyQuery> query(const std::string& expr, const std::string& order, py::object low,
                                 py::object high, bool deleted) {
    orb::Table& t = box_->open();
    // Names a missing tag here, before a condition is compiled or a walk begins.
    if (!order.empty()) requireTag(order);
    orb::ReadOptions o;
    o.order = order;
    o.include_deleted = deleted;
    if (!low.is_none() || !high.is_none()) {
      // The bounds are compared with the keys of a tag, so without an order there is nothing to
      // apply them to.
      if (order.empty()) throw py::value_error("a scope needs an order");
      // A bound left as None is passed as an empty Datum; one given bound is enough to come here.
      o.scope_low = toDatum(low, nullptr, box_->decoder);
      o.scope_high = toDatum(high, nullptr, box_->decoder);
    }
    std::unique_ptr<orb::Query> q;
    if (!expr.empty()) {
      Status s;
      {
        Unlocked nogil;
        // Compiled now, so a bad condition raises from query() and not from the first fetch.
        s = t.Prepare(expr, &q);
      }
      check(s, Doing::kExpression, box_->path);
    }
    // Without an expression q stays null, and the query is just an order, a scope and the choice
    // about deleted records.
    return std::make_unique<PyQuery>(box_, std::move(o), std::move(q));
  }

  std::uint64_t count(const std::string& expr) {
    orb::Table& t = box_->open();
    orb::ReadOptions o;
    // Passes the condition as text for this one count; no prepared query is made or kept.
    o.for_condition = expr;
    std::uint64_t n = 0;
    Status s;
    {
      Unlocked nogil;
      s = t.Count(o, &n);
    }
    check(s, Doing::kExpression, box_->path);
    return n;
  }

  std::uint32_t seek(const std::string& tag, py::object key, bool last) {
    // Below, "not found" is answered with 0. Testing the tag first makes a missing tag raise
    // instead of looking like a missing key.
    requireTag(tag);
    orb::Table& t = box_->open();
    const Datum k = toDatum(key, nullptr, box_->decoder);
    orb::Record rec;
    Status s;
    {
      Unlocked nogil;
      s = t.Seek(tag, k, last ? orb::SeekMode::kLast : orb::SeekMode::kFirst, &rec);
    }
    // Not an error to the caller: 0 is no record number, so it can stand for "no such key". It has
    // to be tested before check, which would raise.
    if (s.IsNotFound()) return 0;
    check(s, Doing::kExpression, box_->path);
    return rec.recno();
  }

  std::uint32_t append(py::dict values) {
    orb::Table& t = box_->open();
    // Values left as None are skipped, and the whole dict is converted before the library is asked
    // to append, so a bad value adds no record.
    orb::Record r = recordFrom(*box_, values, true);
    std::uint32_t recno = 0;
    Status s;
    {
      Unlocked nogil;
      s = t.Append(r, &recno);
    }
    // With kValues an unknown field becomes a FieldError and an unsuitable value a DataError.
    check(s, Doing::kValues, box_->path);
    return recno;
  }

  void replace(std::int64_t recno, py::dict values) {
    orb::Table& t = box_->open();
    checkRecno(recno);
    // Here None counts as a value: the field is set to an empty Datum, where append would leave it
    // out. Fields not named in the dict are not in the record at all.
    orb::Record r = recordFrom(*box_, values, false);
    Status s;
    {
      Unlocked nogil;
      s = t.Replace(static_cast<std::uint32_t>(recno), r);
    }
    check(s, Doing::kValues, box_->path, static_cast<std::uint32_t>(recno));
  }

  // Serves both delete and recall, which differ only in the call made under the lock.
  void mark(std::int64_t recno, bool del) {
    orb::Table& t = box_->open();
    checkRecno(recno);
    Status s;
    {
      Unlocked nogil;
      s = del ? t.Delete(static_cast<std::uint32_t>(recno)) : t.Recall(static_cast<std::uint32_t>(recno));
    }
    check(s, Doing::kGeneral, box_->path, static_cast<std::uint32_t>(recno));
  }

  void commit() {
    orb::Table& t = box_->open();
    Status s;
    {
      Unlocked nogil;
      s = t.Flush();
    }
    check(s, Doing::kGeneral, box_->path);
  }

  void lockRecord(std::int64_t recno, double timeout) {
    orb::Table& t = box_->open();
    checkRecno(recno);
    const auto r = static_cast<std::uint32_t>(recno);
    // Locks are not counted: locking a record twice holds it once, and a single unlock frees it.
    if (locks_->records.count(r)) return;
    orb::RecordLock guard;
    Status s;
    {
      Unlocked nogil;
      s = t.LockRecord(r, waitMs(timeout), &guard);
    }
    // A refused lock raises here, before anything is entered in the map, so the map holds only
    // locks that were granted.
    check(s, Doing::kGeneral, box_->path, r);
    locks_->records.emplace(r, std::move(guard));
  }

  void unlockRecord(std::int64_t recno) {
    auto it = locks_->records.find(static_cast<std::uint32_t>(recno));
    // Unlocking a record that this table object has not locked does nothing.
    if (it == locks_->records.end()) return;
    Status s;
    {
      Unlocked nogil;
      s = it->second.Release();
    }
    // The entry goes before the status is checked, so a failed release raises but does not leave
    // the record listed as locked.
    locks_->records.erase(it);
    check(s, Doing::kGeneral, box_->path, static_cast<std::uint32_t>(recno));
  }

  void lockFile(double timeout) {
    orb::Table& t = box_->open();
    // As with records, a second call while the lock is held returns at once and is not counted.
    if (locks_->file.held()) return;
    orb::FileLock guard;
    Status s;
    {
      Unlocked nogil;
      s = t.LockFile(waitMs(timeout), &guard);
    }
    check(s, Doing::kGeneral, box_->path);
    // The lock is taken into a local guard first, so the member changes only once it has been
    // granted.
    locks_->file = std::move(guard);
  }

  void unlockFile() {
    if (!locks_->file.held()) return;
    Status s;
    {
      Unlocked nogil;
      s = locks_->file.Release();
    }
    check(s, Doing::kGeneral, box_->path);
  }

  void createTag(const std::string& name, const std::string& key, const std::string& forCond, bool unique) {
    orb::Table& t = box_->open();
    orb::TagOptions o;
    o.for_condition = forCond;
    o.unique = unique;
    Status s;
    {
      Unlocked nogil;
      s = t.CreateTag(name, key, o);
    }
    // An expression that does not compile becomes an ExpressionError; other codes keep their usual
    // class.
    check(s, Doing::kExpression, box_->path);
  }

  void dropTag(const std::string& name) {
    orb::Table& t = box_->open();
    Status s;
    {
      Unlocked nogil;
      s = t.DropTag(name);
    }
    check(s, Doing::kGeneral, box_->path);
  }

  py::list tags() {
    orb::Table& t = box_->open();
    std::vector<orb::TagInfo> infos;
    Status s;
    {
      Unlocked nogil;
      std::size_t n = 0;
      s = t.TagCount(&n);
      // Collected within one release of the GIL and stopped at the first failure. The entry of a
      // failed GetTag is pushed too, but check raises before the list is built.
      for (std::size_t i = 0; s.ok() && i < n; ++i) {
        orb::TagInfo info;
        s = t.GetTag(i, &info);
        infos.push_back(std::move(info));
      }
    }
    check(s, Doing::kGeneral, box_->path);
    py::list out;
    for (const orb::TagInfo& i : infos)
      out.append(py::make_tuple(i.name, i.key, i.for_condition, i.unique, i.keys, i.file));
    return out;
  }

  template <typename Op>
  void longOp(py::object progress, Op op) {
    orb::Table& t = box_->open();
    // Declared outside the block below, so it outlives the operation that holds its address and is
    // destroyed with the GIL held again.
    ProgressBridge bridge(progress);
    Status s;
    {
      Unlocked nogil;
      // Making the Progress without the GIL is allowed: it compares a pointer with None and
      // captures this, and changes no reference count.
      s = op(t, bridge.progress());
    }
    // Comes before check, so an exception from the callable is what the user sees even if the
    // operation failed as well.
    bridge.rethrow();
    check(s, Doing::kGeneral, box_->path);
  }

  // This and the three methods after it differ only in the library call; longOp handles the lock,
  // the callback and the errors.
  void pack(py::object progress) {
    longOp(progress, [](orb::Table& t, const orb::Progress& p) { return t.Pack(p); });
  }
  void zap(py::object progress) {
    longOp(progress, [](orb::Table& t, const orb::Progress& p) { return t.Zap(p); });
  }
  void reindex(py::object progress) {
    longOp(progress, [](orb::Table& t, const orb::Progress& p) { return t.Reindex(p); });
  }
  void packMemo(py::object progress) {
    longOp(progress, [](orb::Table& t, const orb::Progress& p) { return t.PackMemo(p); });
  }

  // Faults found in the files are the result, one str each, and an empty list means none were
  // reported. Only a check that could not be carried out raises.
  py::list checkFiles(py::object progress) {
    orb::Table& t = box_->open();
    ProgressBridge bridge(progress);
    orb::CheckReport report;
    Status s;
    {
      Unlocked nogil;
      s = t.Check(&report, bridge.progress());
    }
    bridge.rethrow();
    check(s, Doing::kGeneral, box_->path);
    py::list out;
    for (std::size_t i = 0; i < report.fault_count(); ++i) out.append(py::str(report.fault(i)));
    return out;
  }

 private:
  static int waitMs(double timeout) {
    // Zero or a negative timeout means no waiting.
    if (timeout <= 0) return 0;
    const double ms = timeout * 1000.0;
    // 0.25 s becomes 250 ms. The cap matters because converting a double beyond the range of int
    // is undefined: 10,000,000 s would be 1e10 ms and is cut to 2,000,000,000.
    return ms > 2e9 ? 2000000000 : static_cast<int>(ms);
  }

  // Tests the 64-bit number, so the callers' later casts to 32 bits cannot change it. Raises
  // IndexError, as read() does.
  void checkRecno(std::int64_t recno) {
    const std::uint32_t count = reccount();
    if (recno < 1 || recno > static_cast<std::int64_t>(count))
      throw py::index_error("record " + std::to_string(recno) + " is outside 1.." + std::to_string(count));
  }

  // The tag's description is thrown away; the lookup is made for its status, and a missing tag
  // raises NotFoundError.
  void requireTag(const std::string& tag) {
    orb::Table& t = box_->open();
    orb::TagInfo info;
    Status s;
    {
      Unlocked nogil;
      s = t.GetTag(tag, &info);
    }
    check(s, Doing::kGeneral, box_->path);
  }

  std::unique_ptr<PyCursor> newCursor(const orb::ReadOptions& o, Doing doing) {
    orb::Table& t = box_->open();
    std::unique_ptr<orb::Cursor> c;
    Status s;
    {
      Unlocked nogil;
      s = t.NewCursor(o, &c);
    }
    check(s, doing, box_->path);
    return std::make_unique<PyCursor>(box_, std::move(c));
  }

  // REQUIRES: the GIL released.
  Status dropAndClose() {
    // drop() frees the library's objects but leaves the set alone, so walking it is valid; the
    // Python objects leave it later in their own destructors.
    for (Dependent* d : box_->dependents) d->drop();
    Status s = box_->table->Close();
    // Done whatever Close returned: a null table is what the other methods read as closed.
    box_->table.reset();
    return s;
  }

  void closeQuietly() {
    if (!box_->table) return;
    // A plain release and not Unlocked, which would refuse, and so leave the table unclosed, if
    // Python collected it during a callback.
    py::gil_scoped_release nogil;
    (void)dropAndClose();
  }

  Box box_;
  // Declared after box_, so it is destroyed first and can still leave the box's dependents.
  std::unique_ptr<PyLock> locks_;
};

// ------------------------------------------------------ open and create

std::unique_ptr<PyTable> openTable(const std::string& path, bool shared, bool readonly, py::object codepage,
                                   py::object password) {
  orb::TableOptions o;
  o.shared = shared;
  o.read_only = readonly;
  o.code_page = codepage.is_none() ? 0 : codepage.cast<int>();
  if (!password.is_none()) o.password = password.cast<std::string>();
  // Fetched before the GIL is released: the first call manages the GIL itself and may raise.
  orb::Engine* e = engine();
  std::unique_ptr<orb::Table> t;
  Status s;
  {
    Unlocked nogil;
    s = e->OpenTable(path, o, &t);
  }
  // Overwrites this copy of the password before check can throw, so it happens for a failed open
  // too.
  std::fill(o.password.begin(), o.password.end(), '\0');
  // No box exists yet, so the path comes from the argument.
  check(s, Doing::kOpen, path);
  return std::make_unique<PyTable>(std::move(t));
}

std::unique_ptr<PyTable> createTable(const std::string& path, py::list fields, const std::string& memo,
                                     py::object codepage, py::object password, bool overwrite, int blockSize) {
  // The parameter is accepted only so that this message can be given; None is the one value that
  // gets past.
  if (!password.is_none()) throw py::value_error("create a table without a password and encipher it with orbtool");
  orb::Schema schema;
  for (py::handle f : fields) {
    // Borrowed without a type check, so each field has to be a real tuple of name, type, width and
    // decimals.
    py::tuple t = py::reinterpret_borrow<py::tuple>(f);
    const std::string type = t[1].cast<std::string>();
    if (type.size() != 1) throw py::value_error("a field type is one letter, not '" + type + "'");
    // Lower-case type letters are accepted. The cast to unsigned char is needed because
    // std::toupper is undefined for negative values.
    schema.Add(t[0].cast<std::string>(), static_cast<char>(std::toupper(static_cast<unsigned char>(type[0]))),
               t[2].cast<std::uint16_t>(), t[3].cast<std::uint16_t>());
  }
  orb::CreateOptions o;
  o.code_page = codepage.is_none() ? 0 : codepage.cast<int>();
  // "fpt" and "obt" are recognised; any other word selects the dbt format.
  o.memo_format = memo == "fpt" ? orb::MemoFormat::kFpt : memo == "obt" ? orb::MemoFormat::kObt : orb::MemoFormat::kDbt;
  o.replace = overwrite;
  if (blockSize < 0 || blockSize > 65535) throw py::value_error("block_size is 16 to 1024");
  o.memo_block_size = static_cast<std::uint16_t>(blockSize);
  orb::Engine* e = engine();
  std::unique_ptr<orb::Table> t;
  Status s;
  {
    Unlocked nogil;
    s = e->CreateTable(path, schema, o, &t);
  }
  // A bad definition is reported as a DataError, the class for unsuitable values.
  check(s, Doing::kValues, path);
  return std::make_unique<PyTable>(std::move(t));
}

// bases is one class or a tuple of classes. The new reference is handed to the caller, which keeps
// it in gErrors.
PyObject* newError(const char* name, const char* doc, PyObject* bases) {
  PyObject* t = PyErr_NewExceptionWithDoc(name, doc, bases, nullptr);
  if (t == nullptr) throw py::error_already_set();
  return t;
}

// The orb class comes first and the built-in second, so "except FileNotFoundError" also catches
// orb.NotFoundError.
PyObject* basesOf(PyObject* a, PyObject* b) {
  PyObject* tup = PyTuple_Pack(2, a, b);
  if (tup == nullptr) throw py::error_already_set();
  return tup;
}

}  // namespace
}  // namespace orb::py_binding

// The order counts: the conversions come first, then orb.Error before the classes that derive from
// it, and the corruption class is passed on once it exists. A failing step throws with its Python
// error set, and the import fails.
PYBIND11_MODULE(_orb, m) {
  using namespace orb::py_binding;
  m.doc() = "The compiled half of the orb package (use the orb module itself).";
  m.attr("__version__") = ORB_VERSION;
  if (!orb::pyconv::initConversions()) throw py::error_already_set();
  PyDateTime_IMPORT;  // the datetime C API is set up per source file
  if (PyDateTimeAPI == nullptr) throw py::error_already_set();

  // The exception classes. orb.Error first; the others derive from it (and,
  // where Python code expects a built-in class, from that one too).
  gErrors.error = newError("orb.Error",
                           "Base of the errors of orb. Attributes: code (a word: 'not found', 'locked', "
                           "'corruption', ...), subcode (the engine's error number, 0 if none), errno (the "
                           "operating system's, 0 if none), subsystem, message, path and recno (None when "
                           "not known).",
                           PyExc_Exception);
  gErrors.lock = newError("orb.LockError", "A lock was refused: another process holds it.", gErrors.error);
  gErrors.corruption = newError("orb.CorruptionError", "A file of the table is damaged.", gErrors.error);
  gErrors.readOnly =
      newError("orb.ReadOnlyError", "A write to a table opened read-only.", gErrors.error);
  gErrors.notFound = newError("orb.NotFoundError", "No such table, memo file, index file or tag.",
                              basesOf(gErrors.error, PyExc_FileNotFoundError));
  gErrors.field = newError("orb.FieldError", "No such field in the table.", basesOf(gErrors.error, PyExc_KeyError));
  gErrors.expression = newError("orb.ExpressionError",
                                "An expression (a FOR condition, a key) that does not compile or evaluate.",
                                basesOf(gErrors.error, PyExc_ValueError));
  gErrors.data = newError("orb.DataError", "A value that does not fit its field, or a bad table definition.",
                          basesOf(gErrors.error, PyExc_ValueError));
  // Must run before the first record is decoded, since the decoder raises damaged fields through
  // this pointer and conversionFailed recognises them by it.
  orb::pyconv::setCorruptionError(gErrors.corruption);
  gRecordBase = makeRecordBase();
  m.attr("RecordBase") = py::handle(reinterpret_cast<PyObject*>(gRecordBase));
  const std::pair<const char*, PyObject*> classes[] = {
      {"Error", gErrors.error},           {"LockError", gErrors.lock},
      {"CorruptionError", gErrors.corruption}, {"ReadOnlyError", gErrors.readOnly},
      {"NotFoundError", gErrors.notFound}, {"FieldError", gErrors.field},
      {"ExpressionError", gErrors.expression}, {"DataError", gErrors.data}};
  for (const auto& [name, type] : classes) {
    // The added reference belongs to gErrors, so deleting the name from the module cannot free a
    // class that is still in use here.
    Py_INCREF(type);
    m.attr(name) = py::handle(type);
  }

  // None of the three bound classes has a constructor for Python: tables come from the module's
  // functions, cursors and queries from a table or query.
  py::class_<PyCursor>(m, "Cursor", "A walk over records, fetched in batches.")
      .def("fetch", &PyCursor::fetch, py::arg("max"), py::arg("kind") = "tuple", py::arg("cls") = py::none(),
           py::arg("table") = py::none(),
           "Up to max records: tuples of values, dicts, (recno, deleted, values) for kind='record', or "
           "instances of cls (a RecordBase subclass) holding table for kind='object'.");

  // keep_alive<0, 1> ties the query's life to the cursor it returned, because the cursor was made
  // from options that point to the prepared query.
  py::class_<PyQuery>(m, "Query", "A prepared FOR condition with its order and scope.")
      .def("cursor", &PyQuery::cursor, py::keep_alive<0, 1>())
      .def("explain", &PyQuery::explain)
      .def("count", &PyQuery::count);

  // The methods that return a cursor or query keep the table object alive too; otherwise
  // collecting it would close the table under a walk still in progress.
  py::class_<PyTable>(m, "Table", "An open table (use orb.open / orb.create).")
      .def("set_conversion", &PyTable::setConversion, py::arg("decimal"), py::arg("errors"))
      .def("set_names", &PyTable::setNames)
      .def_property_readonly("closed", &PyTable::closed)
      .def_property_readonly("path", &PyTable::path)
      .def_property_readonly("codepage", &PyTable::codePage)
      .def_property_readonly("encoding", &PyTable::encoding)
      .def_property_readonly("version", &PyTable::version)
      .def_property_readonly("shared", &PyTable::shared)
      .def_property_readonly("readonly", &PyTable::readOnly)
      .def("fields", &PyTable::fields)
      .def("close", &PyTable::close)
      .def("reccount", &PyTable::reccount)
      .def("read", &PyTable::read)
      .def("cursor_all", &PyTable::cursorAll, py::keep_alive<0, 1>())
      .def("seek_cursor", &PyTable::seekCursor, py::keep_alive<0, 1>())
      .def("query", &PyTable::query, py::keep_alive<0, 1>())
      .def("count", &PyTable::count)
      .def("seek", &PyTable::seek)
      .def("append", &PyTable::append)
      .def("replace", &PyTable::replace)
      .def("delete", [](PyTable& t, std::int64_t r) { t.mark(r, true); })
      .def("recall", [](PyTable& t, std::int64_t r) { t.mark(r, false); })
      .def("commit", &PyTable::commit)
      .def("lock_record", &PyTable::lockRecord)
      .def("unlock_record", &PyTable::unlockRecord)
      .def("lock_file", &PyTable::lockFile)
      .def("unlock_file", &PyTable::unlockFile)
      .def("create_tag", &PyTable::createTag)
      .def("drop_tag", &PyTable::dropTag)
      .def("tags", &PyTable::tags)
      .def("pack", &PyTable::pack)
      .def("zap", &PyTable::zap)
      .def("reindex", &PyTable::reindex)
      .def("pack_memo", &PyTable::packMemo)
      .def("check", &PyTable::checkFiles);

  m.def("open_table", &openTable, py::arg("path"), py::kw_only(), py::arg("shared") = false,
        py::arg("readonly") = false, py::arg("codepage") = py::none(), py::arg("password") = py::none());
  // A new table gets code page 1252 unless told otherwise; None is passed on as 0.
  m.def("create_table", &createTable, py::arg("path"), py::arg("fields"), py::kw_only(), py::arg("memo") = "dbt",
        py::arg("codepage") = 1252, py::arg("password") = py::none(), py::arg("overwrite") = false,
        py::arg("block_size") = 0);
}
