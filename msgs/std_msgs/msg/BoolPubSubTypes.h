/*
 * Declares the type support registered as std_msgs::msg::dds_::Bool_.
 */
#pragma once

#include "msgs/common/pubsub_type.h"
#include "msgs/std_msgs/msg/Bool.h"

ORV_PUBSUB_TYPE(std_msgs, Bool);
