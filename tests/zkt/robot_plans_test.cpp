// Plans, primitives and global variables against the simulated controller.
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/zkt/robot_fixture.h"
#include "zkt/robot_checks.h"
#include "tests/zkt/same_value.h"

namespace orvane::zkt::testing {
namespace {

using namespace std::chrono_literals;
using Params = std::map<std::string, ValueVariant>;

// Data-request id under which the arm serves primitive states; faults are injected and requests
// counted by it.
constexpr uint16_t kPrimitiveStates = 2;

// The long string of every request of `procedure` so far.
std::vector<std::string> Texts(const sim::Arm& arm, uint16_t procedure) {
  // Collects the texts in journal order. c_str cuts each at its first NUL, where the link ends a
  // text.
  std::vector<std::string> texts;
  for (const auto& r : arm.OperationRequests(procedure)) texts.push_back(r.long_string_arg().c_str());
  return texts;
}

// Sizes are asserted first, so a missing or extra key stops the comparison. Each wanted value is
// then checked with SameValue rather than ==.
void ExpectSame(const Params& got, const Params& want) {
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [name, value] : want) {
    SCOPED_TRACE(name);
    ASSERT_EQ(got.count(name), 1u);
    EXPECT_TRUE(SameValue(got.at(name), value));
  }
}

using PlanTest = SimRobotTest;

// The texts follow the std::map order of the keys, which is byte order. Entries are joined with ",
// " and list items with blanks. A JPos writes its seven arm joints followed by six external ones,
// 13 numbers in all, as the expected text shows.
TEST_F(PlanTest, PrimitiveAndAssignmentTextsFollowKeyOrder) {
  SetMode(Mode::NRT_PRIMITIVE_EXECUTION);
  JPos home;
  home.q_m = {0, 0.5, 0, 1, 0, 0, 0};
  struct Case {
    const char* name;
    Params params;
    const char* text;
  };
  const Case cases[] = {
      {"no parameters", {}, "MoveL()"},
      {"keys in byte order", {{"b", 2}, {"a", 0.5}}, "MoveL(a = 0.5, b = 2)"},
      {"word and lists", {{"target", std::string("Home")}, {"axes", std::vector<int>{1, 2, 3}}},
       "MoveL(axes = 1 2 3, target = Home)"},
      {"joint position", {{"q", home}}, "MoveL(q = 0 0.5 0 1 0 0 0 0 0 0 0 0 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    arm().ClearJournal();
    // Primitive starts go out under procedure 21. The journal is cleared per case, so Texts
    // returns just this case's text.
    robot().ExecutePrimitive("MoveL", c.params, false);
    EXPECT_EQ(Texts(arm(), 21), std::vector<std::string>{c.text});
  }

  // Passed as speed, then counter, but sent as "counter = 3, speed = 0.25", since the map sorts
  // its keys. Procedure 12 carries the assignment text.
  robot().SetGlobalVariables({{"speed", 0.25}, {"counter", 3}});
  EXPECT_EQ(Texts(arm(), 12).back(), "counter = 3, speed = 0.25");
  // The arm keeps the assigned value as text.
  EXPECT_EQ(arm().global_variables().at("counter"), "3");
}

// Texts sent under procedures 21 and 12 may hold at most 10000 bytes. A word one byte longer is
// refused with length_error before sending, and the message gives the full size the text would
// need.
TEST_F(PlanTest, TextsOfTenThousandCharactersAreSentAndLongerOnesRefused) {
  SetMode(Mode::NRT_PRIMITIVE_EXECUTION);
  // "P(s = " + word + ")" and "counter = " + word
  const std::string primitive_word(10000 - 7, 'x');
  const std::string variable_word(10000 - 10, 'y');

  robot().ExecutePrimitive("P", {{"s", primitive_word}}, false);
  EXPECT_EQ(Texts(arm(), 21).back().size(), 10000u);
  robot().SetGlobalVariables({{"counter", variable_word}});
  EXPECT_EQ(Texts(arm(), 12).back().size(), 10000u);

  // Snapshot of the requests sent so far, so the refused primitive below can be shown to add none.
  const std::size_t sent = Requests();
  test::ExpectThrow<std::length_error>(
      [&] { robot().ExecutePrimitive("P", {{"s", primitive_word + "x"}}, false); },
      "[orvane::zkt::Robot::ExecutePrimitive] Input map [input_params] is too long to transmit "
      "(requires 10001/10000 bytes of bandwidth)");
  EXPECT_EQ(Requests(), sent);
  test::ExpectThrow<std::length_error>(
      [&] { robot().SetGlobalVariables({{"counter", variable_word + "y"}}); },
      "[orvane::zkt::Robot::SetGlobalVariables] Input map [global_vars] is too long to transmit "
      "(requires 10001/10000 bytes of bandwidth)");
  EXPECT_EQ(arm().OperationRequests(12).size(), 1u);  // only the fetch of the variables went out

  // Far beyond the limit the text is measured, not built: the figure is the
  // whole text's all the same.
  const std::vector<int> ones(10'000'000, 1);
  const std::vector<double> halves(1'000'000, 0.5);
  test::ExpectThrow<std::length_error>(
      [&] { robot().ExecutePrimitive("P", {{"s", ones}}, false); },
      "[orvane::zkt::Robot::ExecutePrimitive] Input map [input_params] is too long to transmit "
      "(requires 20000006/10000 bytes of bandwidth)");
  test::ExpectThrow<std::length_error>(
      [&] { robot().SetGlobalVariables({{"counter", ones}, {"speed", halves}}); },
      "[orvane::zkt::Robot::SetGlobalVariables] Input map [global_vars] is too long to transmit "
      "(requires 24000018/10000 bytes of bandwidth)");
  // The two oversized calls added neither an assignment nor a primitive start.
  EXPECT_EQ(arm().OperationRequests(12).size(), 1u);
  EXPECT_EQ(arm().OperationRequests(21).size(), 1u);
}

// The link ends a text at its first NUL: the controller would run another
// command than the one checked, so such a text is refused before it is sent.
TEST_F(PlanTest, TextsHoldingANulAreRefused) {
  using namespace std::string_literals;
  // Message suffix after the parameter name. Each case builds its text with the s literal suffix,
  // since a plain literal converted to std::string would end at the NUL and never carry it.
  const std::string nul = "] contains a NUL character";
  ExpectRefused({
      {"ExecutePlan", Mode::NRT_PLAN_EXECUTION,
       [&] { robot().ExecutePlan("Weld\0 and more"s, false, false); },
       typeid(std::invalid_argument), "Input parameter [name" + nul},
      {"ExecutePrimitive", Mode::NRT_PRIMITIVE_EXECUTION,
       [&] { robot().ExecutePrimitive("Home()\0MoveL"s, {}, false); },
       typeid(std::invalid_argument), "Input parameter [primitive_name" + nul},
      {"ExecutePrimitive", Mode::NRT_PRIMITIVE_EXECUTION,
       [&] { robot().ExecutePrimitive("MoveL", {{"target", "Home\0, speed = 9"s}}, false); },
       typeid(std::invalid_argument), "Input parameter [input_params" + nul},
      {"ExecutePrimitive", Mode::NRT_PRIMITIVE_EXECUTION,
       [&] { robot().ExecutePrimitive("MoveL", {{"a\0b"s, 1}}, false); },
       typeid(std::invalid_argument), "Input parameter [input_params" + nul},
      {"SetGlobalVariables", Mode::IDLE,
       [&] { robot().SetGlobalVariables({{"counter", "1\0, speed = 9"s}}); },
       typeid(std::invalid_argument), "Input parameter [global_vars" + nul},
  });
  // Procedure 22 starts plans. None of the three kinds of request went out.
  EXPECT_TRUE(arm().OperationRequests(12).empty());
  EXPECT_TRUE(arm().OperationRequests(21).empty());
  EXPECT_TRUE(arm().OperationRequests(22).empty());
}

// A Coord with its two frame words set and every other field left at its default.
Coord Framed(const std::string& first, const std::string& second) {
  Coord c;
  c.ref_frame = {first, second};
  return c;
}

// The robot splits a primitive text "Name(key = value, ...)" at its
// parentheses and at ", ", an assignment text "key = value, ..." at ", ",
// each entry at its first '=' and a value at blanks into fields. A text of
// the caller's holding such a separator where the format has none would add
// parameters, assignments or fields of its own: refused before anything is sent.
TEST_F(PlanTest, TextsTheRobotReadsAsSyntaxAreRefused) {
  using namespace std::string_literals;
  // SetGlobalVariables is tried in IDLE and primitives in primitive execution mode.
  const Mode primitive = Mode::NRT_PRIMITIVE_EXECUTION;
  const Mode any = Mode::IDLE;
  // The closure copies name and params, because ExpectRefused runs it after start has returned,
  // when references to these parameters would dangle.
  auto start = [&](const std::string& name, Params params) {
    return [this, name, params] { robot().ExecutePrimitive(name, params, false); };
  };
  auto param = [&](ValueVariant value) { return start("Home", {{"target", value}}); };
  // A valid speed entry sits beside each refused counter value, so the whole map is refused for
  // one bad value.
  auto assign = [&](ValueVariant value) {
    return [this, value] { robot().SetGlobalVariables({{"counter", value}, {"speed", 1}}); };
  };
  // Builds the expected message, naming the parameter and the character found.
  auto refused = [](const std::string& name, const std::string& what) {
    return "Input parameter [" + name + "] contains " + what +
           ", which the robot reads as command syntax";
  };
  const auto& invalid = typeid(std::invalid_argument);
  // Both frame words carry separators; the expected message reports the ',' of the first word.
  const Coord injected = Framed("WORLD,", "speed=1");
  const char* const kPrimitive = "ExecutePrimitive";
  const char* const kAssign = "SetGlobalVariables";
  // Control characters are named by hex code, 0x7F included. A blank is refused in a primitive
  // name, a parameter name and a frame word, though not in a plain string value. A frame word that
  // is ':' alone is refused. An empty primitive name and an empty frame word each have their own
  // message. For a bad value the message names the parameter or variable; for a bad key it names
  // the map, input_params.
  ExpectRefused({
      // a parameter's value: a string, each string of a list, a Coord's frame words
      {kPrimitive, primitive, param("home, vel=3.0"s), invalid, refused("target", "','")},
      {kPrimitive, primitive, param("x), MoveL(target=1"s), invalid, refused("target", "')'")},
      {kPrimitive, primitive, param("x) (y"s), invalid, refused("target", "')'")},
      {kPrimitive, primitive, param("(home"s), invalid, refused("target", "'('")},
      {kPrimitive, primitive, param("home\nvel = 3"s), invalid,
       refused("target", "a control character (0x0A)")},
      {kPrimitive, primitive, param("a\tb"s), invalid,
       refused("target", "a control character (0x09)")},
      {kPrimitive, primitive, param("\x1b[2J"s), invalid,
       refused("target", "a control character (0x1B)")},
      {kPrimitive, primitive, param("a\x7f"s), invalid,
       refused("target", "a control character (0x7F)")},
      {kPrimitive, primitive, param(std::vector<std::string>{"a", "b,"}), invalid,
       refused("target", "','")},
      {kPrimitive, primitive, param(injected), invalid, refused("target", "','")},
      {kPrimitive, primitive, param(Framed("WORLD", "TCP)")), invalid, refused("target", "')'")},
      // a frame word is one field: a blank would shift the reference joints in
      {kPrimitive, primitive, param(Framed("WORLD", "TCP 0 0 0 0 0 0 1")), invalid,
       refused("target", "' '")},
      {kPrimitive, primitive, param(std::vector<Coord>{Framed("A", "B"), Framed(":", "B")}),
       invalid, refused("target", "':'")},
      // the primitive's name
      {kPrimitive, primitive, start("Home, MoveL", {}), invalid, refused("primitive_name", "','")},
      {kPrimitive, primitive, start("MoveL)", {}), invalid, refused("primitive_name", "')'")},
      {kPrimitive, primitive, start("Home\r", {}), invalid,
       refused("primitive_name", "a control character (0x0D)")},
      // a name is one field: "Move L(a b = 1)" is no call of "Move L"
      {kPrimitive, primitive, start("Move L", {}), invalid, refused("primitive_name", "' '")},
      {kPrimitive, primitive, start(" Home", {}), invalid, refused("primitive_name", "' '")},
      {kPrimitive, primitive, start("", {}), invalid, "Input parameter [primitive_name] is empty"},
      {kPrimitive, primitive, start("Home", {{"a b", 1}}), invalid,
       refused("input_params", "' '")},
      {kPrimitive, primitive, start("Home", {{"a\tb", 1}}), invalid,
       refused("input_params", "a control character (0x09)")},
      // a parameter's name
      {kPrimitive, primitive, start("Home", {{"vel=3, a", 1}}), invalid,
       refused("input_params", "'='")},
      {kPrimitive, primitive, start("Home", {{"a, b", 1}}), invalid,
       refused("input_params", "','")},
      {kPrimitive, primitive, start("Home", {{"a)", 1}}), invalid, refused("input_params", "')'")},
      {kPrimitive, primitive, start("Home", {{"a\nb", 1}}), invalid,
       refused("input_params", "a control character (0x0A)")},
      // a global variable's value
      {kAssign, any, assign("a, speed = b"s), invalid, refused("counter", "','")},
      {kAssign, any, assign("1e-310, speed = z"s), invalid, refused("counter", "','")},
      {kAssign, any, assign(injected), invalid, refused("counter", "','")},
      {kAssign, any, assign("line\nbreak"s), invalid,
       refused("counter", "a control character (0x0A)")},
      {kAssign, any, assign(std::vector<std::string>{"a,", "b"}), invalid,
       refused("counter", "','")},
      {kAssign, any, assign(Framed("WORLD WORLD", "X")), invalid, refused("counter", "' '")},
      // no frame word at all: the default Coord's
      {kPrimitive, primitive, param(Coord{}), invalid,
       "Input parameter [target] has an empty frame word"},
      {kAssign, any, assign(Framed("WORLD", "")), invalid,
       "Input parameter [counter] has an empty frame word"},
  });
  // Besides sending nothing, the arm records no primitive as started.
  EXPECT_TRUE(arm().OperationRequests(21).empty());
  EXPECT_TRUE(arm().OperationRequests(12).empty());
  EXPECT_FALSE(arm().last_primitive());
}

// The robot keeps these texts and gives them back; Python reads them as str,
// which bytes that are not UTF-8 cannot be. Refused before anything is sent.
TEST_F(PlanTest, TextsThatAreNotUtf8AreRefused) {
  const Mode primitive = Mode::NRT_PRIMITIVE_EXECUTION;
  const std::string bad = "Caf\xe9";  // Latin-1
  auto start = [&](const std::string& name, Params params) {
    return [this, name, params] { robot().ExecutePrimitive(name, params, false); };
  };
  auto param = [&](ValueVariant value) { return start("Home", {{"target", value}}); };
  const auto& invalid = typeid(std::invalid_argument);
  // The message names a value's parameter or variable, or, for a key, the map it belongs to.
  auto not_utf8 = [](const std::string& name) {
    return "Input parameter [" + name + "] is not valid UTF-8";
  };
  const char* const kPrimitive = "ExecutePrimitive";
  ExpectRefused({
      {kPrimitive, primitive, param(bad), invalid, not_utf8("target")},
      {kPrimitive, primitive, param(std::vector<std::string>{"ok", bad}), invalid,
       not_utf8("target")},
      {kPrimitive, primitive, param(Framed("WORLD", bad)), invalid, not_utf8("target")},
      {kPrimitive, primitive, start(bad, {}), invalid, not_utf8("primitive_name")},
      {kPrimitive, primitive, start("Home", {{bad, 1}}), invalid, not_utf8("input_params")},
      {"ExecutePlan", Mode::NRT_PLAN_EXECUTION, [&] { robot().ExecutePlan(bad, false, false); },
       invalid, not_utf8("name")},
      {"SetGlobalVariables", Mode::IDLE,
       [&] { robot().SetGlobalVariables({{"counter", 1}, {"speed", bad}}); }, invalid,
       not_utf8("speed")},
      // a key: refused before it is looked up, whose error would quote it
      {"SetGlobalVariables", Mode::IDLE,
       [&] { robot().SetGlobalVariables({{"counter", 1}, {bad, 1}}); }, invalid,
       not_utf8("global_vars")},
  });
  // Nothing went out under any of the three procedures.
  EXPECT_TRUE(arm().OperationRequests(12).empty());
  EXPECT_TRUE(arm().OperationRequests(21).empty());
  EXPECT_TRUE(arm().OperationRequests(22).empty());

  // A plan the arm lists under such a name is its own: started by its index.
  arm().SetPlans({"PLAN-Demo", bad});
  SetMode(Mode::NRT_PLAN_EXECUTION);
  robot().ExecutePlan(1u, false, false);
  EXPECT_EQ(Texts(arm(), 22), std::vector<std::string>{bad});
}

// As Python's strict decoder reads UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no cut sequence.
TEST(Utf8Test, WellFormedAsPythonDecodesIt) {
  struct Case {
    const char* name;
    std::string text;
    bool utf8;
  };
  // Valid and invalid cases sit on both sides of each limit named: the last code point before the
  // surrogates against a surrogate, U+10FFFF against the next one, shortest forms against overlong
  // ones. "Cut by ASCII" is two adjacent literals because a hex escape takes every following hex
  // digit; "\xe2\x82a" would read 82a as one escape instead of adding 'a'.
  const Case kCases[] = {
      {"empty", "", true},
      {"ASCII", "MoveL_2 (a = 1)", true},
      {"two bytes", "\xc3\xa9", true},
      {"last before the surrogates", "\xed\x9f\xbf", true},
      {"U+FFFF", "\xef\xbf\xbf", true},
      {"emoji", "\xf0\x9f\xa4\x96", true},
      {"U+10FFFF", "\xf4\x8f\xbf\xbf", true},
      {"Latin-1", "caf\xe9", false},
      {"continuation byte alone", "\x80", false},
      {"overlong two bytes", "\xc0\xaf", false},
      {"overlong three bytes", "\xe0\x80\xaf", false},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false},
      {"cut at the end", "a\xe2\x82", false},
      {"cut by ASCII", "\xe2\x82" "a", false},
      {"no lead byte F5", "\xf5\x80\x80\x80", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The check is called directly, with no robot or request involved.
    EXPECT_EQ(checks::IsUtf8(c.text), c.utf8);
  }
}

// A Coord's frame words are words: one the robot reads as a number makes the
// text no Coord for it, as a parameter as much as a variable.
TEST_F(PlanTest, FrameWordsThatReadAsNumbersAreRefusedEverywhere) {
  const Mode primitive = Mode::NRT_PRIMITIVE_EXECUTION;
  const auto& invalid = typeid(std::invalid_argument);
  std::vector<Refusal> refusals;
  // Every word reads as a number, including 1e400 and 1e-400, which lie outside a double's range.
  // Each is refused both as a parameter and as a variable, with the range message naming the whole
  // map.
  for (const char* word : {"1", "-2", "+5", ".5", "2.", "1e3", "1e400", "1e-400"}) {
    const Coord coord = Framed("WORLD", word);
    // The closure copies coord, which ends with the iteration, while ExpectRefused runs the case
    // later.
    refusals.push_back(
        {"ExecutePrimitive", primitive,
         [this, coord] { robot().ExecutePrimitive("MoveL", {{"target", coord}}, false); }, invalid,
         "Input parameter [input_params] contains value outside the valid range"});
    refusals.push_back({"SetGlobalVariables", Mode::IDLE,
                        [this, coord] { robot().SetGlobalVariables({{"speed", coord}}); }, invalid,
                        "Input parameter [global_vars] contains value outside the valid range"});
  }
  ExpectRefused(refusals);
  EXPECT_TRUE(arm().OperationRequests(12).empty());
  EXPECT_TRUE(arm().OperationRequests(21).empty());

  // Words that only look numeric are frame words, stored and read back whole.
  Coord coord;
  // A nonzero position surrounds the words with real numbers in the text.
  coord.position = {0.4, -0.1, 0.5};
  using Frame = std::array<std::string, 2>;
  // These words look numeric, yet each pair must come back as the same Coord. It is checked both
  // read back as a variable and parsed from the parameter text the arm stored for the started
  // primitive.
  for (const Frame& frame : {Frame{"-", "inf"}, Frame{"0x1A", "1.5x"}, Frame{"+", "nan"}}) {
    SCOPED_TRACE(frame[0] + " " + frame[1]);
    coord.ref_frame = frame;
    robot().SetGlobalVariables({{"speed", coord}});
    EXPECT_TRUE(SameValue(robot().global_variables().at("speed"), coord));
    // A primitive needs primitive execution mode; the loop returns to IDLE before the next
    // assignment.
    SetMode(primitive);
    robot().ExecutePrimitive("MoveL", {{"target", coord}}, false);
    // StringToValue decodes the parameter text the arm stored for the started primitive.
    EXPECT_TRUE(SameValue(StringToValue(arm().last_primitive()->params.at("target")), coord));
    SetMode(Mode::IDLE);
  }
}

// Blanks, semicolons, colons, '=' in a value and non-ASCII text are no
// separators of the robot: such texts arrive whole, as one value of one entry.
TEST_F(PlanTest, TextsWithoutTheRobotsSeparatorsArriveWhole) {
  SetMode(Mode::NRT_PRIMITIVE_EXECUTION);
  // A ':' inside a frame word is accepted here, though a frame word that is ':' alone is refused,
  // as the syntax test shows. Non-ASCII letters are accepted too.
  Coord framed = Framed("WORK_OBJ:1", "Werkst\u00fcck-2");
  framed.ref_q_m[1] = 0.5;
  robot().ExecutePrimitive("Move_L2",
                           {{"blank", std::string("Home Pose")},
                            {"semicolon", std::string("pick;place")},
                            {"colon", std::string("a:b : c")},
                            {"equals", std::string("vel=3.0 x = y")},
                            {"unicode", std::string("Z\u00fcrich \u2192 \u2713")},
                            {"empty", std::string()},
                            {"words", std::vector<std::string>{"a", ":", "b;c"}},
                            {"frame", framed},
                            {"vel.max_1", 0.5}},
                           false);
  const auto started = arm().last_primitive();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->name, "Move_L2");
  // Values arrive as sent; the list joins its words with blanks. The Coord writes position and
  // orientation, six numbers, then both frame words, then 7 arm and 6 external reference joints;
  // the 0.5 is the second arm joint.
  const std::map<std::string, std::string> want = {
      {"blank", "Home Pose"},
      {"semicolon", "pick;place"},
      {"colon", "a:b : c"},
      {"equals", "vel=3.0 x = y"},
      {"unicode", "Z\u00fcrich \u2192 \u2713"},
      {"empty", ""},
      {"words", "a : b;c"},
      {"frame", "0 0 0 0 0 0 WORK_OBJ:1 Werkst\u00fcck-2 0 0.5 0 0 0 0 0 0 0 0 0 0 0"},
      {"vel.max_1", "0.5"},
  };
  EXPECT_EQ(started->params, want);

  // In an assignment parentheses are no separators either.
  struct Case {
    const char* name;
    ValueVariant value;
    ValueVariant back;
  };
  // In an assignment the robot splits a value at blanks, so "Home Pose" comes back as two words.
  // The other texts, parentheses and four-byte characters included, come back whole.
  const Case kCases[] = {
      {"parentheses", std::string("(home)"), std::string("(home)")},
      {"semicolon, colon and '='", std::string("pick;place:a=b"), std::string("pick;place:a=b")},
      {"non-ASCII", std::string("Z\u00fcrich\u2192\u2713"), std::string("Z\u00fcrich\u2192\u2713")},
      {"four-byte UTF-8", std::string("\U0001F916\u00e9"), std::string("\U0001F916\u00e9")},
      {"blank: the words come back", std::string("Home Pose"),
       std::vector<std::string>{"Home", "Pose"}},
      {"frame words", framed, framed},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    robot().SetGlobalVariables({{"counter", c.value}});
    const auto vars = robot().global_variables();
    // The controller lists two variables, counter and speed, and each assignment leaves that count
    // at two.
    EXPECT_EQ(vars.size(), 2u);
    EXPECT_TRUE(SameValue(vars.at("counter"), c.back));
  }
}

// An empty parameter or variable name would go out as " = 1", an entry that
// names nothing: refused before anything is sent, even while the controller
// lists a variable whose name reads as empty. Names of one character and
// non-ASCII names are sent.
TEST_F(PlanTest, EmptyNamesAreRefusedAndShortOrNonAsciiOnesSent) {
  // The arm lists a variable with an empty name, so the refusal cannot come from a failed lookup.
  arm().SetGlobalVariable("", "0");
  const Mode primitive = Mode::NRT_PRIMITIVE_EXECUTION;
  const auto& invalid = typeid(std::invalid_argument);
  auto start = [this](Params params) {
    return [this, params] { robot().ExecutePrimitive("MoveL", params, false); };
  };
  auto assign = [this](Params vars) { return [this, vars] { robot().SetGlobalVariables(vars); }; };
  const std::string parameter = "Input parameter [input_params] contains an empty name";
  const std::string variable = "Input parameter [global_vars] contains an empty name";
  ExpectRefused({
      {"ExecutePrimitive", primitive, start({{"", 1}}), invalid, parameter},
      {"ExecutePrimitive", primitive, start({{"", 1}, {"vel", 0.5}}), invalid, parameter},
      {"SetGlobalVariables", Mode::IDLE, assign({{"", 1}}), invalid, variable},
      {"SetGlobalVariables", Mode::IDLE, assign({{"", 1}, {"counter", 2}}), invalid, variable},
  });
  EXPECT_TRUE(arm().OperationRequests(21).empty());
  // Procedure 11 fetches the variable list; an empty name is refused before even that fetch.
  EXPECT_TRUE(arm().OperationRequests(11).empty());
  EXPECT_TRUE(arm().OperationRequests(12).empty());

  const std::string umlaut = "\u00fcber", kanji = "\u901f\u5ea6";
  SetMode(primitive);
  // A one-character name and multi-byte names are sent as keys, in byte order like any other.
  robot().ExecutePrimitive("MoveL", {{"v", 1}, {umlaut, 2}, {kanji, 3}}, false);
  ASSERT_TRUE(arm().last_primitive());
  EXPECT_EQ(arm().last_primitive()->params,
            (std::map<std::string, std::string>{{"v", "1"}, {umlaut, "2"}, {kanji, "3"}}));
  for (const std::string& name : {std::string("v"), umlaut, kanji}) {
    SCOPED_TRACE(name);
    // The variable is created on the arm first, because SetGlobalVariables refuses names the
    // fetched list does not hold.
    arm().SetGlobalVariable(name, "0");
    robot().SetGlobalVariables({{name, 7}});
    EXPECT_EQ(arm().global_variables().at(name), "7");
  }
}

// The robot stores a Coord with all its fields and a list of JPos or Coord
// without its " : ", and gives them back so: a Coord without reference joints
// and such lists are stored and read back, as variables and as parameters.
TEST_F(PlanTest, CoordsAndListsOfRecordsAreStoredAndReadBack) {
  // Three Coords with more fields filled each time: no reference joints, arm reference joints,
  // then an external reference joint too.
  Coord bare = Framed("WORLD", "WORLD_ORIGIN");
  bare.position = {0.4, 0, 0.6};
  bare.orientation = {180, 0, 90};
  Coord arm_only = bare;
  arm_only.ref_q_m = {0, 0.5, 0, 1, 0, 0.5, 0};
  Coord whole = arm_only;
  whole.ref_q_e[0] = 0.25;
  // Each JPos holds arm joints and then external joints; home leaves the external ones at zero.
  const JPos home{{0, 0.5, 0, 1, 0, 0.5, 0}, {}};
  const JPos away{{0.5, 0, 0, 0, 0, 0, 0}, {0.25, 0, 0, 0, 0, 0}};
  // Expected read-back of the JPos list: home's 7 + 6 numbers followed by away's, 26 numbers in
  // one flat list.
  std::vector<double> numbers(home.q_m.begin(), home.q_m.end());
  numbers.insert(numbers.end(), home.q_e.begin(), home.q_e.end());
  numbers.insert(numbers.end(), away.q_m.begin(), away.q_m.end());
  numbers.insert(numbers.end(), away.q_e.begin(), away.q_e.end());
  struct Case {
    const char* key;
    ValueVariant value;
    ValueVariant back;  // the decoder has no JPos: a list of JPos reads as its numbers
  };
  const Case kCases[] = {
      {"bare", bare, bare},
      {"arm_only", arm_only, arm_only},
      {"joints", std::vector<JPos>{home, away}, numbers},
      {"path", std::vector<Coord>{bare, arm_only, whole},
       std::vector<Coord>{bare, arm_only, whole}},
  };
  // Collects every case so the same values can then be sent as the parameters of one primitive.
  Params params;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    robot().SetGlobalVariables({{"speed", c.value}});
    EXPECT_TRUE(SameValue(robot().global_variables().at("speed"), c.back));
    params[c.key] = c.value;
  }

  SetMode(Mode::NRT_PRIMITIVE_EXECUTION);
  robot().ExecutePrimitive("MoveL", params, false);
  const auto started = arm().last_primitive();
  ASSERT_TRUE(started);
  // One parameter per case, so none was merged or dropped in the primitive text.
  ASSERT_EQ(started->params.size(), std::size(kCases));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    EXPECT_TRUE(SameValue(StringToValue(started->params.at(c.key)), c.back));
  }
}

TEST_F(PlanTest, SetGlobalVariablesChecksKeysAgainstAFreshList) {
  // An empty map is refused with length_error before any request.
  test::ExpectThrow<std::length_error>(
      [&] { robot().SetGlobalVariables({}); },
      "[orvane::zkt::Robot::SetGlobalVariables] Input map [global_vars] is empty");
  EXPECT_EQ(Requests(), 0u);

  // Of the two unknown keys the message names "aa", the first in map order. The list was fetched
  // once under procedure 11, and no assignment went out.
  test::ExpectThrow<std::invalid_argument>(
      [&] { robot().SetGlobalVariables({{"zz", 1}, {"counter", 1}, {"aa", 2}}); },
      "[orvane::zkt::Robot::SetGlobalVariables] The specified global variable [aa] does not exist");
  EXPECT_EQ(arm().OperationRequests(11).size(), 1u);
  EXPECT_TRUE(arm().OperationRequests(12).empty());

  // A variable created on the controller since the last call is found.
  arm().SetGlobalVariable("aa", "0");
  robot().SetGlobalVariables({{"aa", 2}});
  EXPECT_EQ(arm().OperationRequests(11).size(), 2u);
  EXPECT_EQ(arm().global_variables().at("aa"), "2");

  // With the fetch refused, the error names global_variables, the reader that SetGlobalVariables
  // goes through for its lookup.
  arm().InjectOperationFault(11, Refusing<sim::OperationFault>());
  test::ExpectThrow<std::runtime_error>([&] { robot().SetGlobalVariables({{"aa", 3}}); },
                                  "[orvane::zkt::Robot::global_variables] No reply from the robot");
}

// The controller gives the variables back as text. A number it could not
// give back would make every later read and assignment fail, so it is not
// sent; the numbers beside it go out and come back.
TEST_F(PlanTest, SetGlobalVariablesSendsOnlyNumbersThatReadBack) {
  // Numbers are written with six significant digits, as max's text 1.79769e+308 shows. So kMin
  // becomes 2.22507e-308, which lies below kMin and would read back as a subnormal. 2.22508e-308,
  // used further down, lies above it and is accepted.
  constexpr double kMin = std::numeric_limits<double>::min();
  JPos joints;
  joints.q_e[5] = 1e-310;
  Coord target;
  // Frame words are set so the NaN in the reference joints is the Coord's only fault; an empty
  // frame word has a message of its own.
  target.ref_frame = {"WORLD", "WORLD"};
  target.ref_q_m[0] = 0.5;
  target.ref_q_e[0] = std::nan("");
  struct Case {
    const char* name;
    ValueVariant value;
  };
  const Case kCases[] = {
      {"subnormal", 1e-310},
      {"smallest normal, written in six digits below it", kMin},
      {"infinity", std::numeric_limits<double>::infinity()},
      {"NaN in a list", std::vector<double>{0.5, std::nan("")}},
      {"subnormal in a JPos", joints},
      {"NaN in a Coord's reference joints", target},
      {"in a list of JPos", std::vector<JPos>{JPos{}, joints}},
      {"a word and a number", std::string("Pick 2")},
      {"a Coord whose frame word reads as a number", Framed("1", "WORLD")},
  };
  // Each bad value sits beside a valid counter. The call must fail whole, with the range message
  // naming the map.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::ExpectThrowExactly(
        [&] { robot().SetGlobalVariables({{"counter", 1}, {"speed", c.value}}); },
        typeid(std::invalid_argument),
        "[orvane::zkt::Robot::SetGlobalVariables] Input parameter [global_vars] contains value "
        "outside the valid range");
  }
  // No assignment went out for any case.
  EXPECT_TRUE(arm().OperationRequests(12).empty());

  // Signs where the decoder reads them as words come back as words.
  robot().SetGlobalVariables({{"counter", std::vector<std::string>{"a", "-", "b"}},
                              {"speed", std::string("-")}});
  ExpectSame(robot().global_variables(),
             {{"counter", std::vector<std::string>{"a", "-", "b"}}, {"speed", std::string("-")}});

  // A text that reads as no double is read back as that text.
  robot().SetGlobalVariables({{"counter", std::string("1e-310")}, {"speed", std::string("1e400")}});
  ExpectSame(robot().global_variables(),
             {{"counter", std::string("1e-310")}, {"speed", std::string("1e400")}});

  // -0.0 comes back as 0, and 2.22508e-308 stays a normal double and is kept.
  robot().SetGlobalVariables({{"counter", -0.0}, {"speed", 2.22508e-308}});
  ExpectSame(robot().global_variables(), {{"counter", 0}, {"speed", 2.22508e-308}});
  // -max is written as -1.79769e+308, which is still finite. Counter keeps the 0 from the previous
  // call.
  robot().SetGlobalVariables({{"speed", std::vector<double>{-std::numeric_limits<double>::max()}}});
  ExpectSame(robot().global_variables(), {{"counter", 0}, {"speed", -1.79769e308}});
}

// Another program may store any text. A value this client reads as no value
// of its own kinds comes back as the nearest kind that holds it, and the
// variables beside it are read and written as ever, the foreign one too.
TEST_F(PlanTest, AForeignValueLeavesTheOtherVariablesReadableAndWritable) {
  // digits300 is 10^299, which a double holds, and reads back as 1e299. digits400 is 10^400,
  // beyond any double, and comes back as its text.
  const std::string digits300 = "1" + std::string(299, '0');
  const std::string digits400 = "1" + std::string(400, '0');
  const char* const kMisplaced = "1 2 3 4 5 6 WORLD WORLD x 0 0 0 0 0 0 0 0 0 0 0 0";
  struct Case {
    const char* name;
    std::string stored;
    ValueVariant read;
  };
  // Integers outside 32 bits come back as doubles. Texts that no double holds come back as the
  // stored text, lists included.
  const Case kCases[] = {
      {"an integer beyond 32 bits", "3000000000", 3e9},
      {"an integer below 32 bits", "-2147483649", -2147483649.0},
      {"an integer of 300 digits", digits300, 1e299},
      {"such an integer in a list", "1 " + digits300 + " 2", std::vector<double>{1, 1e299, 2}},
      {"an integer beyond a double", digits400, digits400},
      {"a real beyond a double's range", "1e-400", std::string("1e-400")},
      {"a subnormal real", "-1e-310", std::string("-1e-310")},
      {"such a real in a list", "0.5 1e-400", std::string("0.5 1e-400")},
      {"words and numbers that make no Coord", "Pick 2", std::string("Pick 2")},
      {"a Coord with a word out of place", kMisplaced, std::string(kMisplaced)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The foreign text is written straight into the arm's store, past the client's checks.
    arm().SetGlobalVariable("counter", c.stored);
    ExpectSame(robot().global_variables(), {{"counter", c.read}, {"speed", 0.5}});
    // Assigning speed alone needs the key lookup to succeed beside the foreign counter. Counter
    // itself is then overwritten.
    robot().SetGlobalVariables({{"speed", 0.25}});
    EXPECT_EQ(arm().global_variables().at("speed"), "0.25");
    robot().SetGlobalVariables({{"counter", 7}, {"speed", 0.5}});
    EXPECT_EQ(arm().global_variables().at("counter"), "7");
  }
}

TEST_F(PlanTest, ReplyEntriesAreSplitAtTheFirstEqualsSign) {
  // Procedure 11's reply is replaced by a fixed list of entries.
  arm().SetOperationHandler(11, [](const auto&, auto& reply) {
    reply.string_container({"ints = 1 2 3", "half = 0.5", "name = Home", "no equals sign",
                            "ints = 9", "=", "expr = a=b"});
  });
  const auto vars = robot().global_variables();
  // Of the two "ints" entries the first is kept. "=" yields an empty name with an empty word list,
  // and "expr = a=b" splits at the first '=' only.
  const Params want = {
      {"ints", std::vector<int>{1, 2, 3}},  // the first of two entries stays
      {"half", 0.5},
      {"name", std::string("Home")},
      {"", std::vector<std::string>{}},
      {"expr", std::string("a=b")},
  };
  ExpectSame(vars, want);
  // The entry without '=' is skipped and logged once.
  EXPECT_EQ(log_.Count("no equals sign"), 1u);
}

TEST_F(PlanTest, PrimitiveStatesRetryCorruptedRepliesFiveTimes) {
  // Builds a fault that appends an empty string to the string container of the given number of
  // replies.
  auto corrupt = [](int replies) {
    sim::DataFault fault;
    fault.edit = [](orvane_wpx_msgs::msg::RPCReply& r) { r.string_container().push_back(""); };
    fault.times = replies;
    return fault;
  };
  // Five corrupted replies, then a good one: six requests in all, and the result is the good
  // reply.
  arm().InjectDataFault(kPrimitiveStates, corrupt(5));
  const Params want = {{"reachedTarget", 0}, {"timePeriod", 0.5}};
  ExpectSame(robot().primitive_states(), want);
  EXPECT_EQ(arm().DataRequests(kPrimitiveStates).size(), 6u);

  arm().ClearJournal();
  // Six corrupted replies use up every attempt: again six requests, then a runtime_error.
  arm().InjectDataFault(kPrimitiveStates, corrupt(6));
  test::ExpectThrow<std::runtime_error>(
      [&] { robot().primitive_states(); },
      "[orvane::zkt::Robot::primitive_states] Still received corrupted data after several "
      "attempts");
  EXPECT_EQ(arm().DataRequests(kPrimitiveStates).size(), 6u);

  arm().ClearJournal();
  // A refusal is not retried, so only one request goes out.
  arm().InjectDataFault(kPrimitiveStates, Refusing<sim::DataFault>());
  test::ExpectThrow<std::runtime_error>([&] { robot().primitive_states(); },
                                  "[orvane::zkt::Robot::primitive_states] No reply from the robot");
  EXPECT_EQ(arm().DataRequests(kPrimitiveStates).size(), 1u);

  arm().ClearFaults();
  // With no states the result is an empty map, not an error.
  arm().SetPrimitiveStates({});
  EXPECT_TRUE(robot().primitive_states().empty());
}

// A lone '-' is a word, as a lone '+' is: a state "a - b" is three words,
// and the states beside it are read.
TEST_F(PlanTest, SignsStandingAloneInStatesAreWords) {
  // "-5" reads as a number, "a-b" as one word and "a - b" as three.
  arm().SetPrimitiveStates({"expr = a - b", "minus = -", "plus = +", "negative = -5",
                            "hyphen = a-b"});
  ExpectSame(robot().primitive_states(), {{"expr", std::vector<std::string>{"a", "-", "b"}},
                                          {"minus", std::string("-")},
                                          {"plus", std::string("+")},
                                          {"negative", -5},
                                          {"hyphen", std::string("a-b")}});
}

TEST_F(PlanTest, ExecutePlanByIndexFetchesTheListFirst) {
  // The plan list is fetched under procedure 23 before the mode is checked, so even the mode error
  // costs one request.
  test::ExpectThrow<std::logic_error>(
      [&] { robot().ExecutePlan(0u, false, false); },
      "[orvane::zkt::Robot::ExecutePlan] Robot is not in an applicable control mode");
  EXPECT_EQ(arm().OperationRequests(23).size(), 1u);

  SetMode(Mode::NRT_PLAN_EXECUTION);
  arm().ClearJournal();
  // Index 2 is past the end of the list. It is refused after the list fetch alone.
  test::ExpectThrow<std::invalid_argument>(
      [&] { robot().ExecutePlan(2u, false, false); },
      "[orvane::zkt::Robot::ExecutePlan] Input parameter [index] is outside the valid range");
  EXPECT_EQ(Requests(), 1u);

  // Index 1 names "PLAN-Pick". The start goes out under procedure 22 with the name as long string
  // and the true second argument as the int 1.
  robot().ExecutePlan(1u, true, false);
  const auto starts = arm().OperationRequests(22);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(std::string(starts[0].long_string_arg().c_str()), "PLAN-Pick");
  EXPECT_EQ(starts[0].int_args(), std::vector<int32_t>{1});

  // A refused list fetch reports plan_list, not ExecutePlan.
  arm().InjectOperationFault(23, Refusing<sim::OperationFault>());
  test::ExpectThrow<std::runtime_error>([&] { robot().ExecutePlan(0u, false, false); },
                                  "[orvane::zkt::Robot::plan_list] No reply from the robot");
}

// A name the arm does not list is refused before the start is asked for, as
// the index beyond the list is; the arm's own refusal of a start it answered
// is no failed delivery.
TEST_F(PlanTest, ExecutePlanByNameLooksTheNameUpFirst) {
  SetMode(Mode::NRT_PLAN_EXECUTION);
  // Names must match exactly: differing case, a trailing blank and the empty name all fail. Each
  // costs one list fetch and no start.
  for (const std::string name : {"NoSuchPlan", "", "plan-demo", "PLAN-Demo "}) {
    SCOPED_TRACE(name);
    arm().ClearJournal();
    test::ExpectThrowExactly([&] { robot().ExecutePlan(name, false, false); },
                             typeid(std::invalid_argument),
                             "[orvane::zkt::Robot::ExecutePlan] The specified plan [" + name +
                                 "] does not exist");
    EXPECT_EQ(arm().OperationRequests(23).size(), 1u);
    EXPECT_TRUE(arm().OperationRequests(22).empty());
  }
  arm().ClearJournal();
  robot().ExecutePlan("PLAN-Pick", false, false);
  EXPECT_EQ(Texts(arm(), 22), std::vector<std::string>{"PLAN-Pick"});

  // Lookup by name goes through the same plan_list fetch.
  arm().InjectOperationFault(23, Refusing<sim::OperationFault>());
  test::ExpectThrow<std::runtime_error>([&] { robot().ExecutePlan("PLAN-Pick", false, false); },
                                        "[orvane::zkt::Robot::plan_list] No reply from the robot");
  arm().ClearFaults();

  struct Case {
    const char* op;
    Mode mode;
    uint16_t procedure;
    std::function<void()> start;
  };
  // A start the arm received and refused gives "The robot refused the request", distinct from a
  // failed delivery. This holds for plans by name, by index and for primitives.
  const Case kCases[] = {
      {"ExecutePlan", Mode::NRT_PLAN_EXECUTION, 22,
       [&] { robot().ExecutePlan("PLAN-Pick", false, false); }},
      {"ExecutePlan", Mode::NRT_PLAN_EXECUTION, 22, [&] { robot().ExecutePlan(1u, false, false); }},
      {"ExecutePrimitive", Mode::NRT_PRIMITIVE_EXECUTION, 21,
       [&] { robot().ExecutePrimitive("Home", {}, false); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.op);
    SetMode(c.mode);
    arm().InjectOperationFault(c.procedure, Refusing<sim::OperationFault>());
    test::ExpectThrowExactly(c.start, typeid(std::runtime_error),
                             "[orvane::zkt::Robot::" + std::string(c.op) +
                                 "] The robot refused the request");
    // Faults are cleared so the next case starts with an arm that answers.
    arm().ClearFaults();
  }
}

// A plan is started by its name in the request's long string, which keeps
// 10000 bytes: a longer name, given or listed, would start the plan whose
// name is its first 10000 bytes.
TEST_F(PlanTest, PlanNamesTheRequestCannotCarryAreRefused) {
  const std::string longest(10000, 'P');
  const std::string longer = longest + "P";
  // The arm lists the too long name at index 0 and the 10000-byte one at index 1.
  arm().SetPlans({longer, longest});
  const std::string too_long = " is too long to transmit (requires 10001/10000 bytes of bandwidth)";
  ExpectRefused({
      {"ExecutePlan", Mode::NRT_PLAN_EXECUTION, [&] { robot().ExecutePlan(longer, false, false); },
       typeid(std::invalid_argument), "Input parameter [name]" + too_long},
      {"ExecutePlan", Mode::NRT_PLAN_EXECUTION, [&] { robot().ExecutePlan(0u, false, false); },
       typeid(std::invalid_argument), "Input parameter [index] names a plan whose name" + too_long},
  });
  EXPECT_TRUE(arm().OperationRequests(22).empty());
  // The refusals left the robot not busy.
  EXPECT_FALSE(robot().busy());

  robot().ExecutePlan(longest, false, false);
  robot().StopPlan();
  robot().ExecutePlan(1u, false, false);
  // Both starts, by name and by index 1, send the full 10000-byte name.
  EXPECT_EQ(Texts(arm(), 22), (std::vector<std::string>{longest, longest}));
}

// NaN and infinities would go out as the words "nan" and "inf"; every other
// double goes out as its number.
TEST_F(PlanTest, ExecutePrimitiveRefusesNumbersThatAreNotFinite) {
  SetMode(Mode::NRT_PRIMITIVE_EXECUTION);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  JPos joints;
  joints.q_e[5] = -kInf;
  Coord target = Framed("WORLD", "WORLD");
  target.ref_q_m[0] = 0.5;
  target.ref_q_e[0] = nan;
  // Non-finite values in every place a number can sit: alone, in a list, in a JPos, in a Coord's
  // reference joints, and in lists of JPos and Coord.
  const ValueVariant kRefused[] = {
      nan,
      kInf,
      -kInf,
      std::vector<double>{0.5, nan},
      std::vector<double>{kInf, 0},
      joints,
      target,
      std::vector<JPos>{JPos{}, joints},
      std::vector<Coord>{Framed("A", "B"), target},
  };
  for (const auto& value : kRefused) {
    // Labels each case with its value written as text.
    SCOPED_TRACE(ValueToString(value));
    test::ExpectThrowExactly(
        [&] { robot().ExecutePrimitive("Home", {{"a", 1}, {"target", value}}, false); },
        typeid(std::invalid_argument),
        "[orvane::zkt::Robot::ExecutePrimitive] Input parameter [input_params] contains value "
        "outside the valid range");
  }
  // None of the refused primitives went out.
  EXPECT_TRUE(arm().OperationRequests(21).empty());

  // Finite numbers at the edges go out, and so do names that are not ASCII.
  robot().ExecutePrimitive("Gr\u00fc\u00dfe", {{"max", std::numeric_limits<double>::max()},
                                               {"tiny", 1e-310},
                                               {"neg_zero", -0.0},
                                               {"\u00e9lan", std::vector<double>{-1e300, 0.5}}},
                           false);
  const auto started = arm().last_primitive();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->name, "Gr\u00fc\u00dfe");
  // Six significant digits turn max into 1.79769e+308. The subnormal 1e-310 is sent here, though
  // SetGlobalVariables refuses it, and negative zero keeps its sign.
  const std::map<std::string, std::string> want = {{"max", "1.79769e+308"},
                                                   {"tiny", "1e-310"},
                                                   {"neg_zero", "-0"},
                                                   {"\u00e9lan", "-1e+300 0.5"}};
  EXPECT_EQ(started->params, want);
}

TEST_F(PlanTest, StartsWaitForTheRunningProgramWithinABound) {
  // Shortens the client's wait for a program start to 300 ms, which the expected timeout messages
  // quote.
  impl().program_start_wait_ = 300ms;
  struct Case {
    const char* name;
    Mode mode;
    std::function<void(bool)> start;  // block_until_started
    const char* timeout_text;
  };
  const Case cases[] = {
      {"plan", Mode::NRT_PLAN_EXECUTION,
       [&](bool block) { robot().ExecutePlan("PLAN-Demo", false, block); },
       "[orvane::zkt::Robot::ExecutePlan] The robot did not report the plan as running within "
       "300 ms"},
      {"primitive", Mode::NRT_PRIMITIVE_EXECUTION,
       [&](bool block) { robot().ExecutePrimitive("Home", {}, block); },
       "[orvane::zkt::Robot::ExecutePrimitive] The robot did not report the primitive as running "
       "within 300 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetMode(c.mode);
    // A start delay of 50 ms lies within the 300 ms bound, so the blocking start returns with the
    // robot busy.
    arm().SetProgramStartDelay(50ms);
    c.start(true);
    EXPECT_TRUE(robot().busy());

    // Ending the program must clear busy before the next start is tried.
    arm().SetProgramRunning(false);
    ASSERT_TRUE(test::WaitFor([&] { return !robot().busy(); }));
    // With no start delay set, the blocking start runs out the 300 ms bound, while the start
    // without waiting still succeeds.
    arm().SetProgramStartDelay(std::nullopt);
    test::ExpectThrow<std::runtime_error>([&] { c.start(true); }, c.timeout_text);
    c.start(false);  // not waiting: delivered is enough
  }
  // The plan's blocking start logs its waiting at least once.
  EXPECT_GE(log_.Count("Waiting for plan to start ..."), 1u);
}

TEST_F(PlanTest, PlanCommandsNeedPlanExecutionMode) {
  struct Case {
    const char* op;
    std::function<void()> call;
    uint16_t procedure;
    std::vector<int32_t> ints;
  };
  const Case cases[] = {
      {"PausePlan", [&] { robot().PausePlan(true); }, 24, {}},
      {"PausePlan", [&] { robot().PausePlan(false); }, 25, {}},
      {"StopPlan", [&] { robot().StopPlan(); }, 26, {}},
      {"SetBreakpointMode", [&] { robot().SetBreakpointMode(true); }, 27, {1}},
      {"SetBreakpointMode", [&] { robot().SetBreakpointMode(false); }, 27, {0}},
      {"StepBreakpoint", [&] { robot().StepBreakpoint(); }, 28, {}},
      {"SetVelocityScale", [&] { robot().SetVelocityScale(100); }, 20, {100}},
      {"plan_info", [&] { robot().plan_info(); }, 0, {}},
  };
  // In primitive execution mode every plan command except SetVelocityScale is refused before
  // sending anything, including plan_info's data request.
  SetMode(Mode::NRT_PRIMITIVE_EXECUTION);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.procedure));
    if (c.procedure == 20) continue;  // the velocity scale is allowed here
    test::ExpectThrow<std::logic_error>(
        c.call,
        "[orvane::zkt::Robot::" + std::string(c.op) + "] Robot is not in an applicable control mode");
  }
  EXPECT_EQ(Requests(), 0u);
  EXPECT_TRUE(arm().DataRequests().empty());

  SetMode(Mode::NRT_PLAN_EXECUTION);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.procedure));
    arm().ClearJournal();
    c.call();
    // plan_info reads through a data request rather than an operation request, so the journal
    // checks are skipped for it.
    if (c.procedure == 0) continue;
    const auto sent = arm().OperationRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].procedure_id(), c.procedure);
    EXPECT_EQ(sent[0].int_args(), c.ints);
    EXPECT_TRUE(sent[0].float_args().empty());
    EXPECT_TRUE(sent[0].string_args().empty());
  }
  // The values the simulated arm reports for its running plan.
  const PlanInfo info = robot().plan_info();
  EXPECT_EQ(info.item_0, "PLAN-Demo");
  EXPECT_EQ(info.item_6, 0.5);
  EXPECT_TRUE(info.item_7);

  // 101 passes the mode check in plan mode and hits the 100% bound. In IDLE the mode check comes
  // first.
  test::ExpectThrow<std::invalid_argument>(
      [&] { robot().SetVelocityScale(101); },
      "[orvane::zkt::Robot::SetVelocityScale] Input parameter [velocity_scale] cannot exceed 100%");
  SetMode(Mode::IDLE);
  test::ExpectThrow<std::logic_error>(
      [&] { robot().SetVelocityScale(101); },
      "[orvane::zkt::Robot::SetVelocityScale] Robot is not in an applicable control mode");
}

TEST_F(PlanTest, FailedPlanRequestsSayWhatFailed) {
  SetMode(Mode::NRT_PLAN_EXECUTION);
  // Pause and resume report a failed execution and stop reports a failed delivery, each caused by
  // a refused request.
  for (uint16_t id : {24, 25, 26}) arm().InjectOperationFault(id, Refusing<sim::OperationFault>());
  test::ExpectThrow<std::runtime_error>([&] { robot().PausePlan(true); },
                                  "[orvane::zkt::Robot::PausePlan] Failed to execute pause request");
  test::ExpectThrow<std::runtime_error>([&] { robot().PausePlan(false); },
                                  "[orvane::zkt::Robot::PausePlan] Failed to execute resume request");
  test::ExpectThrow<std::runtime_error>([&] { robot().StopPlan(); },
                                  "[orvane::zkt::Robot::StopPlan] Failed to deliver the request");
  // plan_info reads through data request 3, and a refusal there gives "No reply".
  arm().InjectDataFault(3, Refusing<sim::DataFault>());
  test::ExpectThrow<std::runtime_error>([&] { robot().plan_info(); },
                                  "[orvane::zkt::Robot::plan_info] No reply from the robot");
}

TEST_F(PlanTest, StartsNeedAnOperationalArmUnlessLite) {
  SetMode(Mode::NRT_PLAN_EXECUTION);
  arm().SetSafetyState(72);  // not enabled
  // Waits until the client itself sees the new safety state, since the start checks its own view.
  ASSERT_TRUE(test::WaitFor([&] { return !robot().operational(); }));
  test::ExpectThrow<std::runtime_error>(
      [&] { robot().ExecutePlan("PLAN-Demo", false, false); },
      "[orvane::zkt::Robot::ExecutePlan] Robot is not operational: Not enabled");
  test::ExpectThrow<std::runtime_error>(
      [&] { robot().ExecutePrimitive("Home", {}, false); },
      "[orvane::zkt::Robot::ExecutePrimitive] Robot is not operational: Not enabled");
  // Neither refused start sent a plan start.
  EXPECT_TRUE(arm().OperationRequests(22).empty());

  // A lite robot reads no stream data, so it cannot judge; it still needs the mode.
  SimRobot lite_sim(RobotSetup{"Talvo4", {}, false, true});
  Robot& lite = lite_sim.robot();
  lite_sim.arm().SetControlMode(static_cast<uint16_t>(Mode::NRT_PLAN_EXECUTION));
  lite_sim.arm().SetSafetyState(72);
  ASSERT_TRUE(test::WaitFor([&] { return lite.mode() == Mode::NRT_PLAN_EXECUTION; }));
  // The start goes out although the arm is in the same safety state as above.
  lite.ExecutePlan("PLAN-Demo", false, false);
  EXPECT_EQ(lite_sim.arm().OperationRequests(22).size(), 1u);
  // The primitive is still refused, because the mode is plan execution.
  test::ExpectThrow<std::logic_error>(
      [&] { lite.ExecutePrimitive("Home", {}, false); },
      "[orvane::zkt::Robot::ExecutePrimitive] Robot is not in an applicable control mode");
}

}  // namespace
}  // namespace orvane::zkt::testing
