/*
 * Time stamp of seconds then nanoseconds, eight octets on the wire, nested inside stream data.
 */
#pragma once

#include "msgs/common/message.h"

namespace builtin_interfaces::msg {

#define BUILTIN_INTERFACES_TIME_FIELDS(F) \
  F(int32_t, sec, 0) \
  F(uint32_t, nanosec, 0)

ORV_MESSAGE(Time, BUILTIN_INTERFACES_TIME_FIELDS);

}  // namespace builtin_interfaces::msg
