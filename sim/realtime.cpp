#include "sim/realtime.h"

#include <pthread.h>
#include <sched.h>

namespace orvane::sim::detail {

void NameThread(std::thread& thread, const char* name) {
  pthread_setname_np(thread.native_handle(), name);
}

bool RaiseToRealTime(std::thread& thread) {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO);
  return pthread_setschedparam(thread.native_handle(), SCHED_FIFO, &param) == 0;
}

InheritingMutex::InheritingMutex() {
  // std::mutex is a pthread mutex that nothing has used yet; made again with
  // the protocol. Where the system has no priority inheritance the call fails
  // before touching it, and it stays an ordinary mutex.
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
  pthread_mutex_init(native_handle(), &attr);
  pthread_mutexattr_destroy(&attr);
}

}  // namespace orvane::sim::detail
