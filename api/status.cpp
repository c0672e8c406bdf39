/*
 * Carries the outcome of a call behind one pointer: null means OK, and a Rep on the heap holds the
 * code and words of a failure. Each Status owns its Rep; a copy makes its own, and move assignment
 * takes the other's and leaves that one reading as OK. The accessors answer for a null Rep with
 * kOk, zero or empty text, so callers need no test first.
 */
#include "orb/status.h"

namespace orb {

struct Status::Rep {
  Code code;
  std::uint16_t subcode;
  int sysErrno;
  std::string subsystem;
  std::string message;
};

Status::Status(Code code, std::string_view message, std::string_view subsystem, std::uint16_t subcode,
               int sys_errno) {
  if (code == Code::kOk) return;
  rep_ = new Rep{code, subcode, sys_errno, std::string(subsystem), std::string(message)};
}

Status::Status(const Status& other) : rep_(other.rep_ ? new Rep(*other.rep_) : nullptr) {}

Status& Status::operator=(const Status& other) {
  // Without this test a self-assignment would free the Rep it is about to copy.
  if (this != &other) {
    delete rep_;
    rep_ = other.rep_ ? new Rep(*other.rep_) : nullptr;
  }
  return *this;
}

Status& Status::operator=(Status&& other) noexcept {
  if (this != &other) {
    delete rep_;
    rep_ = other.rep_;
    other.rep_ = nullptr;
  }
  return *this;
}

Status::~Status() { delete rep_; }

Status::Code Status::code() const { return rep_ ? rep_->code : Code::kOk; }
std::uint16_t Status::subcode() const { return rep_ ? rep_->subcode : 0; }
int Status::sys_errno() const { return rep_ ? rep_->sysErrno : 0; }
// The views point into the Rep and end when the Status is assigned or destroyed.
std::string_view Status::subsystem() const { return rep_ ? std::string_view(rep_->subsystem) : std::string_view(); }
std::string_view Status::message() const { return rep_ ? std::string_view(rep_->message) : std::string_view(); }

std::string Status::ToString() const {
  if (!rep_) return "OK";
  // Subsystem X, subcode 7, kLocked and message m give "X/7 locked: m"; subcode 0 leaves out the
  // slash part.
  std::string s = rep_->subsystem;
  if (rep_->subcode) s += "/" + std::to_string(rep_->subcode);
  return s + " " + CodeName(rep_->code) + ": " + rep_->message;
}

const char* CodeName(Status::Code code) {
  switch (code) {
    case Status::Code::kOk: return "ok";
    case Status::Code::kNotFound: return "not found";
    case Status::Code::kCorruption: return "corruption";
    case Status::Code::kInvalidArgument: return "invalid argument";
    case Status::Code::kTypeMismatch: return "type mismatch";
    case Status::Code::kIOError: return "I/O error";
    case Status::Code::kLocked: return "locked";
    case Status::Code::kReadOnly: return "read-only";
    case Status::Code::kNotSupported: return "not supported";
    case Status::Code::kClosed: return "closed";
    case Status::Code::kFailed: return "failed";
    case Status::Code::kRefused: return "refused";
  }
  return "failed";
}

}  // namespace orb
