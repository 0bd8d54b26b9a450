/*
 * A single boolean message: one body octet after the four-octet header.
 */
#pragma once

#include "msgs/common/message.h"

namespace std_msgs::msg {

#define STD_MSGS_BOOL_FIELDS(F) \
  F(bool, data, 0)

ORV_MESSAGE(Bool, STD_MSGS_BOOL_FIELDS);

}  // namespace std_msgs::msg
