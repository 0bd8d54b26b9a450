// Two single-arm robots: connect to two controllers at once, enable both and
// switch them to real-time joint position mode, printing their status; stream
// joint positions to both for a second and run a plan on the left one; then
// download both arms' collision meshes and move the left arm's gripper.
//
//   two_robots LEFT_SERIAL RIGHT_SERIAL [WHITELIST_IPV4]
//
// Run it against examples/demo.sh's simulated controllers, or real ones.
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "examples/example_args.h"
#include "zkt/file_io.h"
#include "zkt/gripper.h"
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
bool WaitFor(const std::function<bool()>& pred) { return orvane::examples::WaitUntil(pred, 2s); }

std::string Joints(const std::vector<double>& q) {
  std::string s;
  for (double v : q) {
    char buf[16];
    std::snprintf(buf, sizeof buf, " %+.3f", v);
    s += buf;
  }
  return s;
}

// One second of a 1 kHz control loop on both arms: every joint eases from
// where it stands to 0.2 rad further (the left arm) or back (the right arm).
void StreamJointPositions(const std::array<Arm, 2>& arms) {
  std::printf("\n== Streaming joint positions to both arms for a second ==\n");
  constexpr int kCycles = 1000;
  constexpr double kSpan = 1.0, kStroke = 0.2;  // s, rad
  std::array<std::vector<double>, 2> start;
  for (std::size_t a = 0; a < arms.size(); ++a) {
    start[a] = arms[a].robot->states().link_position;
    std::printf("  %-5s from%s\n", arms[a].side, Joints(start[a]).c_str());
  }
  auto next = std::chrono::steady_clock::now();
  for (int i = 1; i <= kCycles; ++i) {
    const double t = kSpan * i / kCycles;
    // Cosine easing: position, velocity and acceleration along the stroke.
    const double pi = std::acos(-1.0), w = pi / kSpan;
    const double s = (1 - std::cos(w * t)) / 2, v = w * std::sin(w * t) / 2,
                 acc = w * w * std::cos(w * t) / 2;
    for (std::size_t a = 0; a < arms.size(); ++a) {
      const double stroke = a == 0 ? kStroke : -kStroke;
      std::vector<double> q = start[a], dq(q.size()), ddq(q.size());
      for (std::size_t j = 0; j < q.size(); ++j) {
        q[j] += stroke * s;
        dq[j] = stroke * v;
        ddq[j] = stroke * acc;
      }
      arms[a].robot->StreamJointPosition(q, dq, ddq);
    }
    next += 1ms;
    std::this_thread::sleep_until(next);
  }
  for (const auto& arm : arms) {
    WaitFor([&] { return arm.robot->stopped(); });
    std::printf("  %-5s to  %s  (%d commands)\n", arm.side,
                Joints(arm.robot->states().link_position).c_str(), kCycles);
  }
}

// The left arm runs its first plan, reports it, and stops it again.
void RunPlan(const Arm& arm) {
  std::printf("\n== Running a plan on the %s arm ==\n", arm.side);
  Robot& robot = *arm.robot;
  robot.SwitchMode(Mode::NRT_PLAN_EXECUTION);
  WaitFor([&] { return robot.mode() == Mode::NRT_PLAN_EXECUTION; });
  const auto plans = robot.plan_list();
  std::string names;
  for (const auto& name : plans) names += " " + name;
  std::printf("  plans:%s\n", names.c_str());
  robot.ExecutePlan(0u, false, true);  // returns once the controller runs it
  const auto info = robot.plan_info();
  std::printf("  running \"%s\": busy=%d  node %s of %s\n", plans[0].c_str(),
              robot.busy() ? 1 : 0, info.item_2.c_str(), info.item_1.c_str());
  robot.StopPlan();
  WaitFor([&] { return !robot.busy(); });
  std::printf("  stopped: busy=%d\n", robot.busy() ? 1 : 0);
}

// A fresh temporary folder, removed with everything in it at the end.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "orvane-meshes-XXXXXX").native();
    if (::mkdtemp(name.data()) == nullptr) {
      throw std::runtime_error("cannot make a temporary folder in " +
                               std::filesystem::temp_directory_path().native());
    }
    path_ = name;
  }
  ~TemporaryFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Each arm's collision meshes into a folder of its own, as the self-collision
// monitor fetches them; all in a temporary folder of this run, removed after.
void DownloadCollisionMeshes(const std::array<Arm, 2>& arms) {
  std::printf("\n== Downloading collision meshes ==\n");
  const TemporaryFolder temporary;
  const auto& root = temporary.path();
  for (const auto& arm : arms) {
    const auto dir = root / (std::string(arm.side) + "_coll_meshes");
    orvane::zkt::FileIO(*arm.robot).DownloadCollisionMesh(dir.native());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      names.push_back(entry.path().filename().native());
    }
    std::sort(names.begin(), names.end());
    std::string list;
    for (const auto& name : names) list += " " + name;
    std::printf("  %-5s %zu meshes in %s:%s\n", arm.side, names.size(), dir.c_str(), list.c_str());
  }
}

void PrintGripper(const char* step, const orvane::zkt::Gripper& gripper) {
  const auto s = gripper.states();
  std::printf("  %-8s width %.4f m  force %5.1f N  moving=%d\n", step, s.width, s.force,
              s.is_moving ? 1 : 0);
}

// The left arm's gripper: open it, move the fingers halfway, then grasp.
void MoveGripper(const Robot& robot) {
  std::printf("\n== Moving the left arm's gripper ==\n");
  orvane::zkt::Gripper gripper(robot);
  gripper.Enable("Gripper");
  const auto p = gripper.params();
  std::printf("  ranges: width %.3f-%.3f m, velocity %.3f-%.3f m/s, force %.1f-%.1f N\n",
              p.min_width, p.max_width, p.min_vel, p.max_vel, p.min_force, p.max_force);
  // The states show each command's outcome once the fingers have arrived.
  auto arrived = [&](double width) {
    WaitFor([&] {
      const auto st = gripper.states();
      return !st.is_moving && std::abs(st.width - width) < 1e-3;
    });
  };
  gripper.Init();
  arrived(p.max_width);
  PrintGripper("opened", gripper);
  const double half = (p.min_width + p.max_width) / 2;
  gripper.Move(half, p.max_vel / 2, p.max_force / 2);
  arrived(half);
  PrintGripper("moved", gripper);
  gripper.Grasp(p.max_force / 4);
  WaitFor([&] { return !gripper.states().is_moving && gripper.states().force > 0; });
  PrintGripper("grasped", gripper);
  gripper.Disable();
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
    StreamJointPositions(arms);
    RunPlan(arms[0]);

    std::printf("\n== Stopping ==\n");
    for (auto& arm : arms) arm.robot->Stop();
    for (const auto& arm : arms) {
      WaitFor([&] { return arm.robot->mode() == Mode::IDLE; });
      PrintStatus(arm);
    }

    DownloadCollisionMeshes(arms);
    MoveGripper(*arms[0].robot);
  } catch (const std::exception& e) {
    spdlog::error("{}", e.what());
    return 1;
  }
  std::printf("\n== Done: disconnecting ==\n");
  std::fflush(stdout);
  return 0;
}
