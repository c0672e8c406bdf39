// OB_FCOMPRE, OB_FEXPAND, OB_CMPSTR and OB_EXPSTR over the LZSS coder.
//
// File names are used as given (no default extension or path). The string
// forms write into the storage of their second argument, passed by
// reference: its length never changes and nothing is written past it.
#include <algorithm>
#include <span>
#include <string>

#include "crypt/compressed_file.h"
#include "cryptfn/cipher_functions.h"
#include "cryptfn/cryptfn.h"
#include "cryptfn/door_files.h"
#include "crypt/lzss.h"
#include "driver/errors.h"

namespace orb::cryptfn {
namespace {

using FileCoder = lzss::FileResult (*)(lzss::FileAccess&, std::string_view, std::string_view);

// Runs a file coder on (source, target); nullopt-like false for bad
// arguments: fewer than two is 625, arguments that are not strings only false.
bool fileCoder(std::span<Value> args, FileCoder coder, lzss::FileResult* result) {
  driver::setLastError(0);
  if (args.size() < 2) {
    driver::setLastError(kErrBadArgument);
    return false;
  }
  if (!args[0].isString() || !args[1].isString()) return false;
  DoorFiles files;
  *result = coder(files, args[0].asString(), args[1].asString());
  return true;
}

bool obFCompre(std::span<Value> args, Value& out) {
  lzss::FileResult r;
  const bool ran = fileCoder(args, lzss::compressFile, &r);
  // An empty source gives the size prefix alone and false.
  out = Value::logical(ran && r.status == lzss::Status::kOk && r.codeBytes > 0);
  return true;
}

bool obFExpand(std::span<Value> args, Value& out) {
  lzss::FileResult r;
  const bool ran = fileCoder(args, lzss::expandFile, &r);
  // A damaged compressed file or a failed write is a failure too: the
  // target then holds only part of the original.
  out = Value::logical(ran && r.status == lzss::Status::kOk);
  return true;
}

// The three arguments of the string forms: source, @target, length; false
// (last error 625) when they are not a string, a string and a number.
bool stringArgs(std::span<Value> args) {
  driver::setLastError(0);
  if (args.size() < 3 || !args[0].isString() || !args[1].isString() || !args[2].isNumeric()) {
    driver::setLastError(kErrBadArgument);
    return false;
  }
  return true;
}

// The number of source bytes to take: the length asked for, within the
// source string (a negative length takes none).
std::size_t takenLength(const Value& source, const Value& length) {
  const std::int64_t n = length.asInteger();
  return n <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), source.asString().size());
}

using StringCoder = lzss::Result (*)(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t);

// Codes the source into the target's storage; the bytes written.
std::size_t codeInto(std::span<Value> args, StringCoder coder) {
  const std::string& src = args[0].asString();
  std::string target = args[1].asString();
  const lzss::Result r = coder(reinterpret_cast<const std::uint8_t*>(src.data()), takenLength(args[0], args[2]),
                               reinterpret_cast<std::uint8_t*>(target.data()), target.size());
  args[1] = args[1].isMemo() ? Value::memo(std::move(target)) : Value::string(std::move(target));
  return static_cast<std::size_t>(r.bytesOut);
}

bool obCmpStr(std::span<Value> args, Value& out) {
  out = Value::integer(stringArgs(args) ? static_cast<std::int64_t>(codeInto(args, lzss::compressBytes)) : 0);
  return true;
}

bool obExpStr(std::span<Value> args, Value& out) {
  if (stringArgs(args)) (void)codeInto(args, lzss::expandBytes);
  out = Value();
  return true;
}

constexpr FunctionEntry kEntries[] = {
    {"OB_FCOMPRE", obFCompre},
    {"OB_FEXPAND", obFExpand},
    {"OB_CMPSTR", obCmpStr},
    {"OB_EXPSTR", obExpStr},
};

}  // namespace

std::span<const FunctionEntry> compressFunctions() { return kEntries; }

}  // namespace orb::cryptfn
