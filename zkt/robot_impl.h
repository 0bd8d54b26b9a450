// Private state of one Robot, shared by its source files, by the companion
// classes (Model, Gripper, Device, FileIO) and by tests. Not installed.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/qmv_state.h"
#include "base/realtime.h"
#include "msgs/zkt_msgs/msg/MotionCommands.h"
#include "zkt/data_types.h"
#include "zkt/robot.h"
#include "zkt_impl/zkt_client.h"

namespace orvane::zkt {

// Safety inputs of the stream data.
inline constexpr std::size_t kEnablingButtonInput = 5;
inline constexpr std::size_t kEstopInput = 7;

// Magnitude of every motor-side joint velocity at or below this: standing still.
inline constexpr double kStandStillVelocity = 0.017;
// True when every entry of motor_velocity is within kStandStillVelocity (also
// when there is none, as before the first stream sample); NaN is moving.
bool StandingStill(const RobotStates& states);
// System states 13, 14 and 15.
bool IsFaultState(int system_state);

// What this client knows of the arm's control mode: how its own last mode
// request ended, and the latest real-time states sample (its mode and when it
// arrived). SwitchMode states the rule over it (robot_modes.cpp).
struct ModeRecord {
  using Clock = std::chrono::steady_clock;
  // A few periods of the 1 kHz states: an older sample may miss a mode that
  // another client has set since (the link counts as lost only after 1 s).
  static constexpr Clock::duration kFreshSample = std::chrono::milliseconds(10);
  // Values of `request` besides the mode codes: no mode request since the
  // connection; one under way, or one that failed (an unanswered request may
  // yet be carried out, and a refusal may be the late reply to another).
  static constexpr int kNoRequest = -1;
  static constexpr int kInDoubt = 0;

  int request = kNoRequest;  // the mode the last request was acknowledged with
  zkt_impl::ModeSample sample;

  // The arm is known to be in IDLE at `now`: the rule of SwitchMode.
  bool KnownIdle(Clock::time_point now, Clock::duration fresh = kFreshSample) const {
    constexpr int kIdle = static_cast<int>(qmv::ExtCtrlMode::IDLE);
    return sample.mode == kIdle && now - sample.at <= fresh &&
           (request == kNoRequest || request == kIdle);
  }
};

class Robot::Impl {
 public:
  // Index into model_names_; serial numbers begin with the model name.
  enum RobotModel : int {
    UNKNOWN = 0,
    TALVO4 = 1,
    TALVO4S = 2,
    TALVO4R = 3,
    TALVO4SR = 4,
    TALVO4M = 5,  // medical: the only model with Brake
    TALVO10 = 6,
    TALVO10S = 7,
    BREVANTON = 8,
    SARQUELL = 9,
    SARQUELH = 10,  // passes the serial check, refused with the robot information
  };

  // Does all of the Robot's construction; throws on every failure, and the
  // robot link made so far goes with the Impl.
  Impl(const std::string& serial_number, const std::vector<std::string>& network_interface_whitelist,
       bool verbose, bool lite);
  virtual ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The Impl of a constructed robot (a nested class sees Robot's members).
  static Impl& Of(Robot& robot) { return *robot.impl_; }
  static const Impl& Of(const Robot& robot) { return *robot.impl_; }
  // nullptr when the robot holds no Impl.
  static const Impl* Find(const Robot& robot) { return robot.impl_.get(); }

  // ---- fields (companions read them directly) ----
  std::array<std::string, 11> model_names_;
  std::shared_ptr<zkt_impl::ZKTClient> client_;
  // Motion-command sequence counter: advanced by every motion command and the
  // recovery command, reset by SwitchMode. Atomic because Stop may come from a
  // monitor thread while the owner streams; change it only under motion_mu_,
  // through the publishes below and SwitchMode's reset, which keep number and
  // pending message together.
  std::atomic<std::uint64_t> seq_num_{0};
  RobotModel robot_model_ = UNKNOWN;
  RobotInfo info_;
  bool verbose_ = false;
  bool lite_ = false;
  // Held by a motion command from its admission (the state and mode checks)
  // through its numbering and publish, and while SwitchMode marks a switch and
  // resets the counter and the pending message: a reset falls wholly before a
  // command's checks or wholly after its publish. The collision monitor's
  // cycle and stops take it at real-time priority where the process may, so
  // a command's thread that the machine keeps from a core while it holds it
  // runs at theirs until it lets go.
  base::PriorityInheritingMutex motion_mu_;
  // motion_mu_ as a command holds it, with the lines the command has to log:
  // they are written once the lock is released (the destructor unlocks first),
  // so a console that is slow to take them never holds up a Stop, which needs
  // the lock too. Const, as commands hand their lock on: the lines are marked
  // through mutable members.
  class MotionLock {
   public:
    explicit MotionLock(std::mutex& mutex) : lock_(mutex) {}
    MotionLock(MotionLock&& other) noexcept;
    MotionLock& operator=(MotionLock&&) = delete;
    ~MotionLock();

    std::mutex* mutex() const { return lock_.mutex(); }
    bool owns_lock() const { return lock_.owns_lock(); }
    // The timeliness warning of the streaming command `op` (a string literal).
    void WarnTimeliness(const char* op) const { timeliness_op_ = op; }
    // The robot link's line for a motion command that was not published.
    void PublishFailed() const { publish_failed_ = true; }

   private:
    std::unique_lock<std::mutex> lock_;
    mutable const char* timeliness_op_ = nullptr;
    mutable bool publish_failed_ = false;
  };
  // Mode switches under way, guarded by motion_mu_. From a switch's first
  // request to its reset no motion command is admitted: the states may report
  // the new mode before the request is acknowledged, and a command numbered
  // then would share its number with the first one after the reset.
  int mode_switches_ = 0;
  // A Stop (a switch to IDLE) is never undone by a switch of another thread
  // that was under way, all guarded by motion_mu_: a switch that begins while
  // a stop is under way waits for it to end; a switch begun before a stop
  // gives up its target once the stop has begun (the stop's IDLE takes the
  // request channel's first turn, so a target not yet on the wire would go
  // out after it).
  int stops_under_way_ = 0;
  std::uint64_t stops_begun_ = 0;
  // stops_under_way_ went down.
  std::condition_variable switch_progress_;
  // How this client's last mode request ended (ModeRecord::request), under
  // motion_mu_: in doubt from the moment one begins.
  int last_mode_request_ = ModeRecord::kNoRequest;
  // When a mode switch (a stop included) last began with the arm known to be
  // in IDLE, under motion_mu_ (StopUnlessOvertaken).
  ModeRecord::Clock::time_point known_idle_at_{};
  // How old the latest states sample may be and still tell the mode; tests
  // widen it where a loaded machine would let a sample go stale before the
  // switch that needs it reads it.
  ModeRecord::Clock::duration fresh_sample_ = ModeRecord::kFreshSample;
  // Added to the time the recovery move needs before RunAutoRecovery gives up
  // waiting for stand-still; tests shorten it.
  std::chrono::milliseconds recovery_wait_margin_{std::chrono::seconds(5)};
  // Longest wait for a started plan or primitive to be reported running
  // before ExecutePlan or ExecutePrimitive gives up; tests shorten it.
  std::chrono::milliseconds program_start_wait_{std::chrono::seconds(5)};

  // ---- construction ----
  void InitRobotInfo(RobotModel model, const std::string& serial_number, RobotInfo& info);

  // ---- states ----
  bool stopped() const;
  OperationalStatus operational_status() const;

  // ---- modes, brakes, recovery ----
  ModeRecord ModesKnown();
  // `give_up`, for a stop only: asked before each of its IDLE requests goes
  // on the wire (RequestMode); true leaves that request unsent, and the stop
  // fails.
  bool SwitchMode(Mode mode, std::optional<ModeRecord::Clock::time_point> decided_on,
                  const std::function<bool()>& give_up = {});
  // Asks the controller for `mode` and records how it ended; the time of the
  // acknowledgement, nothing when the request failed (`give_up` and `turn` as
  // in OperationsRPC::SwitchCtrlMode).
  std::optional<ModeRecord::Clock::time_point> RequestMode(
      qmv::ExtCtrlMode mode, const std::function<bool()>& give_up = {},
      middleware2::Turn turn = middleware2::Turn::kInOrder);
  void SwitchMode(Mode mode);
  // A stop decided on what was known at `decided_on` (the collision
  // monitor's): SwitchMode(IDLE), unless a mode switch of this client has
  // begun since with the arm known to be in IDLE. Then the motion it was
  // decided on has ended, what moves the arm now is a later command, and
  // nothing is sent: false. A switch that finds the arm idle begins either
  // before such a stop, which then gives way to it, or after, and then waits
  // for it; it never gives up its target for it. `give_up` as in SwitchMode.
  bool StopUnlessOvertaken(ModeRecord::Clock::time_point decided_on,
                           const std::function<bool()>& give_up = {});
  void Brake(bool engage);
  void RunAutoRecovery();

  // ---- motion commands ----
  void StreamJointPosition(const std::vector<double>& positions,
                           const std::vector<double>& velocities,
                           const std::vector<double>& accelerations);
  void SendJointPosition(const std::vector<double>& positions, const std::vector<double>& velocities,
                         const std::vector<double>& max_vel, const std::vector<double>& max_acc);

  // Numbers the command with the next sequence value, makes it the pending
  // part and publishes the whole message; returns the publish result. The
  // caller holds motion_mu_ (`held`) since it admitted the command.
  QmvState PublishJointCommands(const zkt_msgs::msg::JointCommands& commands,
                                const MotionLock& held);
  QmvState PublishCartesianCommands(const zkt_msgs::msg::CartesianCommands& commands,
                                    const MotionLock& held);
};

}  // namespace orvane::zkt
