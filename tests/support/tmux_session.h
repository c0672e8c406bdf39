// Runs a program in a detached tmux session of a given size on a private
// tmux server, types keys into it and reads its screen back: the way the
// terminal programs are tested as a person would use them.
//
//   TmuxSession t(80, 24);
//   t.start("exec ./probe menu");
//   ASSERT_TRUE(t.waitFor("Entry"));
//   t.keys({"Down", "Space", "Enter"});
//
// available() is false when tmux is not installed; tests then skip.
#pragma once

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

namespace orb::test {

class TmuxSession {
 public:
  TmuxSession(int cols, int rows) : cols_(cols), rows_(rows) {
    static int counter = 0;
    socket_ = "orbtest-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  }
  ~TmuxSession() { (void)run("kill-server"); }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  static bool available() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

  // Starts `command` (a shell command line) in the session, with a UTF-8
  // locale and a colour terminal type. After the command the pane shows
  // "EXIT=" and the status, then the terminal settings (stty -a), and stays
  // open so they can be read; Ctrl-C ends the command, not the pane.
  bool start(const std::string& command) {
    const std::string line = "env LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=screen sh -c " +
                             quote("trap : INT; " + command + "; echo EXIT=$?; stty -a; exec sleep 600");
    return run("-f /dev/null new-session -d -s main -x " + std::to_string(cols_) + " -y " +
               std::to_string(rows_) + " " + quote(line)) == 0 &&
           run("set-option -t main status off") == 0;
  }

  // Key names as tmux knows them ("Down", "Enter", "F10", "Space", "C-c").
  void keys(const std::vector<std::string>& names) {
    std::string line = "send-keys -t main";
    for (const auto& n : names) line += " " + quote(n);
    (void)run(line);
  }
  // Literal text, typed character by character.
  void type(const std::string& text) { (void)run("send-keys -t main -l " + quote(text)); }

  void resize(int cols, int rows) {
    (void)run("resize-window -t main -x " + std::to_string(cols) + " -y " + std::to_string(rows));
  }

  // The pane's text, one line per row, UTF-8; with `colors` the text
  // carries the terminal's colour escape sequences too.
  std::string capture(bool colors = false) {
    std::string out;
    FILE* p = ::popen(command(colors ? "capture-pane -e -p -t main" : "capture-pane -p -t main").c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
    return out;
  }

  // Waits until the pane shows `text`; false after the timeout.
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (capture().find(text) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  }

 private:
  static std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }
  std::string command(const std::string& args) const {
    return "tmux -L " + socket_ + " " + args + " 2>/dev/null";
  }
  int run(const std::string& args) const { return std::system(command(args).c_str()); }

  int cols_, rows_;
  std::string socket_;
};

}  // namespace orb::test
