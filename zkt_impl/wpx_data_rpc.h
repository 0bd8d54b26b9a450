#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/qmv_state.h"
#include "middleware2/fastdds_rpc_client.h"
#include "middleware2/nodes.h"
#include "msgs/orvane_wpx_msgs/msg/RPCReply.h"
#include "msgs/orvane_wpx_msgs/msg/RPCReplyPubSubTypes.h"
#include "msgs/orvane_wpx_msgs/msg/RPCRequest.h"
#include "msgs/orvane_wpx_msgs/msg/RPCRequestPubSubTypes.h"
#include "zkt/data_types.h"

namespace orvane::zkt_impl {

// Number of a query on the data channel.
using WPXRequestId = std::uint16_t;

// Queries of data the controller computes on request. One attempt per query;
// a reply counts only with its success flag set and the request id echoed.
// Every query returns 100000 or 300000 and leaves its outputs as they were
// on failure.
class WPXDataRpc {
 public:
  using RpcClient = middleware2::FastDDSRpcClient<orvane_wpx_msgs::msg::RPCRequestPubSubType,
                                                  orvane_wpx_msgs::msg::RPCReplyPubSubType>;

  WPXDataRpc();
  virtual ~WPXDataRpc();
  WPXDataRpc(const WPXDataRpc&) = delete;
  WPXDataRpc& operator=(const WPXDataRpc&) = delete;

  QmvState Init(const middleware2::DefaultNode& node, const std::string& suffix);

  QmvState RequestStringList(WPXRequestId id, std::vector<std::string>& output);
  QmvState RequestPtStates(std::vector<std::string>& output);
  QmvState RequestPlanInfo(orvane::zkt::PlanInfo& output);
  QmvState RequestManipulability(std::array<double, 3>& first, std::array<double, 3>& second);

  std::shared_ptr<RpcClient> rpc_client_;

  // Each attempt's wait for its reply: rpc::kReplyTimeoutSec (2 s). Tests shorten it so that a
  // request nobody answers does not cost seconds; set it before the first call.
  void SetReplyTimeout(double seconds) { reply_timeout_sec_ = seconds; }

 private:
  double reply_timeout_sec_;
  template <class Read>
  QmvState Call(WPXRequestId id, Read read);
};

}  // namespace orvane::zkt_impl
