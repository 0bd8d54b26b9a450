/*
 * Wraps POSIX scheduling: SCHED_FIFO at its minimum priority, a scope that drops the caller to
 * SCHED_OTHER and restores it, std::mutex's native handle set up again with priority inheritance,
 * thread ids listed from /proc, and thread naming.
 */
#include "base/realtime.h"

#include <sched.h>

#include <filesystem>
#include <string>

namespace orvane::base {

namespace {

sched_param Lowest() {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO);
  return param;
}

}  // namespace

bool RunAtRealTime(pthread_t thread) {
  const sched_param param = Lowest();
  // Without the privilege the call fails and the thread keeps its scheduling.
  return pthread_setschedparam(thread, SCHED_FIFO, &param) == 0;
}

bool RunAtRealTime() { return RunAtRealTime(pthread_self()); }

OrdinaryPriorityScope::OrdinaryPriorityScope() {
  // The destructor restores these; if reading them fails, lowered_ stays false and nothing is
  // restored.
  if (pthread_getschedparam(pthread_self(), &policy_, &param_) != 0) return;
  if (policy_ != SCHED_FIFO && policy_ != SCHED_RR) return;
  // SCHED_OTHER accepts only priority 0, hence the zeroed parameters.
  const sched_param ordinary{};
  lowered_ = pthread_setschedparam(pthread_self(), SCHED_OTHER, &ordinary) == 0;
}

OrdinaryPriorityScope::~OrdinaryPriorityScope() {
  if (lowered_) pthread_setschedparam(pthread_self(), policy_, &param_);
}

PriorityInheritingMutex::PriorityInheritingMutex() {
  // Nothing has used the mutex yet: it is made again with the protocol. Where
  // the protocol is refused, the call fails before touching it.
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  if (pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT) == 0) {
    pthread_mutex_init(native_handle(), &attr);
  }
  pthread_mutexattr_destroy(&attr);
}

std::set<pid_t> Threads(pid_t pid) {
  std::set<pid_t> ids;
  std::error_code error;
  const std::string dir = "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/task";
  // With the error_code overload an unreadable directory yields an empty range instead of
  // throwing.
  for (const auto& task : std::filesystem::directory_iterator(dir, error)) {
    ids.insert(static_cast<pid_t>(std::stol(task.path().filename().string())));
  }
  return ids;
}

void NameThread(pthread_t thread, const char* name) { pthread_setname_np(thread, name); }

}  // namespace orvane::base
