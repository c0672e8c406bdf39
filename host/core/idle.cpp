/*
 * Keeps one process-wide task pointer, without locking; each wait runs that task first, then
 * yields or, from attempt 64, sleeps.
 */
#include "host/core/idle.h"

#include <chrono>
#include <thread>

namespace orb::idle {
namespace {
Task gTask = nullptr;
}  // namespace

Task setTask(Task task) {
  Task old = gTask;
  gTask = task;
  return old;
}

void wait(unsigned attempt) {
  if (gTask) gTask();
  if (attempt < 64) std::this_thread::yield();
  else std::this_thread::sleep_for(std::chrono::microseconds(attempt < 1024 ? 100 : 1000));
}

}  // namespace orb::idle
