// Two arms as one dual-arm system: connect both through one RobotPair, move
// them together, grasp an object with both grippers and carry it under tension
// with a tensioned move led by the left arm.
//
//   robot_pair_demo LEFT_SERIAL RIGHT_SERIAL [WHITELIST_IPV4]
//
// The arms' bases sit 0.7 m apart in the world frame (left at y = +0.35 m,
// right at y = -0.35 m). examples/demo.sh runs it against simulated arms that
// hold a springy object between their tool points.
#include <spdlog/spdlog.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <thread>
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

const RobotPair::PerArm<RobotPair::Translation> kBases{{0.0, 0.35, 0.0}, {0.0, -0.35, 0.0}};

std::array<double, 3> World(const std::array<double, 7>& tcp, const RobotPair::Translation& base) {
  return {tcp[0] + base[0], tcp[1] + base[1], tcp[2] + base[2]};
}

void PrintTcp(const RobotPair& pair) {
  const auto states = pair.states();
  const auto l = World(states.first.tcp_pose, kBases.first);
  const auto r = World(states.second.tcp_pose, kBases.second);
  const auto& f = states.first.ext_wrench_in_world;
  const double dx = r[0] - l[0], dy = r[1] - l[1], dz = r[2] - l[2];
  const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
  const double pull = d > 0 ? (f[0] * dx + f[1] * dy + f[2] * dz) / d : 0.0;
  std::printf("  left TCP (%.3f, %.3f, %.3f)  right TCP (%.3f, %.3f, %.3f)  apart %.4f m, pull %.2f N\n",
              l[0], l[1], l[2], r[0], r[1], r[2], d, pull);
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

    std::printf("\n== Cartesian control; grasping the object with both grippers ==\n");
    pair.SwitchMode(Mode::NRT_CARTESIAN_MOTION_FORCE);
    PrintModes(pair, Mode::NRT_CARTESIAN_MOTION_FORCE);
    orvane::qelm::GripperPair grippers(pair);
    grippers.Enable({"Gripper", "Gripper"});
    grippers.Init();
    grippers.Grasp({10.0, 10.0});
    std::this_thread::sleep_for(300ms);
    const auto g = grippers.states();
    std::printf("  gripper widths: left %.4f m, right %.4f m\n", g.first.width, g.second.width);
    PrintTcp(pair);

    std::printf("\n== Tensioned move: 5 N of pull, the left arm leads 10 cm forward and 5 cm up ==\n");
    const auto before = World(pair.states().first.tcp_pose, kBases.first);
    const std::array<double, 7> target{before[0] + 0.10, before[1], before[2] + 0.05, 1, 0, 0, 0};
    orvane::qelm::BimanualPrimitives primitives(pair);
    const auto start = std::chrono::steady_clock::now();
    primitives.MoveTensioned(orvane::qelm::ReferenceArm::LEFT, target, 5.0, 0.1, 0.5, 2.0, 5.0);
    std::printf("  arrived after %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::this_thread::sleep_for(200ms);  // the follower's last command settles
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
