// Private state of a SelfCollisionMonitor; included by its source and tests only.
#pragma once

#include <Eigen/Geometry>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qelm/pair_tasks.h"
#include "qelm/robot2robot_collision.h"
#include "qelm/self_collision_monitor.h"

namespace orvane::zkt {
class Model;
struct RobotStates;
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
// The reference is the distance at the last stop, or where the arms came to
// rest after it when that is nearer, and not each cycle's, so that arms driven
// in slowly are stopped as well.
inline constexpr double kFurtherApproachMargin = 0.005;  // metres
inline double FurtherApproachStep(double reference) {
  return std::min(kFurtherApproachMargin, reference / 2);
}
// A stop that failed for one arm is tried again for that arm alone, no sooner
// than this after the previous attempt.
inline constexpr std::chrono::seconds kStopRetryInterval{1};

// The monitor's stop rule, one cycle at a time; the monitor thread only
// measures, runs the stops beside its cycle and logs what the rule decides.
class StopRule {
 public:
  using Clock = std::chrono::steady_clock;
  using Arms = std::pair<bool, bool>;  // (first, second)

  struct Decision {
    Arms stop{false, false};  // the arms to stop from this cycle
    bool warn = false;        // log the approach warning (once per approach)
  };
  // What an arm's states report: a mode other than IDLE, and when they last
  // reported IDLE, however briefly, so that no cycle need have seen it.
  struct ArmMode {
    bool moving = false;
    Clock::time_point idle_at{};
  };
  using Modes = std::pair<ArmMode, ArmMode>;

  // One cycle's verdict; `distance` is the closest distance when the verdict
  // is true. An arm whose stop is under way is stopped again when it has
  // reported IDLE since that stop began and a motion mode now: taken back into
  // motion, it is no longer held by the stop in flight.
  Decision Decide(bool verdict, double distance, const Modes& modes, Clock::time_point now);
  // The last stop that Decide asked for has ended: the arm stands still in
  // IDLE (`stopped`), or its stop failed.
  void Ended(Which arm, bool stopped);

 private:
  // kUnderWay: the arm has not reported IDLE since its stop began;
  // kIdleReported: it has, and the stop has not ended yet.
  enum class ArmStop { kNone, kUnderWay, kIdleReported, kStopped, kFailed };
  using PerArm = std::pair<ArmStop, ArmStop>;

  void Start(Which arm, Clock::time_point now, Decision& decision);
  bool UnderWay(Which arm) const;
  bool AnyUnderWayOrFailed() const;

  bool approaching_ = false;
  double reference_ = 0;
  // An arm's stop succeeded: once no stop is under way or failed and neither
  // arm is back in a motion mode, the arms are at rest and that cycle lowers
  // the reference to their distance. Never lowered by the motion of an arm
  // whose stop failed or is under way, nor of one driven again.
  bool settle_ = false;
  PerArm arms_{ArmStop::kNone, ArmStop::kNone};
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

  // Steps of one cycle up to the distance test: states, models, link poses,
  // collision update. True when the arms are nearer than the minimum.
  bool MeasureCycle(std::vector<Eigen::Isometry3d>& L_poses,
                    std::vector<Eigen::Isometry3d>& R_poses);
  // Moves every loaded link to its world pose for the joint positions and
  // velocities of the two records (first arm, second arm).
  void PlaceLinks(const zkt::RobotStates& first, const zkt::RobotStates& second,
                  std::vector<Eigen::Isometry3d>& L_poses, std::vector<Eigen::Isometry3d>& R_poses);
};

}  // namespace orvane::qelm
