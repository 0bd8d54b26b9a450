// The type supports' code, compiled once for every registered message.
#include "msgs/orvane_wpx_msgs/msg/AllBasicStreamDataPubSubTypes.h"
#include "msgs/orvane_wpx_msgs/msg/EventLogPubSubTypes.h"
#include "msgs/orvane_wpx_msgs/msg/RPCReplyPubSubTypes.h"
#include "msgs/orvane_wpx_msgs/msg/RPCRequestPubSubTypes.h"
#include "msgs/std_msgs/msg/BoolPubSubTypes.h"
#include "msgs/zkt_msgs/msg/CartesianCommandsPubSubTypes.h"
#include "msgs/zkt_msgs/msg/GripperStatesPubSubTypes.h"
#include "msgs/zkt_msgs/msg/JointCommandsPubSubTypes.h"
#include "msgs/zkt_msgs/msg/MotionCommandsPubSubTypes.h"
#include "msgs/zkt_msgs/msg/RPCReplyPubSubTypes.h"
#include "msgs/zkt_msgs/msg/RPCRequestPubSubTypes.h"
#include "msgs/zkt_msgs/msg/RealtimeStatesPubSubTypes.h"
#include "msgs/zkt_msgs/msg/SystemStatusPubSubTypes.h"

// Explicit instantiations that match the extern template declared by each ORV_PUBSUB_TYPE. Every
// type registered with that macro needs its line here, or its constructor and overrides have no
// definition at link time. A nested message such as Time needs no line of its own, since its
// fields are written by its parent's field templates.
template class orvane::msgs::PubSubType<std_msgs::msg::Bool>;
template class orvane::msgs::PubSubType<zkt_msgs::msg::SystemStatus>;
template class orvane::msgs::PubSubType<zkt_msgs::msg::GripperStates>;
template class orvane::msgs::PubSubType<zkt_msgs::msg::RealtimeStates>;
template class orvane::msgs::PubSubType<zkt_msgs::msg::RPCRequest>;
template class orvane::msgs::PubSubType<zkt_msgs::msg::RPCReply>;
template class orvane::msgs::PubSubType<zkt_msgs::msg::JointCommands>;
template class orvane::msgs::PubSubType<zkt_msgs::msg::CartesianCommands>;
template class orvane::msgs::PubSubType<zkt_msgs::msg::MotionCommands>;
// Both orvane_wpx_msgs and zkt_msgs have an RPCRequest and an RPCReply. The package in the
// registered name keeps the two pairs apart as distinct DDS types.
template class orvane::msgs::PubSubType<orvane_wpx_msgs::msg::RPCRequest>;
template class orvane::msgs::PubSubType<orvane_wpx_msgs::msg::RPCReply>;
template class orvane::msgs::PubSubType<orvane_wpx_msgs::msg::EventLog>;
template class orvane::msgs::PubSubType<orvane_wpx_msgs::msg::AllBasicStreamData>;
