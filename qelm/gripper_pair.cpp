#include "qelm/gripper_pair.h"

#include <spdlog/spdlog.h>

#include <exception>

#include "qelm/error_text.h"
#include "qelm/pair_tasks.h"
#include "qelm/robot_pair_impl.h"
#include "zkt/gripper.h"
#include "zkt/gripper_arguments.h"
#include "zkt/gripper_undo.h"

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
  // Read from the gripper, which only this pair drives: what a failed Enable
  // leaves there is what the pair sees.
  bool enabled(Which which) const { return !gripper(which).params().name.empty(); }
  // The enabled grippers among `selected`.
  Selection Enabled(Selection selected = kBothArms) const {
    return {selected.first && enabled(Which::kFirst), selected.second && enabled(Which::kSecond)};
  }

  // Takes back the Enable of the grippers a failed pair Enable enabled: each
  // is turned off only if that Enable turned it on. A gripper that cannot be
  // turned off is logged and stays enabled: the error that failed the Enable
  // is the one reported.
  void UndoEnable(Selection enabled_by_call) {
    for (Which w : {Which::kFirst, Which::kSecond}) {
      if (!Its(enabled_by_call, w)) continue;
      try {
        zkt::gripper_undo::Enable(gripper(w));
      } catch (const std::exception& e) {
        spdlog::warn("{} Gripper may still be enabled:{}", ArmTag(kEnable, w),
                     _ExtractExceptMsg(e.what()));
      }
    }
  }

  PerArm<std::shared_ptr<zkt::Gripper>> grippers_;
};

GripperPair::GripperPair(const RobotPair& robot_pair) : impl_(std::make_unique<Impl>()) {
  const auto& robots = robot_pair.impl().robots_;
  InTurn(kConstruct, [&](Which w) {
    Its(impl_->grippers_, w) = std::make_shared<zkt::Gripper>(*Its(robots, w));
  });
}

GripperPair::~GripperPair() = default;

// All or nothing: the Enable of a gripper enabled before the other one failed
// is taken back.
void GripperPair::Enable(const PerArm<std::string>& names) {
  const Selection named{!names.first.empty(), !names.second.empty()};
  Selection enabled_by_call{false, false};
  try {
    InTurnChecked(
        kEnable,
        [&](Which w) { zkt::gripper_arguments::Enable(impl_->gripper(w), Its(names, w)); },
        [&](Which w) {
          impl_->gripper(w).Enable(Its(names, w));
          Its(enabled_by_call, w) = true;
        },
        named);
  } catch (...) {
    impl_->UndoEnable(enabled_by_call);
    throw;
  }
}

void GripperPair::Disable(PerArm<bool> selected) {
  InTurn(kDisable, [&](Which w) { impl_->gripper(w).Disable(); }, selected);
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
