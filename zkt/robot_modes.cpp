// Robot: control modes, enabling, fault clearing, brakes and automatic
// recovery, and the numbering of motion commands that SwitchMode restarts.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "zkt/robot_arguments.h"
#include "zkt/robot_checks.h"
#include "zkt/robot_impl.h"

namespace orvane::zkt {

namespace {

using namespace std::chrono_literals;

constexpr auto kStandStillPoll = 10ms;
constexpr auto kStandStillWaitLimit = 700ms;
constexpr auto kFaultPoll = 1s;
// Recovery: distance inside the violated limit, per-joint limits of the move,
// and the poll period of its stand-still wait.
constexpr double kRecoveryMargin = 0.18;
constexpr double kRecoveryMaxVel = 0.18;
constexpr double kRecoveryMaxAcc = 0.5;
constexpr auto kRecoveryPoll = 500ms;
// No joint is that far outside its limits: a reading that is, is no position.
constexpr std::chrono::duration<double> kRecoveryLongestMove = 1h;

constexpr int32_t kOk = static_cast<int32_t>(QmvGeneralState::OK);
constexpr uint16_t kProcedureEnable = 1;
constexpr uint16_t kProcedureClearFault = 2;
constexpr uint16_t kProcedureBrake = 9;

// A mode switch under way, from its first request to its end: meanwhile no
// motion command is admitted. Ended by Reset (counter back to 0 and the
// pending message emptied, so the next command goes out as number 1 with
// nothing of the previous mode) or, when the switch fails, by the destructor,
// which leaves both as they were.
//
// A stop (a switch to IDLE) outranks the switches of other threads: it waits
// for none of them, its IDLE taking the request channel's first turn, and a
// switch gives up its target once a stop has begun since it did, so the arm
// ends in IDLE. A switch that begins while a stop is under way waits for the
// stop to end: it is a later command.
class ModeSwitch {
 public:
  // `decided_on`, for a stop only: when what the stop was decided on was
  // known (see Robot::Impl::StopUnlessOvertaken).
  ModeSwitch(Robot::Impl& impl, bool stop,
             std::optional<ModeRecord::Clock::time_point> decided_on = std::nullopt)
      : impl_(impl), stop_(stop) {
    std::unique_lock<std::mutex> lock(impl_.motion_mu_);
    if (decided_on && impl_.known_idle_at_ > *decided_on) {
      overtaken_ = true;
      under_way_ = false;
      return;
    }
    ++impl_.mode_switches_;
    if (stop_) {
      ++impl_.stops_begun_;
      ++impl_.stops_under_way_;
    } else {
      impl_.switch_progress_.wait(lock, [&] { return impl_.stops_under_way_ == 0; });
    }
    stops_seen_ = impl_.stops_begun_;
    // What is known of the mode, read once the wait for a stop under way is
    // over and with the stops seen, so that a stop decided before a switch
    // that finds the arm idle is either begun before it (and waited for) or
    // known to be overtaken.
    known_.request = impl_.last_mode_request_;
    known_.sample = impl_.client_->realtime_states_sub_.LatestMode();
    const auto now = ModeRecord::Clock::now();
    known_idle_ = known_.KnownIdle(now, impl_.fresh_sample_);
    if (known_idle_) impl_.known_idle_at_ = now;
  }
  ~ModeSwitch() {
    if (under_way_) End(false);
  }
  ModeSwitch(const ModeSwitch&) = delete;
  ModeSwitch& operator=(const ModeSwitch&) = delete;

  // A stop that was not begun: see StopUnlessOvertaken.
  bool overtaken() const { return overtaken_; }
  const ModeRecord& known() const { return known_; }
  bool known_idle() const { return known_idle_; }

  // A stop began since this switch did: its target is not to be sent.
  bool StopCame() const {
    std::lock_guard<std::mutex> lock(impl_.motion_mu_);
    return impl_.stops_begun_ != stops_seen_;
  }

  void Reset() { End(true); }

 private:
  void End(bool reset) {
    {
      std::lock_guard<std::mutex> lock(impl_.motion_mu_);
      if (reset) {
        impl_.seq_num_ = 0;
        impl_.client_->motion_commands_pub_.Clear();
      }
      --impl_.mode_switches_;
      if (stop_) --impl_.stops_under_way_;
      under_way_ = false;
    }
    impl_.switch_progress_.notify_all();
  }

  Robot::Impl& impl_;
  const bool stop_;
  std::uint64_t stops_seen_ = 0;
  bool under_way_ = true;
  bool overtaken_ = false;
  ModeRecord known_;
  bool known_idle_ = false;
};

// What the states reported since `t`: IDLE in some sample, only other modes,
// or nothing at all.
enum class Reported { kIdle, kOtherMode, kNothing };
Reported ReportedSince(const zkt_impl::ModeSample& sample, ModeRecord::Clock::time_point t) {
  if (sample.idle_at > t) return Reported::kIdle;
  return sample.at > t ? Reported::kOtherMode : Reported::kNothing;
}

bool InModeList(int code) {
  return code >= static_cast<int>(qmv::ExtCtrlMode::IDLE) &&
         code <= static_cast<int>(qmv::ExtCtrlMode::AUTO_RECOVERY);
}

[[noreturn]] void FailIdle() {
  throw std::runtime_error("[orvane::zkt::Robot::SwitchMode] Failed to switch control mode to IDLE");
}

}  // namespace

ModeRecord Robot::Impl::ModesKnown() {
  ModeRecord record;
  {
    std::lock_guard<std::mutex> lock(motion_mu_);
    record.request = last_mode_request_;
  }
  record.sample = client_->realtime_states_sub_.LatestMode();
  return record;
}

std::optional<ModeRecord::Clock::time_point> Robot::Impl::RequestMode(
    qmv::ExtCtrlMode mode, const std::function<bool()>& give_up, middleware2::Turn turn) {
  {
    std::lock_guard<std::mutex> lock(motion_mu_);
    last_mode_request_ = ModeRecord::kInDoubt;
  }
  const bool acked = client_->operations_rpc_.SwitchCtrlMode(mode, give_up, turn).code == kOk;
  const auto ended = ModeRecord::Clock::now();
  std::lock_guard<std::mutex> lock(motion_mu_);
  last_mode_request_ = acked ? static_cast<int>(mode) : ModeRecord::kInDoubt;
  if (!acked) return std::nullopt;
  return ended;
}

void arguments::SwitchMode(const Robot::Impl& arm, Mode mode) {
  const int code = static_cast<int>(mode);
  if (code < static_cast<int>(Mode::IDLE) || code > static_cast<int>(Mode::NRT_SUPER_PRIMITIVE)) {
    throw std::invalid_argument("[orvane::zkt::Robot::SwitchMode] Invalid control mode input");
  }
  if (arm.robot_model_ == Robot::Impl::BREVANTON &&
      code >= static_cast<int>(Mode::RT_JOINT_TORQUE) &&
      code <= static_cast<int>(Mode::NRT_JOINT_POSITION)) {
    throw std::invalid_argument("[orvane::zkt::Robot::SwitchMode] Control mode [" +
                                kExtCtrlModeNames[static_cast<std::size_t>(code)] +
                                "] is not yet supported on Brevanton");
  }
}

void Robot::Impl::SwitchMode(Mode mode) { SwitchMode(mode, std::nullopt); }

bool Robot::Impl::StopUnlessOvertaken(ModeRecord::Clock::time_point decided_on,
                                      const std::function<bool()>& give_up) {
  return SwitchMode(Mode::IDLE, decided_on, give_up);
}

bool Robot::Impl::SwitchMode(Mode mode, std::optional<ModeRecord::Clock::time_point> decided_on,
                             const std::function<bool()>& give_up) {
  arguments::SwitchMode(*this, mode);
  const int code = static_cast<int>(mode);
  const std::string& name = kExtCtrlModeNames[static_cast<std::size_t>(code)];
  auto& client = *client_;
  // A stop needs only the request channel, not the real-time states that the
  // connected flag stands on: it is sent while they are missing too, and it
  // is refused as not operational only for what current states say, not for
  // stale ones or the defaults before the first stream sample.
  const bool stop = mode == Mode::IDLE;
  if (!lite_) {
    if (!stop) {
      checks::Operational<std::logic_error>(*this, "SwitchMode");
    } else if (client.connected_.load() && client.wpx_data_stream_.msg_counter_.load() > 0) {
      checks::OperationalStatusReady<std::logic_error>(*this, "SwitchMode");
    }
  }

  ModeSwitch under_way(*this, stop, decided_on);
  if (under_way.overtaken()) return false;
  // The arm is known to be in IDLE only when the latest states sample is
  // fresh and says IDLE, and this client's last mode request since the
  // connection, if any, was acknowledged IDLE (one under way or failed leaves
  // the mode in doubt): a sample that arrives after an acknowledgement may
  // still describe the arm before the request, and an acknowledgement says
  // nothing of what another client asked for since. In every other case a
  // stop sends IDLE, and a switch goes through IDLE (with its stand-still
  // wait) before its target.
  if (!stop && !InModeList(under_way.known().sample.mode)) {
    throw std::logic_error("[orvane::zkt::Robot::SwitchMode] Robot is in an unknown control mode");
  }
  const bool send_idle = !under_way.known_idle();

  // Sends IDLE and waits until the arm stands still, at most
  // kStandStillWaitLimit; a stop waits for the states to report IDLE too.
  // True when, for a stop, the states still report another mode at the end.
  // A robot still moving after the limit is not an error: the new mode is
  // asked for anyway.
  const auto idle_then_wait = [&] {
    // Only samples after the acknowledgement tell: replies carry no more
    // than the procedure id, so the acknowledgement may be a late reply to an
    // earlier request that the controller carried out before this IDLE. Once
    // IDLE was reported the stop has taken, whatever mode another client
    // asks for after it.
    // A stop's IDLE waits for at most the one request on the wire.
    const auto acked = RequestMode(qmv::ExtCtrlMode::IDLE, give_up,
                                   stop ? middleware2::Turn::kFirst : middleware2::Turn::kInOrder);
    if (!acked) FailIdle();
    const auto reported = [&] {
      return ReportedSince(client.realtime_states_sub_.LatestMode(), *acked);
    };
    // With no states coming, the acknowledgement is all there is.
    const auto idle_known = [&] {
      const auto r = reported();
      return r == Reported::kIdle || (r == Reported::kNothing && !client.connected_.load());
    };
    auto elapsed = 0ms;
    while (true) {
      std::this_thread::sleep_for(kStandStillPoll);
      elapsed += kStandStillPoll;
      if (elapsed >= kStandStillWaitLimit || (stopped() && (!stop || idle_known()))) break;
    }
    spdlog::debug("[orvane::zkt::Robot] Time taken to decelerate and stop the robot: {} ms",
                  elapsed.count());
    return stop && reported() == Reported::kOtherMode;
  };
  // IDLE once more when the first acknowledgement was not this IDLE's.
  if (send_idle && idle_then_wait() && idle_then_wait()) FailIdle();
  if (!stop) {
    // Not sent after a stop of another thread, and given up before each
    // attempt once one has begun: that stop stands.
    bool stop_came = under_way.StopCame();
    const bool sent = !stop_came && RequestMode(static_cast<qmv::ExtCtrlMode>(code), [&] {
                                      return stop_came = under_way.StopCame();
                                    }).has_value();
    if (!sent) {
      throw std::runtime_error("[orvane::zkt::Robot::SwitchMode] Failed to switch control mode to [" +
                               name + "]" + (stop_came ? ": a stop came first" : ""));
    }
  }
  under_way.Reset();
  if (verbose_) spdlog::info("[orvane::zkt::Robot] Control mode switched to [{}]", name);
  return true;
}

void Robot::Impl::Brake(bool engage) {
  if (robot_model_ != TALVO4M) {
    throw std::logic_error(
        "[orvane::zkt::Robot::Brake] This function is only available to medical robots");
  }
  // No stream sample yet means the motion is unknown, not that it stands still.
  const RobotStates states = client_->wpx_data_stream_.GetRobotStates();
  if (states.motor_velocity.empty() || !StandingStill(states)) {
    throw std::logic_error("[orvane::zkt::Robot::Brake] Robot is not fully stopped");
  }
  if (client_->operations_rpc_.GeneralCall(kProcedureBrake, "", {engage ? 1 : 0}, {}, {}).code !=
      kOk) {
    throw std::runtime_error(std::string("[orvane::zkt::Robot::Brake] Failed to ") +
                             (engage ? "engage" : "release") + " the robot brakes");
  }
}

void Robot::Impl::RunAutoRecovery() {
  auto& stream = client_->wpx_data_stream_;
  if (stream.SafetyBoardState() != static_cast<int>(qmv::SafetyBoardState::RECOVERY)) {
    spdlog::debug(
        "[orvane::zkt::Robot::RunAutoRecovery] Robot system is not in recovery state, nothing to "
        "be done");
    return;
  }
  const std::size_t dof = info_.DoF;
  // The targets are read per joint against the limits: positions of another
  // length (none yet, say), or a NaN or infinite one, leave nothing sound to
  // command, nor a finite time to wait for; nor does a reading so far out that
  // the move back would take longer than kRecoveryLongestMove.
  struct Recovery {
    std::vector<float> targets;
    double longest_move = 0.0;  // rad
  };
  const auto recovery = [&] {
    const std::vector<double> q = stream.GetRobotStates().link_position;
    Recovery r;
    if (q.size() == dof && std::all_of(q.begin(), q.end(), checks::FitsWire)) {
      for (std::size_t i = 0; i < dof; ++i) {
        double target = q[i];
        if (q[i] > info_.q_max[i]) {
          target = info_.q_max[i] - kRecoveryMargin;
        } else if (q[i] < info_.q_min[i]) {
          target = info_.q_min[i] + kRecoveryMargin;
        }
        r.longest_move = std::max(r.longest_move, std::fabs(target - q[i]));
        r.targets.push_back(static_cast<float>(target));
      }
      if (r.longest_move / kRecoveryMaxVel <= kRecoveryLongestMove.count()) return r;
    }
    throw std::runtime_error(
        "[orvane::zkt::Robot::RunAutoRecovery] Joint positions of the robot are unknown");
  };
  recovery();
  if (!RequestMode(qmv::ExtCtrlMode::AUTO_RECOVERY)) {
    throw std::runtime_error(
        "[orvane::zkt::Robot::RunAutoRecovery] Failed to enter automatic recovery mode");
  }

  const Recovery r = recovery();
  const double longest_move = r.longest_move;
  zkt_msgs::msg::JointCommands command;
  command.position() = r.targets;
  command.velocity().assign(dof, 0.0f);
  command.acceleration().assign(dof, 0.0f);
  command.max_vel().assign(dof, static_cast<float>(kRecoveryMaxVel));
  command.max_acc().assign(dof, static_cast<float>(kRecoveryMaxAcc));
  if (PublishJointCommands(command, MotionLock(motion_mu_)).code != kOk) {
    throw std::runtime_error(
        "[orvane::zkt::Robot::RunAutoRecovery] Failed to publish the recovery command");
  }
  if (verbose_) {
    spdlog::info("[orvane::zkt::Robot::RunAutoRecovery] Automatic recovery in progress ...");
  }

  // The slowest joint at the recovery velocity, plus a margin for speeding up,
  // slowing down and the poll period.
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::duration<double>(longest_move / kRecoveryMaxVel)) +
                     recovery_wait_margin_;
  auto waited = 0ms;
  do {
    if (waited >= limit) {
      throw std::runtime_error(
          "[orvane::zkt::Robot::RunAutoRecovery] Robot did not stand still within " +
          std::to_string(limit.count()) + " ms of the recovery command");
    }
    std::this_thread::sleep_for(kRecoveryPoll);
    waited += kRecoveryPoll;
  } while (!stopped());
  if (verbose_) {
    spdlog::info(
        "[orvane::zkt::Robot::RunAutoRecovery] Automatic recovery complete, please reboot the "
        "robot");
  }
}

namespace {
// A failure is logged when `held` is released.
QmvState Publish(zkt_impl::MotionCommandsPub& pub, const Robot::Impl::MotionLock& held) {
  const QmvState state = pub.Write();
  if (state.code != kOk) held.PublishFailed();
  return state;
}
}  // namespace

QmvState Robot::Impl::PublishJointCommands(const zkt_msgs::msg::JointCommands& commands,
                                           const MotionLock& held) {
  assert(held.mutex() == &motion_mu_ && held.owns_lock());
  auto& pub = client_->motion_commands_pub_;
  pub.SetJointCommands(commands, ++seq_num_);
  return Publish(pub, held);
}

QmvState Robot::Impl::PublishCartesianCommands(const zkt_msgs::msg::CartesianCommands& commands,
                                               const MotionLock& held) {
  assert(held.mutex() == &motion_mu_ && held.owns_lock());
  auto& pub = client_->motion_commands_pub_;
  pub.SetCartesianCommands(commands, ++seq_num_);
  return Publish(pub, held);
}

void Robot::SwitchMode(Mode mode) { impl_->SwitchMode(mode); }
void Robot::Stop() { impl_->SwitchMode(Mode::IDLE); }

void Robot::Enable() {
  checks::Connected<std::logic_error>(*impl_, "Enable");
  if (impl_->client_->wpx_data_stream_.SafetyInputs()[kEstopInput]) {
    throw std::logic_error("[orvane::zkt::Robot::Enable] E-stop is not released");
  }
  checks::Delivered(impl_->client_->operations_rpc_.GeneralCall(kProcedureEnable, "", {}, {}, {}),
                    "Enable");
}

bool Robot::ClearFault(unsigned int timeout_sec) {
  auto& client = *impl_->client_;
  checks::Delivered(client.operations_rpc_.GeneralCall(kProcedureClearFault, "", {}, {}, {}),
                    "ClearFault");
  for (unsigned int attempt = 0; attempt < timeout_sec; ++attempt) {
    std::this_thread::sleep_for(kFaultPoll);
    if (!IsFaultState(client.wpx_data_stream_.GetSystemState())) return true;
  }
  return false;
}

void Robot::Brake(bool engage) { impl_->Brake(engage); }
void Robot::RunAutoRecovery() { impl_->RunAutoRecovery(); }

}  // namespace orvane::zkt
