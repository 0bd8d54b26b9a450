// CDR encode and decode of the 1 kHz messages with 7-joint lists, each beside
// a memcpy of the same number of octets. Allocations during the timed loop
// are counted through a replaced global operator new and reported per
// iteration.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "msgs/orvane_wpx_msgs/msg/AllBasicStreamDataPubSubTypes.h"
#include "msgs/zkt_msgs/msg/MotionCommandsPubSubTypes.h"
#include "msgs/zkt_msgs/msg/RealtimeStatesPubSubTypes.h"

namespace {
std::atomic<uint64_t> g_allocations{0};
}  // namespace

// GCC pairs the replaced operators below with the library's new at inlined
// call sites and warns of a mismatch that is not there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using eprosima::fastrtps::rtps::SerializedPayload_t;
constexpr int kJoints = 7;

std::vector<float> Joints(float base) {
  std::vector<float> v(kJoints);
  for (int i = 0; i < kJoints; ++i) v[i] = base + 0.1f * i;
  return v;
}

zkt_msgs::msg::RealtimeStates MakeRealtimeStates() {
  zkt_msgs::msg::RealtimeStates m;
  m.system_status().program_running(true);
  m.system_status().timeliness_failures(12);
  m.system_status().ctrl_mode(5);
  m.gripper_states().width(0.04f);
  m.gripper_states().force(20.f);
  return m;
}

// A joint position streaming command: position, velocity, acceleration, torque.
zkt_msgs::msg::MotionCommands MakeMotionCommands() {
  zkt_msgs::msg::MotionCommands m;
  m.sequence_num(123456);
  auto& j = m.joint_commands();
  j.position(Joints(0.5f));
  j.velocity(Joints(0.f));
  j.acceleration(Joints(0.f));
  j.torque(std::vector<float>(kJoints, 0.f));
  m.cartesian_commands().pose()[3] = 1.f;
  return m;
}

orvane_wpx_msgs::msg::AllBasicStreamData MakeStreamData() {
  orvane_wpx_msgs::msg::AllBasicStreamData m;
  m.system_status().system_state(3);
  float base = 0.f;
  orvane_wpx_msgs::msg::BasicJointData::visit([&](auto list, size_t) { m.joint().*list = Joints(base += 1.f); });
  m.cartesian().tcp_pose() = {0.3f, 0.1f, 0.5f, 1.f, 0.f, 0.f, 0.f};
  m.server_time().sec(1700000000);
  return m;
}

// Reports allocations made while `state` runs, per iteration.
class AllocationCounter {
 public:
  explicit AllocationCounter(benchmark::State& state) : state_(state), start_(g_allocations.load()) {}
  ~AllocationCounter() {
    state_.counters["allocs/iter"] = benchmark::Counter(
        static_cast<double>(g_allocations.load() - start_), benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  uint64_t start_;
};

// Times one step over a message and its payload, both prepared by a first
// encode and decode so that lists and buffers already have their size.
template <class PubSub, class Make, class Step>
void Measure(benchmark::State& state, Make make, Step step) {
  PubSub support;
  auto msg = make();
  typename PubSub::type sample;
  SerializedPayload_t payload(support.m_typeSize);
  support.serialize(&msg, &payload);
  support.deserialize(&payload, &sample);
  state.counters["octets"] = payload.length;
  AllocationCounter count(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(step(support, msg, payload, sample));
    benchmark::ClobberMemory();
  }
}

template <class PubSub, class Make>
void Encode(benchmark::State& state, Make make) {
  Measure<PubSub>(state, make, [](auto& support, auto& msg, auto& payload, auto&) {
    return support.serialize(&msg, &payload);
  });
}

template <class PubSub, class Make>
void Decode(benchmark::State& state, Make make) {
  Measure<PubSub>(state, make, [](auto& support, auto&, auto& payload, auto& sample) {
    return support.deserialize(&payload, &sample);
  });
}

// The floor: copying the same number of octets.
template <class PubSub, class Make>
void Memcpy(benchmark::State& state, Make make) {
  PubSub support;
  auto msg = make();
  const size_t octets = support.getSerializedSizeProvider(&msg)();
  std::vector<char> from(octets, 1), to(octets);
  state.counters["octets"] = octets;
  for (auto _ : state) {
    benchmark::DoNotOptimize(from.data());
    std::memcpy(to.data(), from.data(), octets);
    benchmark::ClobberMemory();
  }
}

// Encode, decode and the memcpy floor of one type, side by side.
template <class PubSub, class Make>
void RegisterType(const std::string& label, Make make) {
  benchmark::RegisterBenchmark(("Encode/" + label).c_str(), Encode<PubSub, Make>, make);
  benchmark::RegisterBenchmark(("Decode/" + label).c_str(), Decode<PubSub, Make>, make);
  benchmark::RegisterBenchmark(("Memcpy/" + label).c_str(), Memcpy<PubSub, Make>, make);
}

}  // namespace

int main(int argc, char** argv) {
  RegisterType<zkt_msgs::msg::RealtimeStatesPubSubType>("RealtimeStates", MakeRealtimeStates);
  RegisterType<zkt_msgs::msg::MotionCommandsPubSubType>("MotionCommands_7joints", MakeMotionCommands);
  RegisterType<orvane_wpx_msgs::msg::AllBasicStreamDataPubSubType>("AllBasicStreamData_7joints", MakeStreamData);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
