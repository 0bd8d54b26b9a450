/*
 * Declares the pubsub type of GripperStates through ORV_PUBSUB_TYPE in zkt_msgs.
 */
#pragma once

#include "msgs/common/pubsub_type.h"
#include "msgs/zkt_msgs/msg/GripperStates.h"

ORV_PUBSUB_TYPE(zkt_msgs, GripperStates);
