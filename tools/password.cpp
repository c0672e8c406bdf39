/*
 * Turns the password options into a table key and hands that key to the driver.
 * takePasswordOptions strips the options from the argument list and reads the text from the
 * environment or a file into a Secret, from which keep derives the key into one process-wide
 * HeldKey. applyPassword later copies that key into the driver's pending slot, so the options have
 * to be taken before it is called.
 */
#include "tools/password.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypt/table_cipher.h"
#include "driver/driver_state.h"
#include "host/io/file_io.h"
#include "tools/command.h"

namespace orb::tool {
namespace {

// Overwrites n bytes so that the compiler cannot drop the stores.
void wipe(void* p, std::size_t n) {
  volatile auto* b = static_cast<volatile unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) b[i] = 0;
}

struct HeldKey {
  bool set = false;
  crypt::Key key{};
  ~HeldKey() { wipe(key.data(), key.size()); }
};

// The static is built on first use and destroyed at normal program exit, which is when its
// destructor wipes the key.
HeldKey& held() {
  static HeldKey k;
  return k;
}

// The password text, wiped when it goes: its storage is reserved up front so
// that it never moves and leaves a copy behind.
class Secret {
 public:
  Secret() { text_.reserve(kCapacity); }
  ~Secret() { wipe(text_.data(), text_.capacity()); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  static constexpr std::size_t kCapacity = 256;
  // Appends bytes up to the first line end; false when the text would not
  // fit the reserved storage.
  bool take(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (p[i] == '\n' || p[i] == '\r') {
        ended_ = true;
        return true;
      }
      // At most 255 bytes are held: with 255 stored, 255 + 1 >= 256 refuses the next one, so
      // push_back stays within the reserved storage.
      if (text_.size() + 1 >= kCapacity) return false;
      text_.push_back(p[i]);
    }
    return true;
  }
  bool ended() const { return ended_; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  bool ended_ = false;
};

// Only the first 8 characters make the key: a longer password is warned
// about, an empty one refused.
int keep(const Secret& s) {
  if (s.text().empty()) {
    say("the password is empty");
    return kExitUsage;
  }
  if (s.text().size() > crypt::Key().size())
    say("warning: only the first " + std::to_string(crypt::Key().size()) + " characters of the password count");
  held().key = crypt::deriveKey(s.text());
  held().set = true;
  return 0;
}

int fromEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) {
    say("environment variable " + name + " is not set");
    return kExitRuntime;
  }
  Secret s;
  if (!s.take(value, std::strlen(value))) {
    say("the password in " + name + " is too long");
    return kExitRuntime;
  }
  return keep(s);
}

int fromFile(const std::string& file) {
  const fileio::Handle h = fileio::open(file, "", fileio::kReadOnly | fileio::kShareDenyNone);
  if (h == fileio::kInvalidHandle) {
    say("cannot read password file " + file);
    return kExitRuntime;
  }
  Secret s;
  char buf[64];
  bool ok = true;
  // The line end may lie in a later 64-byte piece, so the Secret remembers it between calls. A
  // file without a line end stops at the read of 0 bytes and its text still counts.
  while (ok && !s.ended()) {
    const std::int64_t n = fileio::read(h, buf, sizeof buf);
    if (n < 0) ok = false;
    if (n <= 0) break;
    ok = s.take(buf, static_cast<std::size_t>(n));
  }
  // Wiped here, ahead of both returns, because the buffer may still hold password bytes.
  wipe(buf, sizeof buf);
  fileio::close(h);
  if (!ok) {
    say("cannot read password file " + file);
    return kExitRuntime;
  }
  return keep(s);
}

}  // namespace

int takePasswordOptions(std::vector<std::string>& args) {
  // i advances only past arguments that stay, since an erase slides the next one into its place.
  // With {list, --password-env, PW, t}, two elements go at i = 1 and t is examined next. A
  // repeated option replaces the earlier key.
  for (std::size_t i = 0; i < args.size() && args[i] != "--";) {
    const std::string& a = args[i];
    const std::size_t equals = a.find('=');
    const std::string option = a.substr(0, equals);
    const bool env = option == "--password-env", file = option == "--password-file";
    if (!env && !file) {
      ++i;
      continue;
    }
    const bool assigned = equals != std::string::npos;
    if (!assigned && i + 1 >= args.size()) {
      say(option + " needs " + (env ? "NAME" : "FILE"));
      return kExitUsage;
    }
    // Copied before the erase, which invalidates the reference a.
    const std::string operand = assigned ? a.substr(equals + 1) : args[i + 1];
    const auto from = args.begin() + static_cast<std::ptrdiff_t>(i);
    args.erase(from, from + (assigned ? 1 : 2));
    if (int rc = env ? fromEnvironment(operand) : fromFile(operand)) return rc;
  }
  return 0;
}

bool havePassword() { return held().set; }

void applyPassword() {
  if (!held().set) return;
  driver::PendingPassword& p = driver::pendingPassword();
  std::memcpy(p.key, held().key.data(), sizeof p.key);
  p.set = true;
}

}  // namespace orb::tool
