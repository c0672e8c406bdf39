// OB_SETPASS, OB_DBFENCR, OB_DBFDECR, OB_ENCSTR and OB_DECSTR.
//
// The conversions go through the DBF layer's convertTable, which reads every
// record in the area's old form and writes it in the new one into a file
// that replaces the table only once it is complete.
#include <cstring>
#include <optional>
#include <span>

#include "cryptfn/cipher_functions.h"
#include "cryptfn/cryptfn.h"
#include "crypt/string_cipher.h"
#include "driver/driver_state.h"
#include "driver/errors.h"
#include "driver/table_conversion.h"
#include "host/api/api.h"

namespace orb::cryptfn {
namespace {

const Value& argAt(std::span<Value> args, std::size_t k) {
  static const Value kNil;
  return k < args.size() ? args[k] : kNil;
}

// The current area when this driver family drives it; else nullptr with
// the last error saying why.
WorkArea* ownArea() {
  WorkArea* a = db::currentWorkArea();
  if (!a) {
    driver::setLastError(kErrNoTable);
    return nullptr;
  }
  if (a->driverName != "ORBOBX" && a->driverName != "OBDBF") {
    driver::setLastError(kErrOtherDriver);
    return nullptr;
  }
  return a;
}

bool obSetPass(std::span<Value> args, Value& out) {
  driver::setLastError(0);
  const Value& password = argAt(args, 0);
  const Value& second = argAt(args, 1);
  if (password.isString() && second.isNumeric()) {
    driver::PendingPassword& p = driver::pendingPassword();
    const crypt::Key key = crypt::deriveKey(password.asString());
    std::memcpy(p.key, key.data(), sizeof p.key);
    p.set = true;
    out = Value::logical(true);
    return true;
  }
  if (!password.isString() || !second.isNil()) {
    driver::PendingPassword& p = driver::pendingPassword();
    p = {};
    if (!args.empty()) driver::setLastError(kErrBadArgument);
    out = Value::logical(false);
    return true;
  }
  WorkArea* a = ownArea();
  out = Value::logical(a && setAreaPassword(a, password.asString()) == 0);
  return true;
}

// The form the records are written in by OB_DBFENCR: the password's key
// when one is given, else the key in force; none when there is neither (an
// empty password or a table without a key has nothing to encipher with).
std::optional<driver::RecordForm> encipheredForm(const WorkArea* a, const Value& password) {
  driver::RecordForm f = driver::areaRecordForm(a);
  if (password.isString()) {
    if (password.asString().empty()) return std::nullopt;
    f.key = crypt::deriveKey(password.asString());
    f.enciphered = true;
  }
  if (!f.enciphered) return std::nullopt;
  return f;
}

// Runs one conversion of the current table: `reading` chooses the form the
// records are read in, `writing` the form they are written in.
template <typename Reading, typename Writing>
bool convert(std::span<Value> args, Value& out, Reading reading, Writing writing) {
  driver::setLastError(0);
  out = Value::logical(false);
  const Value& password = argAt(args, 0);
  if (!password.isNil() && !password.isString()) {
    driver::setLastError(kErrBadArgument);
    return true;
  }
  WorkArea* a = ownArea();
  if (!a || a->isShared || a->isReadOnly) return true;
  if (a->methods->goCold(a) != 0) return true;
  const std::optional<driver::RecordForm> from = reading(a, password);
  const std::optional<driver::RecordForm> to = writing(a, password);
  if (!from || !to) {
    driver::setLastError(kErrBadArgument);
    return true;
  }
  if (driver::convertTable(a, *from, *to) != 0) return true;
  (void)a->methods->goTo(a, 1);
  out = Value::logical(true);
  return true;
}

bool obDbfEncr(std::span<Value> args, Value& out) {
  return convert(
      args, out, [](const WorkArea* a, const Value&) { return std::optional(driver::areaRecordForm(a)); },
      encipheredForm);
}

bool obDbfDecr(std::span<Value> args, Value& out) {
  return convert(args, out, encipheredForm,
                 [](const WorkArea*, const Value&) { return std::optional(driver::RecordForm{}); });
}

// OB_ENCSTR / OB_DECSTR: the string enciphered or deciphered as one piece.
template <std::string (*Code)(std::string_view, const crypt::Key&)>
bool stringCipher(std::span<Value> args, Value& out) {
  driver::setLastError(0);
  const Value& text = argAt(args, 0);
  const Value& password = argAt(args, 1);
  if (!text.isString() || !(password.isNil() || password.isString())) {
    driver::setLastError(kErrBadArgument);
    out = text;
    return true;
  }
  std::optional<std::string_view> given;
  if (password.isString()) given = password.asString();
  crypt::Key areaKey{};
  const crypt::Key* area = nullptr;
  if (!given) {
    if (WorkArea* a = db::currentWorkArea()) {
      std::memcpy(areaKey.data(), a->areaPassword, areaKey.size());
      area = &areaKey;
    }
  }
  const std::optional<crypt::Key> key = crypt::stringKey(given, area);
  out = Value::string(key ? Code(text.asString(), *key) : std::string());
  return true;
}

constexpr FunctionEntry kEntries[] = {
    {"OB_SETPASS", obSetPass},
    {"OB_DBFENCR", obDbfEncr},
    {"OB_DBFDECR", obDbfDecr},
    {"OB_ENCSTR", stringCipher<crypt::encipherString>},
    {"OB_DECSTR", stringCipher<crypt::decipherString>},
};

}  // namespace

ErrCode setAreaPassword(WorkArea* a, std::string_view password) {
  if (ErrCode rc = a->methods->goCold(a)) return rc;
  if (password.empty()) {
    a->encryptionOn = 0;
  } else {
    const crypt::Key key = crypt::deriveKey(password);
    std::memcpy(a->areaPassword, key.data(), sizeof a->areaPassword);
    a->encryptionOn = 1;
  }
  // The record in the buffer was read in the old form.
  a->bufferValid = 0;
  return 0;
}

std::span<const FunctionEntry> cipherFunctions() { return kEntries; }

}  // namespace orb::cryptfn
