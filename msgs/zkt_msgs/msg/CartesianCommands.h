/*
 * Cartesian command: fixed arrays for pose, wrench, velocity and acceleration, then four scalar
 * limits.
 */
#pragma once

#include "msgs/common/message.h"

namespace zkt_msgs::msg {

// 7+6+6+6 floats plus four limits make 29 floats, a fixed 116 octets.
#define ZKT_MSGS_CARTESIAN_COMMANDS_FIELDS(F) \
  F(orvane::msgs::FloatArray<7>, pose, 0) \
  F(orvane::msgs::FloatArray<6>, wrench, 0) \
  F(orvane::msgs::FloatArray<6>, velocity, 0) \
  F(orvane::msgs::FloatArray<6>, acceleration, 0) \
  F(float, max_linear_vel, 0) \
  F(float, max_angular_vel, 0) \
  F(float, max_linear_acc, 0) \
  F(float, max_angular_acc, 0)

ORV_MESSAGE(CartesianCommands, ZKT_MSGS_CARTESIAN_COMMANDS_FIELDS);

}  // namespace zkt_msgs::msg
