// What the tests of real-time scheduling look at: whether this process may
// raise priorities, taking that right away for a while, and the threads of a
// process with their policies and priorities as the kernel shows them.
#pragma once
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

namespace orvane::test {

// Whether this process may raise a thread of its own to real-time priority.
bool ProcessMayRaise();

// While it lives, this thread and the threads it starts may not raise
// priorities: the capability is dropped from this thread's effective set (it
// stays permitted, and comes back) and the process's rtprio limit is 0.
class OrdinaryPriorityOnly {
 public:
  OrdinaryPriorityOnly();
  ~OrdinaryPriorityOnly();
  OrdinaryPriorityOnly(const OrdinaryPriorityOnly&) = delete;
  OrdinaryPriorityOnly& operator=(const OrdinaryPriorityOnly&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps_[2]{};
  rlimit limit_{};
};

// The ids of the threads of this process, or of process `pid`.
std::set<pid_t> Threads(pid_t pid = 0);
// The ids of the threads of process `pid` named `name`.
std::vector<pid_t> ThreadsNamed(pid_t pid, const std::string& name);
// The scheduling policy of each of these threads (SCHED_OTHER, SCHED_FIFO...).
std::vector<int> PoliciesOf(const std::vector<pid_t>& threads);
std::vector<int> PoliciesOf(pid_t pid, const std::string& name);
// The priority thread `id` of this process runs at now, as the kernel shows
// it: below 0 at a real-time priority (-2 at the lowest), 20 at an ordinary
// one of nice 0.
int RunningPriority(pid_t id);

}  // namespace orvane::test
