/*
 * Declares the type support registered as zkt_msgs::msg::dds_::CartesianCommands_, reported as
 * bounded and plain because its size is fixed.
 */
#pragma once

#include "msgs/common/pubsub_type.h"
#include "msgs/zkt_msgs/msg/CartesianCommands.h"

ORV_PUBSUB_TYPE(zkt_msgs, CartesianCommands);
