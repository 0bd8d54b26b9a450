// The request/reply pattern shared by every operation: what goes on the wire,
// which replies are accepted, and what a lost exchange does.
#include <gmock/gmock.h>

#include <functional>
#include <future>
#include <thread>

#include "support/child_process.h"
#include "support/expect_throw.h"
#include "support/wait_for.h"

#include "msgs/common/procedure_ids.h"
#include "tests/middleware2/test_support.h"
#include "sim/wire_loss.h"
#include "tests/zkt_impl/rpc/rpc_fixture.h"
#include "zkt_impl/zkt_client.h"

namespace orvane::zkt_impl::testing {
namespace {

using zkt_msgs::msg::RPCReply;
using zkt_msgs::msg::RPCRequest;

constexpr ProcedureId kAnyProcedure = 200;  // served by a handler that accepts everything
constexpr ProcedureId kOtherProcedure = 201;

std::string LongString(const RPCRequest& request) {
  return std::string(request.long_string_arg().c_str());
}

// The fixture's Init calls made both channels; the controller matched them on
// these topics.
TEST_F(RpcTest, InitNamesEachChannelsTopic) {
  const std::string line = "[orvane::zkt::Robot] Creating RPC client on topic: ";
  EXPECT_TRUE(log_.Has(spdlog::level::debug, line + "orvane_zkt/RPC/" + arm_.topic_suffix()));
  EXPECT_TRUE(
      log_.Has(spdlog::level::debug, line + "orvane_wpx/non_stream_rpc/" + arm_.topic_suffix()));
}

TEST_F(RpcTest, GeneralCallSendsItsArgumentsOnce) {
  arm_.SetOperationHandler(kAnyProcedure, [](const RPCRequest&, RPCReply&) {});
  ASSERT_EQ(ops_.GeneralCall(kAnyProcedure, "plan", {1, -2}, {1.5f}, {"a", "b"}).code, kOk);

  const auto journal = arm_.OperationRequests();
  ASSERT_EQ(journal.size(), 1u);
  const RPCRequest& sent = journal.front();
  EXPECT_EQ(sent.procedure_id(), kAnyProcedure);
  EXPECT_EQ(LongString(sent), "plan");
  EXPECT_THAT(sent.int_args(), ::testing::ElementsAre(1, -2));
  EXPECT_THAT(sent.float_args(), ::testing::ElementsAre(1.5f));
  EXPECT_THAT(sent.string_args(), ::testing::ElementsAre("a", "b"));
  EXPECT_TRUE(sent.raw_bytes_arg().empty());
  EXPECT_EQ(sent.tool_params(), zkt_msgs::msg::ToolParams());
}

TEST_F(RpcTest, SwitchCtrlModeSendsOnlyTheModeCode) {
  arm_.SetSafetyState(9);  // the arm takes mode 12 only in recovery
  ASSERT_EQ(ops_.SwitchCtrlMode(qmv::ExtCtrlMode::AUTO_RECOVERY).code, kOk);
  const auto journal = arm_.OperationRequests(7);
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_THAT(journal[0].int_args(), ::testing::ElementsAre(12));
  EXPECT_TRUE(journal[0].float_args().empty());
  EXPECT_TRUE(journal[0].string_args().empty());
  EXPECT_EQ(LongString(journal[0]), "");
}

TEST_F(RpcTest, UpdateToolNarrowsTheRecordIntoTheRequest) {
  arm_.SetOperationHandler(kAnyProcedure, [](const RPCRequest&, RPCReply&) {});
  orvane::zkt::ToolParams tool;
  tool.mass = 1.25;
  tool.CoM = {0.1, 0.2, 0.3};
  tool.inertia = {1, 2, 3, 4, 5, 6};
  tool.tcp_location = {0, 0, 0.1, 1, 0, 0, 0};
  ASSERT_EQ(ops_.UpdateTool(kAnyProcedure, "Gripper", tool).code, kOk);

  const auto journal = arm_.OperationRequests(kAnyProcedure);
  ASSERT_EQ(journal.size(), 1u);
  const auto& sent = journal[0].tool_params();
  EXPECT_EQ(sent.name(), "Gripper");
  EXPECT_EQ(sent.mass(), 1.25f);
  EXPECT_THAT(sent.CoM(), ::testing::ElementsAre(0.1f, 0.2f, 0.3f));
  EXPECT_THAT(sent.inertia(), ::testing::ElementsAre(1, 2, 3, 4, 5, 6));
  EXPECT_THAT(sent.tcp_location(), ::testing::ElementsAre(0, 0, 0.1f, 1, 0, 0, 0));
}

// An answer is final: a refused reply is never retried.
TEST_F(RpcTest, RefusedReplyFailsAfterOneRequest) {
  constexpr ProcedureId kId = 8;
  sim::OperationFault fail;
  fail.fail = true;
  arm_.InjectOperationFault(kId, fail);
  std::vector<int> outputs(18, -1);
  EXPECT_EQ(ops_.GeneralCall(kId, "", outputs, {}, {}).code, kFailed);
  EXPECT_EQ(arm_.OperationRequests().size(), 1u);
  EXPECT_TRUE(log_.Has(spdlog::level::debug, "Remote procedure failed"));
  EXPECT_EQ(log_.Count("Failed to send remote call or server reply timeout"), 0u);
}

// A reply naming another procedure answers some other request: the attempt
// waits on for its own, and once it times out the next attempt gets it.
TEST_F(RpcTest, ReplyNamingAnotherProcedureIsNoAnswer) {
  constexpr ProcedureId kId = 8;
  ops_.SetReplyTimeout(kShortReplyWaitSec);
  struct Case {
    const char* name;
    std::uint32_t echoed;
  };
  const Case cases[] = {{"id + 1", kId + 1},
                        {"65536 + id", 65536 + kId}};  // the request's id in its low 16 bits
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    arm_.ClearJournal();
    arm_.ClearFaults();
    log_.Clear();
    sim::OperationFault other_id;
    other_id.echo_id = c.echoed;
    other_id.times = 1;
    arm_.InjectOperationFault(kId, other_id);
    std::vector<int> outputs(18, -1);
    EXPECT_EQ(ops_.GeneralCall(kId, "", outputs, {}, {}).code, kOk);
    EXPECT_EQ(arm_.OperationRequests().size(), 2u);
    EXPECT_EQ(log_.Count("Remote procedure failed"), 0u);
  }
}

// The wire ends every text at its first NUL and keeps 10000 bytes of the long
// string: a request holding a text either would cut is refused unsent, never
// sent as the shorter text. Texts in lists and the tool's name have no bound.
TEST_F(RpcTest, TextsTheWireWouldCutAreRefusedUnsent) {
  using namespace std::string_literals;
  arm_.SetOperationHandler(kAnyProcedure, [](const RPCRequest&, RPCReply&) {});
  const std::string tag = "[orvane::zkt::Robot] Text of request 200";
  const std::string nul = tag + " contains a NUL character";
  const std::string too_long = tag + " is too long to transmit (requires 10001/10000 bytes of bandwidth)";
  const std::string longest(10000, 'c');
  const std::string list_text(20000, 'l');
  const orvane::zkt::ToolParams tool;
  using Arrived = std::function<std::string(const RPCRequest&)>;
  const Arrived long_string = [](const RPCRequest& r) { return LongString(r); };
  const Arrived last_in_list = [](const RPCRequest& r) { return r.string_args().back(); };
  const Arrived tool_name = [](const RPCRequest& r) { return r.tool_params().name(); };
  struct Case {
    const char* name;
    std::function<QmvState()> call;
    std::string refusal;  // empty: sent, and `arrived` gives `text` whole
    Arrived arrived = {};
    std::string text = {};
  };
  const Case cases[] = {
      {"long string of 10000 bytes",
       [&] { return ops_.GeneralCall(kAnyProcedure, longest, {}, {}, {}); }, "", long_string,
       longest},
      {"long string of 10001 bytes",
       [&] { return ops_.GeneralCall(kAnyProcedure, longest + "b", {}, {}, {}); }, too_long},
      {"empty long string", [&] { return ops_.GeneralCall(kAnyProcedure, "", {}, {}, {}); }, "",
       long_string, ""},
      {"NUL after 5", [&] { return ops_.GeneralCall(kAnyProcedure, "abcde\0fgh"s, {}, {}, {}); },
       nul},
      {"NUL first", [&] { return ops_.GeneralCall(kAnyProcedure, "\0abc"s, {}, {}, {}); }, nul},
      {"file name of 10001 bytes",
       [&] { return ops_.SendFile(kAnyProcedure, longest + "b", 0, {}); }, too_long},
      {"list text of 20000 bytes",
       [&] { return ops_.GeneralCall(kAnyProcedure, "", {}, {}, {"a", list_text}); }, "",
       last_in_list, list_text},
      {"list text with a NUL",
       [&] { return ops_.GeneralCall(kAnyProcedure, "", {}, {}, {"a", "b\0c"s}); }, nul},
      {"tool name of 20000 bytes", [&] { return ops_.UpdateTool(kAnyProcedure, list_text, tool); },
       "", tool_name, list_text},
      {"tool name with a NUL",
       [&] { return ops_.UpdateTool(kAnyProcedure, "Grip\0per"s, tool); }, nul},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    arm_.ClearJournal();
    if (!c.refusal.empty()) {
      orvane::test::ExpectThrowExactly(c.call, typeid(std::invalid_argument), c.refusal);
      EXPECT_TRUE(arm_.OperationRequests().empty());
      continue;
    }
    ASSERT_EQ(c.call().code, kOk);
    const auto journal = arm_.OperationRequests();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(c.arrived(journal[0]), c.text);
  }
}

TEST_F(RpcTest, NoReplyMakesThreeIdenticalRequests) {
  ops_.SetReplyTimeout(kShortReplyWaitSec);
  sim::OperationFault drop;
  drop.drop_first = 3;
  arm_.InjectOperationFault(9, drop);
  EXPECT_EQ(ops_.GeneralCall(9, "", {1}, {}, {}).code, kFailed);

  const auto journal = arm_.OperationRequests();
  ASSERT_EQ(journal.size(), 3u);
  EXPECT_EQ(journal[1], journal[0]);
  EXPECT_EQ(journal[2], journal[0]);
  EXPECT_EQ(log_.Count("Failed to send remote call or server reply timeout"), 1u);
  EXPECT_TRUE(log_.Has(spdlog::level::debug, "Failed to send remote call or server reply timeout"));
  EXPECT_EQ(log_.Count("Remote procedure failed"), 0u);
}

TEST_F(RpcTest, LostExchangeIsRetriedAndThenAccepted) {
  ops_.SetReplyTimeout(kShortReplyWaitSec);
  sim::OperationFault drop;
  drop.drop_first = 1;
  arm_.InjectOperationFault(9, drop);
  EXPECT_EQ(ops_.GeneralCall(9, "", {1}, {}, {}).code, kOk);
  EXPECT_EQ(arm_.OperationRequests().size(), 2u);
  EXPECT_EQ(log_.Count("Failed to send remote call or server reply timeout"), 0u);
}

TEST_F(RpcTest, StringListReplacesOnlyOnSuccess) {
  std::vector<std::string> list{"old"};
  arm_.SetOperationHandler(23, [](const RPCRequest&, RPCReply& reply) { reply.success(false); });
  EXPECT_EQ(ops_.RequestStringList(23, list).code, kFailed);
  EXPECT_THAT(list, ::testing::ElementsAre("old"));

  arm_.SetPlans({});
  arm_.SetOperationHandler(23, nullptr);
  EXPECT_EQ(ops_.RequestStringList(23, list).code, kOk);
  EXPECT_TRUE(list.empty());

  arm_.SetPlans({"A", "B"});
  EXPECT_EQ(ops_.RequestStringList(23, list).code, kOk);
  EXPECT_THAT(list, ::testing::ElementsAre("A", "B"));
  EXPECT_TRUE(arm_.OperationRequests(23).back().string_args().empty());
}

TEST_F(RpcTest, ServerVersionIsTheFirstStringOfAnyNonEmptyList) {
  std::string version = "unset";
  ASSERT_EQ(ops_.RequestServerVersion(version).code, kOk);
  EXPECT_EQ(version, "v1.9");
  EXPECT_TRUE(log_.Has(spdlog::level::debug, "Received ZKT version = v1.9"));
  EXPECT_TRUE(log_.Has(spdlog::level::debug, "[orvane::zkt::Robot] Synced server version"));

  arm_.SetOperationHandler(3, [](const RPCRequest&, RPCReply& reply) {
    reply.string_container().clear();
  });
  version = "unset";
  EXPECT_EQ(ops_.RequestServerVersion(version).code, kFailed);
  EXPECT_EQ(version, "unset");
}

// A real reply that comes after every attempt of its call has given up. The
// client has no request id: late replies reach whichever call waits next,
// which tells them from its own only by the procedure id they echo.
// `next` is armed (it writes only after arming) when the held replies go out;
// returns its result. Afterwards the late replies drain and calls are answered
// as usual again.
class LateReplyTest : public RpcTest {
 protected:
  void SetUp() override {
    RpcTest::SetUp();
    ops_.SetReplyTimeout(kShortReplyWaitSec);
    arm_.SetOperationHandler(kAnyProcedure, [released = released_](const RPCRequest&, RPCReply&) {
      released.wait();  // holds back this reply and every one queued after it
    });
    arm_.SetOperationHandler(kOtherProcedure, [](const RPCRequest&, RPCReply&) {});
  }
  void TearDown() override { Release(); }  // the serving thread must not stay blocked

  void Release() {
    try {
      release_.set_value();
    } catch (const std::future_error&) {
    }
  }

  struct Seen {
    std::int32_t result;
    std::size_t requests;  // of the next call's procedure, when it returned
    std::size_t refusals;  // "Remote procedure failed" lines by then
  };

  Seen NextCallAfterALateReply(ProcedureId next) {
    EXPECT_EQ(ops_.GeneralCall(kAnyProcedure, "", {}, {}, {}).code, kFailed);
    EXPECT_EQ(arm_.OperationRequests(kAnyProcedure).size(), 3u);
    EXPECT_EQ(log_.Count("Failed to send remote call or server reply timeout"), 1u);
    auto call = std::async(std::launch::async,
                           [&] { return ops_.GeneralCall(next, "", {}, {}, {}).code; });
    EXPECT_TRUE(arm_.WaitForOperationRequests(4, std::chrono::seconds(10)));
    Release();
    const Seen seen{call.get(), arm_.OperationRequests(next).size(),
                    log_.Count("Remote procedure failed")};
    EXPECT_TRUE(orvane::test::WaitFor([&] {
      return ops_.GeneralCall(kOtherProcedure, "", {}, {}, {}).code == kOk &&
             ops_.GeneralCall(kAnyProcedure, "", {}, {}, {}).code == kOk;
    }));
    return seen;
  }

  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
};

// Another procedure's call passes over the late replies, which name the
// earlier procedure, and takes its own: one request, no refusal.
TEST_F(LateReplyTest, AnotherProcedureWaitsForItsOwn) {
  const Seen seen = NextCallAfterALateReply(kOtherProcedure);
  EXPECT_EQ(seen.result, kOk);
  EXPECT_EQ(seen.requests, 1u);
  EXPECT_EQ(seen.refusals, 0u);
}

// The same procedure's call cannot tell the late reply from its own: it succeeds.
TEST_F(LateReplyTest, TheSameProcedureTakesItAsItsOwn) {
  const Seen seen = NextCallAfterALateReply(kAnyProcedure);
  EXPECT_EQ(seen.result, kOk);
  EXPECT_EQ(seen.requests, 4u);
  EXPECT_EQ(seen.refusals, 0u);
}

// The controller in a second process, so that requests and replies cross the
// network; the client's node loses what wire_loss_ is asked to.
class AcrossProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.WaitForLine("orvane_sim_server: ready " + serial_));
    ASSERT_EQ(ops_.Init(node_, TopicSuffix(serial_)).code, kOk);
    ASSERT_TRUE(orvane::test::WaitFor([&] {
      return orvane::test::Matched(ops_.rpc_client_->request_pub_->writer_) &&
             orvane::test::Matched(ops_.rpc_client_->reply_sub_->reader_);
    }));
  }

  // Runs "<command> <serial> <args>" on the server; returns its answer line.
  std::string Control(const std::string& command, const std::string& args) {
    const std::string answer = "orvane_sim_server: ";
    const auto answers = [&] {
      std::size_t n = 0;
      for (const auto& line : server_.Lines()) n += line.rfind(answer, 0) == 0;
      return n;
    };
    const std::size_t before = answers();
    EXPECT_TRUE(server_.WriteLine(command + " " + serial_ + " " + args));
    EXPECT_TRUE(orvane::test::WaitFor([&] { return answers() > before; }));
    std::size_t n = 0;
    for (const auto& line : server_.Lines()) {
      if (line.rfind(answer, 0) == 0 && n++ == before) return line;
    }
    return "";
  }

  // Requests of the named-tool lookup the controller received.
  std::size_t ToolRequests() {
    const std::string line = Control("requests", kNamedTool);
    const std::string key = "\"id\": ";
    std::size_t count = 0;
    for (auto at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) ++count;
    return count;
  }

  // The name the reply to a lookup of `name` carried; "" when the call failed.
  std::string Tool(const std::string& name) {
    std::string replied;
    orvane::zkt::ToolParams tool;
    return ops_.RequestToolParams(name, replied, tool).code == kOk ? replied : "";
  }

  const std::string kNamedTool = std::to_string(procedure::kNamedToolParams);
  const std::string serial_ = orvane::test::NextTestSerial();
  orvane::test::ChildProcess server_{orvane::test::BuiltProgram("sim/orvane_sim_server"),
                                     {"--control", "--states-rate", "0", "--stream-rate", "0",
                                      serial_}};
  sim::detail::WireLoss wire_loss_;
  middleware2::DefaultNode node_{"orvane_zkt_default_node", 0, 10,
                                 wire_loss_.Transport({"127.0.0.1"})};
  OperationsRPC ops_;
};

// A lost reply holds back the next in the client's reader until the arm's
// writer repairs the loss (at its heartbeat, 3 s on): attempt one's reply is
// lost, attempt two's held back, and the repair brings both at once while
// attempt two waits. Every later call still gets its own reply.
TEST_F(AcrossProcessesTest, TwoRepliesReleasedTogetherLeaveNoLaterCallOneBehind) {
  Control("lose", kNamedTool + " 1");
  EXPECT_EQ(Tool("Flange"), "Flange");
  ASSERT_GE(ToolRequests(), 2u) << "the loss was repaired before a second reply was held back";
  for (const char* want : {"Probe", "Flange", "Probe", "Flange"}) EXPECT_EQ(Tool(want), want);
}

// With waits shorter than the repair takes, every attempt of a call ends
// before its lost reply is repaired. The repair then comes while the next call
// waits, released together with that call's own reply, held back behind it:
// the call takes its own, which reached the reader first.
TEST_F(AcrossProcessesTest, ARepairedReplyDoesNotAnswerTheCallWaitingWhenItComes) {
  ops_.SetReplyTimeout(0.8);
  Control("lose", kNamedTool + " 1");
  ASSERT_EQ(Tool("Flange"), "") << "the loss was repaired while its call still waited";
  for (const char* want : {"Probe", "Flange", "Probe"}) EXPECT_EQ(Tool(want), want);
}

// A lost request is repaired at the client writer's heartbeat (3 s on), after
// the first attempt's wait (2 s) has ended. The second attempt takes it back,
// so the controller answers the call once and leaves no answer for a later call.
TEST_F(AcrossProcessesTest, RetryTakesBackTheRequestOfTheAttemptThatGaveUp) {
  wire_loss_.LoseNext(*ops_.rpc_client_->request_pub_->writer_);
  EXPECT_EQ(Tool("Flange"), "Flange");
  ASSERT_EQ(wire_loss_.ToLose(), 0u) << "no request was lost";
  EXPECT_EQ(ToolRequests(), 1u);
  for (const char* want : {"Probe", "Flange", "Probe", "Flange"}) EXPECT_EQ(Tool(want), want);
}

// Calls from several threads interleave attempt by attempt; each gets its own answer.
TEST_F(RpcTest, ConcurrentCallsEachGetTheirOwnReply) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 10;
  for (int t = 0; t < kThreads; ++t) {
    arm_.SetOperationHandler(static_cast<uint16_t>(kAnyProcedure + t),
                             [](const RPCRequest&, RPCReply&) {});
  }
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        if (ops_.GeneralCall(static_cast<ProcedureId>(kAnyProcedure + t), "", {}, {}, {}).code !=
            kOk)
          ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_THAT(failures, ::testing::Each(0));
  EXPECT_EQ(arm_.OperationRequests().size(), static_cast<std::size_t>(kThreads * kCalls));
}

}  // namespace
}  // namespace orvane::zkt_impl::testing
