#pragma once
// Scheduling of the simulated controller's threads. A controller runs its
// 1 kHz loop at real-time priority on a machine of its own; the simulated one
// shares the machine with whatever else runs there, so where the process may
// its step and its answers run ahead of every thread of ordinary priority.
#include <mutex>
#include <thread>

namespace orvane::sim::detail {

// Names `thread` (at most 15 characters), as `ps -L` and /proc show it.
void NameThread(std::thread& thread, const char* name);

// Where the process may (as root, or with an rtprio limit), `thread` runs at
// the lowest real-time priority (SCHED_FIFO), ahead of every thread of
// ordinary priority, and true; otherwise it keeps its priority. Threads it
// starts inherit its priority.
bool RaiseToRealTime(std::thread& thread);

// A std::mutex whose holder, while a thread of higher priority waits for it,
// runs at the waiter's priority: a real-time thread then waits only for the
// holder's work, never for a core that a busy machine keeps from a holder of
// ordinary priority. Works with std::condition_variable as std::mutex does.
class InheritingMutex : public std::mutex {
 public:
  InheritingMutex();
};

}  // namespace orvane::sim::detail
