// Status: the result of every call of the library that can fail.
//
// An OK status costs one null pointer. A failure carries a code (what kind
// of failure, for a program to decide on), the engine's own 16-bit error
// number (subcode(), 0 when the failure is the library's own), the
// operating system's error number (sys_errno(), 0 when none), the part of
// the engine that reported it (subsystem(): "OBDBF", "ORBOBX", "BASE",
// "ORB" for the library itself) and a message in words that names the file,
// field, tag or record concerned.
//
// Thread safety: a Status is a value; distinct objects may be used from
// distinct threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orb/export.h"

namespace orb {

class [[nodiscard]] ORB_EXPORT Status {
 public:
  enum class Code : std::uint8_t {
    kOk = 0,
    kNotFound,         // no such table, field, tag, record or key
    kCorruption,       // a file is damaged
    kInvalidArgument,  // a bad name, expression, schema or option
    kTypeMismatch,     // a value of the wrong type for its field or key
    kIOError,          // a file could not be read, written or created
    kLocked,           // another process holds the lock; nothing changed
    kReadOnly,         // the table is open read-only
    kNotSupported,     // the driver or the file's format does not do it
    kClosed,           // the table or its engine is closed
    kFailed,           // any other failure the engine reported
    kRefused,          // the table's trigger did not let the operation go ahead
  };

  Status() noexcept = default;  // OK
  Status(Code code, std::string_view message, std::string_view subsystem = "ORB", std::uint16_t subcode = 0,
         int sys_errno = 0);
  Status(const Status& other);
  Status& operator=(const Status& other);
  Status(Status&& other) noexcept : rep_(other.rep_) { other.rep_ = nullptr; }
  Status& operator=(Status&& other) noexcept;
  ~Status();

  static Status OK() { return Status(); }

  bool ok() const { return rep_ == nullptr; }
  Code code() const;
  std::uint16_t subcode() const;
  int sys_errno() const;
  std::string_view subsystem() const;  // "" when OK
  std::string_view message() const;    // "" when OK
  // "OK", or "ORBOBX/1012 corruption: <message>".
  std::string ToString() const;

  bool IsNotFound() const { return code() == Code::kNotFound; }
  bool IsLocked() const { return code() == Code::kLocked; }
  bool IsCorruption() const { return code() == Code::kCorruption; }

 private:
  struct Rep;
  Rep* rep_ = nullptr;  // null when OK
};

// The word for a code: "not found", "corruption", ...
ORB_EXPORT const char* CodeName(Status::Code code);

}  // namespace orb
