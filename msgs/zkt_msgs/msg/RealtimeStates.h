/*
 * Declares the real-time state message, which nests a system status and a gripper state, each from
 * its own message header.
 */
#pragma once

#include "msgs/common/message.h"
#include "msgs/zkt_msgs/msg/GripperStates.h"
#include "msgs/zkt_msgs/msg/SystemStatus.h"

namespace zkt_msgs::msg {

#define ZKT_MSGS_REALTIME_STATES_FIELDS(F) \
  F(SystemStatus, system_status, 0) \
  F(GripperStates, gripper_states, 0)

ORV_MESSAGE(RealtimeStates, ZKT_MSGS_REALTIME_STATES_FIELDS);

}  // namespace zkt_msgs::msg
