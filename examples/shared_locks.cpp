// shared_locks TABLE: two processes share TABLE. The parent locks record 1;
// the child finds it locked, then waits for it while the parent lets go,
// and changes it.
#include <orb/engine.h>
#include <orb/lock.h>
#include <orb/table.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

orb::Status openShared(const char* path, std::unique_ptr<orb::Engine>* engine, std::unique_ptr<orb::Table>* table) {
  orb::TableOptions shared;
  shared.shared = true;
  orb::Status s = orb::Engine::Open(orb::EngineOptions(), engine);
  if (s.ok()) s = (*engine)->OpenTable(path, shared, table);
  return s;
}

// The child tells the parent, through a pipe, that it has found the lock held.
int child(const char* path, int told) {
  std::unique_ptr<orb::Engine> engine;
  std::unique_ptr<orb::Table> table;
  if (!openShared(path, &engine, &table).ok()) return 3;
  orb::RecordLock lock;
  orb::Status s = table->LockRecord(1, 0, &lock);
  std::printf("child: %s\n", s.IsLocked() ? "record 1 is locked" : "record 1 was free");
  std::fflush(stdout);
  const char done = 1;
  if (write(told, &done, 1) != 1) return 3;
  s = table->LockRecord(1, 5000, &lock);  // waits up to 5 s
  if (s.ok()) s = table->Replace(1, orb::Record().Set("AGE", orb::Datum::Integer(99)));
  if (s.ok()) s = lock.Release();
  std::printf("child: %s\n", s.ok() ? "changed record 1" : s.ToString().c_str());
  std::fflush(stdout);  // _exit does not
  return s.ok() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: shared_locks TABLE\n");
    return 2;
  }
  std::unique_ptr<orb::Engine> engine;
  std::unique_ptr<orb::Table> table;
  orb::Status s = openShared(argv[1], &engine, &table);
  orb::RecordLock lock;
  if (s.ok()) s = table->LockRecord(1, 0, &lock);
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.ToString().c_str());
    return 3;
  }
  std::fflush(stdout);
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return 3;
  const pid_t pid = fork();
  if (pid == 0) _exit(child(argv[1], pipeEnds[1]));
  char done = 0;
  if (read(pipeEnds[0], &done, 1) != 1) return 3;  // the child has met the lock
  s = lock.Release();
  int status = 0;
  waitpid(pid, &status, 0);
  orb::Record r;
  std::int64_t age = 0;
  if (s.ok()) s = table->Get(1, &r);
  if (s.ok()) s = r.GetInteger("AGE", &age);
  std::printf("parent: record 1 has AGE %lld\n", static_cast<long long>(age));
  return s.ok() && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
