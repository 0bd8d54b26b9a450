/*
 * One stream sample made of system status, joint data, Cartesian data and a server time, written
 * in that order as consecutive nested bodies.
 */
#pragma once

#include "msgs/common/message.h"
#include "msgs/builtin_interfaces/msg/Time.h"
#include "msgs/orvane_wpx_msgs/msg/BasicCartesianData.h"
#include "msgs/orvane_wpx_msgs/msg/BasicJointData.h"
#include "msgs/orvane_wpx_msgs/msg/SystemStatus.h"

namespace orvane_wpx_msgs::msg {

// BasicJointData holds sequences, so this message is not fixed size, and its type support reports
// it as neither bounded nor plain.
#define ORVANE_WPX_MSGS_ALL_BASIC_STREAM_DATA_FIELDS(F) \
  F(SystemStatus, system_status, 0) \
  F(BasicJointData, joint, 0) \
  F(BasicCartesianData, cartesian, 0) \
  F(builtin_interfaces::msg::Time, server_time, 0)

ORV_MESSAGE(AllBasicStreamData, ORVANE_WPX_MSGS_ALL_BASIC_STREAM_DATA_FIELDS);

}  // namespace orvane_wpx_msgs::msg
