#pragma once
// The way a Cartesian move takes: joint waypoints from where the move starts
// to a solution for its goal. Along the straight line they are cheap, and
// whichever comes first plans the next stretch: the steps that follow the way
// (sim_move.h), or the planner on its own thread, which also plans where the
// line cannot be followed, so that no step waits for a solver.

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/sim_kinematics.h"

namespace orvane::sim::detail {

// The pose `s` (0 to 1) of the way along the line from `from` to `to`: its
// position on the segment, its orientation on the shortest turn, in step.
Pose OnLine(const Pose& from, const Pose& to, double s);

// The straight line of a move, planned in stretches short enough that the
// joints, moving in step between their ends, keep the flange on the line.
struct Line {
  Line(const Pose& from, const Pose& to);
  Pose At(double s) const { return OnLine(from, to, s); }
  // Where stretch `k` ends (0 to 1).
  double End(std::size_t k) const { return static_cast<double>(k + 1) / stretches; }
  Pose from, to;
  std::size_t stretches;
};

// Along `line` from joints `q`, which put the flange at `from` on it, to
// `to`: appends the waypoints that keep the flange on the line to `out`, a
// stretch halved where a joint would jump. Returns how far they go: `to`, or
// short of it where the joints' posture cannot go on.
double FollowLine(const ArmKinematics& kinematics, const Line& line, const std::vector<float>& q,
                  double from, double to, std::vector<std::vector<float>>& out);

// A waypoint of the way, and the stretch of the line whose planning gave it
// (on the line, or the other posture or the way through the joints taken
// where the stretch could not be followed); -1 for where the way starts.
struct Waypoint {
  std::vector<float> q;
  long stretch;
};

// The way planned so far, shared by the planner and the move that follows
// it, each on its own thread or both on one. Each stretch is planned from
// where the last one ended, by whichever of them comes first; the other's
// work on the same stretch is dropped. The follower only ever tries the
// lock, so that a step never waits for a planner holding it.
class PlannedWay {
 public:
  PlannedWay(Line line, std::vector<float> q);

  const Line& line() const { return line_; }
  const std::vector<float>& start() const { return start_; }

  // Where the next stretch starts: its index, where the flange is on the
  // line and the joints' last waypoint. Nothing once the way is complete, or
  // (try_only) while the lock is held.
  struct Frontier {
    std::size_t stretch;
    double along;
    std::vector<float> q;
  };
  std::optional<Frontier> Next(bool try_only) const;
  // Adds the waypoints of `stretch`, which bring the flange to its end;
  // false if that stretch was already planned, or (try_only) the lock was
  // held.
  bool Extend(std::size_t stretch, std::vector<std::vector<float>> qs, bool try_only);
  // Planner's side, where `stretch` cannot be followed: after `qs`, as far
  // along it as the joints went, the way goes through the joints to `q`, or
  // ends without it; it is complete. False if that stretch was already
  // planned.
  bool Leave(std::size_t stretch, std::vector<std::vector<float>> qs,
             std::optional<std::vector<float>> q);
  bool cancelled() const { return cancelled_; }

  // Follower's side: nothing more is wanted.
  void Cancel() { cancelled_ = true; }
  // Moves the waypoints added since the last call to the end of `way`; true
  // once no more will come. While the lock is held, moves nothing (false).
  bool Take(std::deque<Waypoint>& way);
  bool along_line() const;

 private:
  // Held, or only tried (owns nothing if that failed).
  std::unique_lock<std::mutex> Lock(bool try_only) const;

  const Line line_;
  const std::vector<float> start_;
  mutable std::mutex mu_;
  std::vector<Waypoint> added_;
  std::size_t stretch_ = 0;  // the next one to plan
  double along_ = 0;
  std::vector<float> last_;
  bool complete_ = false;
  bool along_line_ = true;
  std::atomic<bool> cancelled_{false};
};

// The most any joint turns between postures `a` and `b` (rad).
double Jump(const std::vector<float>& a, const std::vector<float>& b);

// The joints `f` of the way from `a` to `b`, all moving in step.
std::vector<float> Lerp(const std::vector<float>& a, const std::vector<float>& b, double f);

// How fast the move goes: the flange in m/s and rad/s, each joint in rad/s.
struct MoveSpeeds {
  double linear, angular;
  std::vector<float> joints;
};

// Plans `way`, stretch by stretch from where it has come to, until it is
// complete or cancelled.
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
void PlanWay(const ArmKinematics& kinematics, const MoveSpeeds& speeds, PlannedWay& way);

}  // namespace orvane::sim::detail
