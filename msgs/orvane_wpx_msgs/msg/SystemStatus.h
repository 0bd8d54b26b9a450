/*
 * System and safety state numbers plus safety and digital input flags. The whole message is fixed
 * size.
 */
#pragma once

#include "msgs/common/message.h"

namespace orvane_wpx_msgs::msg {

// Offsets 0, 2, 4 and 12 give 2+2+8+18, a 30-octet body.
#define ORVANE_WPX_MSGS_SYSTEM_STATUS_FIELDS(F) \
  F(uint16_t, system_state, 0) \
  F(int16_t, safety_state, 0) \
  F(orvane::msgs::BoolArray<8>, safety_inputs, 0) \
  F(orvane::msgs::BoolArray<18>, digital_inputs, 0)

ORV_MESSAGE(SystemStatus, ORVANE_WPX_MSGS_SYSTEM_STATUS_FIELDS);

}  // namespace orvane_wpx_msgs::msg
