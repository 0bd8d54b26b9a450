// The simulated arm's scheduling: its step and its answers to operation
// requests run ahead of the machine's ordinary threads where the process may,
// and run on at ordinary priority where it may not.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim/sim_arm.h"
#include "support/child_process.h"
#include "support/scheduling.h"
#include "support/test_serial.h"
#include "support/wait_for.h"
#include "tests/sim/raw_client.h"

namespace orvane::sim {
namespace {

using namespace std::chrono_literals;
using orvane::test::WaitFor;
using test::RawClient;

using orvane::test::OrdinaryPriorityOnly;
using orvane::test::PoliciesOf;
using orvane::test::ProcessMayRaise;
using orvane::test::RunningPriority;
using orvane::test::ThreadsNamed;

struct Expected {
  const char* thread;
  bool real_time;  // where the process may
};
// The step and the operation channel run ahead; planning and the data channel
// (files, meshes), whose work may take long, stay behind.
const Expected kThreads[] = {
    {"orvsim-step", true}, {"orvsim-op", true}, {"orvsim-plan", false}, {"orvsim-data", false}};

// Each of the `arms` arms of process `pid` has the threads above, each at its
// priority, the real-time ones only where the process `may`.
void ExpectThreads(pid_t pid, std::size_t arms, bool may) {
  for (const auto& t : kThreads) {
    SCOPED_TRACE(t.thread);
    EXPECT_EQ(PoliciesOf(pid, t.thread),
              std::vector<int>(arms, t.real_time && may ? SCHED_FIFO : SCHED_OTHER));
  }
}

// The arm serving `serial` publishes its states and stream and answers.
void ExpectServing(const std::string& serial) {
  RawClient client(serial);
  ASSERT_TRUE(client.WaitMatched());
  ASSERT_TRUE(WaitFor([&] { return client.states.size() > 10 && client.stream.size() > 10; }));
  const auto version = client.Call(3);
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->success());
}

TEST(SimRealTime, StepAndAnswersRunAheadWhereTheProcessMayAndRunOnWhereItMayNot) {
  for (const bool permitted : {true, false}) {
    SCOPED_TRACE(permitted ? "as the process is" : "without the permission");
    std::optional<OrdinaryPriorityOnly> ordinary;
    if (!permitted) ordinary.emplace();
    const bool may = ProcessMayRaise();
    const std::string serial = orvane::test::NextTestSerial();
    Arm arm(serial);
    EXPECT_EQ(arm.real_time(), may);
    ExpectThreads(getpid(), 1, may);
    ExpectServing(serial);  // all the same
  }
}

// Holds whoever passes it until it is opened.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Marks the first arrival and waits until the gate is open.
  void Pass() {
    std::unique_lock<std::mutex> lock(mu_);
    reached_ = true;
    cv_.wait(lock, [&] { return open_; });
  }
  bool reached() const {
    std::lock_guard<std::mutex> lock(mu_);
    return reached_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false, reached_ = false;
};

// An arm stepping at ordinary priority (made without the permission) holds its
// lock in a states edit that waits at a gate, as a thread the busy machine
// keeps from a core holds it. Its journal is still read at once, and an arm
// at real-time priority that needs the lock (through the held object, whose
// pull the first arm's step reads from the second's) lifts the holder to its
// own priority until it lets go.
TEST(SimRealTime, TheArmsLockIsNeverHeldAtOrdinaryPriorityAgainstARealTimeWaiter) {
  if (!ProcessMayRaise()) GTEST_SKIP() << "this process may not raise priorities";
  std::optional<Arm> slow;
  {
    OrdinaryPriorityOnly ordinary;
    slow.emplace(orvane::test::NextTestSerial());
  }
  const std::vector<pid_t> slow_step = ThreadsNamed(getpid(), "orvsim-step");
  ASSERT_EQ(slow_step.size(), 1u);
  ASSERT_EQ(sched_getscheduler(slow_step[0]), SCHED_OTHER);
  Arm fast(orvane::test::NextTestSerial());
  ASSERT_TRUE(fast.real_time());
  HeldObject held(fast, *slow, {0, 0, 0}, {0.6, 0, 0}, 1000, 0.3);
  const int ordinary_priority = RunningPriority(slow_step[0]);

  std::future<std::size_t> journal;
  auto gate = std::make_shared<Gate>();
  // Opened, whatever fails, before anything else waits for the slow arm's lock.
  const std::unique_ptr<Gate, void (*)(Gate*)> open_at_end(gate.get(), [](Gate* g) { g->Open(); });
  slow->EditStates([gate](zkt_msgs::msg::RealtimeStates&) { gate->Pass(); });
  ASSERT_TRUE(WaitFor([&] { return gate->reached(); }));

  journal = std::async(std::launch::async, [&] {
    return slow->OperationRequests().size() + slow->DataRequests(5).size() +
           slow->motion_commands().size();
  });
  EXPECT_TRUE(WaitFor([&] { return journal.wait_for(0s) == std::future_status::ready; }))
      << "reading the journal waited for the arm's lock";
  EXPECT_TRUE(WaitFor([&] { return RunningPriority(slow_step[0]) < 0; }))
      << "the holder still runs at " << RunningPriority(slow_step[0]);

  gate->Open();
  // Let go, it runs at its own priority again.
  EXPECT_TRUE(WaitFor([&] { return RunningPriority(slow_step[0]) == ordinary_priority; }));
}

std::string SetprivProgram() {
  for (const char* p : {"/usr/bin/setpriv", "/bin/setpriv"}) {
    if (access(p, X_OK) == 0) return p;
  }
  return {};
}

// The server in a second process: as it is, and without the permission
// (setpriv and prlimit take it away), where it says so once and serves on.
TEST(SimServer, StepsAtRealTimePriorityWhereItMayAndSaysOnceWhereItMayNot) {
  const std::string server = orvane::test::BuiltProgram("sim/orvane_sim_server");
  const std::string setpriv = SetprivProgram();
  if (setpriv.empty()) GTEST_SKIP() << "no setpriv (util-linux) to take the permission away";
  const std::string notice = "orvane_sim_server: real-time priority not available";
  for (const bool permitted : {true, false}) {
    SCOPED_TRACE(permitted ? "as the process is" : "without the permission");
    const bool may = permitted && ProcessMayRaise();
    const std::string a = orvane::test::NextTestSerial(), b = orvane::test::NextTestSerial();
    std::vector<std::string> args{server, "--states-rate", "200", "--stream-rate", "200", a, b};
    if (!permitted) {
      args.insert(args.begin(), {"--bounding-set=-sys_nice", "--inh-caps=-sys_nice", "prlimit",
                                 "--rtprio=0"});
    }
    const std::string program = permitted ? server : setpriv;
    if (permitted) args.erase(args.begin());
    orvane::test::ChildProcess child(program, args);
    // Generous: under the thread sanitizer a loaded machine takes its time.
    ASSERT_TRUE(child.WaitForLine("orvane_sim_server: ready " + b, std::chrono::seconds(60)));
    const auto lines = child.Lines();
    const auto notices = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.rfind(notice, 0) == 0;
    });
    EXPECT_EQ(notices, may ? 0 : 1);
    if (!may) {
      EXPECT_EQ(lines.front().rfind(notice, 0), 0u) << lines.front();
    }
    ExpectThreads(child.pid(), 2, may);
    ExpectServing(b);
    const int status = child.Stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

}  // namespace
}  // namespace orvane::sim
