// Two single-arm robots: connect to two controllers at once, enable both and
// switch them to real-time joint position mode, printing their status.
//
//   two_robots LEFT_SERIAL RIGHT_SERIAL [WHITELIST_IPV4]
//
// Run it against examples/demo.sh's simulated controllers, or real ones.
#include <spdlog/spdlog.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "examples/example_args.h"
#include "zkt/robot.h"

namespace {

using orvane::zkt::Mode;
using orvane::zkt::Robot;
using namespace std::chrono_literals;

struct Arm {
  const char* side;
  std::unique_ptr<Robot> robot;
};

void PrintStatus(const Arm& arm) {
  const Robot& r = *arm.robot;
  const auto info = r.info();
  const auto mode = static_cast<qmv::ExtCtrlMode>(r.mode());
  std::printf("  %-5s %s (%s, %zu joints): connected=%d  status \"%s\"  mode %s  stopped=%d\n",
              arm.side, info.serial_number.c_str(), info.model_name.c_str(), info.DoF,
              r.connected() ? 1 : 0, orvane::zkt::OperationalStatusText(r.operational_status()).c_str(),
              orvane::zkt::ExtCtrlModeName(mode).c_str(), r.stopped() ? 1 : 0);
}

// The controller reports a change some milliseconds after it was asked for.
bool WaitFor(const std::function<bool()>& pred) {
  for (int i = 0; i < 200; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = orvane::examples::ParseTwoArmArgs(argc, argv);
  if (!args) return 2;
  const std::vector<std::string>& whitelist = args->whitelist;
  std::array<Arm, 2> arms{{{"left", nullptr}, {"right", nullptr}}};

  try {
    std::printf("== Connecting two robots ==\n");
    std::fflush(stdout);
    // Both at once, as the dual-arm layer does.
    std::vector<std::future<std::unique_ptr<Robot>>> pending;
    for (const std::string* serial : {&args->left, &args->right}) {
      pending.push_back(std::async(std::launch::async, [&whitelist, serial] {
        return std::make_unique<Robot>(*serial, whitelist, true, false);
      }));
    }
    for (std::size_t i = 0; i < arms.size(); ++i) arms[i].robot = pending[i].get();
    for (const auto& arm : arms) PrintStatus(arm);

    std::printf("\n== Enabling ==\n");
    for (auto& arm : arms) arm.robot->Enable();
    for (const auto& arm : arms) {
      if (!WaitFor([&] { return arm.robot->operational(); })) {
        std::printf("  %-5s did not become operational\n", arm.side);
      }
      PrintStatus(arm);
    }

    std::printf("\n== Switching to real-time joint position mode ==\n");
    for (auto& arm : arms) arm.robot->SwitchMode(Mode::RT_JOINT_POSITION);
    for (const auto& arm : arms) {
      WaitFor([&] { return arm.robot->mode() == Mode::RT_JOINT_POSITION; });
      PrintStatus(arm);
    }

    std::printf("\n== Stopping ==\n");
    for (auto& arm : arms) arm.robot->Stop();
    for (const auto& arm : arms) {
      WaitFor([&] { return arm.robot->mode() == Mode::IDLE; });
      PrintStatus(arm);
    }
  } catch (const std::exception& e) {
    spdlog::error("{}", e.what());
    return 1;
  }
  std::printf("\n== Done: disconnecting ==\n");
  std::fflush(stdout);
  return 0;
}
