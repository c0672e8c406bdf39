/*
 * Starts the program as a child process with a controlled directory, environment and file size
 * limit, and gathers both its output streams through pipes. The parent reads until both pipes are
 * closed, and only then waits for the child and turns its status into an exit code. The remaining
 * helpers load a whole file or list a directory, so tests can inspect what the run left behind.
 */
#include "tblgen_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace orb::tblgen::test {

const std::string kBanner = "\nTblgen v1.60 - Test Database Creation Utility";

RunResult runTblgen(const std::filesystem::path& dir, const std::vector<std::string>& args, const RunEnv& env) {
  std::vector<std::string> envStrings;
  // Inherited settings of the program are dropped, so a run sees only those given in env.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "ORB_TBLGEN_", 11) != 0) envStrings.emplace_back(*e);
  if (env.seed) envStrings.push_back("ORB_TBLGEN_SEED=" + *env.seed);
  if (env.freeBytes) envStrings.push_back("ORB_TBLGEN_FREE_BYTES=" + *env.freeBytes);

  std::vector<char*> envp, argv;
  // Pointers are taken once the vector is complete, since a later push_back could move the
  // strings.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = TBLGEN_PATH;
  argv.push_back(program.data());
  std::vector<std::string> argCopies(args);
  for (auto& a : argCopies) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Pipes, not files: a file size limit set for the child must not cut its output.
  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");

  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    if (env.fileSizeLimit) {
      ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
      const struct rlimit limit = {*env.fileSizeLimit, *env.fileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    }
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);

  RunResult result;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  // Both pipes are polled together: draining one first could hang while the child blocks on the
  // other, full one.
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so a closed pipe is not reported again.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> filesIn(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

}  // namespace orb::tblgen::test
