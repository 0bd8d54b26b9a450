#pragma once
// The way a Cartesian move takes, planned apart from the steps that follow it
// (sim_move.h), so that no step waits for a solver: joint waypoints from where
// the move starts to a solution for its goal, handed over as they are planned.

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "sim/sim_kinematics.h"

namespace orvane::sim::detail {

// The waypoints planned so far, shared by the planner, which adds them, and
// the move that follows them, each on its own thread or both on one.
class PlannedWay {
 public:
  // Planner's side.
  void Add(std::vector<float> q);
  void LeaveLine();  // the waypoints from here on leave the line
  void Finish();     // no more waypoints come
  bool cancelled() const { return cancelled_; }

  // Follower's side: nothing more is wanted.
  void Cancel() { cancelled_ = true; }
  // Moves the waypoints added since the last call to the end of `way`; true
  // once no more will come.
  bool Take(std::deque<std::vector<float>>& way);
  bool along_line() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::vector<float>> added_;
  bool finished_ = false;
  bool along_line_ = true;
  std::atomic<bool> cancelled_{false};
};

// The pose `s` (0 to 1) of the way along the line from `from` to `to`: its
// position on the segment, its orientation on the shortest turn, in step.
Pose OnLine(const Pose& from, const Pose& to, double s);

// The joints `f` of the way from `a` to `b`, all moving in step.
std::vector<float> Lerp(const std::vector<float>& a, const std::vector<float>& b, double f);

// How fast the move goes: the flange in m/s and rad/s, each joint in rad/s.
struct MoveSpeeds {
  double linear, angular;
  std::vector<float> joints;
};

// Plans the way from joint positions `q` (within the limits) to `goal` into
// `way`, waypoint by waypoint, until it is complete or cancelled; then
// finishes it.
//
// The flange goes along the straight line to the goal (its position on the
// segment, its orientation on the shortest turn, both in step) wherever the
// line's poses are within reach: the joints follow it, and where the line
// would take a joint to a limit or make one jump, the arm takes another of
// its postures for the same pose (the flange standing still on the line,
// the joints moving through the arm's redundancy) from which it goes on.
// Where no posture goes on, the line is left: through the joints to the
// solution for the goal reached soonest at `speeds` of those whose way keeps
// the flange's path within a few times the straight distance (the shortest
// way if none does). A goal out of reach: from where the line leaves reach,
// through the joints to the pose nearest the goal that the arm reaches, if
// that is nearer; the flange ends no farther from the goal than where the
// move began (on the line it never is, through the joints it may be on the
// way).
void PlanWay(const ArmKinematics& kinematics, const Pose& goal, const std::vector<float>& q,
             const MoveSpeeds& speeds, PlannedWay& way);

}  // namespace orvane::sim::detail
