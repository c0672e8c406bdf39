// Triggers as C++ callables, the dictionary at open, encryption and
// compression.
//
// One host function, ORBAPITRIG, is the trigger function of every table
// that has a C++ trigger: at each event it finds the table by its work
// area and calls the table's callable. Tables opened with their dictionary
// get ORBAPIINI as the pending trigger of the open: at the pre-open event
// it reads the dictionary, then steps aside unless the dictionary named a
// trigger of its own.
#include <cstring>

#include "api/internal.h"
#include "crypt/compressed_file.h"
#include "cryptfn/door_files.h"
#include "crypt/lzss.h"
#include "crypt/table_cipher.h"
#include "driver/table_conversion.h"
#include "host/api/api.h"
#include "host/core/symbols.h"
#include "host/core/text.h"
#include "host/io/file_io.h"
#include "orb/compress.h"

namespace orb {
namespace {

// The names the host knows the two functions by. kDictionaryFunction is also what apiDictionary
// compares the pending trigger with.
constexpr const char* kTriggerFunction = "ORBAPITRIG";
constexpr const char* kDictionaryFunction = "ORBAPIINI";

// Plain pointers that own nothing: Table::Close takes its entry out before the Rep goes, or
// tableOfArea would reach a dead table.
std::vector<Table::Rep*>& openTables() {
  static std::vector<Table::Rep*> tables;
  return tables;
}

// Drops the error code: a failed call gives back whatever out holds, and an error it raises is
// left to the handler in force.
Value callHost(std::string_view name, std::vector<Value> args) {
  Value out;
  (void)callFunction(name, args, out);
  return out;
}

// ORBAPITRIG(event, area, field, value).
bool apiTrigger(std::span<Value> args, Value& out) {
  // The answer starts as go ahead, so an event with no table, no callable or a number outside 1 to
  // 12 is let through by the early return.
  out = Value::logical(true);
  const auto arg = [&](std::size_t i) -> const Value& {
    static const Value kNil;
    return i < args.size() ? args[i] : kNil;
  };
  const int event = static_cast<int>(arg(0).asInteger());
  Table::Rep* t = tableOfArea(static_cast<std::uint16_t>(arg(1).asInteger()));
  if (!t || !t->trigger || event < 1 || event > 12) return true;
  const std::uint16_t fieldNo = static_cast<std::uint16_t>(arg(2).asInteger());
  // Field numbers count from 1, so number 3 is fields[2]; 0 or a number past the last field gives
  // no field, and the callable then gets an empty name.
  const FieldDef* field = fieldNo >= 1 && fieldNo <= t->fields.size() ? &t->fields[fieldNo - 1] : nullptr;
  // Only put (9) and get (10) carry a value; for the other events the callable gets a null
  // pointer.
  const bool valued = (event == 9 || event == 10) && field;
  Datum value = valued ? toDatum(arg(3), field->type, *t) : Datum();
  // Kept to tell whether the callable changed the value: an unchanged one is not converted back,
  // so it cannot be refused or altered by the round trip.
  const Datum before = value;
  const bool ahead = t->trigger(static_cast<TriggerEvent>(event), db::recno(), field ? std::string_view(field->name) : "",
                                valued ? &value : nullptr);
  if (valued && !(value == before)) {
    Value replacement;
    // A value written must suit the field; one read goes to the program as it is.
    const Status s = event == 9 ? toValue(value, *field, *t, replacement) : memoValue(value, *field, *t, replacement);
    if (s.ok()) {
      // memoValue marks text as memo and toValue does so for some types; outside an 'M' field the
      // mark comes off before the value is handed over.
      if (replacement.isMemo() && field->type != 'M') replacement.setMemoFlag(false);
      callHost("OB_TRIGRPL", {replacement});
    }
    else t->refused = event;  // a value the field cannot take stops the write
  }
  // The refusal is kept in the table as well as answered, since putValues looks there after each
  // field. One noted earlier and still standing makes the answer false even if this callable
  // agreed.
  if (!ahead) t->refused = event;
  out = Value::logical(ahead && t->refused == 0);
  return true;
}

// ORBAPIINI(event, area, ...): the dictionary at the pre-open event.
bool apiDictionary(std::span<Value> args, Value& out) {
  out = Value::logical(true);
  if (!args.empty() && args[0].asInteger() == 1) {
    (void)callHost("_OB_INIINI", {args.size() > 1 ? args[1] : Value()});
    // Still finding this function's own name means the dictionary set no trigger, so the pending
    // one is taken away. Any other name is left in force.
    if (equalsIgnoreCase(callHost("OB_SETTRIG", {}).asString(), kDictionaryFunction))
      (void)callHost("OB_SETTRIG", {Value::integer(3)});
  }
  return true;
}

}  // namespace

void registerTable(Table::Rep* t) { openTables().push_back(t); }
void unregisterTable(Table::Rep* t) { std::erase(openTables(), t); }

Table::Rep* tableOfArea(std::uint16_t area) {
  for (Table::Rep* t : openTables())
    if (t->area == area) return t;
  return nullptr;
}

void prepareDictionary(bool apply) {
  if (!apply || !findFunction("_OB_INIINI")) return;
  // Registered once and before the name is handed to OB_SETTRIG, so that the host can find the
  // function when the open fires it.
  if (!findFunction(kDictionaryFunction)) registerDirectFunction(kDictionaryFunction, apiDictionary);
  (void)callHost("OB_SETTRIG", {Value::integer(5), Value::string(kDictionaryFunction)});
}

Status Table::SetTrigger(Trigger trigger) {
  Call call(rep_.get());
  if (!call.usable()) return call.closed();
  if (!findFunction("OB_SETTRIG"))
    return failure(Status::Code::kNotSupported, "this build has no table services (triggers)");
  if (!findFunction(kTriggerFunction)) registerDirectFunction(kTriggerFunction, apiTrigger);
  // Stored before the host is told, so an event that comes at once finds the callable; when it is
  // empty, apiTrigger lets events through by itself.
  rep_->trigger = std::move(trigger);
  if (rep_->trigger) (void)callHost("OB_SETTRIG", {Value::integer(4), Value::string(kTriggerFunction)});
  else (void)callHost("OB_SETTRIG", {Value::integer(3)});
  return call.result(0, "setting the trigger of " + rep_->name);
}

Status Table::DictionaryValue(std::string_view section, std::string_view key, std::string* value) {
  Call call(rep_.get());
  if (!call.usable()) return call.closed();
  if (!findFunction("OB_INIVALU"))
    return failure(Status::Code::kNotSupported, "this build has no table services (dictionary)");
  if (!rep_->dictionary) {
    value->clear();
    return Status();
  }
  const Value v = callHost("OB_INIVALU", {Value::string(std::string(section)), Value::string(std::string(key))});
  *value = rep_->toUtf8(v.asString());
  return Status();
}

namespace {

// Does both directions: the present form of the records comes from the area, the wanted one from
// the caller. Read-only is tested before shared, so a table that is both reports kReadOnly.
Status convertRecords(Table::Rep& t, const driver::RecordForm& to, const char* what) {
  Call call(&t);
  if (!call.usable()) return call.closed();
  if (t.readOnly) return failure(Status::Code::kReadOnly, "table " + t.name + " is open read-only");
  if (t.shared) return failure(Status::Code::kLocked, std::string(what) + " needs table " + t.name + " opened exclusive");
  WorkArea* a = t.workArea();
  const std::string context = std::string(what) + " " + t.name;
  // A changed record still in the buffer goes to the file first, so the conversion reads its
  // latest bytes.
  if (ErrCode rc = a->methods->goCold(a)) return call.result(rc, context);
  const ErrCode rc = driver::convertTable(a, driver::areaRecordForm(a), to);
  return call.result(rc, context);
}

}  // namespace

Status Table::Encrypt(std::string_view password) {
  if (password.empty()) return failure(Status::Code::kInvalidArgument, "enciphering needs a password");
  driver::RecordForm to;
  to.enciphered = true;
  to.key = crypt::deriveKey(password);
  Status s = convertRecords(*rep_, to, "enciphering");
  std::memset(to.key.data(), 0, to.key.size());
  return s;
}

Status Table::Decrypt() { return convertRecords(*rep_, driver::RecordForm{}, "deciphering"); }

bool Table::encrypted() const {
  std::lock_guard<std::recursive_mutex> lock(processLock());
  const WorkArea* a = rep_->engine ? rep_->workArea() : nullptr;
  return a && a->encryptionOn;
}

// ---- compression ----

namespace {

Status fileStatus(lzss::Status s, std::string_view source, std::string_view target) {
  const std::string from(source), to(target);
  switch (s) {
    case lzss::Status::kOk: return Status();
    case lzss::Status::kSourceOpen:
      // Whether the source exists is asked only after the open failed: a file that is there gives
      // kIOError, one that is not gives kNotFound.
      return Status(fileio::exists(from) ? Status::Code::kIOError : Status::Code::kNotFound, "cannot open " + from);
    case lzss::Status::kTargetCreate: return failure(Status::Code::kIOError, "cannot create " + to);
    case lzss::Status::kReadError: return failure(Status::Code::kIOError, "cannot read " + from);
    case lzss::Status::kWriteError: return failure(Status::Code::kIOError, "cannot write " + to);
    case lzss::Status::kDamaged: return failure(Status::Code::kCorruption, from + " is damaged");
    case lzss::Status::kTooLarge: return failure(Status::Code::kInvalidArgument, from + " is 4 GiB or more");
    case lzss::Status::kNoMemory: return failure(Status::Code::kFailed, "no memory to code " + from);
    case lzss::Status::kTargetFull: return failure(Status::Code::kCorruption, from + " holds more than its size says");
  }
  return failure(Status::Code::kFailed, "coding " + from + " failed");
}

}  // namespace

Status CompressFile(std::string_view source, std::string_view target) {
  std::lock_guard<std::recursive_mutex> lock(processLock());
  cryptfn::DoorFiles files;
  return fileStatus(lzss::compressFile(files, source, target).status, source, target);
}

Status ExpandFile(std::string_view compressed, std::string_view target) {
  std::lock_guard<std::recursive_mutex> lock(processLock());
  cryptfn::DoorFiles files;
  return fileStatus(lzss::expandFile(files, compressed, target).status, compressed, target);
}

Status CompressBytes(std::string_view bytes, std::string* code) {
  // Room for the longest code this many bytes can give, cut at the end to the length really used.
  // bytes must not view into *code, which is overwritten here first.
  code->assign(lzss::maxCodeSize(bytes.size()), '\0');
  const lzss::Result r = lzss::compressBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                             reinterpret_cast<std::uint8_t*>(code->data()), code->size());
  if (r.status != lzss::Status::kOk) return failure(Status::Code::kFailed, "compressing failed");
  code->resize(r.bytesOut);
  return Status();
}

Status ExpandBytes(std::string_view code, std::size_t size, std::string* bytes) {
  bytes->assign(size, '\0');
  const lzss::Result r = lzss::expandBytes(reinterpret_cast<const std::uint8_t*>(code.data()), code.size(),
                                           reinterpret_cast<std::uint8_t*>(bytes->data()), bytes->size());
  // size must be the exact expanded length: with 100 asked for, a code that yields 90 bytes is
  // reported as kCorruption even if its expansion ended well.
  if (r.status != lzss::Status::kOk || r.bytesOut != size)
    return failure(Status::Code::kCorruption, "the code does not expand to " + std::to_string(size) + " bytes");
  return Status();
}

const char* EventName(TriggerEvent event) {
  static const char* const kNames[] = {"pre-use", "post-use", "update", "append", "delete", "recall",
                                       "pack",    "zap",      "put",    "get",    "pre-close", "post-close"};
  // Events count from 1: put is 9 and reads kNames[8]. A number outside 1 to 12 gives the general
  // word instead of reading past the table.
  const int i = static_cast<int>(event) - 1;
  return i >= 0 && i < 12 ? kNames[i] : "event";
}

}  // namespace orb
