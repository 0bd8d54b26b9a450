// Private state of a RobotPair; included by the dual-arm layer's sources, the
// Python module's conversions and tests only.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qelm/pair_tasks.h"
#include "qelm/robot_pair.h"
#include "zkt/robot.h"

namespace orvane::qelm {

// "v1.2": the dual-arm layer's version in the connection banner.
extern const char* const kPairVersion;

// The arm's own member of a per-arm pair.
template <class T>
const T& Its(const std::pair<T, T>& per_arm, Which which) {
  return which == Which::kFirst ? per_arm.first : per_arm.second;
}
template <class T>
T& Its(std::pair<T, T>& per_arm, Which which) {
  return which == Which::kFirst ? per_arm.first : per_arm.second;
}

// A world-frame pose [x, y, z, qw, qx, qy, qz] as the arm whose base sits at
// `base_in_world` takes it: the frames differ by that translation only.
std::array<double, 7> ToBaseFrame(const std::array<double, 7>& world_pose,
                                  const RobotPair::Translation& base_in_world);

// The two commands that send a program text the arm takes at most
// zkt::arguments::kMaxProgramText characters of.
enum class ProgramTextOp { kSetGlobalVariables, kExecutePrimitive };
// Throws what `op` throws for the arm `which` when its text would need at
// least `least_length` characters, over the limit. For the module's
// conversions, which refuse a list that long from its length alone.
[[noreturn]] void RefuseProgramTextLength(ProgramTextOp op, Which which, std::size_t least_length);

class RobotPair::Impl {
 public:
  Impl() = default;
  // Logs the exit banner, then releases the second arm and the first.
  virtual ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Connects both arms on two tasks at once; called once, by the constructor.
  void Init(const PerArm<std::string>& robots_sn, const PerArm<Translation>& translations_in_world,
            const std::vector<std::string>& network_interface_whitelist);

  zkt::Robot& robot(Which which) const;
  // What the argument checks of robot(which)'s commands read (its DoF, limits, model).
  const zkt::Robot::Impl& arm(Which which) const;
  // One arm's part of Stop, on the caller's thread and with Stop's errors:
  // the collision monitor stops each arm on a thread of its own, and a
  // second thread per stop would only delay it. Decided on what was known at
  // `decided_on`, it sends nothing once a switch of the arm has begun with
  // the arm known to be idle since (zkt::Robot::Impl::StopUnlessOvertaken).
  // `give_up` is asked before each of its IDLE requests goes on the wire:
  // true leaves it unsent, and the stop fails.
  void StopArm(Which which, std::chrono::steady_clock::time_point decided_on,
               const std::function<bool()>& give_up = {}) const;
  // World-frame poses of both arms moved into each arm's base frame.
  PerArm<std::array<double, 7>> ToBaseFrames(const PerArm<std::array<double, 7>>& world_poses) const;

  // Empty while connecting; set once the constructor has returned.
  PerArm<std::shared_ptr<zkt::Robot>> robots_;
  // Base position of each arm in the shared world frame (metres); zero until
  // both arms are connected, then never changed.
  PerArm<Translation> translations_in_world_{};
};

}  // namespace orvane::qelm
