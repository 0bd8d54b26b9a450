/*
 * Six fixed float arrays of tool and flange values, so every sample has one wire size.
 */
#pragma once

#include "msgs/common/message.h"

namespace orvane_wpx_msgs::msg {

// Arrays carry no length prefix: 7+6+7+6+6+6 gives 38 floats, 152 octets. Changing a count changes
// the layout for both sides.
#define ORVANE_WPX_MSGS_BASIC_CARTESIAN_DATA_FIELDS(F) \
  F(orvane::msgs::FloatArray<7>, tcp_pose, 0) \
  F(orvane::msgs::FloatArray<6>, tcp_velocity, 0) \
  F(orvane::msgs::FloatArray<7>, flange_pose, 0) \
  F(orvane::msgs::FloatArray<6>, ft_sensor_raw, 0) \
  F(orvane::msgs::FloatArray<6>, ext_wrench_in_tcp, 0) \
  F(orvane::msgs::FloatArray<6>, ext_wrench_in_tcp_raw, 0)

ORV_MESSAGE(BasicCartesianData, ORVANE_WPX_MSGS_BASIC_CARTESIAN_DATA_FIELDS);

}  // namespace orvane_wpx_msgs::msg
