#include "qelm/gripper_pair.h"

#include "qelm/pair_tasks.h"
#include "qelm/robot_pair_impl.h"
#include "zkt/gripper.h"
#include "zkt/gripper_arguments.h"

namespace orvane::qelm {

namespace {

constexpr unsigned kLR = kLogicError | kRuntimeError;
constexpr unsigned kILR = kInvalidArgument | kLogicError | kRuntimeError;

const PairOp kConstruct{"orvane::qelm::GripperPair", kRuntimeError};
const PairOp kQuery{"orvane::qelm::GripperPair", 0};  // nothing rewrapped
const PairOp kEnable{"orvane::qelm::GripperPair::Enable", kILR};
const PairOp kDisable{"orvane::qelm::GripperPair::Disable", kLR};
const PairOp kInit{"orvane::qelm::GripperPair::Init", kLR};
const PairOp kGrasp{"orvane::qelm::GripperPair::Grasp", kILR};
const PairOp kMove{"orvane::qelm::GripperPair::Move", kILR};
const PairOp kStop{"orvane::qelm::GripperPair::Stop", kLR};

}  // namespace

class GripperPair::Impl {
 public:
  Impl() = default;
  virtual ~Impl() {
    grippers_.second.reset();
    grippers_.first.reset();
  }

  zkt::Gripper& gripper(Which which) const { return *Its(grippers_, which); }
  bool& enabled(Which which) { return Its(enabled_, which); }
  // The enabled grippers among `selected`.
  Selection Enabled(Selection selected = kBothArms) const {
    return {selected.first && enabled_.first, selected.second && enabled_.second};
  }

  PerArm<std::shared_ptr<zkt::Gripper>> grippers_;
  PerArm<bool> enabled_{false, false};
};

GripperPair::GripperPair(const RobotPair& robot_pair) : impl_(std::make_unique<Impl>()) {
  const auto& robots = robot_pair.impl().robots_;
  InTurn(kConstruct, [&](Which w) {
    Its(impl_->grippers_, w) = std::make_shared<zkt::Gripper>(*Its(robots, w));
  });
}

GripperPair::~GripperPair() = default;

void GripperPair::Enable(const PerArm<std::string>& names) {
  const Selection named{!names.first.empty(), !names.second.empty()};
  InTurnChecked(
      kEnable,
      [&](Which w) { zkt::gripper_arguments::Enable(impl_->gripper(w), Its(names, w)); },
      [&](Which w) {
        impl_->gripper(w).Enable(Its(names, w));
        impl_->enabled(w) = true;
      },
      named);
}

void GripperPair::Disable(PerArm<bool> selected) {
  InTurn(
      kDisable,
      [&](Which w) {
        impl_->gripper(w).Disable();
        impl_->enabled(w) = false;
      },
      selected);
}

void GripperPair::Init() {
  RunBoth(kInit, [&](Which w) { impl_->gripper(w).Init(); }, impl_->Enabled());
}

// The ranges checked are those each gripper read when it was enabled.
void GripperPair::Grasp(PerArm<double> forces) {
  RunBothChecked(
      kGrasp,
      [&](Which w) { zkt::gripper_arguments::Grasp(impl_->gripper(w).params(), Its(forces, w)); },
      [&](Which w) { impl_->gripper(w).Grasp(Its(forces, w)); }, impl_->Enabled());
}

void GripperPair::Move(PerArm<double> widths, PerArm<double> velocities,
                       PerArm<double> force_limits) {
  RunBothChecked(
      kMove,
      [&](Which w) {
        zkt::gripper_arguments::Move(impl_->gripper(w).params(), Its(widths, w),
                                     Its(velocities, w), Its(force_limits, w));
      },
      [&](Which w) {
        impl_->gripper(w).Move(Its(widths, w), Its(velocities, w), Its(force_limits, w));
      },
      impl_->Enabled());
}

void GripperPair::Stop(PerArm<bool> selected) {
  RunBoth(kStop, [&](Which w) { impl_->gripper(w).Stop(); }, impl_->Enabled(selected));
}

void GripperPair::Stop() { Stop({true, true}); }

GripperPair::PerArm<zkt::GripperParams> GripperPair::params() const {
  return BothInTurn(kQuery, [&](Which w) { return impl_->gripper(w).params(); });
}

GripperPair::PerArm<zkt::GripperStates> GripperPair::states() const {
  return BothInTurn(kQuery, [&](Which w) { return impl_->gripper(w).states(); });
}

}  // namespace orvane::qelm
