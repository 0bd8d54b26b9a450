// The test tools themselves, where a fault would end or mislead other tests.
#include <gtest/gtest.h>
#include <signal.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <thread>

#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/wait_for.h"

namespace orvane::test {
namespace {

TEST(ChildProcess, WritingToAChildThatDiedFailsInsteadOfEndingTheProgram) {
  ChildProcess child("/bin/sh", {"-c", "echo started"});
  ASSERT_TRUE(child.WaitForLine("started"));
  // Once the child is gone its standard input has no reader left.
  EXPECT_TRUE(WaitFor([&] { return !child.WriteLine("anything"); }));
  EXPECT_FALSE(child.WriteLine("again"));
  const int status = child.Stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(LogCapture, CapturesComeAndGoWhileAnotherThreadLogs) {
  // The captures' shared default logger was installed before main, so the busy
  // thread never reads the default logger pointer while it is swapped.
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread busy([&] {
    while (!stop) {
      spdlog::debug("[test] busy {}", sent.load());
      ++sent;
    }
  });
  for (int i = 0; i < 50; ++i) {
    LogCapture capture;
    ASSERT_TRUE(WaitFor([&] { return capture.Count("[test] busy") > 0; }));
  }
  stop = true;
  busy.join();
}

TEST(LogCapture, NestedCapturesEachSeeEveryLevel) {
  LogCapture outer;
  {
    LogCapture inner;
    spdlog::trace("[test] {} {}", "trace", 1);
    EXPECT_TRUE(inner.Has(spdlog::level::trace, "[test] trace 1"));
  }
  spdlog::debug("[test] after inner");
  EXPECT_TRUE(outer.Has(spdlog::level::trace, "[test] trace 1"));
  EXPECT_TRUE(outer.Has(spdlog::level::debug, "[test] after inner"));
}

}  // namespace
}  // namespace orvane::test
