#pragma once

#include <gtest/gtest.h>

#include <string>

#include "middleware2/nodes.h"
#include "sim/sim_arm.h"
#include "support/log_capture.h"
#include "support/test_serial.h"
#include "zkt_impl/operations_rpc.h"
#include "zkt_impl/wpx_data_rpc.h"

namespace orvane::zkt_impl::testing {

constexpr std::int32_t kOk = 100000;
constexpr std::int32_t kFailed = 300000;
// What a test waits per attempt for a reply that is not coming, instead of
// the 2 s of a real arm; still far above a loopback round trip.
constexpr double kShortReplyWaitSec = 0.5;

// One simulated arm and both request channels on their own topics.
class RpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ops_.Init(node_, arm_.topic_suffix()).code, kOk);
    ASSERT_EQ(data_.Init(node_, arm_.topic_suffix()).code, kOk);
    ASSERT_TRUE(arm_.WaitMatched(sim::kOperations | sim::kData));
  }

  sim::Arm arm_{orvane::test::NextTestSerial()};
  middleware2::DefaultNode node_{"orvane_zkt_default_node", 0, 10, {"127.0.0.1"}};
  OperationsRPC ops_;
  WPXDataRpc data_;
  orvane::test::LogCapture log_;
};

}  // namespace orvane::zkt_impl::testing
