/*
 * Declares a joint command message: float vectors of torque, position, velocity, acceleration,
 * max_vel and max_acc, plus flags that turn off gravity compensation and the soft limit.
 */
#pragma once

#include "msgs/common/message.h"

namespace zkt_msgs::msg {

#define ZKT_MSGS_JOINT_COMMANDS_FIELDS(F) \
  F(std::vector<float>, torque, 0) \
  F(std::vector<float>, position, 0) \
  F(std::vector<float>, velocity, 0) \
  F(std::vector<float>, acceleration, 0) \
  F(std::vector<float>, max_vel, 0) \
  F(std::vector<float>, max_acc, 0) \
  F(bool, disable_gravity_comp, 0) \
  F(bool, disable_soft_limit, 0)

ORV_MESSAGE(JointCommands, ZKT_MSGS_JOINT_COMMANDS_FIELDS);

}  // namespace zkt_msgs::msg
