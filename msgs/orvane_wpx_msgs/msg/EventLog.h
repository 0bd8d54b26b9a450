/*
 * One robot log entry: a level, an id and four free-text strings.
 */
#pragma once

#include "msgs/common/message.h"

namespace orvane_wpx_msgs::msg {

// level takes two octets, so id is padded to offset 4. Each string's maximum assumes 255
// characters.
#define ORVANE_WPX_MSGS_EVENT_LOG_FIELDS(F) \
  F(uint16_t, level, 0) \
  F(int32_t, id, 0) \
  F(std::string, description, 0) \
  F(std::string, consequences, 0) \
  F(std::string, probable_causes, 0) \
  F(std::string, recommended_actions, 0)

ORV_MESSAGE(EventLog, ORVANE_WPX_MSGS_EVENT_LOG_FIELDS);

}  // namespace orvane_wpx_msgs::msg
