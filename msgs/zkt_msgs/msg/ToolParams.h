/*
 * Declares tool parameters: a name, a mass, and fixed float arrays of 3 for CoM, 6 for inertia and
 * 7 for tcp_location.
 */
#pragma once

#include "msgs/common/message.h"

namespace zkt_msgs::msg {

#define ZKT_MSGS_TOOL_PARAMS_FIELDS(F) \
  F(std::string, name, 0) \
  F(float, mass, 0) \
  F(orvane::msgs::FloatArray<3>, CoM, 0) \
  F(orvane::msgs::FloatArray<6>, inertia, 0) \
  F(orvane::msgs::FloatArray<7>, tcp_location, 0)

ORV_MESSAGE(ToolParams, ZKT_MSGS_TOOL_PARAMS_FIELDS);

}  // namespace zkt_msgs::msg
