// The one request/reply exchange of the robot link's request channels. Both
// channels (operations and data queries) go through Exchange; they differ only
// in the number of attempts and in how the reply echoes the id.
#pragma once

#include <spdlog/spdlog.h>

#include <cstddef>
#include <cstdint>

namespace orvane::zkt_impl::rpc {

// Seconds each attempt waits for its reply.
constexpr double kReplyTimeoutSec = 2.0;

enum class Outcome {
  kNoReply,   // every attempt failed to write or timed out
  kRefused,   // a reply came, but with the failure flag or another id
  kAccepted,  // success flag set and the request's id echoed
};

// Sends `request` up to `attempts` times while no reply comes; an answer is
// final, so a refused reply is never retried. `echoed` reads the id that the
// reply carries, widened to 32 bits. Logs the time-out line itself; the caller
// decides what a refusal means (most log "Remote procedure failed").
template <class Client, class Request, class Reply, class EchoedId>
Outcome Exchange(Client& client, Request& request, Reply& reply, int attempts,
                 std::uint32_t expected_id, EchoedId echoed) {
  for (int i = 0; i < attempts; ++i) {
    if (!client.SendRequestAndGetReply(request, reply, kReplyTimeoutSec)) continue;
    const bool accepted = reply.success() && echoed(reply) == expected_id;
    return accepted ? Outcome::kAccepted : Outcome::kRefused;
  }
  spdlog::debug("Failed to send remote call or server reply timeout");
  return Outcome::kNoReply;
}

// Line for an accepted reply that lacks values read at fixed positions.
inline void LogShortReply(std::uint32_t id) {
  spdlog::error("[orvane::zkt::Robot] Reply to request {} lacks expected values", id);
}

}  // namespace orvane::zkt_impl::rpc
