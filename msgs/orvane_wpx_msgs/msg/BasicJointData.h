/*
 * Per-joint readings, each an unbounded float sequence whose length the sender picks, with no
 * check that the twelve lengths agree.
 */
#pragma once

#include "msgs/common/message.h"

namespace orvane_wpx_msgs::msg {

// With bound 0 the maximum-size rule assumes 100 elements per sequence: a 4-octet count plus 400
// octets gives 404. Starting aligned, all twelve come to 4848 octets.
#define ORVANE_WPX_MSGS_BASIC_JOINT_DATA_FIELDS(F) \
  F(std::vector<float>, link_position, 0) \
  F(std::vector<float>, motor_position, 0) \
  F(std::vector<float>, link_velocity, 0) \
  F(std::vector<float>, motor_velocity, 0) \
  F(std::vector<float>, torque, 0) \
  F(std::vector<float>, torque_dot, 0) \
  F(std::vector<float>, torque_ext, 0) \
  F(std::vector<float>, torque_interact, 0) \
  F(std::vector<float>, torque_des, 0) \
  F(std::vector<float>, temperature, 0) \
  F(std::vector<float>, link_contact_force, 0) \
  F(std::vector<float>, link_contact_pos, 0)

ORV_MESSAGE(BasicJointData, ORVANE_WPX_MSGS_BASIC_JOINT_DATA_FIELDS);

}  // namespace orvane_wpx_msgs::msg
