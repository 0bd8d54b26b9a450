/*
 * These tests build a Device on the fixture's robot and check what it sends to the simulated arm,
 * read back from the arm's journal of operation requests by procedure number. The device list is
 * fetched once, at construction, through procedure 40. Enable and Disable go through 41, Command
 * through 42, and the status queries through 45. Each test either checks the fields a request
 * carries or checks that a refused call throws before any request is journaled.
 */
#include "zkt/device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/expect_throw.h"
#include "tests/zkt/companion_fixture.h"

namespace orvane::zkt::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using OpRequest = zkt_msgs::msg::RPCRequest;
using OpReply = zkt_msgs::msg::RPCReply;
using Commands = std::map<std::string, DeviceCommandValue>;

// Adds nothing to CompanionTest; it only names this group of tests.
class DeviceTest : public CompanionTest {};

TEST_F(DeviceTest, CommandLayoutTable) {
  struct Case {
    const char* name;
    Commands commands;
    std::vector<int32_t> ints;
    std::vector<float> floats;
    std::vector<std::string> strings;
  };
  // Commands is a std::map, so keys go out sorted, and every key fills one slot in each list. In
  // the second case, a=2.5 becomes int 0 and float 2.5, b=true becomes int 1 and float 0, and c=3
  // becomes int 3 and float 0. The strings are the key followed by its type tag.
  const Case cases[] = {
      {"empty", {}, {}, {}, {}},
      {"key order, one of each type",
       {{"b", true}, {"a", 2.5}, {"c", 3}},
       {0, 1, 3},
       {2.5f, 0.0f, 0.0f},
       {"a<double>", "b<bool>", "c<int>"}},
      {"false and negative int", {{"x", false}, {"y", -7}}, {0, -7}, {0, 0}, {"x<bool>", "y<int>"}},
      {"double narrowed to float", {{"w", 0.1}}, {0}, {0.1f}, {"w<double>"}},
      {"non-ASCII key", {{"\u00fc", 1}}, {1}, {0.0f}, {"\u00fc<int>"}},
      // a list of texts takes any length: only the long string is bounded
      {"key of 20000 bytes", {{std::string(20000, 'k'), 1}}, {1}, {0.0f},
       {std::string(20000, 'k') + "<int>"}},
  };
  Device device(robot_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared on each pass so that the journal holds just this case's request.
    arm_.ClearJournal();
    device.Command("Sensor", c.commands);
    const auto sent = arm_.OperationRequests(42);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_STREQ(sent[0].long_string_arg().c_str(), "Sensor");
    EXPECT_THAT(sent[0].int_args(), ElementsAreArray(c.ints));
    EXPECT_THAT(sent[0].float_args(), ElementsAreArray(c.floats));  // exact float equality
    EXPECT_THAT(sent[0].string_args(), ElementsAreArray(c.strings));
  }
}

TEST_F(DeviceTest, UnknownNameIsRefusedBeforeAnyRequest) {
  using namespace std::string_literals;
  Device device(robot_);
  EXPECT_TRUE(device.exist("Gripper"));
  EXPECT_FALSE(device.exist("gripper"));
  const struct {
    std::string name;
    std::string text;
  } names[] = {
      // "Gripper" in another letter case
      {"gripper", "The specified device [gripper] does not exist"},
      // the link would end it at its NUL, as "Gripper"
      {"Gripper\0 2"s, "Input parameter [name] contains a NUL character"},
  };
  struct Case {
    const char* method;
    std::function<void()> call;
  };
  // Cleared once, outside the loops, so that the check at the end covers all twelve calls (two
  // names times six methods).
  arm_.ClearJournal();
  for (const auto& n : names) {
    const std::string& name = n.name;
    const Case cases[] = {
        {"enabled", [&] { device.enabled(name); }},
        {"connected", [&] { device.connected(name); }},
        {"Enable", [&] { device.Enable(name); }},
        {"Disable", [&] { device.Disable(name); }},
        {"params", [&] { device.params(name); }},
        {"Command", [&] { device.Command(name, {{"open", true}}); }},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.method);
      // The expected text is the whole message: the method's tag followed by the reason for this
      // name.
      orvane::test::ExpectThrowExactly(c.call, typeid(std::invalid_argument),
                                       std::string("[orvane::zkt::Device::") + c.method + "] " +
                                           n.text);
    }
  }
  EXPECT_TRUE(arm_.OperationRequests().empty());
}

// Enable, Disable and Command carry the name in the request's long string,
// which keeps 10000 bytes: a longer listed name would reach the controller as
// the name of another device (here the one of 10000 bytes). The queries carry
// it in a list of texts, which takes it whole.
TEST_F(DeviceTest, NamesTheLongStringCannotCarryAreRefusedWhereItCarriesThem) {
  const std::string longest(10000, 'D');
  const std::string longer = longest + "D";
  const std::string listed_long(20000, 'D');
  for (const std::string& name : {longest, longer, listed_long}) {
    // All three are real devices on the arm, so only their length can be the reason for a refusal.
    arm_.PutDevice(name, sim::Device{});
  }
  // Built after PutDevice because the list is read only at construction; a device added later
  // would not be known.
  Device device(robot_);
  arm_.ClearJournal();
  for (const std::string& name : {longer, listed_long}) {
    SCOPED_TRACE(name.size());
    struct Case {
      const char* method;
      std::function<void()> call;
    };
    const Case cases[] = {
        {"Enable", [&] { device.Enable(name); }},
        {"Disable", [&] { device.Disable(name); }},
        {"Command", [&] { device.Command(name, {{"open", true}}); }},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.method);
      orvane::test::ExpectThrowExactly(
          c.call, typeid(std::invalid_argument),
          std::string("[orvane::zkt::Device::") + c.method +
              "] Input parameter [name] is too long to transmit (requires " +
              std::to_string(name.size()) + "/10000 bytes of bandwidth)");
    }
  }
  EXPECT_TRUE(arm_.OperationRequests().empty());
  // The longest name was never enabled by the refused calls, so nothing reached the arm under a
  // cut name.
  EXPECT_FALSE(arm_.GetDevice(longest)->enabled);

  device.Enable(longest);
  EXPECT_TRUE(arm_.GetDevice(longest)->enabled);
  device.Command(longest, {{"open", true}});
  const auto sent = arm_.OperationRequests();
  ASSERT_EQ(sent.size(), 2u);
  // Comparing through c_str() checks that all 10000 bytes arrive, with no NUL or cut inside them.
  for (const auto& request : sent) EXPECT_EQ(request.long_string_arg().c_str(), longest);

  EXPECT_FALSE(device.enabled(listed_long));
  EXPECT_TRUE(device.connected(listed_long));
  EXPECT_TRUE(device.params(listed_long).empty());
  // The queries carry the 20000-byte name whole in their list of texts.
  for (const auto& request : arm_.OperationRequests(45)) {
    EXPECT_THAT(request.string_args(), ElementsAre(listed_long));
  }
}

TEST_F(DeviceTest, CommandsThatCannotReachTheDeviceAreRefusedBeforeAnyRequest) {
  using namespace std::string_literals;
  const char* kRange = "Input parameter [commands] contains value outside the valid range";
  const struct {
    const char* name;
    Commands commands;
    const char* text;
  } cases[] = {
      {"NaN", {{"w", std::nan("")}}, kRange},
      {"infinity", {{"w", -HUGE_VAL}}, kRange},
      {"beyond a float", {{"a", 1.0}, {"w", 1e39}}, kRange},
      // the link would end the key at its NUL, as "w"
      {"NUL in a key", {{"w\0<int>"s, 1.0}}, "Input parameter [commands] contains a NUL character"},
      // "<double>" names no parameter
      {"empty key", {{"", 1.0}}, "Input parameter [commands] contains an empty name"},
      {"empty key beside one", {{"", true}, {"w", 1.0}},
       "Input parameter [commands] contains an empty name"},
  };
  Device device(robot_);
  arm_.ClearJournal();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orvane::test::ExpectThrowExactly([&] { device.Command("Sensor", c.commands); },
                                     typeid(std::invalid_argument),
                                     std::string("[orvane::zkt::Device::Command] ") + c.text);
  }
  // No case sent anything: every check ran before a request was built.
  EXPECT_TRUE(arm_.OperationRequests().empty());
}

TEST_F(DeviceTest, ListKeepsTheControllersOrderFromConstruction) {
  arm_.SetOperationHandler(40, [](const OpRequest&, OpReply& r) {
    r.string_container({"Zeta", "Alpha", "Gripper"});
  });
  Device device(robot_);
  // Replaced after construction, so this handler is never asked. Both list() calls return the
  // first reply, "New" stays unknown, and Sent(40) stays at 1.
  arm_.SetOperationHandler(40, [](const OpRequest&, OpReply& r) { r.string_container({"New"}); });
  EXPECT_THAT(device.list(), ElementsAre("Zeta", "Alpha", "Gripper"));
  EXPECT_THAT(device.list(), ElementsAre("Zeta", "Alpha", "Gripper"));
  EXPECT_FALSE(device.exist("New"));
  EXPECT_EQ(Sent(40), 1u);
}

TEST_F(DeviceTest, ConstructionFailsWhenTheListIsRefused) {
  // With the list refused there is no device list at all, so the constructor throws rather than
  // yield a Device.
  arm_.InjectOperationFault(40, Refused());
  orvane::test::ExpectThrowExactly([&] { Device device(robot_); }, typeid(std::runtime_error),
                                   "[orvane::zkt::Device] Failed to initialize device list");
}

TEST_F(DeviceTest, StatusEnableAndDisable) {
  Device device(robot_);
  sim::Device sensor;
  sensor.enabled = false;
  sensor.connected = false;
  arm_.PutDevice("Sensor", sensor);
  EXPECT_FALSE(device.enabled("Sensor"));
  EXPECT_FALSE(device.connected("Sensor"));

  device.Enable("Sensor");
  EXPECT_TRUE(device.enabled("Sensor"));  // asked afresh, nothing cached
  // Re-read after Enable so that putting the device back keeps its new enabled flag and changes
  // only connected.
  sensor = *arm_.GetDevice("Sensor");
  sensor.connected = true;
  arm_.PutDevice("Sensor", sensor);
  EXPECT_TRUE(device.connected("Sensor"));

  device.Disable("Sensor");
  EXPECT_FALSE(device.enabled("Sensor"));
  const auto sent = arm_.OperationRequests(41);
  ASSERT_EQ(sent.size(), 2u);
  // Enable sends 1 and Disable 0, each in its own request 41.
  EXPECT_THAT(sent[0].int_args(), ElementsAre(1));
  EXPECT_THAT(sent[1].int_args(), ElementsAre(0));
  EXPECT_STREQ(sent[1].long_string_arg().c_str(), "Sensor");
}

// Queries that fail report "No reply from the robot"; the other calls report "Failed to deliver
// the request".
TEST_F(DeviceTest, FailedRequestsTable) {
  Device device(robot_);
  struct Case {
    const char* name;
    uint16_t procedure;
    std::function<void()> call;
    std::string text;
  };
  const Case cases[] = {
      {"enabled", 45, [&] { device.enabled("Sensor"); },
       "[orvane::zkt::Device::enabled] No reply from the robot"},
      {"connected", 45, [&] { device.connected("Sensor"); },
       "[orvane::zkt::Device::connected] No reply from the robot"},
      {"Enable", 41, [&] { device.Enable("Sensor"); },
       "[orvane::zkt::Device::Enable] Failed to deliver the request"},
      {"Disable", 41, [&] { device.Disable("Sensor"); },
       "[orvane::zkt::Device::Disable] Failed to deliver the request"},
      {"params", 43, [&] { device.params("Sensor"); },
       "[orvane::zkt::Device::params] Failed to deliver the request"},
      {"Command", 42, [&] { device.Command("Sensor", {}); },
       "[orvane::zkt::Device::Command] Failed to deliver the request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults are cleared on each pass so that only this case's procedure is refused.
    arm_.ClearFaults();
    arm_.InjectOperationFault(c.procedure, Refused());
    orvane::test::ExpectThrowExactly(c.call, typeid(std::runtime_error), c.text);
  }
}

// Reply shapes of procedure 44 and what params makes of them.
TEST_F(DeviceTest, ParamsTypeTable) {
  sim::Device dev;
  dev.params = {{"one int", int32_t{4}},
                {"one float", 0.5f},
                {"three floats", std::vector<float>{1, 2, 3}},
                {"one string", std::string("jaw")},
                {"two strings", std::vector<std::string>{"l", "r"}}};
  // A parameter of a type that params cannot map is skipped and logged once, not returned.
  dev.unsupported_params = {"table"};
  arm_.PutDevice("Dev", dev);
  Device device(robot_);

  // A float comes back as a double (0.5 exactly) and a float list as a double list; ints and
  // strings keep their type.
  const std::map<std::string, DeviceParamValue> want{
      {"one int", 4},
      {"one float", 0.5},
      {"three floats", std::vector<double>{1, 2, 3}},
      {"one string", std::string("jaw")},
      {"two strings", std::vector<std::string>{"l", "r"}}};
  EXPECT_EQ(device.params("Dev"), want);
  EXPECT_EQ(log_.Count("Data type of parameter [table] is not supported yet"), 1u);

  // Several ints are no supported value: the whole call fails.
  arm_.SetOperationHandler(44, [](const OpRequest&, OpReply& r) { r.int_container({1, 2}); });
  orvane::test::ExpectThrowExactly([&] { device.params("Dev"); }, typeid(std::runtime_error),
                                   "[orvane::zkt::Device::params] Failed to deliver the request");
}

TEST_F(DeviceTest, KeepsTheRobotLinkAfterTheRobotIsGone) {
  auto robot = std::make_unique<Robot>(serial_, kLoopback, false, false);
  Device device(*robot);
  // The Robot is destroyed before the query, yet the Device still answers, so it keeps its own
  // hold on the robot link.
  robot.reset();
  EXPECT_TRUE(device.connected("Gripper"));
}

}  // namespace
}  // namespace orvane::zkt::testing
