/*
 * Implements the operations channel. Each operation gives Call two lambdas: one fills a Request
 * and one reads an accepted Reply. Call stamps the procedure id, runs the fill, refuses any text
 * the wire would cut, and runs rpc::Exchange with the chosen attempts and timeout. It then lets
 * rpc::Conclude turn the outcome into a state, handing only an accepted reply to the read. The
 * read lambdas check sizes and fixed positions before writing their outputs. RequestDeviceParams
 * lists names through Call, then drives Exchange itself once per parameter.
 */
#include "zkt_impl/operations_rpc.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "msgs/common/procedure_ids.h"
#include "zkt_impl/float_arrays.h"
#include "zkt_impl/rpc_call.h"

namespace orvane::zkt_impl {
namespace {

using middleware2::kRpcTopic;

using Request = zkt_msgs::msg::RPCRequest;
using Reply = zkt_msgs::msg::RPCReply;

using rpc::Failed;
using rpc::IsOk;
using rpc::Ok;

// The bounded member keeps the first kLongStringCapacity bytes of a text.
using LongString = std::remove_reference_t<decltype(std::declval<Request&>().long_string_arg())>;
// Ties the generated bounded string type to kLongStringCapacity, so the limit RefuseCut enforces
// and the bytes the wire keeps cannot drift apart; a changed bound stops the build here.
static_assert(LongString::max_size == kLongStringCapacity);

// Throws, naming the request, for a text that would not arrive as it is: the
// wire ends every text at its first NUL, and keeps at most `capacity` bytes.
// Nothing is built unless it throws: a stop's mode request passes here too.
void RefuseCut(ProcedureId id, const std::string& text,
               std::size_t capacity = std::numeric_limits<std::size_t>::max()) {
  // Example: "ab\0c" throws with " contains a NUL character". A 10001-byte text against capacity
  // 10000 throws with " is too long to transmit (requires 10001/10000 bytes of bandwidth)". With
  // the default capacity, only the NUL test can fail.
  const bool nul = text.find('\0') != std::string::npos;
  if (!nul && text.size() <= capacity) return;
  const std::string what = "[orvane::zkt::Robot] Text of request " + std::to_string(id);
  throw std::invalid_argument(what + (nul ? std::string(" contains a NUL character")
                                          : TooLongToTransmit(text.size(), capacity)));
}

void SetLongString(Request& request, const std::string& text) {
  // Checked before the bounded member, which would keep the first 10000 bytes.
  RefuseCut(request.procedure_id(), text, kLongStringCapacity);
  // c_str() ends at the first NUL, but RefuseCut has already refused any text holding one, so the
  // whole text is assigned.
  request.long_string_arg() = text.c_str();
}

// The texts of the other fields, once the request is filled.
void RefuseCutTexts(const Request& request) {
  // Uses the default capacity, so string arguments and the tool name are refused only for a NUL;
  // the long string was already measured in SetLongString.
  for (const std::string& text : request.string_args()) RefuseCut(request.procedure_id(), text);
  RefuseCut(request.procedure_id(), request.tool_params().name());
}

}  // namespace

std::string TooLongToTransmit(std::size_t length, std::size_t capacity) {
  return " is too long to transmit (requires " + std::to_string(length) + "/" +
         std::to_string(capacity) + " bytes of bandwidth)";
}

OperationsRPC::OperationsRPC() : reply_timeout_sec_(rpc::kReplyTimeoutSec) {}

// Releases the request client; nothing else to do.
OperationsRPC::~OperationsRPC() = default;

QmvState OperationsRPC::Init(const middleware2::DefaultNode& node, const std::string& suffix) {
  // Init must run before any operation, since Call dereferences rpc_client_; the topic is
  // kRpcTopic with the suffix appended.
  rpc_client_ = rpc::MakeClient<RpcClient>(node, kRpcTopic + suffix);
  return Ok();
}

// The operations call pattern: `fill` sets the arguments, `read` handles an
// accepted reply (rpc::Conclude).
template <class Fill, class Read>
QmvState OperationsRPC::Call(ProcedureId id, Fill fill, Read read, const CallOptions& options) {
  Request request;
  Reply reply;
  request.procedure_id(id);
  // The fill may already throw through SetLongString; RefuseCutTexts then checks the remaining
  // texts, so every refusal comes before Exchange sends anything.
  fill(request);
  RefuseCutTexts(request);
  const rpc::Outcome outcome = rpc::Exchange(*rpc_client_, request, reply, options.attempts,
                                             reply_timeout_sec_, options.give_up, options.turn);
  // False only for kNoReply, which includes a request abandoned through give_up; a refused reply
  // and an accepted one both set true.
  if (options.answered != nullptr) *options.answered = outcome != rpc::Outcome::kNoReply;
  return rpc::Conclude(outcome, reply, read);
}

namespace {
// NoArgs leaves only the procedure id set, and AcceptOnly counts any accepted reply as success
// without reading it.
auto NoArgs() {
  return [](Request&) {};
}
auto AcceptOnly() {
  return [](Reply&) { return true; };
}
// The arguments of a general call, as the request carries them.
void SetGeneralArgs(Request& request, const std::string& long_string, const std::vector<int>& ints,
                    const std::vector<float>& floats, const std::vector<std::string>& strings) {
  SetLongString(request, long_string);
  // int_args is filled element by element from the int vector, converting each value to the
  // member's element type.
  request.int_args().assign(ints.begin(), ints.end());
  request.float_args() = floats;
  request.string_args() = strings;
}
}  // namespace

QmvState OperationsRPC::GeneralCall(ProcedureId id, const std::string& long_string,
                                    const std::vector<int>& ints,
                                    const std::vector<float>& floats,
                                    const std::vector<std::string>& strings, bool* answered) {
  CallOptions options;
  options.answered = answered;
  return Call(
      id, [&](Request& request) { SetGeneralArgs(request, long_string, ints, floats, strings); },
      AcceptOnly(), options);
}

QmvState OperationsRPC::SwitchCtrlMode(qmv::ExtCtrlMode mode, const std::function<bool()>& give_up,
                                       middleware2::Turn turn) {
  CallOptions options;
  options.give_up = give_up;
  options.turn = turn;
  // The mode travels as the single int argument with an empty long string; give_up and turn reach
  // rpc::Exchange through CallOptions.
  return Call(
      procedure::kSwitchCtrlMode,
      [&](Request& request) { SetGeneralArgs(request, "", {static_cast<int>(mode)}, {}, {}); },
      AcceptOnly(), options);
}

QmvState OperationsRPC::UpdateTool(ProcedureId id, const std::string& name,
                                   const orvane::zkt::ToolParams& params) {
  return Call(
      id,
      [&](Request& request) {
        // The tool name is checked for a NUL only after this fill, in Call; mass and the three
        // arrays are narrowed from double to float.
        auto& tool = request.tool_params();
        tool.name() = name;
        tool.mass(static_cast<float>(params.mass));
        Narrow(params.CoM, tool.CoM());
        Narrow(params.inertia, tool.inertia());
        Narrow(params.tcp_location, tool.tcp_location());
      },
      AcceptOnly());
}

QmvState OperationsRPC::RequestStringList(ProcedureId id, std::vector<std::string>& output) {
  return Call(id, NoArgs(), [&](Reply& reply) {
    // Written only inside the read, which runs only for an accepted reply, so a failed call leaves
    // output unchanged.
    output = reply.string_container();
    return true;
  });
}

QmvState OperationsRPC::RequestServerVersion(std::string& output) {
  std::vector<std::string> list;
  // The inner call has already logged its own failure. An accepted but empty list gives no version
  // and fails here with the short-reply line.
  if (!IsOk(RequestStringList(procedure::kServerVersion, list))) return Failed();
  if (list.empty()) {
    rpc::LogShortReply(procedure::kServerVersion);
    return Failed();
  }
  // Only the first string is taken as the version; any further strings are ignored.
  output = list.front();
  spdlog::debug("Received ZKT version = {}", output);
  spdlog::debug("[orvane::zkt::Robot] Synced server version");
  return Ok();
}

QmvState OperationsRPC::RequestRobotInfo(orvane::zkt::RobotInfo& output) {
  return Call(procedure::kRobotInfo, NoArgs(), [&](Reply& reply) {
    const auto& strings = reply.string_container();
    const auto& ints = reply.int_container();
    const auto& floats = reply.float_container();
    // ints[0..2] hold dof_e, dof_m and dof, and ints[3] holds the ext flag, so at least four ints
    // are needed.
    if (strings.empty() || ints.size() < 4) {
      rpc::LogShortReply(procedure::kRobotInfo);
      return false;
    }
    // Counts are checked before anything is sized by them: a negative count
    // would wrap to a huge size, and a wrapped sum could pass the sum test.
    const std::int64_t dof_e = ints[0];
    const std::int64_t dof_m = ints[1];
    const std::int64_t dof = ints[2];
    if (dof_e < 0 || dof_m < 0 || dof < 0) {
      spdlog::error("[orvane::zkt::Robot] Joint counts in robot info are negative");
      return false;
    }
    if (dof_e + dof_m != dof) {
      spdlog::debug("DoF_e + DoF_m != DoF");
      return false;
    }
    const auto n = static_cast<std::size_t>(dof);
    // dof < 2^31, so 4 * n cannot overflow.
    if (floats.size() != 4 * n) {
      spdlog::error("[orvane::zkt::Robot] Concatenated float container has invalid total size");
      return false;
    }
    // Example: dof = 2 needs 8 floats. q_max takes floats[0..2), q_min [2..4), dq_max [4..6) and
    // tau_max [6..8), each widened to double. The vectors are built before output is touched.
    std::vector<double> q_max(floats.begin(), floats.begin() + n);
    std::vector<double> q_min(floats.begin() + n, floats.begin() + 2 * n);
    std::vector<double> dq_max(floats.begin() + 2 * n, floats.begin() + 3 * n);
    std::vector<double> tau_max(floats.begin() + 3 * n, floats.end());
    output.server_version = strings.front();
    output.DoF_e = static_cast<std::size_t>(dof_e);
    output.DoF_m = static_cast<std::size_t>(dof_m);
    output.DoF = n;
    output.has_ext_flag = ints[3] != 0;
    output.q_max = std::move(q_max);
    output.q_min = std::move(q_min);
    output.dq_max = std::move(dq_max);
    output.tau_max = std::move(tau_max);
    return true;
  });
}

QmvState OperationsRPC::RequestToolParams(const std::string& tool_name, std::string& output_name,
                                          orvane::zkt::ToolParams& output) {
  // An empty tool_name selects the active-tool procedure and sends no name; any other name is sent
  // with the named-tool procedure.
  const ProcedureId id = tool_name.empty() ? procedure::kActiveToolParams : procedure::kNamedToolParams;
  return Call(
      id,
      [&](Request& request) {
        if (!tool_name.empty()) request.tool_params().name() = tool_name;
      },
      [&](Reply& reply) {
        // No size check here: the name and every field are copied from the reply, with the arrays
        // widened from float.
        auto& tool = reply.tool_params();
        output_name = tool.name();
        output.mass = tool.mass();
        Widen(tool.CoM(), output.CoM);
        Widen(tool.inertia(), output.inertia);
        Widen(tool.tcp_location(), output.tcp_location);
        return true;
      });
}

QmvState OperationsRPC::RequestToolPayloadCaliResult(orvane::zkt::ToolParams& output) {
  return Call(procedure::kToolPayloadCaliResult, NoArgs(), [&](Reply& reply) {
    // Only mass, CoM and inertia are taken; output.tcp_location keeps its previous value.
    auto& tool = reply.tool_params();
    output.mass = tool.mass();
    Widen(tool.CoM(), output.CoM);
    Widen(tool.inertia(), output.inertia);
    return true;
  });
}

QmvState OperationsRPC::RequestFile(ProcedureId id, const std::string& file_name,
                                    std::vector<std::uint8_t>& output) {
  return Call(
      id, [&](Request& request) { SetLongString(request, file_name); },
      [&](Reply& reply) {
        // The checks run in order: returned name, CRC value present, checksum. Each failure
        // returns before output is written.
        const auto& strings = reply.string_container();
        if (strings.empty()) {
          rpc::LogShortReply(id);
          return false;
        }
        // The controller names the file it sends: another one's contents
        // are never taken for the file asked for.
        if (strings.front() != file_name) {
          spdlog::debug("Wrong filename is returned");
          return false;
        }
        const auto& ints = reply.int_container();
        if (ints.empty()) {
          rpc::LogShortReply(id);
          return false;
        }
        auto& bytes = reply.raw_bytes_container();
        // The checksum of the received bytes is compared with the first int read as unsigned, the
        // same 32 bits SendFile places in its int argument.
        if (Crc32(bytes) != static_cast<std::uint32_t>(ints.front())) {
          spdlog::debug("CRC32 checksum mismatch");
          return false;
        }
        // The reply is local to Call, so its byte vector can be moved into output rather than
        // copied.
        output = std::move(bytes);
        return true;
      });
}

QmvState OperationsRPC::SendFile(ProcedureId id, const std::string& file_name, std::uint32_t crc,
                                 const std::vector<std::uint8_t>& contents) {
  return Call(
      id,
      [&](Request& request) {
        SetLongString(request, file_name);
        // The unsigned CRC rides in a signed slot: 0xFFFFFFFF goes as -1, and RequestFile's cast
        // turns it back into 0xFFFFFFFF.
        request.int_args() = {static_cast<std::int32_t>(crc)};
        request.raw_bytes_arg() = contents;
      },
      AcceptOnly());
}

QmvState OperationsRPC::RequestDeviceStatus(const std::string& device_name,
                                            std::pair<bool, bool>& output, int attempts) {
  CallOptions options;
  // Only the attempt count changes; each attempt still waits reply_timeout_sec_.
  options.attempts = attempts;
  return Call(
      procedure::kDeviceStatus, [&](Request& request) { request.string_args() = {device_name}; },
      [&](Reply& reply) {
        const auto& ints = reply.int_container();
        if (ints.size() < 2) {
          rpc::LogShortReply(procedure::kDeviceStatus);
          return false;
        }
        // Any nonzero value counts as true; ints past the first two are ignored.
        output = {ints[0] != 0, ints[1] != 0};
        return true;
      },
      options);
}

QmvState OperationsRPC::RequestWorkCoordPose(const std::string& name,
                                             std::array<double, 7>& output) {
  return Call(
      procedure::kWorkCoordPose, [&](Request& request) { request.string_args() = {name}; },
      [&](Reply& reply) {
        const auto& floats = reply.float_container();
        // Exactly seven floats are required, one per output element; the copy widens each to
        // double.
        if (floats.size() != output.size()) {
          spdlog::debug("Size mismatch between float_container and pose_output");
          return false;
        }
        std::copy(floats.begin(), floats.end(), output.begin());  // sizes checked above
        return true;
      });
}

QmvState OperationsRPC::RequestDeviceParams(
    const std::string& device_name,
    std::map<std::string, orvane::zkt::DeviceParamValue>& output) {
  std::vector<std::string> names;
  const QmvState listed = Call(
      procedure::kDeviceParamNames, [&](Request& request) { request.string_args() = {device_name}; },
      [&](Reply& reply) {
        names = reply.string_container();
        return true;
      });
  // A failed name listing returns before output is cleared, so output keeps its earlier contents
  // in that case.
  if (!IsOk(listed)) return listed;

  output.clear();
  for (const auto& name : names) {
    Request request;
    Reply reply;
    request.procedure_id(procedure::kDeviceParamValue);
    request.string_args() = {device_name, name};
    // This loop calls rpc::Exchange directly instead of Call, so Call's text check is repeated
    // here before anything is sent.
    RefuseCutTexts(request);
    // Unlike Call, a refusal does not end the query; it only skips this one parameter.
    switch (rpc::Exchange(*rpc_client_, request, reply, kAttempts, reply_timeout_sec_)) {
      case rpc::Outcome::kNoReply:
        // No reply ends the whole query as failed, and the entries already added stay in output.
        return Failed();
      case rpc::Outcome::kRefused:
        spdlog::warn(
            "[orvane::zkt::Device::params] Data type of parameter [{}] is not supported yet "
            "and will be omitted",
            name);
        continue;
      case rpc::Outcome::kAccepted:
        break;
    }
    const auto& ints = reply.int_container();
    const auto& floats = reply.float_container();
    const auto& strings = reply.string_container();
    orvane::zkt::DeviceParamValue value;
    // The first non-empty container decides the type, checked as ints, then floats, then strings.
    // Example: with no ints, floats {1.5} give the double 1.5 and floats {1, 2} give a vector of
    // doubles; two ints fail the whole query.
    if (!ints.empty()) {
      if (ints.size() > 1) {
        spdlog::debug("int vector is not a supported variant");
        return Failed();
      }
      value = static_cast<int>(ints.front());
    } else if (!floats.empty()) {
      if (floats.size() == 1) {
        value = static_cast<double>(floats.front());
      } else {
        value = std::vector<double>(floats.begin(), floats.end());
      }
    } else if (!strings.empty()) {
      if (strings.size() == 1) {
        value = strings.front();
      } else {
        value = strings;
      }
    } else {
      // A reply with all three containers empty adds no entry for this name.
      continue;
    }
    output.emplace(name, std::move(value));  // a repeated name keeps its first value
  }
  return Ok();
}

QmvState OperationsRPC::RequestReachability(const std::array<double, 7>& pose,
                                            const std::vector<double>& seed,
                                            bool free_orientation,
                                            std::pair<bool, std::vector<double>>& output) {
  return Call(
      procedure::kReachability,
      [&](Request& request) {
        // free_orientation goes as 1 or 0. The floats are the seven pose values followed by the
        // seed, all narrowed to float; a six-value seed sends 13 floats and expects six back.
        request.int_args() = {free_orientation ? 1 : 0};
        auto& floats = request.float_args();
        floats.reserve(pose.size() + seed.size());
        for (double v : pose) floats.push_back(static_cast<float>(v));
        for (double v : seed) floats.push_back(static_cast<float>(v));
      },
      [&](Reply& reply) {
        const auto& ints = reply.int_container();
        const auto& floats = reply.float_container();
        // The reply must hold exactly one int, the reachable flag, and as many floats as the seed
        // has; anything else fails without touching output.
        if (ints.size() != 1) {
          spdlog::debug("Size of int container is {}, expecting 1", ints.size());
          return false;
        }
        if (floats.size() != seed.size()) {
          spdlog::debug("Size of float container is {}, expecting {}", floats.size(),
                        seed.size());
          return false;
        }
        output.first = ints.front() != 0;
        output.second.assign(floats.begin(), floats.end());
        return true;
      });
}

}  // namespace orvane::zkt_impl
