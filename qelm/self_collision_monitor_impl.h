// Private state of a SelfCollisionMonitor; included by its source and tests only.
#pragma once

#include <Eigen/Geometry>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qelm/arm_stop_lane.h"
#include "qelm/pair_tasks.h"
#include "qelm/robot2robot_collision.h"
#include "qelm/self_collision_monitor.h"
#include "zkt/data_types.h"

namespace orvane::zkt {
class Model;
class Robot;
}

namespace orvane::qelm {

// The overrun warning for a cycle that took `elapsed`, or nothing when the
// cycle fit its interval. The cycle counts in whole microseconds.
std::optional<std::string> OverrunWarning(std::chrono::nanoseconds elapsed,
                                          uint32_t loop_interval_ms);

// Keeps a persistent error from flooding the log: the first error is
// reported at once, later ones at most once per `every`, each report saying
// how many were held back since the previous one.
class ErrorReportLimit {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ErrorReportLimit(Clock::duration every = std::chrono::seconds(1)) : every_(every) {}
  // The number of errors held back before this one when it is to be
  // reported now; nothing when it is to be held back.
  std::optional<uint64_t> Admit(Clock::time_point now);

 private:
  Clock::duration every_;
  std::optional<Clock::time_point> last_;
  uint64_t held_back_ = 0;
};

// How much nearer than the reference distance the arms must come, while
// still within the minimum distance, to be stopped again: a further approach,
// not the noise of arms standing still. Near contact it is half the reference,
// so that reaching contact from any positive distance is a further approach.
inline constexpr double kFurtherApproachMargin = 0.005;  // metres
inline double FurtherApproachStep(double reference) {
  return std::min(kFurtherApproachMargin, reference / 2);
}
// A stop that failed for one arm is tried again for that arm alone, no sooner
// than this after the previous attempt.
inline constexpr std::chrono::seconds kStopRetryInterval{1};
// An arm's joint positions (its stream data) are behind once its real-time
// states have come for this long without new ones (samples whose controller
// time has gone on, WPXDataStream::new_sample_at_): five cycles at the
// default 10 ms, in which an arm moving at 1 m/s comes no more than the
// default minimum distance (5 cm) nearer; the connection's 1 s would let it
// pass through the other arm. Counted from the first states sample after the
// latest positions, so that a pause of both, which holds up the positions a
// moment longer than the states of the same step, is never taken for
// positions left behind, however long it lasted. Once the states have
// stopped too (the arm counts as not connected), against the clock.
inline constexpr std::chrono::milliseconds kStaleSample{50};
// An arm whose positions and states have both gone silent is out of sight
// once its positions are this much older than the clock, long before the
// connection's 1 s counts it lost: a loaded machine delays each of them
// against the clock by up to about 110 ms (seen beside a busy loop on every
// core), so a shorter bound would stop healthy arms there.
inline constexpr std::chrono::milliseconds kSilentArm{250};

// When an arm's samples arrived (steady clock; the epoch before the first),
// as a cycle reads them at `now`.
struct SampleArrivals {
  std::chrono::steady_clock::time_point now;
  std::chrono::steady_clock::time_point positions;  // the latest new stream sample
  std::chrono::steady_clock::time_point states;     // the latest real-time states sample
  // The first states sample after the latest new stream sample that the states
  // subscriber saw (at or before `positions` when the stream came since).
  std::chrono::steady_clock::time_point states_alone_since;
  bool states_coming = true;  // the arm counts as connected
};
// When the arm's samples arrived, as seen now.
SampleArrivals Arrivals(zkt::Robot& robot);
// Whether the arm's joint positions are recent enough to measure from
// (kStaleSample, kSilentArm).
bool InSight(const SampleArrivals& arrivals);

// The monitor's stop rule, one cycle at a time; the monitor thread only
// measures, runs the stops beside its cycle and logs what the rule decides.
//
// After a stop, a further approach is measured from the distance at that
// stop, lowered to the distance of each later cycle in which neither arm moves
// in a motion mode, up to the first cycle that finds both standing still; once
// the arms are the step nearer than that while either arm's states report a
// motion mode, the arms that move are stopped again (those in a motion mode,
// when neither moves), whatever their earlier stops still wait for.
//
// So settling in IDLE, and standing still in any mode, is never an approach,
// however soon the user takes the arms back; an arm taken back into motion
// before it ever stood still is measured from the stop itself; and once the
// arms have rested, the reference holds, so that an arm driven in by small
// steps, each ending at rest, is stopped as well.
//
// A stop acts on what its cycle knew: an arm known to be idle in that cycle
// is not stopped (nor tried again), whatever its user does with it after.
// While an arm is out of sight the distance is not known: every cycle stops
// each arm not known to be idle and without a stop under way, however often
// its user takes it back, and once both are in sight again whatever is within
// the minimum distance is a new approach.
class StopRule {
 public:
  using Clock = std::chrono::steady_clock;
  using Arms = std::pair<bool, bool>;  // (first, second)

  struct Decision {
    Arms stop{false, false};  // the arms to stop from this cycle
    bool warn = false;        // log the approach warning, naming the arms in `stop`
  };
  // What a cycle knows of an arm besides the distance: whether its states
  // report a mode other than IDLE, whether its joints stand still, whether it
  // is known to be idle (ModeRecord::KnownIdle), and whether its joint
  // positions are recent enough to measure from (kStaleSample, kSilentArm).
  struct ArmMotion {
    bool motion_mode = false;
    bool still = true;
    bool known_idle = false;
    bool in_sight = true;
  };
  using Motions = std::pair<ArmMotion, ArmMotion>;

  // One cycle's verdict; `distance` is the closest distance when the verdict
  // is true. Both are ignored while an arm is out of sight.
  Decision Decide(bool verdict, double distance, const Motions& arms, Clock::time_point now);
  // The last stop that Decide asked for has ended: the arm stands still in
  // IDLE (`stopped`), or its stop failed.
  void Ended(Which arm, bool stopped);

 private:
  enum class ArmStop { kNone, kUnderWay, kFailed };

  void StopArms(Arms which, const Motions& arms, Clock::time_point now, Decision& decision);
  void Start(Which arm, const ArmMotion& motion, Clock::time_point now, Decision& decision);
  void RetryFailed(const Motions& arms, Clock::time_point now, Decision& decision);

  bool approaching_ = false;
  bool out_of_sight_ = false;
  double reference_ = 0;
  // From a stop to the first cycle that finds both arms standing still.
  bool settling_ = false;
  std::pair<ArmStop, ArmStop> arms_{ArmStop::kNone, ArmStop::kNone};
  std::pair<Clock::time_point, Clock::time_point> last_attempt_{};
};

class SelfCollisionMonitor::Impl {
 public:
  Impl(const RobotPair& robot_pair, const std::vector<std::string>& skipped_links);
  virtual ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  // A monitor's private state, for tests and benchmarks.
  static Impl& Of(SelfCollisionMonitor& monitor) { return *monitor.impl_; }

  void Start(uint32_t loop_interval_ms);
  void Stop();
  void SetMinDistance(double min_distance);
  // The monitor thread's body.
  void MonitorCollision(uint32_t loop_interval_ms);

  // Stopping the pair is the monitor's whole purpose, although it is given
  // the pair by constant reference.
  RobotPair* robot_pair_;
  Robot2RobotCollision collision_;
  std::atomic<double> min_distance_{0.05};
  std::unique_ptr<zkt::Model> L_model_;
  std::unique_ptr<zkt::Model> R_model_;
  bool running_ = false;
  std::thread monitor_thread_;
  std::atomic<bool> stop_requested_{false};
  // Wakes the monitor thread from its sleep between cycles when it is asked
  // to end.
  std::mutex wake_mu_;
  std::condition_variable wake_;
  // Cycles ended since construction, so that tests can wait for the monitor
  // to have looked again.
  std::atomic<uint64_t> cycles_{0};
  // Per arm, the stops that have ended and whose outcome the monitor has
  // taken, so that tests can wait for a stop to be over before driving the
  // arm again.
  std::pair<std::atomic<uint64_t>, std::atomic<uint64_t>> stops_ended_{};
  // The threads that send each arm's stops, from Start to Stop.
  std::optional<std::pair<ArmStopLane, ArmStopLane>> stop_lanes_;
  // Per arm, the number (from 1) of the last cycle that knew it to be in
  // IDLE (a fresh sample said so and this client's last acknowledged mode
  // request was IDLE): a stop decided in an earlier cycle is not sent after
  // that.
  std::pair<std::atomic<uint64_t>, std::atomic<uint64_t>> idle_seen_{};
  // Tests only, set before Start: called on a stop's thread before it looks
  // at idle_seen_, to hold the stop back as a loaded machine may.
  std::function<void(Which)> before_stop_;
  // Tests only, set before Start: called on the monitor thread before its
  // first cycle, to hold the thread back as a loaded machine may.
  std::function<void()> before_first_cycle_;
  // Benchmarks and tests only, set before Start: called on the monitor
  // thread as soon as a cycle has decided to stop the arm.
  std::function<void(Which)> on_stop_decided_;

  // What one cycle reads of the arms: their states, and what those and the
  // arms' mode records tell of each arm's motion.
  struct Look {
    std::pair<zkt::RobotStates, zkt::RobotStates> states;
    StopRule::Motions arms;
    // Once all of the above was read: what a stop decided on it knows.
    std::chrono::steady_clock::time_point at;
  };
  Look LookAtArms();
  // The first cycle's look, taken by Start on its caller's thread: what the
  // first cycle decides stands on what was known when Start returned, not on
  // a command its caller gave after (a switch that puts the mode in doubt),
  // however late the monitor thread gets to run. Handed to the thread as it
  // starts.
  std::optional<Look> first_look_;
  // Steps of one cycle from its look to the distance test: models, link
  // poses, collision update. True when the arms are nearer than the minimum;
  // false while an arm is out of sight.
  bool MeasureCycle(const Look& look, std::vector<Eigen::Isometry3d>& L_poses,
                    std::vector<Eigen::Isometry3d>& R_poses);
  // Moves every loaded link to its world pose for the joint positions and
  // velocities of the two records (first arm, second arm).
  void PlaceLinks(const zkt::RobotStates& first, const zkt::RobotStates& second,
                  std::vector<Eigen::Isometry3d>& L_poses, std::vector<Eigen::Isometry3d>& R_poses);
};

}  // namespace orvane::qelm
