#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/qmv_state.h"
#include "middleware2/fastdds_rpc_client.h"
#include "middleware2/nodes.h"
#include "msgs/zkt_msgs/msg/RPCReply.h"
#include "msgs/zkt_msgs/msg/RPCReplyPubSubTypes.h"
#include "msgs/zkt_msgs/msg/RPCRequest.h"
#include "msgs/zkt_msgs/msg/RPCRequestPubSubTypes.h"
#include "zkt/data_types.h"
#include "zkt_impl/crc32.h"  // files carry their CRC-32

namespace orvane::zkt_impl {

// Number of a remote procedure on the operations channel.
using ProcedureId = std::uint16_t;

// Longest text (in bytes) the request's long string argument carries: of a
// longer one the wire keeps the first 10000, another name or command.
constexpr std::size_t kLongStringCapacity = 10000;

// " is too long to transmit (requires <length>/<capacity> bytes of
// bandwidth)": how every refusal of a text the wire cannot carry ends.
std::string TooLongToTransmit(std::size_t length, std::size_t capacity = kLongStringCapacity);

// Remote procedure calls of one arm's operations channel. Every operation
// returns 100000 or 300000 and never throws for a failed exchange: up to three
// attempts while no reply comes, and a reply counts only with its success flag
// set and the request's procedure id echoed. A text the wire would cut (one
// holding a NUL, where every text ends; a long string argument beyond
// kLongStringCapacity) is never sent as the shorter text: the operation throws
// std::invalid_argument "[orvane::zkt::Robot] Text of request <id> ..." before
// anything is sent. The public commands check their own arguments first, so
// that their refusal names the argument; this is the last guard.
class OperationsRPC {
 public:
  using RpcClient = middleware2::FastDDSRpcClient<zkt_msgs::msg::RPCRequestPubSubType,
                                                  zkt_msgs::msg::RPCReplyPubSubType>;

  OperationsRPC();
  virtual ~OperationsRPC();
  OperationsRPC(const OperationsRPC&) = delete;
  OperationsRPC& operator=(const OperationsRPC&) = delete;

  QmvState Init(const middleware2::DefaultNode& node, const std::string& suffix);

  // Attempts of every operation while no reply comes.
  static constexpr int kAttempts = 3;

  // `answered`, when given, tells a failed call refused by the controller
  // (true) from one that no reply came to (false).
  QmvState GeneralCall(ProcedureId id, const std::string& long_string,
                       const std::vector<int>& ints, const std::vector<float>& floats,
                       const std::vector<std::string>& strings, bool* answered = nullptr);
  // `give_up` is asked before each attempt: true abandons the request
  // (rpc::Exchange), which then fails as unanswered. `turn`: where each
  // attempt queues for the channel; a stop's takes the first turn, ahead of
  // every request not yet on the wire, whoever queued it.
  QmvState SwitchCtrlMode(qmv::ExtCtrlMode mode, const std::function<bool()>& give_up = {},
                          middleware2::Turn turn = middleware2::Turn::kInOrder);
  QmvState UpdateTool(ProcedureId id, const std::string& name,
                      const orvane::zkt::ToolParams& params);
  // The output is replaced only on success.
  QmvState RequestStringList(ProcedureId id, std::vector<std::string>& output);
  QmvState RequestServerVersion(std::string& output);

  // Typed operations: outputs are left as they were on every failure.
  QmvState RequestRobotInfo(orvane::zkt::RobotInfo& output);
  QmvState RequestToolParams(const std::string& tool_name, std::string& output_name,
                             orvane::zkt::ToolParams& output);
  QmvState RequestToolPayloadCaliResult(orvane::zkt::ToolParams& output);
  QmvState RequestFile(ProcedureId id, const std::string& file_name,
                       std::vector<std::uint8_t>& output);
  QmvState SendFile(ProcedureId id, const std::string& file_name, std::uint32_t crc,
                    const std::vector<std::uint8_t>& contents);
  // (enabled, connected); `attempts` fewer than kAttempts for a question that
  // must fit in what is left of a caller's time.
  QmvState RequestDeviceStatus(const std::string& device_name, std::pair<bool, bool>& output,
                               int attempts = kAttempts);
  QmvState RequestWorkCoordPose(const std::string& name, std::array<double, 7>& output);
  // Cleared once the name list has arrived; entries added before a later
  // failure stay.
  QmvState RequestDeviceParams(const std::string& device_name,
                               std::map<std::string, orvane::zkt::DeviceParamValue>& output);
  // (reachable, joint positions)
  QmvState RequestReachability(const std::array<double, 7>& pose,
                               const std::vector<double>& seed, bool free_orientation,
                               std::pair<bool, std::vector<double>>& output);

  std::shared_ptr<RpcClient> rpc_client_;

  // Each attempt's wait for its reply: rpc::kReplyTimeoutSec (2 s). Tests shorten it so that a
  // request nobody answers does not cost seconds; set it before the first call.
  void SetReplyTimeout(double seconds) { reply_timeout_sec_ = seconds; }

 private:
  double reply_timeout_sec_;
  // How one exchange goes beyond its request (rpc::Exchange).
  struct CallOptions {
    std::function<bool()> give_up;
    middleware2::Turn turn = middleware2::Turn::kInOrder;
    int attempts = kAttempts;
    bool* answered = nullptr;  // set when given: a reply came, accepted or refused
  };
  template <class Fill, class Read>
  QmvState Call(ProcedureId id, Fill fill, Read read, const CallOptions& options = {});
};

}  // namespace orvane::zkt_impl
