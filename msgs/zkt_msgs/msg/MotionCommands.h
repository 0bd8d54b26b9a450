/*
 * Declares a motion command message that nests a joint command and a Cartesian command beside a
 * 64-bit sequence number.
 */
#pragma once

#include "msgs/common/message.h"
#include "msgs/zkt_msgs/msg/CartesianCommands.h"
#include "msgs/zkt_msgs/msg/JointCommands.h"

namespace zkt_msgs::msg {

#define ZKT_MSGS_MOTION_COMMANDS_FIELDS(F) \
  F(uint64_t, sequence_num, 0) \
  F(JointCommands, joint_commands, 0) \
  F(CartesianCommands, cartesian_commands, 0)

ORV_MESSAGE(MotionCommands, ZKT_MSGS_MOTION_COMMANDS_FIELDS);

}  // namespace zkt_msgs::msg
