// Two arms as one dual-arm system: connect both through one RobotPair, move
// them together, grasp an object with both grippers and carry it under tension
// with a tensioned move led by the left arm.
//
//   robot_pair_demo LEFT_SERIAL RIGHT_SERIAL [WHITELIST_IPV4]
//
// The right arm's base stands 0.6 m from the left one's along x, as on the
// simulated arms that examples/demo.sh serves (and the Python demo uses):
// their object, a spring between the tool points, is at rest 0.3 m long,
// the distance between the two grasp poses below.
#include <spdlog/spdlog.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qelm/bimanual_primitives.h"
#include "qelm/gripper_pair.h"
#include "qelm/robot_pair.h"
#include "example_args.h"

namespace {

using namespace std::chrono_literals;
using orvane::qelm::RobotPair;
using orvane::zkt::Mode;
using orvane::zkt::ModeName;

const RobotPair::PerArm<RobotPair::Translation> kBases{{0.0, 0.0, 0.0}, {0.6, 0.0, 0.0}};
// Where the grippers take the object, in the world frame: 0.3 m apart.
const RobotPair::PerArm<std::array<double, 7>> kGrasp{{0.15, 0.3, 0.5, 1, 0, 0, 0},
                                                      {0.45, 0.3, 0.5, 1, 0, 0, 0}};

std::array<double, 3> World(const std::array<double, 7>& tcp, const RobotPair::Translation& base) {
  return {tcp[0] + base[0], tcp[1] + base[1], tcp[2] + base[2]};
}

double Distance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                   (a[2] - b[2]) * (a[2] - b[2]));
}

// Both tool points, as far apart as they are, and what the left arm feels:
// the whole force and the part of it that pulls toward the right tool.
void PrintTcp(const RobotPair& pair) {
  const auto states = pair.states();
  const auto l = World(states.first.tcp_pose, kBases.first);
  const auto r = World(states.second.tcp_pose, kBases.second);
  const auto& f = states.first.ext_wrench_in_world;
  const double d = Distance(l, r);
  double pull = d > 0 ? (f[0] * (r[0] - l[0]) + f[1] * (r[1] - l[1]) + f[2] * (r[2] - l[2])) / d : 0.0;
  if (std::abs(pull) < 0.005) pull = 0.0;  // no "-0.00"
  std::printf("  left TCP (%.3f, %.3f, %.3f)  right TCP (%.3f, %.3f, %.3f)  apart %.4f m\n", l[0],
              l[1], l[2], r[0], r[1], r[2], d);
  std::printf("  the left arm feels %.2f N, pull %.2f N toward the right tool\n",
              std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]), pull);
}

// Until both tool points stand still (a motion command returns once sent).
void WaitForRest(const RobotPair& pair) {
  auto last = pair.states();
  orvane::examples::WaitUntil([&] {
    std::this_thread::sleep_for(20ms);
    const auto now = pair.states();
    const bool still =
        Distance(World(now.first.tcp_pose, kBases.first), World(last.first.tcp_pose, kBases.first)) <
            1e-5 &&
        Distance(World(now.second.tcp_pose, kBases.second),
                 World(last.second.tcp_pose, kBases.second)) < 1e-5;
    last = now;
    return still;
  });
}

// A switched mode shows in the arms' states a moment after the switch returns.
void PrintModes(const RobotPair& pair, Mode expected) {
  orvane::examples::WaitUntil([&] { return pair.mode() == std::make_pair(expected, expected); });
  const auto modes = pair.mode();
  std::printf("  modes: left %s, right %s\n", ModeName(modes.first).c_str(),
              ModeName(modes.second).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = orvane::examples::ParseTwoArmArgs(argc, argv);
  if (!args) return 2;
  try {
    std::printf("== Connecting both arms through one RobotPair ==\n");
    RobotPair pair({args->left, args->right}, kBases, args->whitelist);
    const auto info = pair.info();
    for (const auto* i : {&info.first, &info.second}) {
      std::printf("  %s: model %s, %zu joints, controller %s\n", i->serial_number.c_str(),
                  i->model_name.c_str(), i->DoF, i->server_version.c_str());
    }
    std::printf("  connected %s, operational %s\n", pair.connected() ? "yes" : "no",
                pair.operational() ? "yes" : "no");

    std::printf("\n== Enabling both arms and moving their joints together ==\n");
    pair.Enable();
    orvane::examples::WaitUntil([&] { return pair.operational(); });
    pair.SwitchMode(Mode::NRT_JOINT_POSITION);
    PrintModes(pair, Mode::NRT_JOINT_POSITION);
    const std::size_t n = info.first.DoF;
    const std::vector<double> zeros(n, 0.0), max_vel(n, 1.0), max_acc(n, 2.0);
    pair.SendJointPosition({std::vector<double>(n, 0.3), std::vector<double>(n, -0.3)},
                           {zeros, zeros}, {max_vel, max_vel}, {max_acc, max_acc});
    std::this_thread::sleep_for(500ms);
    const auto states = pair.states();
    std::printf("  left joint 1 at %+.3f rad, right joint 1 at %+.3f rad\n",
                states.first.link_position.at(0), states.second.link_position.at(0));

    std::printf("\n== Cartesian control: both tools to the object; grasping it ==\n");
    pair.SwitchMode(Mode::NRT_CARTESIAN_MOTION_FORCE);
    PrintModes(pair, Mode::NRT_CARTESIAN_MOTION_FORCE);
    const std::array<double, 6> zero6{};
    pair.SendCartesianMotionForce(kGrasp, {zero6, zero6}, {zero6, zero6}, {0.2, 0.2}, {1.0, 1.0},
                                  {2.0, 2.0}, {5.0, 5.0});
    // Nearly a metre at 0.2 m/s: some 5 s.
    orvane::examples::WaitUntil(
        [&] {
          const auto s = pair.states();
          return Distance(World(s.first.tcp_pose, kBases.first), World(kGrasp.first, {})) < 0.002 &&
                 Distance(World(s.second.tcp_pose, kBases.second), World(kGrasp.second, {})) <
                     0.002;
        },
        std::chrono::seconds(20));
    orvane::qelm::GripperPair grippers(pair);
    grippers.Enable({"Gripper", "Gripper"});
    grippers.Init();
    grippers.Grasp({10.0, 10.0});
    // Grasp returns once the command is taken: the fingers close afterwards.
    orvane::examples::WaitUntil([&] {
      const auto g = grippers.states();
      return g.first.force > 0 && !g.first.is_moving && g.second.force > 0 && !g.second.is_moving;
    });
    const auto g = grippers.states();
    std::printf("  grippers holding: left %.1f N, right %.1f N\n", g.first.force, g.second.force);
    PrintTcp(pair);

    std::printf("\n== Tensioned move: 5 N of pull, the left arm leads 10 cm forward and 5 cm up ==\n");
    const auto before = World(pair.states().first.tcp_pose, kBases.first);
    // Forward is away from the bases, across the line between the tools.
    const std::array<double, 7> target{before[0], before[1] + 0.10, before[2] + 0.05, 1, 0, 0, 0};
    orvane::qelm::BimanualPrimitives primitives(pair);
    const auto start = std::chrono::steady_clock::now();
    primitives.MoveTensioned(orvane::qelm::ReferenceArm::LEFT, target, 5.0, 0.1, 0.5, 2.0, 5.0);
    std::printf("  the left tool within 5 mm of the target after %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    WaitForRest(pair);  // the follower's last command settles
    PrintTcp(pair);

    std::printf("\n== Stopping both arms ==\n");
    grippers.Stop();
    pair.Stop();
    PrintModes(pair, Mode::IDLE);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "robot_pair_demo: %s\n", e.what());
    return 1;
  }
  std::printf("\n== Done ==\n");
  return 0;
}
