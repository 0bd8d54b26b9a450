// Pairs connected and let go on several threads at once in one process, each
// to its own two simulated arms there: the client's and the controller's
// readers and writers of every type are made and deleted while others are.
#include <gtest/gtest.h>

#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <spdlog/spdlog.h>

#include "middleware2/dds_endpoint.h"
#include "middleware2/nodes.h"
#include "msgs/std_msgs/msg/BoolPubSubTypes.h"
#include "pair_fixture.h"
#include "support/test_serial.h"
#include "type_object_factory_probe.h"

namespace orvane::qelm::test {
namespace {

namespace dds = eprosima::fastdds::dds;

// The library's type-object factory is a process-wide singleton that two
// threads must not fill at once, and both arms of a pair connect at the same
// time: no reader or writer of ours may ask it for anything. Each thread
// serves its own two arms, all threads at once, then connects a pair to them
// and lets it go, round after round.
TEST(ConcurrentPairs, ConnectAndLetGoOnSeveralThreadsWithoutTheTypeObjectFactory) {
  constexpr int kThreads = 3;
  constexpr int kRounds = 3;
  const uint64_t factory_calls = TypeObjectFactoryCalls();
  // The process's first log line, before the threads: the logging library
  // makes its default logger on first use, in a function-local static whose
  // guard its uninstrumented code checks without the thread sanitizer
  // seeing, so threads that log first side by side are reported racing on
  // it. Made here, it happens before every thread by their start.
  spdlog::info("[ConcurrentPairs] {} threads connect and let go of {} pairs each", kThreads,
               kRounds);
  std::mutex mutex;
  std::vector<std::string> failures;
  int connected = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      try {
        sim::Arm first(orvane::test::NextTestSerial());
        sim::Arm second(orvane::test::NextTestSerial());
        for (int round = 0; round < kRounds; ++round) {
          RobotPair pair({first.serial(), second.serial()}, {}, kLoopback);
          const bool both = pair.connected();
          std::lock_guard<std::mutex> lock(mutex);
          connected += both ? 1 : 0;
        }
      } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(mutex);
        failures.push_back(e.what());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(connected, kThreads * kRounds);
  EXPECT_EQ(TypeObjectFactoryCalls(), factory_calls);
}

// The probe sees the library's own calls: a writer whose type support keeps
// its type objects asks the factory, so a count that stays put above means
// that nothing asked, not that the probe missed it.
TEST(ConcurrentPairs, ProbeSeesAWriterThatKeepsItsTypeObjects) {
  middleware2::DefaultNode node("orvane_probe_check", 0, 10, kLoopback);
  dds::TypeSupport type(new std_msgs::msg::BoolPubSubType());
  ASSERT_TRUE(type->auto_fill_type_object());
  type.register_type(node.participant_);
  const uint64_t before = TypeObjectFactoryCalls();
  middleware2::DdsWriter writer(node.participant_,
                                middleware2::PrefixedTopic("probe_" + orvane::test::NextTestSerial()),
                                type.get_type_name(), dds::DATAWRITER_QOS_DEFAULT);
  EXPECT_GT(TypeObjectFactoryCalls(), before);
}

}  // namespace
}  // namespace orvane::qelm::test
