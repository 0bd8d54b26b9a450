// The self-collision monitor: two arms side by side, 0.6 m apart, under one
// RobotPair; the monitor watches them at 100 Hz while the right arm is driven
// toward the left one, and stops both arms before they meet.
//
//   collision_monitor LEFT_SERIAL RIGHT_SERIAL [WHITELIST_IPV4]
//
// Run it against examples/demo.sh's simulated controllers. The monitor
// downloads the arms' collision meshes into L_coll_meshes and R_coll_meshes
// of the working folder.
#include <spdlog/spdlog.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "examples/example_args.h"
#include "qelm/robot_pair.h"
#include "qelm/self_collision_monitor.h"
#include "zkt/data_types.h"

namespace {

using orvane::qelm::RobotPair;
using orvane::zkt::Mode;
using namespace std::chrono_literals;

constexpr std::size_t kJoints = 7;
constexpr std::size_t kShoulder = 1;  // the joint that leans the arm sideways
constexpr double kReachAngle = -1.2;  // far enough to hit the other arm

// Sends both arms to joint positions at a gentle 0.5 rad/s.
void MoveTo(RobotPair& pair, const std::vector<double>& left, const std::vector<double>& right) {
  const std::vector<double> zero(kJoints, 0.0), speed(kJoints, 0.5), accel(kJoints, 1.0);
  pair.SendJointPosition({left, right}, {zero, zero}, {speed, speed}, {accel, accel});
}

bool BothIdle(const RobotPair& pair) {
  const auto modes = pair.mode();
  return modes.first == Mode::IDLE && modes.second == Mode::IDLE;
}

double RightShoulder(const RobotPair& pair) {
  const auto q = pair.states().second.link_position;
  return q.size() > kShoulder ? q[kShoulder] : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = orvane::examples::ParseTwoArmArgs(argc, argv);
  if (!args) return 2;
  try {
    std::printf("collision monitor: connecting the pair, left base at x = 0, right base at x = 0.6 m\n");
    RobotPair pair({args->left, args->right}, {{{0, 0, 0}}, {{0.6, 0, 0}}}, args->whitelist);
    pair.Enable();
    orvane::examples::WaitUntil([&] { return pair.operational(); });
    pair.SwitchMode(Mode::NRT_JOINT_POSITION);
    orvane::examples::WaitUntil([&] {
      return pair.mode() == std::make_pair(Mode::NRT_JOINT_POSITION, Mode::NRT_JOINT_POSITION);
    });
    const std::vector<double> upright(kJoints, 0.0);
    MoveTo(pair, upright, upright);
    for (int i = 0; i < 50 && std::abs(RightShoulder(pair)) > 1e-3; ++i) std::this_thread::sleep_for(100ms);

    orvane::qelm::SelfCollisionMonitor monitor(pair, {});
    std::printf(
        "collision monitor: meshes downloaded into L_coll_meshes and R_coll_meshes of %s; minimum "
        "distance 0.05 m\n",
        std::filesystem::current_path().c_str());
    monitor.Start(10);

    std::vector<double> reach = upright;
    reach[kShoulder] = kReachAngle;
    std::printf("collision monitor: driving the right arm's shoulder from 0 toward %.1f rad ...\n",
                kReachAngle);
    MoveTo(pair, upright, reach);
    bool stopped = false;
    for (int i = 0; i < 60 && !stopped; ++i) {
      std::this_thread::sleep_for(100ms);
      stopped = BothIdle(pair);
      std::printf("  t = %.1f s  right shoulder %+.3f rad  %s\n", 0.1 * (i + 1), RightShoulder(pair),
                  stopped ? "both arms IDLE" : "moving");
    }
    monitor.Stop();
    if (!stopped) {
      std::printf("collision monitor: the arms were not stopped\n");
      return 1;
    }
    std::printf("collision monitor: both arms stopped at shoulder %+.3f rad, short of %.1f rad\n",
                RightShoulder(pair), kReachAngle);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "collision monitor: %s\n", e.what());
    return 1;
  }
}
