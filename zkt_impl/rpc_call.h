// The one request/reply exchange of the robot link's request channels. Both
// channels (operations and data queries) go through Exchange; they differ only
// in the number of attempts and in the id the reply echoes.
#pragma once

#include <spdlog/spdlog.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/qmv_state.h"
#include "middleware2/fastdds_rpc_client.h"  // Turn
#include "middleware2/nodes.h"

namespace orvane::zkt_impl::rpc {

// Seconds each attempt waits for its reply.
constexpr double kReplyTimeoutSec = 2.0;

// The client hands over only replies that echo the request's id
// (middleware2::Answers); one naming another request is no answer, and the
// attempt waits on for this request's own.
enum class Outcome {
  kNoReply,   // every attempt failed to write or timed out
  kRefused,   // the reply came with its failure flag set
  kAccepted,  // the reply came with its success flag set
};

inline QmvState Ok() { return _MakeQmvState(QmvGeneralState::OK); }
inline QmvState Failed() { return _MakeQmvState(QmvGeneralState::FAULT); }
inline bool IsOk(QmvState state) {
  return state.code == static_cast<std::int32_t>(QmvGeneralState::OK);
}

// Makes a channel's request client on the node's participant; the client
// pauses after each of its endpoints itself.
template <class Client>
std::shared_ptr<Client> MakeClient(const middleware2::DefaultNode& node,
                                   const std::string& topic) {
  spdlog::debug("[orvane::zkt::Robot] Creating RPC client on topic: {}", topic);
  return std::make_shared<Client>(node.participant_, topic);
}

// Sends `request` up to `attempts` times while no reply comes (each attempt
// waits `reply_timeout_sec`, kReplyTimeoutSec but in tests); an answer is
// final, so a refused reply is never retried. Logs the time-out line itself;
// the caller decides what a refusal means (most log "Remote procedure failed").
// `give_up`, when set, is asked before every attempt, once the attempt holds
// the channel: true ends the exchange at once, unanswered (a request overtaken
// by a later one), so a caller waits for at most the attempt on the wire.
// `turn` is each attempt's place in the channel's queue (middleware2::Turn).
template <class Client, class Request, class Reply>
Outcome Exchange(Client& client, Request& request, Reply& reply, int attempts,
                 double reply_timeout_sec, const std::function<bool()>& give_up = {},
                 middleware2::Turn turn = middleware2::Turn::kInOrder) {
  for (int i = 0; i < attempts; ++i) {
    if (!client.SendRequestAndGetReply(request, reply, reply_timeout_sec, give_up, turn)) {
      if (give_up && give_up()) return Outcome::kNoReply;
      continue;
    }
    return reply.success() ? Outcome::kAccepted : Outcome::kRefused;
  }
  spdlog::debug("Failed to send remote call or server reply timeout");
  return Outcome::kNoReply;
}

// The result of an exchange as every operation but the per-parameter device
// query sees it: a refusal logs "Remote procedure failed"; an accepted reply
// goes to `read`, which returns false (after logging its own line) when the
// reply does not hold what the operation needs.
template <class Reply, class Read>
QmvState Conclude(Outcome outcome, Reply& reply, Read read) {
  switch (outcome) {
    case Outcome::kNoReply:
      return Failed();
    case Outcome::kRefused:
      spdlog::debug("Remote procedure failed");
      return Failed();
    case Outcome::kAccepted:
      break;
  }
  return read(reply) ? Ok() : Failed();
}

// Line for an accepted reply that lacks values read at fixed positions.
inline void LogShortReply(std::uint32_t id) {
  spdlog::error("[orvane::zkt::Robot] Reply to request {} lacks expected values", id);
}

}  // namespace orvane::zkt_impl::rpc
