// Round trips through the operations channel against the simulated controller
// in a second process, beside a raw Fast DDS writer/reader pair with the same
// QoS and the same payloads in the same run, one call of each per iteration.
// Each benchmark reports the ratio of the medians; the latencies (median and
// 99th percentile, in microseconds) are printed at exit.
#include <benchmark/benchmark.h>


#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/support/paired_round_trips.h"
#include "bench/support/raw_requester.h"
#include "middleware2/nodes.h"
#include "msgs/common/procedure_ids.h"
#include "middleware2/qos_profiles.h"
#include "support/child_process.h"
#include "support/test_serial.h"
#include "zkt_impl/operations_rpc.h"

namespace {

using orvane::zkt_impl::OperationsRPC;
using zkt_msgs::msg::RPCReply;
using zkt_msgs::msg::RPCRequest;

constexpr orvane::zkt_impl::ProcedureId kSmallCall = orvane::procedure::kVelocityScale;  // one int
constexpr orvane::zkt_impl::ProcedureId kUpload = orvane::procedure::kUploadTrajFile;
constexpr orvane::zkt_impl::ProcedureId kDownload = orvane::procedure::kDownloadTrajFile;
constexpr std::size_t kFileSize = 1000000;  // the largest the reply carries
const std::string kFileName = "bench_1mb.traj";

std::string Suffix(std::string serial) {
  std::replace(serial.begin(), serial.end(), '-', '_');
  return serial;
}

// One controller process serving two arms: one for the worker, one for the
// raw pair, so neither path sees the other's replies.
struct Environment {
  Environment() {
    const std::string worker_serial = orvane::test::NextTestSerial();
    const std::string raw_serial = orvane::test::NextTestSerial();
    sim = std::make_unique<orvane::test::ChildProcess>(
        orvane::test::BuiltProgram("sim/orvane_sim_server"),
        std::vector<std::string>{"--states-rate", "0", "--stream-rate", "0", worker_serial,
                                 raw_serial});
    if (!sim->WaitForLine("ready " + raw_serial, std::chrono::seconds(15))) {
      error = "simulated controller did not start";
      return;
    }
    worker_node = std::make_unique<orvane::middleware2::DefaultNode>(
        "orvane_zkt_default_node", 0, 10, std::vector<std::string>{"127.0.0.1"});
    raw_node = std::make_unique<orvane::middleware2::DefaultNode>(
        "orvane_zkt_default_node", 0, 10, std::vector<std::string>{"127.0.0.1"});
    ops = std::make_unique<OperationsRPC>();
    ops->Init(*worker_node, Suffix(worker_serial));
    try {
      raw = std::make_unique<orvane::bench::RawRequester>(raw_node->participant_,
                                                          orvane::middleware2::kRpcTopic + Suffix(raw_serial));
    } catch (const std::exception& e) {
      error = std::string("raw endpoints could not be created: ") + e.what();
      return;
    }

    // Both paths warm up (discovery, matching) and get the same 1 MB file.
    std::vector<uint8_t> file(kFileSize);
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 31 + 7);
    const uint32_t crc = orvane::zkt_impl::Crc32(file);
    std::string version;
    bool ready = false;
    for (int i = 0; i < 5 && !ready; ++i) ready = ops->RequestServerVersion(version).code == 100000;
    ready = ready && ops->SendFile(kUpload, kFileName, crc, file).code == 100000;
    RPCRequest upload;
    upload.procedure_id(kUpload);
    upload.long_string_arg() = kFileName.c_str();
    upload.int_args() = {static_cast<int32_t>(crc)};
    upload.raw_bytes_arg() = file;
    RPCReply reply;
    bool raw_ready = false;
    for (int i = 0; i < 5 && !raw_ready; ++i) raw_ready = raw->RoundTrip(upload, reply) && reply.success();
    if (!ready || !raw_ready) error = "controller did not answer the warm-up calls";
  }

  ~Environment() {
    for (const auto& [name, result] : results) orvane::bench::PrintPaired(name.c_str(), "worker", result);
    ops.reset();
    raw.reset();
    raw_node.reset();
    worker_node.reset();
    if (sim) sim->Stop(SIGTERM);
  }

  std::unique_ptr<orvane::test::ChildProcess> sim;
  std::unique_ptr<orvane::middleware2::DefaultNode> worker_node;
  std::unique_ptr<orvane::middleware2::DefaultNode> raw_node;
  std::unique_ptr<OperationsRPC> ops;
  std::unique_ptr<orvane::bench::RawRequester> raw;
  std::string error;
  std::map<std::string, orvane::bench::PairedResult> results;  // of the last run of each
};

// Built on first use, after the DDS library's own singletons, so it is torn
// down before them at exit.
Environment& Env() {
  static Environment env;
  return env;
}

// The worker's calls beside the raw pair's (bench/support/paired_round_trips.h).
template <class WorkerCall, class RawCall>
void MeasurePair(benchmark::State& state, const char* name, WorkerCall worker, RawCall raw) {
  Environment& env = Env();
  if (!env.error.empty()) {
    state.SkipWithError(env.error.c_str());
    return;
  }
  auto result = orvane::bench::MeasurePaired(
      state, [&] { return worker(env); }, [&] { return raw(env); });
  if (result) env.results[name] = *result;
}

void BM_GeneralCall(benchmark::State& state) {
  RPCRequest request;
  RPCReply reply;
  MeasurePair(
      state, "GeneralCall",
      [](Environment& env) {
        return env.ops->GeneralCall(kSmallCall, "", {50}, {}, {}).code == 100000;
      },
      [&](Environment& env) {
        // Built per call, as the worker does.
        request = RPCRequest();
        request.procedure_id(kSmallCall);
        request.int_args() = {50};
        return env.raw->RoundTrip(request, reply) && reply.success() &&
               reply.procedure_id() == request.procedure_id();
      });
}

void BM_RequestFile(benchmark::State& state) {
  std::vector<uint8_t> contents;
  RPCRequest request;
  RPCReply reply;
  MeasurePair(
      state, "RequestFile 1 MB",
      [&](Environment& env) {
        return env.ops->RequestFile(kDownload, kFileName, contents).code == 100000 &&
               contents.size() == kFileSize;
      },
      [&](Environment& env) {
        request = RPCRequest();
        request.procedure_id(kDownload);
        request.long_string_arg() = kFileName.c_str();
        return env.raw->RoundTrip(request, reply) &&
               reply.raw_bytes_container().size() == kFileSize;
      });
}

// The checksum the worker adds to every download, on its own.
void BM_Crc32_1MB(benchmark::State& state) {
  std::vector<uint8_t> bytes(kFileSize);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
  for (auto _ : state) benchmark::DoNotOptimize(orvane::zkt_impl::Crc32(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Crc32_1MB)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_GeneralCall)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(orvane::bench::RoundTripSeconds());
BENCHMARK(BM_RequestFile)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(orvane::bench::RoundTripSeconds());

}  // namespace
