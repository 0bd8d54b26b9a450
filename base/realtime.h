// Scheduling of the threads that must keep time on a busy machine: a 1 kHz
// loop, the threads that take an arm's samples and the paths that stop it.
// Where the process may (as root, or with an rtprio limit), they run at the
// lowest real-time priority (SCHED_FIFO), ahead of every thread of ordinary
// priority; where it may not, they keep the priority they have.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <mutex>
#include <set>

namespace orvane::base {

// Runs the calling thread, or `thread`, at the lowest real-time priority
// where the process may; true when it does.
bool RunAtRealTime();
bool RunAtRealTime(pthread_t thread);

// While it lives, the calling thread runs at ordinary priority (SCHED_OTHER,
// nice 0), so that the threads it starts meanwhile take that priority
// (threads take their creator's unless told otherwise), whoever creates
// them; then it gets its own scheduling back.
class OrdinaryPriorityScope {
 public:
  OrdinaryPriorityScope();
  ~OrdinaryPriorityScope();
  OrdinaryPriorityScope(const OrdinaryPriorityScope&) = delete;
  OrdinaryPriorityScope& operator=(const OrdinaryPriorityScope&) = delete;
  bool lowered() const { return lowered_; }

 private:
  int policy_ = SCHED_OTHER;
  sched_param param_{};
  bool lowered_ = false;
};

// A std::mutex whose holder, while a thread of higher priority waits for it,
// runs at the waiter's priority: a real-time thread then waits only for the
// holder's work, never for a core that a busy machine keeps from a holder of
// ordinary priority. Works with std::condition_variable and std::lock_guard
// as std::mutex does (libstdc++'s std::mutex is a pthread mutex). Where the
// system has no priority inheritance it stays an ordinary mutex.
class PriorityInheritingMutex : public std::mutex {
 public:
  PriorityInheritingMutex();
};

// The ids of the threads of this process, or of process `pid`, as /proc
// lists them (none where it cannot be read).
std::set<pid_t> Threads(pid_t pid = 0);

// Names `thread` (at most 15 characters), as `ps -L` and /proc show it.
void NameThread(pthread_t thread, const char* name);

}  // namespace orvane::base
