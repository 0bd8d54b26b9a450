#include "zkt/robot_checks.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane::zkt::checks {

std::string Tag(const char* op) { return std::string("[orvane::zkt::Robot::") + op + "] "; }

void ControlMode(const Robot::Impl& impl, const char* op, std::initializer_list<Mode> modes) {
  const int code = impl.client_->realtime_states_sub_.CurrExtCtrlMode();
  if (std::any_of(modes.begin(), modes.end(),
                  [code](Mode m) { return static_cast<int>(m) == code; })) {
    return;
  }
  Fail<std::logic_error>(op, "Robot is not in an applicable control mode");
}

void DoFSize(const Robot::Impl& impl, const char* op, std::size_t size, const char* name) {
  if (size == impl.info_.DoF) return;
  Fail<std::invalid_argument>(op, std::string("Size of input vector [") + name +
                                      "] does not match robot DoF");
}

// Written as "inside" so that NaN, which compares false, is outside.
bool Inside(double value, double lo, double hi) {
  return std::isfinite(value) && lo <= value && value <= hi;
}

bool Positive(double value) {
  return Inside(value, std::numeric_limits<double>::epsilon(), std::numeric_limits<double>::max());
}

void ListElementInRange(const char* op, double value, double lo, double hi, const char* name) {
  if (Inside(value, lo, hi)) return;
  Fail<std::invalid_argument>(op, std::string("Input parameter [") + name +
                                      "] contains value outside the valid range");
}

void InRange(const char* op, double value, double lo, double hi, const char* name) {
  if (Inside(value, lo, hi)) return;
  Fail<std::invalid_argument>(op, std::string("Input parameter [") + name +
                                      "] is outside the valid range");
}

void Delivered(QmvState state, const char* op) {
  if (state.code == static_cast<std::int32_t>(QmvGeneralState::OK)) return;
  Fail<std::runtime_error>(op, "Failed to deliver the request");
}

void Replied(QmvState state, const char* op) {
  if (state.code == static_cast<std::int32_t>(QmvGeneralState::OK)) return;
  Fail<std::runtime_error>(op, "No reply from the robot");
}

}  // namespace orvane::zkt::checks
