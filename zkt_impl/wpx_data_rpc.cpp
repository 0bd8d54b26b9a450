/*
 * Sends numbered data queries to the controller over one request/reply client and turns accepted
 * replies into the caller's outputs. Init must run before any query, because Call dereferences
 * rpc_client_. Each query goes through Call, which builds a fresh request carrying the id,
 * exchanges it within reply_timeout_sec_ and hands the reply to a reader lambda through
 * rpc::Conclude. String-list queries copy the reply's string container. Plan info also checks the
 * item count and parses two numbers before filling its record, and manipulability copies six
 * values out of the float container.
 */
#include "zkt_impl/wpx_data_rpc.h"

#include <spdlog/spdlog.h>

#include <charconv>
#include <cstring>
#include <optional>

#include "msgs/common/procedure_ids.h"
#include "zkt/number_text.h"
#include "zkt_impl/rpc_call.h"

namespace orvane::zkt_impl {
namespace {

using middleware2::kNonStreamRpcTopic;

// Passed to rpc::Exchange as the attempt count, so a lost reply is not retried.
constexpr int kAttempts = 1;
// A plan-info reply must hold exactly this many strings; items 6 and 7 are parsed as numbers.
constexpr std::size_t kPlanInfoItems = 8;
// Minimum float count for a manipulability reply; indices 2 through 7 are read.
constexpr std::size_t kManipulabilityFloats = 8;

using Request = orvane_wpx_msgs::msg::RPCRequest;
using Reply = orvane_wpx_msgs::msg::RPCReply;

using rpc::Failed;
using rpc::IsOk;
using rpc::Ok;

// Number texts are read like std::stod / std::stoi do (leading white space
// skipped, an optional sign, the longest valid prefix), but locale-free.
const char* SkipSpace(const char* p, const char* end) {
  while (p < end && std::strchr(" \t\n\v\f\r", *p) != nullptr && *p != '\0') ++p;
  return p;
}

// Skips leading white space, then fails when ReadNumber reports an error or stops where it began.
// Text after the number is ignored.
template <class T>
std::optional<T> Parse(const std::string& text) {
  const char* end = text.data() + text.size();
  const char* p = SkipSpace(text.data(), end);
  T value{};
  const auto [ptr, ec] = zkt::ReadNumber(p, end, value);
  if (ec != std::errc() || ptr == p) return std::nullopt;
  return value;
}

std::optional<double> ParseDouble(const std::string& text) { return Parse<double>(text); }
std::optional<int> ParseInt(const std::string& text) { return Parse<int>(text); }

}  // namespace

WPXDataRpc::WPXDataRpc() : reply_timeout_sec_(rpc::kReplyTimeoutSec) {}

// Releases the request client; nothing else to do.
WPXDataRpc::~WPXDataRpc() = default;

QmvState WPXDataRpc::Init(const middleware2::DefaultNode& node, const std::string& suffix) {
  // Init always returns Ok; it only builds the client, on the non-stream RPC topic followed by the
  // arm's suffix.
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
  return rpc::Conclude(rpc::Exchange(*rpc_client_, request, reply, kAttempts, reply_timeout_sec_),
                       reply, read);
}

QmvState WPXDataRpc::RequestStringList(WPXRequestId id, std::vector<std::string>& output) {
  return Call(id, [&](Reply& reply) {
    // Replaces the whole output. An empty list still counts as success.
    output = reply.string_container();
    return true;
  });
}

QmvState WPXDataRpc::RequestPtStates(std::vector<std::string>& output) {
  return RequestStringList(data_query::kPrimitiveStates, output);
}

QmvState WPXDataRpc::RequestPlanInfo(orvane::zkt::PlanInfo& output) {
  std::vector<std::string> items;
  // A failed exchange returns before output is touched.
  if (!IsOk(RequestStringList(data_query::kPlanInfo, items))) return Failed();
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
  // Any nonzero integer becomes true: "2" gives true and "0" gives false.
  output.item_7 = *item_7 != 0;
  return Ok();
}

QmvState WPXDataRpc::RequestManipulability(std::array<double, 3>& first,
                                           std::array<double, 3>& second) {
  return Call(data_query::kManipulability, [&](Reply& reply) {
    const auto& floats = reply.float_container();
    // A reply with fewer than 8 floats is rejected before either array is written; extra floats
    // are ignored.
    if (floats.size() < kManipulabilityFloats) {
      rpc::LogShortReply(data_query::kManipulability);
      return false;
    }
    // first gets floats 2..4 and second gets floats 5..7; floats 0 and 1 are not used.
    for (std::size_t i = 0; i < 3; ++i) {
      first[i] = floats[i + 2];
      second[i] = floats[i + 5];
    }
    return true;
  });
}

}  // namespace orvane::zkt_impl
