#include "qelm/self_collision_monitor.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "qelm/robot_pair.h"
#include "qelm/robot_pair_impl.h"
#include "qelm/self_collision_monitor_impl.h"
#include "zkt/file_io.h"
#include "zkt/model.h"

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
// but that were neither skipped nor loaded: a box, a cylinder, a sphere or a
// mesh the collision model cannot read leaves them unguarded. A link without
// a <collision> element (a flange, say) has nothing to lose and needs no word.
void WarnUnprotected(const char* arm, const std::vector<std::string>& links,
                     const std::vector<std::string>& skipped,
                     const std::vector<std::string>& loaded,
                     const std::vector<std::string>& with_collision) {
  const auto among = [](const std::vector<std::string>& names, const std::string& link) {
    return std::find(names.begin(), names.end(), link) != names.end();
  };
  std::set<std::string> warned;
  for (const auto& link : links) {
    if (!among(with_collision, link) || among(skipped, link) || among(loaded, link) ||
        !warned.insert(link).second)
      continue;
    spdlog::warn(
        "[orvane::qelm::SelfCollisionMonitor] The {} arm's link [{}] has no collision mesh and is "
        "not checked for collision",
        arm, link);
  }
}

// `text` with the number of like reports held back since the previous one.
std::string WithHeldBack(const std::string& text, uint64_t held_back, const char* what) {
  if (held_back == 0) return text;
  return fmt::format("{} ({} more {} since the last report)", text, held_back, what);
}

// Stops the selected arms and returns those whose stop failed. When both fail
// the pair reports the first arm only, so after a failure of the first the
// second is asked again on its own (an arm already idle is sent nothing).
StopRule::Arms StopArms(RobotPair& pair, StopRule::Arms arms,
                        const std::function<void(const std::exception&)>& report) {
  static const std::string kSecondFailed = ArmTag(kPairStop, Which::kSecond);
  try {
    pair.Stop(arms);
    return {false, false};
  } catch (const std::exception& e) {  // an arm's failure, or no task for it
    report(e);
    if (std::string_view(e.what()).substr(0, kSecondFailed.size()) == kSecondFailed)
      return {false, true};
  }
  if (!arms.second) return {true, false};
  try {
    pair.Stop({false, true});
    return {true, false};
  } catch (const std::exception& e) {
    report(e);
    return {true, true};
  }
}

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

std::optional<uint64_t> ErrorReportLimit::Admit(Clock::time_point now) {
  if (last_ && now - *last_ < every_) {
    ++held_back_;
    return std::nullopt;
  }
  last_ = now;
  return std::exchange(held_back_, 0);
}

StopRule::Decision StopRule::Decide(bool verdict, double distance, Clock::time_point now) {
  Decision decision;
  if (!verdict) {  // apart again: the next approach is stopped anew
    *this = StopRule();
    return decision;
  }
  if (!approaching_ || (!settling_ && distance < nearest_ - kFurtherApproachMargin)) {
    approaching_ = true;
    settling_ = true;
    nearest_ = distance;
    failed_ = {false, false};
    last_attempt_ = now;
    decision.stop = {true, true};
    decision.warn = true;
    return decision;
  }
  if (settling_) {
    settling_ = false;
    nearest_ = std::min(nearest_, distance);
  }
  // Only the arm that did not stop is tried again: the other one may be
  // moving away under its user's control.
  if ((failed_.first || failed_.second) && now - last_attempt_ >= kStopRetryInterval) {
    last_attempt_ = now;
    decision.stop = failed_;
  }
  return decision;
}

// ---------------------------------------------------------------- Impl

SelfCollisionMonitor::Impl::Impl(const RobotPair& robot_pair,
                                 const std::vector<std::string>& skipped_links)
    : robot_pair_(const_cast<RobotPair*>(&robot_pair)) {
  const auto robots = robot_pair.instances();
  L_model_ = std::make_unique<zkt::Model>(*robots.first, Gravity());
  R_model_ = std::make_unique<zkt::Model>(*robots.second, Gravity());
  std::vector<std::string> L_with_collision, R_with_collision;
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
  monitor_thread_ = std::thread(&Impl::MonitorCollision, this, loop_interval_ms);
  running_ = true;
}

void SelfCollisionMonitor::Impl::Stop() {
  stop_requested_.exchange(true);
  if (monitor_thread_.joinable()) {
    monitor_thread_.join();
    spdlog::debug("Collision monitor thread exited");
  }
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

bool SelfCollisionMonitor::Impl::MeasureCycle(std::vector<Eigen::Isometry3d>& L_poses,
                                              std::vector<Eigen::Isometry3d>& R_poses) {
  const auto states = robot_pair_->states();
  PlaceLinks(states.first, states.second, L_poses, R_poses);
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

  while (!stop_requested_.load()) {
    const auto t0 = std::chrono::steady_clock::now();
    try {
      const bool verdict = MeasureCycle(L_poses, R_poses);
      const auto decision = rule.Decide(verdict, collision_.closest_distance_, t0);
      if (decision.warn)
        spdlog::warn(
            "[orvane::qelm::SelfCollisionMonitor] The left [{}] and right [{}] are about to "
            "collide, stopping both robots ...",
            collision_.L_closest_link_, collision_.R_closest_link_);
      if (decision.stop.first || decision.stop.second)
        rule.StopFailed(StopArms(*robot_pair_, decision.stop, report));
    } catch (const std::exception& e) {
      report(e);
    }
    const auto end = std::chrono::steady_clock::now();
    if (auto warning = OverrunWarning(end - t0, loop_interval_ms)) {
      // Written at every cycle, the warnings would make the next cycles later still.
      if (const auto held_back = overrun_reports.Admit(end))
        spdlog::warn(WithHeldBack(*warning, *held_back, "overruns"));
    }
    cycles_.fetch_add(1);
    // sleep_until resumes after a signal; a late cycle starts the next at once.
    std::this_thread::sleep_until(t0 + period);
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
