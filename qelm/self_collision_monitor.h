#pragma once
// Guards the two arms of a robot pair against running into each other: a
// thread of its own measures, at a fixed interval, the smallest distance
// between a link of the left (first) arm and a link of the right (second) arm
// and switches both arms to IDLE through the pair's Stop when that distance
// falls below a minimum, once per approach. Driven further in while still
// within the minimum, the arms are stopped again, up to contact, an arm taken
// back into motion while its stop is under way included (once that stop has
// ended); an arm whose stop failed is tried again on its own, at most once a
// second. The stops run beside the measuring thread, which keeps its interval
// meanwhile.
//
// Distances are unsigned: 0 means touching or overlapping. Only the links'
// surface meshes are compared, so a link wholly inside a link of the other arm
// is not detected.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvane::qelm {

class RobotPair;

class SelfCollisionMonitor {
 public:
  // Builds a kinematic model of each arm, downloads each arm's collision
  // meshes into "L_coll_meshes" and "R_coll_meshes" below the current
  // directory and loads them; links named in `skipped_links` are left out.
  // The pair must outlive the monitor.
  SelfCollisionMonitor(const RobotPair& robot_pair, const std::vector<std::string>& skipped_links);
  // Stops the monitor as Stop does.
  virtual ~SelfCollisionMonitor();  // Impl is incomplete here
  SelfCollisionMonitor(const SelfCollisionMonitor&) = delete;
  SelfCollisionMonitor& operator=(const SelfCollisionMonitor&) = delete;

  // Starts the monitor thread; std::logic_error when it already runs.
  void Start(uint32_t loop_interval_ms);
  // Ends the monitor thread after its current cycle, without waiting out the
  // interval, and waits for it, for an arm's stop still under way and for a
  // stop decided to follow it.
  void Stop();
  // Metres, 0.05 by default; must be finite and greater than 0
  // (std::invalid_argument otherwise). Applies from the next cycle on.
  void SetMinDistance(double min_distance);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::qelm
