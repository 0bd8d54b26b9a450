#include "zkt_impl/wpx_data_rpc.h"

#include <spdlog/spdlog.h>

#include <charconv>
#include <cstring>
#include <optional>

#include "zkt_impl/rpc_call.h"

namespace orvane::zkt_impl {
namespace {

using middleware2::kNonStreamRpcTopic;

constexpr int kAttempts = 1;
constexpr std::size_t kPlanInfoItems = 8;
constexpr std::size_t kManipulabilityFloats = 8;

using Request = orvane_wpx_msgs::msg::RPCRequest;
using Reply = orvane_wpx_msgs::msg::RPCReply;

using rpc::Failed;
using rpc::IsOk;
using rpc::Ok;

std::uint32_t EchoedId(Reply& reply) { return reply.request_id(); }

// Number texts are read like std::stod / std::stoi do (leading white space
// skipped, an optional sign, the longest valid prefix), but with
// std::from_chars: it ignores the C locale, which a host program may switch
// to a decimal comma, and it reports failure instead of throwing.
const char* SkipSpaceAndPlus(const char* p, const char* end) {
  while (p < end && std::strchr(" \t\n\v\f\r", *p) != nullptr && *p != '\0') ++p;
  if (p + 1 < end && p[0] == '+' && p[1] != '-' && p[1] != '+') ++p;
  return p;
}

std::optional<double> ParseDouble(const std::string& text) {
  const char* end = text.data() + text.size();
  const char* p = SkipSpaceAndPlus(text.data(), end);
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(p, end, value, std::chars_format::general);
  if (ec != std::errc() || ptr == p) return std::nullopt;
  return value;
}

std::optional<int> ParseInt(const std::string& text) {
  const char* end = text.data() + text.size();
  const char* p = SkipSpaceAndPlus(text.data(), end);
  int value = 0;
  const auto [ptr, ec] = std::from_chars(p, end, value, 10);
  if (ec != std::errc() || ptr == p) return std::nullopt;
  return value;
}

}  // namespace

WPXDataRpc::WPXDataRpc() = default;

// Releases the request client; nothing else to do.
WPXDataRpc::~WPXDataRpc() = default;

QmvState WPXDataRpc::Init(const middleware2::DefaultNode& node, const std::string& suffix) {
  rpc_client_ = rpc::MakeClient<RpcClient>(node, kNonStreamRpcTopic + suffix);
  return Ok();
}

// The data call pattern: one attempt; `read` handles an accepted reply
// (rpc::Conclude).
template <class Read>
QmvState WPXDataRpc::Call(WPXRequestId id, Read read) {
  Request request;
  Reply reply;
  request.request_id(id);
  return rpc::Conclude(rpc::Exchange(*rpc_client_, request, reply, kAttempts, id, EchoedId),
                       reply, read);
}

QmvState WPXDataRpc::RequestStringList(WPXRequestId id, std::vector<std::string>& output) {
  return Call(id, [&](Reply& reply) {
    output = reply.string_container();
    return true;
  });
}

QmvState WPXDataRpc::RequestPtStates(std::vector<std::string>& output) {
  return RequestStringList(2, output);
}

QmvState WPXDataRpc::RequestPlanInfo(orvane::zkt::PlanInfo& output) {
  std::vector<std::string> items;
  if (!IsOk(RequestStringList(3, items))) return Failed();
  if (items.size() != kPlanInfoItems) {
    spdlog::error("[orvane::zkt::Robot] Size of plan info container is incorrect");
    return Failed();
  }
  // Everything is parsed before the record is touched, so a malformed reply
  // leaves it whole.
  const std::optional<double> item_6 = ParseDouble(items[6]);
  const std::optional<int> item_7 = ParseInt(items[7]);
  if (!item_6 || !item_7) {
    spdlog::error("[orvane::zkt::Robot] Plan info container holds a malformed number");
    return Failed();
  }
  output.item_0 = std::move(items[0]);
  output.item_1 = std::move(items[1]);
  output.item_2 = std::move(items[2]);
  output.item_3 = std::move(items[3]);
  output.item_4 = std::move(items[4]);
  output.item_5 = std::move(items[5]);
  output.item_6 = *item_6;
  output.item_7 = *item_7 != 0;
  return Ok();
}

QmvState WPXDataRpc::RequestManipulability(std::array<double, 3>& first,
                                           std::array<double, 3>& second) {
  return Call(8, [&](Reply& reply) {
    const auto& floats = reply.float_container();
    if (floats.size() < kManipulabilityFloats) {
      rpc::LogShortReply(8);
      return false;
    }
    for (std::size_t i = 0; i < 3; ++i) {
      first[i] = floats[i + 2];
      second[i] = floats[i + 5];
    }
    return true;
  });
}

}  // namespace orvane::zkt_impl
