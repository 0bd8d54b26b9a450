/*
 * Declares the system status message: whether a program runs, a 64-bit count of timeliness
 * failures, and the control mode.
 */
#pragma once

#include "msgs/common/message.h"

namespace zkt_msgs::msg {

#define ZKT_MSGS_SYSTEM_STATUS_FIELDS(F) \
  F(bool, program_running, 0) \
  F(uint64_t, timeliness_failures, 0) \
  F(uint16_t, ctrl_mode, 0)

ORV_MESSAGE(SystemStatus, ZKT_MSGS_SYSTEM_STATUS_FIELDS);

}  // namespace zkt_msgs::msg
