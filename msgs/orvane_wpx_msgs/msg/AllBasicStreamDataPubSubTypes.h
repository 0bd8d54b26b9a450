/*
 * Declares the type support registered as orvane_wpx_msgs::msg::dds_::AllBasicStreamData_.
 */
#pragma once

#include "msgs/common/pubsub_type.h"
#include "msgs/orvane_wpx_msgs/msg/AllBasicStreamData.h"

ORV_PUBSUB_TYPE(orvane_wpx_msgs, AllBasicStreamData);
