#include "zkt/data_types.h"

#include <ios>

namespace orvane {
namespace zkt {

std::ostream& operator<<(std::ostream& ostream, const GripperStates& gripper_states) {
  ostream << std::fixed;
  ostream.precision(3);
  ostream << "{\n\"width\": " << gripper_states.width << ", \n\"force\": " << gripper_states.force
          << ", \n\"is_moving\": " << gripper_states.is_moving << "\n}";
  return ostream;
}

namespace {

// Codes come straight off the wire (up to 65535, or negative after a cast),
// so every index is checked before the table is read.
template <std::size_t N>
std::string Lookup(const std::array<std::string, N>& table, int code, const char* fallback) {
  if (code >= 0 && static_cast<std::size_t>(code) < N) {
    return table[static_cast<std::size_t>(code)];
  }
  return std::string(fallback) + " (" + std::to_string(code) + ")";
}

}  // namespace

std::string OperationalStatusText(OperationalStatus status) {
  return Lookup(kOperationalStatusTexts, static_cast<int>(status), "Unrecognised status");
}

std::string ExtCtrlModeName(qmv::ExtCtrlMode mode) {
  return Lookup(kExtCtrlModeNames, static_cast<int>(mode), "UNRECOGNISED_MODE");
}

std::string ModeName(Mode mode) {
  // Mode shares its codes with ExtCtrlMode 0..11; 12 is not a Mode.
  const int code = static_cast<int>(mode);
  if (code == static_cast<int>(qmv::ExtCtrlMode::AUTO_RECOVERY)) {
    return "UNRECOGNISED_MODE (" + std::to_string(code) + ")";
  }
  return ExtCtrlModeName(static_cast<qmv::ExtCtrlMode>(code));
}

}  // namespace zkt
}  // namespace orvane
