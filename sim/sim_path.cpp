// Simulated arm: the way a Cartesian move takes, planned stretch by stretch
// along the line, then through the joints where the line cannot be followed.
#include "sim/sim_path.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvane::sim::detail {

void PlannedWay::Add(std::vector<float> q) {
  std::lock_guard<std::mutex> lock(mu_);
  added_.push_back(std::move(q));
}

void PlannedWay::LeaveLine() {
  std::lock_guard<std::mutex> lock(mu_);
  along_line_ = false;
}

void PlannedWay::Finish() {
  std::lock_guard<std::mutex> lock(mu_);
  finished_ = true;
}

bool PlannedWay::Take(std::deque<std::vector<float>>& way) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& q : added_) way.push_back(std::move(q));
  added_.clear();
  return finished_;
}

std::vector<float> Lerp(const std::vector<float>& a, const std::vector<float>& b, double f) {
  std::vector<float> q(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    q[i] = static_cast<float>(a[i] + (static_cast<double>(b[i]) - a[i]) * f);
  }
  return q;
}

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

bool PlannedWay::along_line() const {
  std::lock_guard<std::mutex> lock(mu_);
  return along_line_;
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

double Jump(const std::vector<float>& a, const std::vector<float>& b) {
  double jump = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    jump = std::max(jump, std::fabs(static_cast<double>(a[i]) - b[i]));
  }
  return jump;
}

class Planner {
 public:
  Planner(const ArmKinematics& kinematics, const Pose& goal, const std::vector<float>& q,
          const MoveSpeeds& speeds, PlannedWay& way)
      : kinematics_(kinematics),
        start_(kinematics.Forward(q)),
        goal_(goal),
        speeds_(speeds),
        way_(way),
        last_(q) {}

  void Run() {
    const double stretches =
        std::max(Distance(start_, goal_) / kStretch, Turn(start_, goal_) / kStretchTurn);
    const std::size_t count = static_cast<std::size_t>(std::max(1.0, std::ceil(stretches)));
    for (std::size_t k = 0; k < count && !way_.cancelled(); ++k) {
      const double to = static_cast<double>(k + 1) / count;
      if (!Follow(to, 0) && !TakeOtherPosture(to)) {
        LeaveLine();
        break;
      }
    }
    way_.Finish();
  }

 private:
  Pose At(double s) const { return OnLine(start_, goal_, s); }

  void Add(std::vector<float> q) {
    last_ = q;
    way_.Add(std::move(q));
  }

  // On along the line from where the joints stand to `to`, halving the
  // stretch where a joint would jump.
  bool Follow(double to, int depth) {
    const Pose p = At(to);
    std::vector<float> q = kinematics_.Toward(p, last_, kStretchIterations);
    if (kinematics_.Reaches(p, q) && Jump(last_, q) <= kMaxJump) {
      Add(std::move(q));
      along_ = to;
      return true;
    }
    if (depth == kMaxHalvings) return false;
    const double middle = (along_ + to) / 2;
    return Follow(middle, depth + 1) && Follow(to, depth + 1);
  }

  // The joints take, with the flange standing where it is on the line,
  // another posture from which the line goes on to `to`: one of the
  // solutions for `to`, nearest first.
  bool TakeOtherPosture(double to) {
    const Pose next = At(to);
    std::vector<std::vector<float>> postures =
        kinematics_.Solutions(next, {kinematics_.WorkingPosture(next, last_)});
    std::sort(postures.begin(), postures.end(), [&](const auto& a, const auto& b) {
      return Jump(last_, a) < Jump(last_, b);
    });
    if (postures.size() > kOtherPostures) postures.resize(kOtherPostures);
    const Pose here = At(along_);
    for (const auto& posture : postures) {
      if (way_.cancelled()) return false;
      const std::vector<float> there = kinematics_.Toward(here, posture, kStretchIterations);
      if (kinematics_.Reaches(here, there) && Reconfigure(here, there) && Follow(to, 0)) {
        return true;
      }
    }
    return false;
  }

  // From the joints' posture to `there` with the flange kept at `here`:
  // through the arm's redundancy toward it, each posture settled onto
  // `here`, none a jump from the last, for as long as the joints come nearer.
  bool Reconfigure(const Pose& here, const std::vector<float>& there) {
    std::vector<std::vector<float>> path;
    std::vector<float> q = last_;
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
      path.push_back(std::move(next));
    }
    path.push_back(there);
    for (auto& p : path) Add(std::move(p));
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

  void LeaveLine() {
    const std::vector<float> from = last_;
    const std::vector<std::vector<float>> seeds = {from, kinematics_.WorkingPosture(goal_, from)};
    std::vector<std::vector<float>> solutions = kinematics_.Solutions(goal_, seeds);
    if (solutions.empty()) {
      // Out of reach: on only to where the flange comes no farther than the
      // line brought it. (The solver trades some of its place for its turn.)
      ArmKinematics::Solution nearest = kinematics_.Solve(goal_, seeds);
      if (Distance(kinematics_.Forward(nearest.q), goal_) >
          Distance(kinematics_.Forward(from), goal_)) {
        return;
      }
      solutions.push_back(std::move(nearest.q));
    }
    const double allowed =
        kMostDetour * std::max(Distance(kinematics_.Forward(from), goal_), kDetourFloor);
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
    way_.LeaveLine();
    Add(std::move(solutions[chosen]));
  }

  const ArmKinematics& kinematics_;
  const Pose start_, goal_;
  const MoveSpeeds speeds_;
  PlannedWay& way_;
  std::vector<float> last_;  // the last waypoint
  double along_ = 0;         // where on the line it puts the flange
};

}  // namespace

void PlanWay(const ArmKinematics& kinematics, const Pose& goal, const std::vector<float>& q,
             const MoveSpeeds& speeds, PlannedWay& way) {
  Planner(kinematics, goal, q, speeds, way).Run();
}

}  // namespace orvane::sim::detail
