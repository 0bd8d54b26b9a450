// Simulated arm: the way a Cartesian move takes, planned stretch by stretch
// along the line, then through the joints where the line cannot be followed.
#include "sim/sim_path.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvane::sim::detail {

double Jump(const std::vector<float>& a, const std::vector<float>& b) {
  double jump = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    jump = std::max(jump, std::fabs(static_cast<double>(a[i]) - b[i]));
  }
  return jump;
}

namespace {

// The line is planned in stretches of at most these: short enough that the
// joints, moving in step between their ends, keep the flange on the line.
constexpr double kStretch = 0.005;     // m
constexpr double kStretchTurn = 0.02;  // rad
// Over one stretch no joint turns by more than this; a stretch where one
// would is halved, and where it still would after a few halvings the joints'
// posture cannot go on along the line.
constexpr double kMaxJump = 0.04;  // rad
constexpr int kMaxHalvings = 4;
// Solver iterations for a stretch's end, from the joints at its start.
constexpr int kStretchIterations = 10;

// FollowLine from `q` at `from`, `depth` halvings down; `reached` follows
// the waypoints. (`q` is a copy: the waypoints it may come from grow as it
// goes.)
bool Follow(const ArmKinematics& kinematics, const Line& line, const std::vector<float> q,
            double from, double to, int depth, std::vector<std::vector<float>>& out,
            double& reached) {
  const Pose p = line.At(to);
  std::vector<float> next = kinematics.Toward(p, q, kStretchIterations);
  if (kinematics.Reaches(p, next) && Jump(q, next) <= kMaxJump) {
    out.push_back(std::move(next));
    reached = to;
    return true;
  }
  if (depth == kMaxHalvings) return false;
  const double middle = (from + to) / 2;
  return Follow(kinematics, line, q, from, middle, depth + 1, out, reached) &&
         Follow(kinematics, line, out.back(), middle, to, depth + 1, out, reached);
}

}  // namespace

Pose OnLine(const Pose& from, const Pose& to, double s) {
  Pose p;
  for (std::size_t i = 0; i < 3; ++i) p[i] = from[i] + (to[i] - from[i]) * s;
  const Eigen::Quaterniond turn = Orientation(from).slerp(s, Orientation(to));
  p[3] = turn.w();
  p[4] = turn.x();
  p[5] = turn.y();
  p[6] = turn.z();
  return p;
}

Line::Line(const Pose& from, const Pose& to) : from(from), to(to) {
  const double count = std::max(Distance(from, to) / kStretch, Turn(from, to) / kStretchTurn);
  stretches = static_cast<std::size_t>(std::max(1.0, std::ceil(count)));
}

double FollowLine(const ArmKinematics& kinematics, const Line& line, const std::vector<float>& q,
                  double from, double to, std::vector<std::vector<float>>& out) {
  double reached = from;
  Follow(kinematics, line, q, from, to, 0, out, reached);
  return reached;
}

std::vector<float> Lerp(const std::vector<float>& a, const std::vector<float>& b, double f) {
  std::vector<float> q(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    q[i] = static_cast<float>(a[i] + (static_cast<double>(b[i]) - a[i]) * f);
  }
  return q;
}

PlannedWay::PlannedWay(Line line, std::vector<float> q)
    : line_(std::move(line)), start_(q), last_(std::move(q)) {}

std::unique_lock<std::mutex> PlannedWay::Lock(bool try_only) const {
  if (try_only) return std::unique_lock<std::mutex>(mu_, std::try_to_lock);
  return std::unique_lock<std::mutex>(mu_);
}

std::optional<PlannedWay::Frontier> PlannedWay::Next(bool try_only) const {
  const auto lock = Lock(try_only);
  if (!lock.owns_lock()) return std::nullopt;
  if (complete_) return std::nullopt;
  return Frontier{stretch_, along_, last_};
}

bool PlannedWay::Extend(std::size_t stretch, std::vector<std::vector<float>> qs, bool try_only) {
  const auto lock = Lock(try_only);
  if (!lock.owns_lock()) return false;
  if (complete_ || stretch != stretch_ || qs.empty()) return false;
  for (auto& q : qs) added_.push_back({std::move(q), static_cast<long>(stretch)});
  last_ = added_.back().q;
  along_ = line_.End(stretch);
  complete_ = ++stretch_ == line_.stretches;
  return true;
}

bool PlannedWay::Leave(std::size_t stretch, std::vector<std::vector<float>> qs,
                       std::optional<std::vector<float>> q) {
  std::lock_guard<std::mutex> lock(mu_);
  if (complete_ || stretch != stretch_) return false;
  for (auto& p : qs) added_.push_back({std::move(p), static_cast<long>(stretch)});
  if (q) {
    added_.push_back({std::move(*q), static_cast<long>(stretch)});
    along_line_ = false;
  }
  complete_ = true;
  return true;
}

bool PlannedWay::Take(std::deque<Waypoint>& way) {
  const auto lock = Lock(true);
  if (!lock.owns_lock()) return false;
  for (auto& w : added_) way.push_back(std::move(w));
  added_.clear();
  return complete_;
}

bool PlannedWay::along_line() const {
  std::lock_guard<std::mutex> lock(mu_);
  return along_line_;
}

namespace {

// While the arm takes another posture for one pose, no joint moves by more
// than this between two waypoints, so that the flange strays from the pose
// by a fraction of a millimetre between them (rad).
constexpr double kPostureStep = 0.02;
// Other postures tried where the line cannot go on from the joints' own.
constexpr std::size_t kOtherPostures = 6;
// A way through the joints keeps the flange's path within this many times
// the straight distance, or within kDetourFloor for a goal a short way off.
constexpr double kMostDetour = 2.5;
constexpr double kDetourFloor = 0.05;  // m
constexpr int kPathSamples = 64;

class Planner {
 public:
  Planner(const ArmKinematics& kinematics, const MoveSpeeds& speeds, PlannedWay& way)
      : kinematics_(kinematics), line_(way.line()), speeds_(speeds), way_(way) {}

  void Run() {
    while (!way_.cancelled()) {
      const std::optional<PlannedWay::Frontier> next = way_.Next(false);
      if (!next) return;
      const std::size_t k = next->stretch;
      const double to = line_.End(k);
      std::vector<std::vector<float>> way;
      const double reached = FollowLine(kinematics_, line_, next->q, next->along, to, way);
      if (reached == to) {
        way_.Extend(k, std::move(way), false);
        continue;
      }
      // Where the joints' posture cannot go on: another posture for the
      // same pose, or else off the line.
      const PlannedWay::Frontier at = way.empty() ? *next : PlannedWay::Frontier{k, reached, way.back()};
      std::vector<std::vector<float>> detour;
      if (TakeOtherPosture(at, to, detour)) {
        for (auto& q : detour) way.push_back(std::move(q));
        way_.Extend(k, std::move(way), false);
      } else if (!way_.cancelled()) {
        std::optional<std::vector<float>> off = LeaveLine(at.q);
        way_.Leave(k, std::move(way), std::move(off));
      }
      // A stretch the steps planned first goes on from theirs.
    }
  }

 private:
  // The joints take, with the flange standing where it is on the line,
  // another posture from which the line goes on to `to`: one of the
  // solutions for `to`, nearest first. Adds the way there and on to `out`.
  bool TakeOtherPosture(const PlannedWay::Frontier& from, double to,
                        std::vector<std::vector<float>>& out) {
    const Pose next = line_.At(to);
    std::vector<std::vector<float>> postures =
        kinematics_.Solutions(next, {kinematics_.WorkingPosture(next, from.q)});
    std::sort(postures.begin(), postures.end(), [&](const auto& a, const auto& b) {
      return Jump(from.q, a) < Jump(from.q, b);
    });
    if (postures.size() > kOtherPostures) postures.resize(kOtherPostures);
    const Pose here = line_.At(from.along);
    for (const auto& posture : postures) {
      if (way_.cancelled()) return false;
      const std::vector<float> there = kinematics_.Toward(here, posture, kStretchIterations);
      out.clear();
      if (kinematics_.Reaches(here, there) && Reconfigure(from.q, here, there, out) &&
          FollowLine(kinematics_, line_, there, from.along, to, out) == to) {
        return true;
      }
    }
    return false;
  }

  // From posture `q` to `there` with the flange kept at `here`: through the
  // arm's redundancy toward it, each posture settled onto `here`, none a
  // jump from the last, for as long as the joints come nearer. Adds the way
  // to `out`.
  bool Reconfigure(std::vector<float> q, const Pose& here, const std::vector<float>& there,
                   std::vector<std::vector<float>>& out) {
    double left = Jump(q, there);
    while (left > kPostureStep) {
      if (way_.cancelled()) return false;
      std::vector<float> next =
          kinematics_.Toward(here, kinematics_.Drift(q, there, kPostureStep), kStretchIterations);
      const double after = Jump(next, there);
      if (!kinematics_.Reaches(here, next) || Jump(q, next) > 2 * kPostureStep ||
          !(after < left - kPostureStep / 10)) {
        return false;
      }
      left = after;
      q = next;
      out.push_back(std::move(next));
    }
    out.push_back(there);
    return true;
  }

  // The way through the joints in step from `a` to `b`: how far the flange
  // goes and turns, and how long it takes at the move's speeds.
  struct JointWay {
    double path = 0, turn = 0, time = 0;
  };
  JointWay Through(const std::vector<float>& a, const std::vector<float>& b) const {
    JointWay way;
    Pose previous = kinematics_.Forward(a);
    for (int i = 1; i <= kPathSamples; ++i) {
      const Pose p = kinematics_.Forward(Lerp(a, b, static_cast<double>(i) / kPathSamples));
      way.path += Distance(previous, p);
      way.turn += Turn(previous, p);
      previous = p;
    }
    way.time = std::max(way.path / speeds_.linear, way.turn / speeds_.angular);
    for (std::size_t i = 0; i < a.size() && i < speeds_.joints.size(); ++i) {
      const double travel = std::fabs(static_cast<double>(b[i]) - a[i]);
      if (travel > 0) {
        way.time = std::max(way.time, speeds_.joints[i] > 0 ? travel / speeds_.joints[i] : INFINITY);
      }
    }
    return way;
  }

  // The way through the joints from `from` to the goal: the solution to go
  // to, or nothing where the goal is out of reach and none is nearer.
  std::optional<std::vector<float>> LeaveLine(const std::vector<float>& from) const {
    const Pose& goal = line_.to;
    const std::vector<std::vector<float>> seeds = {from, kinematics_.WorkingPosture(goal, from)};
    std::vector<std::vector<float>> solutions = kinematics_.Solutions(goal, seeds);
    if (solutions.empty()) {
      // Out of reach: on only to where the flange comes no farther than the
      // line brought it. (The solver trades some of its place for its turn.)
      ArmKinematics::Solution nearest = kinematics_.Solve(goal, seeds);
      if (Distance(kinematics_.Forward(nearest.q), goal) >
          Distance(kinematics_.Forward(from), goal)) {
        return std::nullopt;
      }
      solutions.push_back(std::move(nearest.q));
    }
    const double allowed =
        kMostDetour * std::max(Distance(kinematics_.Forward(from), goal), kDetourFloor);
    // The soonest way within the allowed path, or where none is the shortest.
    std::size_t chosen = 0;
    bool chosen_within = false;
    JointWay best;
    for (std::size_t k = 0; k < solutions.size(); ++k) {
      const JointWay way = Through(from, solutions[k]);
      const bool within = way.path <= allowed;
      const bool better = within == chosen_within
                              ? (within ? way.time < best.time : way.path < best.path)
                              : within;
      if (k == 0 || better) {
        chosen = k;
        chosen_within = within;
        best = way;
      }
    }
    return std::move(solutions[chosen]);
  }

  const ArmKinematics& kinematics_;
  const Line& line_;
  const MoveSpeeds speeds_;
  PlannedWay& way_;
};

}  // namespace

void PlanWay(const ArmKinematics& kinematics, const MoveSpeeds& speeds, PlannedWay& way) {
  Planner(kinematics, speeds, way).Run();
}

}  // namespace orvane::sim::detail
