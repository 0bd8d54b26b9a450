// Links the dual-arm and single-arm libraries from the installed package and
// calls into both, without a controller: a serial number the robot refuses
// fails before any DDS traffic.
#include <cstdio>
#include <exception>

#include "qelm/error_text.h"
#include "qelm/robot_pair.h"
#include "zkt/value_codec.h"

int main() {
  const std::string text = orvane::zkt::ValueToString(orvane::zkt::ValueVariant{42});
  const std::string cut = orvane::qelm::_ExtractExceptMsg("[tag] message");
  if (text != "42" || cut != " message") {
    std::printf("consumer: unexpected %s|%s\n", text.c_str(), cut.c_str());
    return 1;
  }
  try {
    orvane::qelm::RobotPair pair({"no serial", "no serial either"}, {}, {"127.0.0.1"});
    std::printf("consumer: a pair of invalid serials was accepted\n");
    return 1;
  } catch (const std::exception& e) {
    std::printf("consumer: ok (%s)\n", e.what());
  }
  return 0;
}
