// Kill tests: an operation run in a child process that is killed (SIGKILL)
// at a random moment of its run, round after round. Round 0 runs to the end
// and times the operation; each later round kills the child within that
// time (a quarter more, so that the end is reached too). The delays come
// from a seed that is printed, so a failing round can be run again.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

namespace orb::test {

struct KillRounds {
  int rounds = 24;                          // killed rounds after the timed one
  unsigned seed = static_cast<unsigned>(::getpid());
  int killed = 0;                           // rounds whose child the kill ended
  int finished = 0;                         // rounds whose child ended on its own, with exit 0

  // Before each round: put the files back as they were. In the child: the
  // operation (its exit code: 0 when it succeeded). After each round: check
  // what the kill left (round 0: what a whole run leaves).
  void run(const std::string& what, const std::function<void()>& restore, const std::function<int()>& operation,
           const std::function<void(int round)>& check) {
    std::printf("%s kills: seed %u\n", what.c_str(), seed);
    std::mt19937 random(seed);
    long span = 0;
    for (int round = 0; round <= rounds; ++round) {
      SCOPED_TRACE(what + ": round " + std::to_string(round) + ", seed " + std::to_string(seed));
      restore();
      const auto start = std::chrono::steady_clock::now();
      const pid_t pid = ::fork();
      if (pid == 0) ::_exit(operation());
      if (round > 0) {
        ::usleep(static_cast<useconds_t>(random() % static_cast<unsigned long>(span)));
        ::kill(pid, SIGKILL);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      if (round == 0) {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the whole run failed: " << status;
        span = std::max<long>(
            1, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count() *
                   5 / 4);
      } else if (WIFSIGNALED(status)) {
        ++killed;
      } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        ++finished;
      } else {
        ADD_FAILURE() << "the operation failed on its own: " << status;
      }
      check(round);
      if (::testing::Test::HasFatalFailure()) return;
    }
    std::printf("%s kills: %d killed, %d finished first\n", what.c_str(), killed, finished);
  }
};

}  // namespace orb::test
