/*
 * Declares the pubsub type of RPCRequest through ORV_PUBSUB_TYPE in zkt_msgs.
 */
#pragma once

#include "msgs/common/pubsub_type.h"
#include "msgs/zkt_msgs/msg/RPCRequest.h"

ORV_PUBSUB_TYPE(zkt_msgs, RPCRequest);
