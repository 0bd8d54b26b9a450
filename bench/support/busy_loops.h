#pragma once
// Load beside a measurement: threads spinning on every core of this process,
// or busy processes of their own, each in a session of its own, as other
// programs load a machine. The scheduler shares a core between sessions
// first, so the second leaves this process far less than the first.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace orvane::bench {

// Threads spinning on every core until destroyed.
class BusyLoops {
 public:
  explicit BusyLoops(bool on) {
    if (!on) return;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
      loops_.emplace_back([this] {
        unsigned long spins = 0;
        while (!stop_.load(std::memory_order_relaxed)) ++spins;
        benchmark::DoNotOptimize(spins);
      });
    }
  }
  ~BusyLoops() {
    stop_ = true;
    for (auto& loop : loops_) loop.join();
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> loops_;
};

// `per_core` spinning processes per core until destroyed (or this process
// ends), each in a session of its own.
class BusyProcesses {
 public:
  explicit BusyProcesses(unsigned per_core) {
    const unsigned n = per_core * std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {  // only what is safe in the child of a threaded process
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setsid();
        for (volatile unsigned long spins = 0;; spins = spins + 1) {
        }
      }
      if (pid > 0) children_.push_back(pid);
    }
  }
  ~BusyProcesses() {
    for (pid_t pid : children_) kill(pid, SIGKILL);
    for (pid_t pid : children_) waitpid(pid, nullptr, 0);
  }
  BusyProcesses(const BusyProcesses&) = delete;
  BusyProcesses& operator=(const BusyProcesses&) = delete;

 private:
  std::vector<pid_t> children_;
};

// The load of a benchmark argument: 0 none, 1 a busy loop on every core
// (BusyLoops), 2 three busy processes per core (BusyProcesses).
class Load {
 public:
  explicit Load(int64_t kind) : loops_(kind == 1) {
    if (kind == 2) processes_.emplace(3);
  }

 private:
  BusyLoops loops_;
  std::optional<BusyProcesses> processes_;
};

}  // namespace orvane::bench
