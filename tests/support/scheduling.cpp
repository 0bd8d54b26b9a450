/*
 * Probes and changes this process's right to real-time scheduling, and reads thread ids, names,
 * policies and priorities from /proc. ProcessMayRaise tries SCHED_FIFO on a throwaway thread
 * rather than on the caller. OrdinaryPriorityOnly removes that right for its lifetime and puts
 * back exactly what it saved. ThreadsNamed filters the ids from Threads by the first line of each
 * thread's comm file, and PoliciesOf maps ids to sched_getscheduler results, which are -1 for a
 * thread that has already ended.
 */
#include "support/scheduling.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

#include "base/realtime.h"

namespace orvane::test {

// The probe blocks on the future, so its handle stays valid while its policy is set; set_value
// then join lets it end. The lowest FIFO priority is enough to tell whether raising is allowed at
// all.
bool ProcessMayRaise() {
  std::promise<void> done;
  std::thread probe([f = done.get_future()]() mutable { f.wait(); });
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO);
  const bool may = pthread_setschedparam(probe.native_handle(), SCHED_FIFO, &param) == 0;
  done.set_value();
  probe.join();
  return may;
}

// Only the effective bit of CAP_SYS_NICE is cleared, so the permitted set still allows the
// destructor's capset to restore it. Only the soft RTPRIO limit becomes 0; the hard limit is kept
// so the saved soft limit can be set again.
OrdinaryPriorityOnly::OrdinaryPriorityOnly() {
  syscall(SYS_capget, &header_, caps_);
  __user_cap_data_struct dropped[2] = {caps_[0], caps_[1]};
  dropped[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
  syscall(SYS_capset, &header_, dropped);
  getrlimit(RLIMIT_RTPRIO, &limit_);
  rlimit none = limit_;
  none.rlim_cur = 0;
  setrlimit(RLIMIT_RTPRIO, &none);
}

// Restores in the reverse order of the constructor.
OrdinaryPriorityOnly::~OrdinaryPriorityOnly() {
  setrlimit(RLIMIT_RTPRIO, &limit_);
  syscall(SYS_capset, &header_, caps_);
}

namespace {

// pid 0 means this process, through /proc/self.
std::string TaskDir(pid_t pid) {
  return "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/task";
}

}  // namespace

std::set<pid_t> Threads(pid_t pid) { return base::Threads(pid); }

std::vector<pid_t> ThreadsNamed(pid_t pid, const std::string& name) {
  std::vector<pid_t> ids;
  for (pid_t id : Threads(pid)) {
    std::ifstream comm(TaskDir(pid) + "/" + std::to_string(id) + "/comm");
    std::string line;
    // A thread that ended after being listed has no comm to read, so it is simply skipped.
    if (std::getline(comm, line) && line == name) ids.push_back(id);
  }
  return ids;
}

std::vector<int> PoliciesOf(const std::vector<pid_t>& threads) {
  std::vector<int> policies;
  for (pid_t id : threads) policies.push_back(sched_getscheduler(id));
  return policies;
}

std::vector<int> PoliciesOf(pid_t pid, const std::string& name) {
  return PoliciesOf(ThreadsNamed(pid, name));
}

int RunningPriority(pid_t id) {
  std::ifstream in("/proc/self/task/" + std::to_string(id) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the name in parentheses; the priority is the 18th of all.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  // Reads fields 3 through 18, leaving the 18th, the priority, in `field`.
  for (int i = 3; i <= 18; ++i) fields >> field;
  return std::stoi(field);
}

}  // namespace orvane::test
