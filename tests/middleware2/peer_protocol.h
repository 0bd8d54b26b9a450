#pragma once
// What the test peer (rpc_peer.cpp) serves and how a request scripts its reply.
// Shared by the middleware tests and benchmark.
#include <cstdint>
#include <string>

namespace orvane::test::peer {

inline constexpr uint32_t kDomain = 10;
inline const char* const kWhitelist = "127.0.0.1";

// Topic bases (the endpoints add "rt/", the request/reply client "_request"/"_reply").
inline std::string OpsBase(const std::string& serial) { return "test/ops/" + serial; }
inline std::string RawBase(const std::string& serial) { return "test/raw/" + serial; }
inline std::string WpxBase(const std::string& serial) { return "test/wpx/" + serial; }
// zkt RPCReply samples written on command, for listener tests.
inline std::string ListenTopic(const std::string& serial) { return "test/listen/" + serial; }
// Real-time states echo: the peer writes each sample it reads on rt_in back on
// rt_out, with timeliness_failures replaced by its steady-clock receive time in ns.
inline std::string RtInTopic(const std::string& serial) { return "test/rt_in/" + serial; }
inline std::string RtOutTopic(const std::string& serial) { return "test/rt_out/" + serial; }

// zkt requests carry the script in int_args: {mode, a, b, c}. Every reply has
// int_container {request number (1-based, per channel), reply index (1-based)}
// and echoes float_args and string_args; unsolicited replies have {-1, 0}.
enum Mode : int32_t {
  kEcho = 0,
  kDelay = 1,      // reply after a milliseconds
  kNoReply = 2,
  kTwice = 3,      // two replies back to back
  kWrongId = 4,    // procedure_id + 1
  kFailure = 5,    // success false
  kFlood = 6,      // a replies, each with b raw octets all equal to (index & 0xff),
                   // c microseconds apart
};

}  // namespace orvane::test::peer
