// The data request channel: one attempt per query, and the queries' replies.
#include <gmock/gmock.h>

#include <clocale>
#include <future>

#include "tests/zkt_impl/rpc/rpc_fixture.h"

namespace orvane::zkt_impl::testing {
namespace {

using orvane_wpx_msgs::msg::RPCReply;
using orvane_wpx_msgs::msg::RPCRequest;

TEST_F(RpcTest, DataQueryRefusedReplyFailsAfterOneRequest) {
  // A reply with success false ends the query at once: the output list keeps "old" and exactly one
  // data request is journaled, so the data channel makes no second attempt.
  sim::DataFault fail;
  fail.fail = true;
  arm_.InjectDataFault(2, fail);
  std::vector<std::string> states{"old"};
  EXPECT_EQ(data_.RequestPtStates(states).code, kFailed);
  EXPECT_THAT(states, ::testing::ElementsAre("old"));
  EXPECT_EQ(arm_.DataRequests().size(), 1u);
  EXPECT_TRUE(log_.Has(spdlog::level::debug, "Remote procedure failed"));
}

// The reply to a query that gave up comes while the next query, of another
// id, waits: that query takes its own reply, which the controller sends after.
TEST_F(RpcTest, DataQueryPassesOverALateReplyToAnotherQuery) {
  data_.SetReplyTimeout(kShortReplyWaitSec);
  // The handler for data query 2 blocks the serving thread until release is set, so the first
  // query times out and its reply goes out only later.
  std::promise<void> release;
  arm_.SetDataHandler(2, [held = release.get_future().share()](const RPCRequest&, RPCReply&) {
    held.wait();
  });
  std::vector<std::string> states{"old"};
  EXPECT_EQ(data_.RequestPtStates(states).code, kFailed);

  // Floats 2 to 4 fill the first array and 5 to 7 the second, so the query's own reply gives first
  // = {2, 3, 4}.
  arm_.SetManipulability({0, 0, 2, 3, 4, 5, 6, 7});
  std::array<double, 3> first{-1, -1, -1};
  std::array<double, 3> second = first;
  auto next = std::async(std::launch::async,
                         [&] { return data_.RequestManipulability(first, second).code; });
  // Two journaled requests means the manipulability query has been sent and is waiting; only then
  // is the held reply released, so the late reply for query 2 arrives during that wait.
  EXPECT_TRUE(arm_.WaitForDataRequests(2, std::chrono::seconds(10)));
  release.set_value();
  // Success with the values of its own reply shows the late reply was passed over, neither taken
  // as this query's answer nor counted as a refusal.
  EXPECT_EQ(next.get(), kOk);
  EXPECT_THAT(first, ::testing::ElementsAre(2, 3, 4));
  EXPECT_EQ(log_.Count("Remote procedure failed"), 0u);
}

TEST_F(RpcTest, DataQueryWithoutReplyIsNotRepeated) {
  data_.SetReplyTimeout(kShortReplyWaitSec);
  sim::DataFault drop;
  // The first request goes unanswered; with one attempt per query the call fails after one short
  // wait, where an operation call would try again.
  drop.drop_first = 1;
  arm_.InjectDataFault(8, drop);
  std::array<double, 3> first{-1, -1, -1};
  std::array<double, 3> second = first;
  EXPECT_EQ(data_.RequestManipulability(first, second).code, kFailed);
  EXPECT_EQ(arm_.DataRequests().size(), 1u);
  EXPECT_EQ(log_.Count("Failed to send remote call or server reply timeout"), 1u);
  // A timed-out query writes nothing: every element keeps its preset -1.
  EXPECT_THAT(first, ::testing::Each(-1.0));
}

TEST_F(RpcTest, PrimitiveStatesReplaceTheList) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
  };
  // The "empty" case checks that an empty reply clears the list instead of leaving "old" in it.
  const Case cases[] = {{"two", {"reachedTarget = 1", "timePeriod = 0.5"}}, {"empty", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    arm_.SetPrimitiveStates(c.entries);
    std::vector<std::string> states{"old"};
    EXPECT_EQ(data_.RequestPtStates(states).code, kOk);
    EXPECT_EQ(states, c.entries);
  }
  // One data request for query 2 per call, two cases in all.
  EXPECT_EQ(arm_.DataRequests(2).size(), 2u);
}

// Values that no successful parse in these cases produces, so a failed call can be shown to have
// assigned nothing.
orvane::zkt::PlanInfo SentinelPlan() {
  orvane::zkt::PlanInfo plan;
  plan.item_0 = plan.item_1 = plan.item_2 = plan.item_3 = plan.item_4 = plan.item_5 = "old";
  plan.item_6 = -1.0;
  plan.item_7 = false;
  return plan;
}

// An eight-item reply whose last two items are the numeric fields under test: item 6 read as a
// double, item 7 as an int flag.
std::vector<std::string> PlanItems(std::string item_6, std::string item_7) {
  return {"PLAN-Demo", "main", "node1", "node2", "3", "idle", item_6, item_7};
}

TEST_F(RpcTest, PlanInfoParsesEverythingBeforeItAssigns) {
  struct Case {
    const char* name;
    std::vector<std::string> items;
    int32_t code;
    double item_6;
    bool item_7;
  };
  // Numbers are read from their leading part: " 1e3" gives 1000 and "12abc" gives 12, which is
  // nonzero and so true. Failures expected here: no digits at all, an empty flag, a flag beyond
  // int range, a double overflow, and any item count other than eight.
  const Case cases[] = {
      {"plain", PlanItems("0.5", "1"), kOk, 0.5, true},
      {"zero flag", PlanItems("2", "0"), kOk, 2.0, false},
      {"leading number", PlanItems(" 1e3", "12abc"), kOk, 1000.0, true},
      {"signs", PlanItems("+0.25", "-3"), kOk, 0.25, true},
      {"number not a number", PlanItems("abc", "1"), kFailed, -1.0, false},
      {"empty flag", PlanItems("0.5", ""), kFailed, -1.0, false},
      {"flag out of int range", PlanItems("0.5", "99999999999"), kFailed, -1.0, false},
      {"number out of range", PlanItems("1e999", "1"), kFailed, -1.0, false},
      {"seven strings", {"a", "b", "c", "d", "e", "f", "0.5"}, kFailed, -1.0, false},
      {"nine strings", {"a", "b", "c", "d", "e", "f", "0.5", "1", "x"}, kFailed, -1.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    arm_.SetPlanInfo(c.items);
    orvane::zkt::PlanInfo plan = SentinelPlan();
    EXPECT_EQ(data_.RequestPlanInfo(plan).code, c.code);
    // Item 0 comes before the numbers, yet it keeps "old" on every failure, so all parsing is
    // finished before any field is assigned.
    EXPECT_EQ(plan.item_0, c.code == kOk ? "PLAN-Demo" : "old");
    EXPECT_EQ(plan.item_5, c.code == kOk ? "idle" : "old");
    EXPECT_EQ(plan.item_6, c.item_6);
    EXPECT_EQ(plan.item_7, c.item_7);
    if (c.code != kOk) {
      // A wrong item count and a malformed number log different error lines.
      const bool size_error = c.items.size() != 8;
      EXPECT_TRUE(log_.Has(spdlog::level::err,
                           size_error
                               ? "[orvane::zkt::Robot] Size of plan info container is incorrect"
                               : "[orvane::zkt::Robot] Plan info container holds a malformed number"));
    }
  }
}

// A host program may switch the C locale to one with a decimal comma.
TEST_F(RpcTest, PlanInfoNumbersIgnoreTheCLocale) {
  // Copied into a std::string because the pointer setlocale returns may be overwritten by the next
  // setlocale call.
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  // Two common spellings of the German locale name; if neither is installed the test is skipped.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr &&
      std::setlocale(LC_NUMERIC, "de_DE.utf8") == nullptr) {
    GTEST_SKIP() << "no de_DE locale installed";
  }
  arm_.SetPlanInfo(PlanItems("1.5", "1"));
  orvane::zkt::PlanInfo plan = SentinelPlan();
  const auto state = data_.RequestPlanInfo(plan);
  // Restored straight after the call and before any check, so later tests run under the locale
  // they started with.
  std::setlocale(LC_NUMERIC, previous.c_str());
  EXPECT_EQ(state.code, kOk);
  // Under a decimal-comma locale, a locale-aware parse would stop at '.' and give 1; the expected
  // 1.5 shows the plan parse does not use the C locale.
  EXPECT_EQ(plan.item_6, 1.5);
}

TEST_F(RpcTest, ManipulabilityReadsFloatsTwoToSeven) {
  struct Case {
    const char* name;
    std::size_t count;
    int32_t code;
    std::array<double, 3> first, second;
  };
  const std::array<double, 3> kOld{-1, -1, -1};
  // Float i holds the value i. With eight or more, floats 2..4 and 5..7 are read and any extra
  // floats are ignored. With fewer than eight the call fails and both arrays keep -1.
  const Case cases[] = {
      {"eight", 8, kOk, {2, 3, 4}, {5, 6, 7}},
      {"nine", 9, kOk, {2, 3, 4}, {5, 6, 7}},
      {"seven", 7, kFailed, kOld, kOld},
      {"none", 0, kFailed, kOld, kOld},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> values(c.count);
    for (std::size_t i = 0; i < c.count; ++i) values[i] = float(i);
    arm_.SetManipulability(values);
    std::array<double, 3> first = kOld;
    std::array<double, 3> second = kOld;
    EXPECT_EQ(data_.RequestManipulability(first, second).code, c.code);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
  }
  // The short replies log an error naming request 8.
  EXPECT_TRUE(log_.Has(spdlog::level::err,
                       "[orvane::zkt::Robot] Reply to request 8 lacks expected values"));
}

}  // namespace
}  // namespace orvane::zkt_impl::testing
