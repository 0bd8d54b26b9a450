// One robot link per arm: connect to two controllers, watch their states, ask
// each for its robot information and move their joints with a few commands.
//
//   two_arm_link LEFT_SERIAL RIGHT_SERIAL [WHITELIST_IPV4]
//
// Run it against examples/demo.sh's simulated controllers, or real ones.
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "examples/example_args.h"
#include "zkt_impl/zkt_client.h"

namespace {

using orvane::zkt_impl::ZKTClient;
using namespace std::chrono_literals;

// One controller as the demo sees it: the label printed in each row, the serial it connects to,
// and the client, which stays null until the connecting loop in main fills it.
struct Arm {
  const char* side;
  std::string serial;
  std::shared_ptr<ZKTClient> client;
};

// Formats joint values as a bracketed list with signs and three decimals, with a space before all
// but the first: {0.2, -0.2} gives "[+0.200 -0.200]".
std::string Joints(const std::vector<double>& q) {
  std::string s = "[";
  for (std::size_t i = 0; i < q.size(); ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%+.3f", i ? " " : "", q[i]);
    s += buf;
  }
  return s + "]";
}

// Reads the client's members directly: states from wpx_data_stream_, and the gripper and mode from
// realtime_states_sub_. The second part of the timestamp is divided by 1000000 to give the three
// digits after the point, so 250000000 prints as .250.
void PrintStates(const Arm& arm) {
  auto& c = *arm.client;
  const auto s = c.wpx_data_stream_.GetRobotStates();
  const auto g = c.realtime_states_sub_.GripperStates();
  std::printf("  %-5s t=%d.%03us  connected=%d  mode=%u  q=%s  tcp z=%.3f  gripper %.3f m\n",
              arm.side, s.timestamp.first, s.timestamp.second / 1000000u,
              c.connected_.load() ? 1 : 0, c.realtime_states_sub_.CurrExtCtrlMode(),
              Joints(s.link_position).c_str(), s.tcp_pose[2], g.width);
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = orvane::examples::ParseTwoArmArgs(argc, argv);
  if (!args) return 2;
  const std::vector<std::string>& whitelist = args->whitelist;
  std::vector<Arm> arms{{"left", args->left, nullptr}, {"right", args->right, nullptr}};

  std::printf("== Connecting one robot link per arm ==\n");
  try {
    // Both arms at once, as the dual-arm layer does.
    std::vector<std::future<std::shared_ptr<ZKTClient>>> pending;
    for (auto& arm : arms) {
      // The lambda copies the serial so each thread holds its own. It takes the whitelist by
      // reference, which stays valid because every future is collected before the try block ends.
      pending.push_back(std::async(std::launch::async, [&whitelist, serial = arm.serial] {
        auto client = std::make_shared<ZKTClient>(whitelist, true);
        client->Init(serial, false);
        return client;
      }));
    }
    // get() waits for each connection in the order of arms and rethrows anything the constructor
    // or Init threw, so a failing arm ends the program with 1 below.
    for (std::size_t i = 0; i < arms.size(); ++i) arms[i].client = pending[i].get();
  } catch (const std::exception& e) {
    spdlog::error("{}", e.what());
    return 1;
  }
  std::fflush(stdout);

  std::printf("\n== Robot information ==\n");
  for (auto& arm : arms) {
    orvane::zkt::RobotInfo info;
    // Only code 100000 counts as success. On any other code the program returns 1 without asking
    // the next arm.
    if (arm.client->operations_rpc_.RequestRobotInfo(info).code != 100000) {
      std::printf("  %-5s %s: no robot information\n", arm.side, arm.serial.c_str());
      return 1;
    }
    std::printf("  %-5s %s: version %s, %zu joints (%zu arm + %zu external)\n", arm.side,
                arm.serial.c_str(), info.server_version.c_str(), info.DoF, info.DoF_m, info.DoF_e);
    std::printf("        q_max %s\n", Joints(info.q_max).c_str());
  }

  std::printf("\n== States for a moment ==\n");
  for (int i = 0; i < 3; ++i) {
    for (auto& arm : arms) PrintStates(arm);
    std::this_thread::sleep_for(200ms);
  }

  std::printf("\n== Joint position commands ==\n");
  for (auto& arm : arms) {
    arm.client->operations_rpc_.SwitchCtrlMode(qmv::ExtCtrlMode::NRT_JOINT_POSITION);
  }
  // One sequence number per target, shared by both arms, so each arm's commands are numbered 1, 2
  // and 3.
  std::uint64_t seq = 0;
  const double targets[] = {0.2, 0.4, -0.2};
  for (double target : targets) {
    ++seq;
    for (std::size_t a = 0; a < arms.size(); ++a) {
      auto& arm = arms[a];
      // The joint count comes from the latest states, so the command has as many entries as the
      // stream reports.
      const std::size_t n = arm.client->wpx_data_stream_.GetRobotStates().link_position.size();
      // The right arm mirrors the left: target 0.4 sends +0.4 rad to every left joint and -0.4 rad
      // to every right one.
      const float q = static_cast<float>(a == 0 ? target : -target);
      zkt_msgs::msg::JointCommands cmd;
      cmd.position().assign(n, q);
      cmd.velocity().assign(n, 0.0f);
      cmd.max_vel().assign(n, 1.0f);
      cmd.max_acc().assign(n, 2.0f);
      arm.client->motion_commands_pub_.SetJointCommands(cmd, seq);
      const bool sent = arm.client->motion_commands_pub_.Publish().code == 100000;
      std::printf("  %-5s command %llu: every joint to %+.3f rad%s\n", arm.side,
                  static_cast<unsigned long long>(seq), q, sent ? "" : " (not sent)");
    }
    std::this_thread::sleep_for(600ms);
    for (auto& arm : arms) PrintStates(arm);
  }

  std::printf("\n== Done: disconnecting ==\n");
  std::fflush(stdout);
  for (auto& arm : arms) arm.client.reset();
  return 0;
}
