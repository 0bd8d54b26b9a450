/*
 * Declares a gripper state message of width, force and a moving flag.
 */
#pragma once

#include "msgs/common/message.h"

namespace zkt_msgs::msg {

#define ZKT_MSGS_GRIPPER_STATES_FIELDS(F) \
  F(float, width, 0) \
  F(float, force, 0) \
  F(bool, is_moving, 0)

ORV_MESSAGE(GripperStates, ZKT_MSGS_GRIPPER_STATES_FIELDS);

}  // namespace zkt_msgs::msg
