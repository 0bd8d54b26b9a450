// Robot: state queries and the derived operational status. Nothing here
// talks to the controller; every value comes from the latest samples.
#include <cmath>

#include "zkt/robot_checks.h"
#include "zkt/robot_impl.h"

namespace orvane::zkt {

namespace {

OperationalStatus StatusBySystemState(int system_state) {
  using S = qmv::SystemState;
  switch (static_cast<S>(system_state)) {
    case S::STOPPED_EXTERNAL_AUTO:
    case S::WORKING_EXTERNAL_AUTO:
      return OperationalStatus::READY;
    case S::STOPPED_MANUAL:
    case S::WORKING_MANUAL_EXECUTE:
    case S::REWIND_MANUAL:
    case S::FREEDRIVE_MANUAL:
      return OperationalStatus::IN_MANUAL_MODE;
    case S::STOPPED_AUTO:
    case S::WORKING_AUTO_EXECUTE:
    case S::REWIND_AUTO:
    case S::FREEDRIVE_AUTO:
      return OperationalStatus::IN_AUTO_MODE;
    case S::FAULT_MANUAL:
    case S::FAULT_AUTO:
    case S::FAULT_EXTERNAL_AUTO:
      return OperationalStatus::MINOR_FAULT;
    default:
      return OperationalStatus::UNKNOWN;
  }
}

// The latest samples stay as they were when the controller went silent: once
// the connection monitor has lost it they tell nothing of the arm. A lite
// robot has no monitor and takes its samples as they come.
bool SamplesCurrent(const Robot::Impl& impl) {
  return impl.lite_ || impl.client_->connected_.load();
}

}  // namespace

bool IsFaultState(int system_state) {
  using S = qmv::SystemState;
  return system_state == static_cast<int>(S::FAULT_MANUAL) ||
         system_state == static_cast<int>(S::FAULT_AUTO) ||
         system_state == static_cast<int>(S::FAULT_EXTERNAL_AUTO);
}

bool StandingStill(const RobotStates& states) {
  for (double v : states.motor_velocity) {
    // Written as "not within" so that a NaN velocity counts as moving.
    if (!(std::fabs(v) <= kStandStillVelocity)) return false;
  }
  return true;
}

bool Robot::Impl::stopped() const {
  return StandingStill(client_->wpx_data_stream_.GetRobotStates());
}

OperationalStatus Robot::Impl::operational_status() const {
  using B = qmv::SafetyBoardState;
  if (!SamplesCurrent(*this)) return OperationalStatus::UNKNOWN;
  auto& stream = client_->wpx_data_stream_;
  const int system_state = stream.GetSystemState();
  switch (static_cast<B>(stream.SafetyBoardState())) {
    case B::STARTUP: return OperationalStatus::BOOTING;
    case B::RECOVERY: return OperationalStatus::IN_RECOVERY_STATE;
    case B::REDUCED: return OperationalStatus::IN_REDUCED_STATE;
    case B::NORMAL:
    case B::CAT_2_STOP: return StatusBySystemState(system_state);
    case B::RELEASE_BRAKE: return OperationalStatus::RELEASING_BRAKE;
    case B::CAT_0_STOP: return OperationalStatus::CRITICAL_FAULT;
    case B::CAT_1_STOP:
      return stream.SafetyInputs()[kEstopInput] ? OperationalStatus::ESTOP_NOT_RELEASED
                                                : OperationalStatus::NOT_ENABLED;
    default: return OperationalStatus::UNKNOWN;
  }
}

bool Robot::connected() const { return impl_->client_->connected_.load(); }

Mode Robot::mode() const {
  if (!SamplesCurrent(*impl_)) return Mode::UNKNOWN;
  const int code = impl_->client_->realtime_states_sub_.CurrExtCtrlMode();
  return code <= static_cast<int>(qmv::ExtCtrlMode::AUTO_RECOVERY) ? static_cast<Mode>(code)
                                                                   : Mode::UNKNOWN;
}

RobotStates Robot::states() const { return impl_->client_->wpx_data_stream_.GetRobotStates(); }
// Not known to stand still while its samples are not current. (A stop's own
// wait for standstill, Robot::Impl::stopped, goes on without states instead.)
bool Robot::stopped() const { return SamplesCurrent(*impl_) && impl_->stopped(); }

bool Robot::operational() const {
  const OperationalStatus status = impl_->operational_status();
  return status == OperationalStatus::READY || status == OperationalStatus::IN_REDUCED_STATE;
}

OperationalStatus Robot::operational_status() const { return impl_->operational_status(); }
bool Robot::busy() const { return impl_->client_->realtime_states_sub_.ProgramRunning(); }
bool Robot::fault() const { return IsFaultState(impl_->client_->wpx_data_stream_.GetSystemState()); }

bool Robot::reduced() const {
  return impl_->client_->wpx_data_stream_.SafetyBoardState() ==
         static_cast<int>(qmv::SafetyBoardState::REDUCED);
}

bool Robot::recovery() const {
  return impl_->client_->wpx_data_stream_.SafetyBoardState() ==
         static_cast<int>(qmv::SafetyBoardState::RECOVERY);
}

bool Robot::estop_released() const {
  return !impl_->client_->wpx_data_stream_.SafetyInputs()[kEstopInput];
}

bool Robot::enabling_button_pressed() const {
  return impl_->client_->wpx_data_stream_.SafetyInputs()[kEnablingButtonInput];
}

bool Robot::reached_timeliness_failure_limit() const {
  return impl_->client_->timeliness_limit_reached_.load();
}

void Robot::SetTimelinessFailureLimit(double percentage) {
  checks::InRange("SetTimelinessFailureLimit", percentage, 0.0, 100.0, "percentage");
  impl_->client_->timeliness_failure_limit_.store(percentage);
}

std::vector<RobotEvent> Robot::event_log() const {
  auto& log = impl_->client_->wpx_log_event_;
  std::lock_guard<std::mutex> lock(log.events_mutex_);
  return log.events_;
}

std::array<bool, 18> Robot::digital_inputs() const {
  return impl_->client_->wpx_data_stream_.GetDigitalInput();
}

}  // namespace orvane::zkt
