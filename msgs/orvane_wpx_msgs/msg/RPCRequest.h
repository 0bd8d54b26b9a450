/*
 * Data-channel request that carries only a data_query number, on two octets.
 */
#pragma once

#include "msgs/common/message.h"

namespace orvane_wpx_msgs::msg {

#define ORVANE_WPX_MSGS_RPC_REQUEST_FIELDS(F) \
  F(uint16_t, request_id, 0)

ORV_MESSAGE(RPCRequest, ORVANE_WPX_MSGS_RPC_REQUEST_FIELDS);

}  // namespace orvane_wpx_msgs::msg
