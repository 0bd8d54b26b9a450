#include "qelm/self_collision_monitor.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "base/realtime.h"
#include "qelm/robot_pair.h"
#include "qelm/robot_pair_impl.h"
#include "qelm/self_collision_monitor_impl.h"
#include "zkt/file_io.h"
#include "zkt/model.h"
#include "zkt/robot_impl.h"

namespace orvane::qelm {

namespace {

const char kLeftMeshDir[] = "L_coll_meshes";
const char kRightMeshDir[] = "R_coll_meshes";
constexpr uint64_t kNanosecondsPerMillisecond = 1000000;

Eigen::Vector3d Gravity() { return Eigen::Vector3d(0, 0, -9.81); }

// Link poses of one arm in the world frame: its base frame is the world frame
// shifted by the base translation, not rotated.
void LinkPoses(zkt::Model& model, const std::vector<std::string>& names,
               const RobotPair::Translation& base, std::vector<Eigen::Isometry3d>& poses) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    poses[i] = model.T(names[i]);
    poses[i].translation() += Eigen::Vector3d(base[0], base[1], base[2]);
  }
}

// Links of an arm that the URDF gives collision geometry (`with_collision`)
// that is not all checked: a link neither skipped nor loaded (its only
// geometry a box, a cylinder, a sphere or a mesh the collision model cannot
// read), or a loaded one whose other <collision> elements are such. Each is
// named once. A link without a <collision> element (a flange, say) has
// nothing to lose and needs no word.
void WarnUnprotected(const char* arm, const std::vector<std::string>& links,
                     const std::vector<std::string>& skipped,
                     const std::vector<std::string>& loaded,
                     const std::vector<zkt::LinkCollision>& with_collision) {
  const auto among = [](const std::vector<std::string>& names, const std::string& link) {
    return std::find(names.begin(), names.end(), link) != names.end();
  };
  std::set<std::string> warned;
  for (const auto& link : links) {
    const auto geometry =
        std::find_if(with_collision.begin(), with_collision.end(),
                     [&](const zkt::LinkCollision& c) { return c.link == link; });
    if (geometry == with_collision.end() || among(skipped, link) || !warned.insert(link).second)
      continue;
    if (!among(loaded, link)) {
      spdlog::warn(
          "[orvane::qelm::SelfCollisionMonitor] The {} arm's link [{}] has no collision mesh and "
          "is not checked for collision",
          arm, link);
    } else if (geometry->stl_meshes < geometry->elements) {
      spdlog::warn(
          "[orvane::qelm::SelfCollisionMonitor] The {} arm's link [{}] has collision geometry "
          "other than STL meshes, which is not checked for collision",
          arm, link);
    }
  }
}

// `text` with the number of like reports held back since the previous one.
std::string WithHeldBack(const std::string& text, uint64_t held_back, const char* what) {
  if (held_back == 0) return text;
  return fmt::format("{} ({} more {} since the last report)", text, held_back, what);
}

}  // namespace

// The clock and the states first, the positions, as GetRobotStates gives them
// from now on, after: a delay of this thread makes the positions look newer,
// never older than they are.
SampleArrivals Arrivals(zkt::Robot& robot) {
  zkt::Robot::Impl& impl = zkt::Robot::Impl::Of(robot);
  const auto& states = impl.client_->realtime_states_sub_;
  SampleArrivals arrivals;
  arrivals.now = std::chrono::steady_clock::now();
  arrivals.states_coming = robot.connected() || impl.lite_;
  arrivals.states_alone_since = states.first_since_stream_.load();
  arrivals.states = states.sampled_at_.load();
  arrivals.positions = impl.client_->wpx_data_stream_.new_sample_at_.load();
  return arrivals;
}

namespace {

// What the arm's states tell of its motion. The mode and what is known of it
// are read after the joints they go with, so they are never the older: an arm
// known to be idle now needs no stop for where its joints were.
StopRule::ArmMotion Motion(zkt::Robot& robot, const zkt::RobotStates& states, bool in_sight) {
  zkt::Robot::Impl& impl = zkt::Robot::Impl::Of(robot);
  StopRule::ArmMotion motion;
  motion.motion_mode = impl.client_->realtime_states_sub_.CurrExtCtrlMode() !=
                       static_cast<uint16_t>(zkt::Mode::IDLE);
  motion.still = zkt::StandingStill(states);
  // Known, not only reported: a sample may still describe the arm before a
  // request, and in doubt the stop goes out.
  motion.known_idle = impl.ModesKnown().KnownIdle(zkt::ModeRecord::Clock::now());
  motion.in_sight = in_sight;
  return motion;
}

// The arms an approach warning stops: after a stop, an arm held still is
// left to its user.
const char* Whom(StopRule::Arms stopped) {
  if (stopped.first && stopped.second) return "both robots";
  return stopped.first ? "the left robot" : "the right robot";
}

// Says something once while `bad` holds, again only after it has not.
struct OncePerOutage {
  bool said = false;
  bool Say(bool bad) { return bad ? !std::exchange(said, true) : (said = false); }
};

}  // namespace

std::optional<std::string> OverrunWarning(std::chrono::nanoseconds elapsed,
                                          uint32_t loop_interval_ms) {
  const double elapsed_ms = static_cast<double>(elapsed.count() / 1000) * 0.001;
  if (!(elapsed_ms > static_cast<double>(loop_interval_ms))) return std::nullopt;
  return fmt::format(
      "[orvane::qelm::SelfCollisionMonitor] The current monitor loop took more time ({} ms) than "
      "the desired loop interval ({} ms)",
      static_cast<int32_t>(std::min(elapsed_ms, 2147483647.0)), loop_interval_ms);
}

bool InSight(const SampleArrivals& a) {
  if (a.now - a.positions > kSilentArm) return false;
  if (!a.states_coming) return a.now - a.positions <= kStaleSample;
  // States that came after the latest positions tell how far behind those are;
  // states that came before tell nothing.
  const bool behind = a.states_alone_since > a.positions;
  return !behind || a.states - a.states_alone_since <= kStaleSample;
}

std::optional<uint64_t> ErrorReportLimit::Admit(Clock::time_point now) {
  if (last_ && now - *last_ < every_) {
    ++held_back_;
    return std::nullopt;
  }
  last_ = now;
  return std::exchange(held_back_, 0);
}

StopRule::Decision StopRule::Decide(bool verdict, double distance, const Motions& arms,
                                    Clock::time_point now) {
  Decision decision;
  if (!arms.first.in_sight || !arms.second.in_sight) {
    if (!std::exchange(out_of_sight_, true)) {
      approaching_ = false;
      settling_ = false;
    }
    // Nothing is known of the distance: an arm not known to be idle is
    // stopped, whatever its user did since its last stop. A stop under way
    // stands; a failed one is tried again after its interval.
    for (Which arm : {Which::kFirst, Which::kSecond}) {
      if (Its(arms_, arm) == ArmStop::kNone) Start(arm, Its(arms, arm), now, decision);
    }
    RetryFailed(arms, now, decision);
    return decision;
  }
  if (std::exchange(out_of_sight_, false)) approaching_ = false;  // measured anew
  if (!verdict) {  // apart again: the next approach is stopped anew
    *this = StopRule();
    return decision;
  }
  if (!approaching_) {
    approaching_ = true;
    reference_ = distance;
    StopArms({true, true}, arms, now, decision);
    return decision;
  }
  const auto driven = [](const ArmMotion& arm) { return arm.motion_mode && !arm.still; };
  if (settling_ && !driven(arms.first) && !driven(arms.second)) {
    reference_ = std::min(reference_, distance);
    settling_ = !(arms.first.still && arms.second.still);
  }
  if (distance < reference_ - FurtherApproachStep(reference_) &&
      (arms.first.motion_mode || arms.second.motion_mode)) {
    reference_ = distance;
    // An arm held still meanwhile is left to its user (its earlier stop, if
    // still on its way, stands).
    const bool any_moving = !arms.first.still || !arms.second.still;
    const auto again = [&](const ArmMotion& arm) {
      return any_moving ? !arm.still : arm.motion_mode;
    };
    StopArms({again(arms.first), again(arms.second)}, arms, now, decision);
    return decision;
  }
  RetryFailed(arms, now, decision);
  return decision;
}

void StopRule::Ended(Which arm, bool stopped) {
  ArmStop& state = Its(arms_, arm);
  if (state != ArmStop::kUnderWay) return;  // a stop of an approach that has ended
  state = stopped ? ArmStop::kNone : ArmStop::kFailed;
}

void StopRule::StopArms(Arms which, const Motions& arms, Clock::time_point now,
                        Decision& decision) {
  settling_ = true;
  for (Which arm : {Which::kFirst, Which::kSecond})
    if (Its(which, arm)) Start(arm, Its(arms, arm), now, decision);
  // Said only when a stop goes out: arms known to be idle are left as they are.
  decision.warn = decision.stop.first || decision.stop.second;
}

void StopRule::Start(Which arm, const ArmMotion& motion, Clock::time_point now,
                     Decision& decision) {
  if (motion.known_idle) {  // nothing to stop, nor to try again
    Its(arms_, arm) = ArmStop::kNone;
    return;
  }
  Its(arms_, arm) = ArmStop::kUnderWay;
  Its(last_attempt_, arm) = now;
  Its(decision.stop, arm) = true;
}

// Only the arm that did not stop is tried again: the other one may be moving
// away under its user's control.
void StopRule::RetryFailed(const Motions& arms, Clock::time_point now, Decision& decision) {
  for (Which arm : {Which::kFirst, Which::kSecond}) {
    if (Its(arms_, arm) == ArmStop::kFailed && now - Its(last_attempt_, arm) >= kStopRetryInterval)
      Start(arm, Its(arms, arm), now, decision);
  }
}

// ---------------------------------------------------------------- Impl

SelfCollisionMonitor::Impl::Impl(const RobotPair& robot_pair,
                                 const std::vector<std::string>& skipped_links)
    : robot_pair_(const_cast<RobotPair*>(&robot_pair)) {
  const auto robots = robot_pair.instances();
  L_model_ = std::make_unique<zkt::Model>(*robots.first, Gravity());
  R_model_ = std::make_unique<zkt::Model>(*robots.second, Gravity());
  std::vector<zkt::LinkCollision> L_with_collision, R_with_collision;
  {
    zkt::FileIO L_files(*robots.first);
    zkt::FileIO R_files(*robots.second);
    L_with_collision = L_files.DownloadCollisionMesh(kLeftMeshDir);
    R_with_collision = R_files.DownloadCollisionMesh(kRightMeshDir);
  }
  const auto L_links = L_model_->link_names();
  const auto R_links = R_model_->link_names();
  collision_.Init(L_links, R_links, skipped_links, kLeftMeshDir, kRightMeshDir);
  WarnUnprotected("left", L_links, skipped_links, collision_.L_collision_objects_.link_names,
                  L_with_collision);
  WarnUnprotected("right", R_links, skipped_links, collision_.R_collision_objects_.link_names,
                  R_with_collision);
  spdlog::debug(
      "[orvane::qelm::SelfCollisionMonitor] The following links are skipped for collision check: {}",
      fmt::join(skipped_links, " "));
}

SelfCollisionMonitor::Impl::~Impl() { Stop(); }

void SelfCollisionMonitor::Impl::Start(uint32_t loop_interval_ms) {
  if (running_)
    throw std::logic_error(
        "[orvane::qelm::SelfCollisionMonitor::Start] The collision monitor is already started and "
        "running");
  stop_requested_.exchange(false);
  stop_lanes_.emplace(std::piecewise_construct, std::forward_as_tuple(stops_ended_.first),
                      std::forward_as_tuple(stops_ended_.second));
  try {
    first_look_ = LookAtArms();
  } catch (const std::exception&) {  // the first cycle looks, and reports, itself
    first_look_.reset();
  }
  monitor_thread_ = std::thread(&Impl::MonitorCollision, this, loop_interval_ms);
  running_ = true;
}

void SelfCollisionMonitor::Impl::Stop() {
  {
    // Set under the lock, so that the monitor thread cannot miss the wake
    // between its check and its wait.
    std::lock_guard<std::mutex> lock(wake_mu_);
    stop_requested_.exchange(true);
  }
  wake_.notify_all();
  // A stop on the wire makes its attempts; none queued behind it is sent, so
  // ending waits for at most one stop per arm, however many were asked for.
  if (stop_lanes_) {
    for (Which arm : {Which::kFirst, Which::kSecond}) Its(*stop_lanes_, arm).Close();
  }
  if (monitor_thread_.joinable()) {
    monitor_thread_.join();
    spdlog::debug("Collision monitor thread exited");
  }
  stop_lanes_.reset();
  running_ = false;
}

void SelfCollisionMonitor::Impl::SetMinDistance(double min_distance) {
  // Distances are never negative, so a bound of 0 or less, or NaN, would
  // silently switch the monitor off.
  if (!std::isfinite(min_distance) || !(min_distance > 0))
    throw std::invalid_argument(fmt::format(
        "[orvane::qelm::SelfCollisionMonitor::SetMinDistance] The minimum distance must be a "
        "finite number of metres greater than 0, got {}",
        min_distance));
  min_distance_.store(min_distance);
}

SelfCollisionMonitor::Impl::Look SelfCollisionMonitor::Impl::LookAtArms() {
  const auto& pair_impl = robot_pair_->impl();
  const std::pair<bool, bool> in_sight{InSight(Arrivals(pair_impl.robot(Which::kFirst))),
                                       InSight(Arrivals(pair_impl.robot(Which::kSecond)))};
  Look look;
  look.states = robot_pair_->states();
  look.arms = {Motion(pair_impl.robot(Which::kFirst), look.states.first, in_sight.first),
               Motion(pair_impl.robot(Which::kSecond), look.states.second, in_sight.second)};
  look.at = std::chrono::steady_clock::now();
  return look;
}

bool SelfCollisionMonitor::Impl::MeasureCycle(const Look& look,
                                              std::vector<Eigen::Isometry3d>& L_poses,
                                              std::vector<Eigen::Isometry3d>& R_poses) {
  // The joints of an arm out of sight tell nothing of where it is now.
  if (!look.arms.first.in_sight || !look.arms.second.in_sight) return false;
  PlaceLinks(look.states.first, look.states.second, L_poses, R_poses);
  return collision_.IsCollisionImminent(min_distance_.load());
}

void SelfCollisionMonitor::Impl::PlaceLinks(const zkt::RobotStates& first,
                                            const zkt::RobotStates& second,
                                            std::vector<Eigen::Isometry3d>& L_poses,
                                            std::vector<Eigen::Isometry3d>& R_poses) {
  L_model_->Update(first.link_position, first.link_velocity);
  R_model_->Update(second.link_position, second.link_velocity);
  const auto& bases = robot_pair_->impl().translations_in_world_;
  LinkPoses(*L_model_, collision_.L_collision_objects_.link_names, bases.first, L_poses);
  LinkPoses(*R_model_, collision_.R_collision_objects_.link_names, bases.second, R_poses);
  collision_.Update(L_poses, R_poses);
}

void SelfCollisionMonitor::Impl::MonitorCollision(uint32_t loop_interval_ms) {
  // Where the process may, the cycles run ahead of every thread of ordinary
  // priority: on a busy machine such a thread waits for a core for tens, now
  // and then hundreds, of milliseconds, in which an arm comes that much nearer
  // unseen. A cycle's work is bounded and it sleeps out its period; with no
  // period (an interval of 0) the cycles would never let the core go, so they
  // keep the ordinary priority.
  if (loop_interval_ms > 0) base::RunAtRealTime();
  base::NameThread(pthread_self(), "qelm-monitor");
  spdlog::info(
      "[orvane::qelm::SelfCollisionMonitor::Start] Running collision monitor at {} ms interval, or "
      "{} Hz frequency",
      loop_interval_ms, 1000.0 / loop_interval_ms);
  // Made once; each cycle only overwrites the poses.
  std::vector<Eigen::Isometry3d> L_poses(collision_.L_collision_objects_.link_names.size(),
                                         Eigen::Isometry3d::Identity());
  std::vector<Eigen::Isometry3d> R_poses(collision_.R_collision_objects_.link_names.size(),
                                         Eigen::Isometry3d::Identity());
  const std::chrono::nanoseconds period(loop_interval_ms * kNanosecondsPerMillisecond);
  ErrorReportLimit error_reports;
  ErrorReportLimit overrun_reports;
  StopRule rule;
  // A failed cycle must not end the thread (nor the process); the next cycle
  // tries again.
  const auto report = [&](const std::exception& e) {
    if (const auto held_back = error_reports.Admit(std::chrono::steady_clock::now()))
      spdlog::error(WithHeldBack(
          fmt::format("[orvane::qelm::SelfCollisionMonitor] Monitor cycle failed: {}", e.what()),
          *held_back, "failures"));
  };
  const auto report_error = [&](const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      report(e);
    }
  };

  auto& stops = *stop_lanes_;
  auto& pair_impl = robot_pair_->impl();
  // An arm's last samples stay behind when its controller goes silent; the
  // user hears once per outage that its distance is no longer measured, and
  // when its states are gone while its joint positions still come, that it is
  // measured from those alone.
  std::pair<OncePerOutage, OncePerOutage> out_of_sight, not_connected;
  if (before_first_cycle_) before_first_cycle_();
  while (!stop_requested_.load()) {
    const auto t0 = std::chrono::steady_clock::now();
    // What the cycle has to say is written once its stops are out: a console
    // slow to take it holds up nothing but this cycle.
    std::vector<std::exception_ptr> stop_errors;
    std::optional<StopRule::Arms> warned;  // the arms stopped, when the approach is to be told
    StopRule::Motions arms;
    try {
      for (Which arm : {Which::kFirst, Which::kSecond}) {
        if (const auto stopped = Its(stops, arm).Ended(stop_errors)) rule.Ended(arm, *stopped);
      }
      const Look look = first_look_ ? *std::exchange(first_look_, std::nullopt) : LookAtArms();
      arms = look.arms;
      const auto decided_on = look.at;
      const bool verdict = MeasureCycle(look, L_poses, R_poses);
      const uint64_t cycle = cycles_.load() + 1;
      for (Which arm : {Which::kFirst, Which::kSecond})
        if (Its(arms, arm).known_idle) Its(idle_seen_, arm).store(cycle);
      const auto decision = rule.Decide(verdict, collision_.closest_distance_, arms, t0);
      for (Which arm : {Which::kFirst, Which::kSecond}) {
        if (!Its(decision.stop, arm)) continue;
        if (on_stop_decided_) on_stop_decided_(arm);
        Its(stops, arm).Start([this, arm, cycle, decided_on](const ArmStopLane::GiveUp& give_up) {
          if (before_stop_) before_stop_(arm);
          // Known in IDLE since this stop was decided, by a later cycle or
          // (in StopArm) by a switch of its user: the approach it was for has
          // been stopped, and what moves the arm now is a later command,
          // which the cycles measure.
          if (Its(idle_seen_, arm).load() > cycle) return;
          robot_pair_->impl().StopArm(arm, decided_on, give_up);
        });
      }
      if (decision.warn) warned = decision.stop;
    } catch (const std::exception& e) {
      report(e);
    }
    for (const std::exception_ptr& error : stop_errors) report_error(error);
    for (Which arm : {Which::kFirst, Which::kSecond}) {
      const zkt::Robot& robot = pair_impl.robot(arm);
      const bool in_sight = Its(arms, arm).in_sight;
      if (Its(out_of_sight, arm).Say(!in_sight))
        spdlog::error(
            "[orvane::qelm::SelfCollisionMonitor] The {} arm [{}] has sent no recent joint "
            "positions: stopping both robots, whose distance is measured again once they come",
            arm == Which::kFirst ? "left" : "right", robot.info().serial_number);
      if (Its(not_connected, arm).Say(!robot.connected() && in_sight))
        spdlog::error(
            "[orvane::qelm::SelfCollisionMonitor] The {} arm [{}] is not connected: its "
            "distance to the other arm is measured from its last known joint positions until "
            "it reconnects",
            arm == Which::kFirst ? "left" : "right", robot.info().serial_number);
    }
    if (warned)
      spdlog::warn(
          "[orvane::qelm::SelfCollisionMonitor] The left [{}] and right [{}] are about to "
          "collide, stopping {} ...",
          collision_.L_closest_link_, collision_.R_closest_link_, Whom(*warned));
    const auto end = std::chrono::steady_clock::now();
    if (auto warning = OverrunWarning(end - t0, loop_interval_ms)) {
      // Written at every cycle, the warnings would make the next cycles later still.
      if (const auto held_back = overrun_reports.Admit(end))
        spdlog::warn(WithHeldBack(*warning, *held_back, "overruns"));
    }
    cycles_.fetch_add(1);
    // Woken only to end: a spurious wake or a signal sleeps on until the
    // period is up. A late cycle starts the next at once.
    std::unique_lock<std::mutex> lock(wake_mu_);
    wake_.wait_until(lock, t0 + period, [&] { return stop_requested_.load(); });
  }
  // Leaving waits for the stops in flight, taking each arm's outcomes as
  // they come: an arm that does not answer holds up no report of the other.
  for (;;) {
    bool in_flight = false;
    for (Which arm : {Which::kFirst, Which::kSecond}) {
      std::vector<std::exception_ptr> errors;
      Its(stops, arm).Ended(errors);
      for (const std::exception_ptr& error : errors) report_error(error);
      in_flight = in_flight || Its(stops, arm).InFlight();
    }
    if (!in_flight) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// ---------------------------------------------------------------- public

SelfCollisionMonitor::SelfCollisionMonitor(const RobotPair& robot_pair,
                                           const std::vector<std::string>& skipped_links)
    : impl_(std::make_unique<Impl>(robot_pair, skipped_links)) {}

SelfCollisionMonitor::~SelfCollisionMonitor() = default;

void SelfCollisionMonitor::Start(uint32_t loop_interval_ms) { impl_->Start(loop_interval_ms); }

void SelfCollisionMonitor::Stop() { impl_->Stop(); }

void SelfCollisionMonitor::SetMinDistance(double min_distance) {
  impl_->SetMinDistance(min_distance);
}

}  // namespace orvane::qelm
