/*
 * Exercises the helpers that run one operation on each arm of a pair and turn an arm's exception
 * into the pair's. `_ExtractExceptMsg` keeps the text after the first closing bracket, and
 * `Guarded` wraps a failure in the `PairOp` tag plus "(first)" or "(second)". Which class the
 * wrapped error gets depends on the op's catch set. `InTurn` and `BothInTurn` call the first arm,
 * then the second, and stop at the first failure. `RunBoth` runs both arms at once on other
 * threads and waits for both before throwing. The checked variants run every check before any arm
 * is asked or sent anything.
 */
#include "qelm/pair_tasks.h"

#include "support/expect_throw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <vector>

namespace orvane::qelm {
namespace {

using orvane::test::ExpectThrowExactly;

// Everything up to and including the first ']' is dropped, whether or not a '[' comes before it,
// and a text with no ']' is kept whole. For example, "x] [y]" loses "x]" and leaves " [y]".
TEST(ExtractExceptMsgTest, CutsUpToTheFirstBracket) {
  struct Case {
    const char* name;
    const char* in;
    const char* want;
  };
  const Case kCases[] = {
      {"tagged", "[orvane::zkt::Robot::Enable] E-stop is not released", " E-stop is not released"},
      {"no bracket", "E-stop is not released", "E-stop is not released"},
      {"ends with its bracket", "[orvane::zkt::Robot]", ""},
      {"empty", "", ""},
      {"later brackets kept", "[a] b [c] d]", " b [c] d]"},
      {"closing bracket first", "x] [y]", " [y]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_ExtractExceptMsg(c.in), c.want);
  }
}

TEST(ArmWrappingTest, MatchedClassCarriesThePairTag) {
  // All four class bits at once, used to show that a `length_error` listed in the set keeps its
  // own class instead of becoming the `logic_error` it derives from.
  constexpr unsigned kAll = kLengthError | kInvalidArgument | kLogicError | kRuntimeError;
  // Each op is a tag and a bit set of the exception classes it passes on; the set, not the thrown
  // class alone, decides the class of the wrapped error.
  const PairOp kSetter{"orvane::qelm::RobotPair::SetJointImpedance",
                       kInvalidArgument | kLogicError | kRuntimeError};
  const PairOp kPrimitive{"orvane::qelm::RobotPair::ExecutePrimitive",
                          kLengthError | kLogicError | kRuntimeError};
  const PairOp kMotion{"orvane::qelm::RobotPair::SendJointPosition",
                       kInvalidArgument | kLogicError};
  const PairOp kAllClasses{"orvane::qelm::RobotPair", kAll};
  const std::string kArm = "[orvane::zkt::Robot::X] went wrong";
  struct Case {
    const char* name;
    const PairOp* op;
    Which which;
    std::function<void()> raise;
    const std::type_info& want_type;
    std::string want_text;
  };
  // Traced rules. A class in the set keeps its class. A `logic_error` kind outside the set
  // (`out_of_range`, or `length_error` without `kLengthError`) becomes `logic_error`. A
  // `runtime_error` kind (`system_error`, `range_error`) becomes `runtime_error` if that bit is
  // set and otherwise passes unchanged, text and all. `bad_alloc` passes unchanged. The new text
  // is tag, arm, then whatever follows the first ']'.
  const Case kCases[] = {
      {"logic_error kept", &kSetter, Which::kFirst, [&] { throw std::logic_error(kArm); },
       typeid(std::logic_error), "[orvane::qelm::RobotPair::SetJointImpedance](first) went wrong"},
      {"second arm's tag", &kSetter, Which::kSecond,
       [&] { throw std::invalid_argument(kArm); }, typeid(std::invalid_argument),
       "[orvane::qelm::RobotPair::SetJointImpedance](second) went wrong"},
      {"out_of_range becomes logic_error", &kSetter, Which::kFirst,
       [&] { throw std::out_of_range(kArm); }, typeid(std::logic_error),
       "[orvane::qelm::RobotPair::SetJointImpedance](first) went wrong"},
      {"length_error outside the set becomes logic_error", &kSetter, Which::kSecond,
       [&] { throw std::length_error(kArm); }, typeid(std::logic_error),
       "[orvane::qelm::RobotPair::SetJointImpedance](second) went wrong"},
      {"length_error in the set wins over logic_error", &kAllClasses, Which::kFirst,
       [&] { throw std::length_error(kArm); }, typeid(std::length_error),
       "[orvane::qelm::RobotPair](first) went wrong"},
      {"invalid_argument outside the set becomes logic_error", &kPrimitive, Which::kFirst,
       [&] { throw std::invalid_argument(kArm); }, typeid(std::logic_error),
       "[orvane::qelm::RobotPair::ExecutePrimitive](first) went wrong"},
      {"system_error becomes runtime_error", &kSetter, Which::kFirst,
       [&] { throw std::system_error(std::make_error_code(std::errc::timed_out), kArm); },
       typeid(std::runtime_error), "[orvane::qelm::RobotPair::SetJointImpedance](first)" +
                                       _ExtractExceptMsg(std::system_error(
                                           std::make_error_code(std::errc::timed_out), kArm)
                                                             .what())},
      {"range_error becomes runtime_error", &kAllClasses, Which::kSecond,
       [&] { throw std::range_error(kArm); }, typeid(std::runtime_error),
       "[orvane::qelm::RobotPair](second) went wrong"},
      {"text without a tag", &kSetter, Which::kFirst, [] { throw std::logic_error("plain"); },
       typeid(std::logic_error), "[orvane::qelm::RobotPair::SetJointImpedance](first)plain"},
      {"runtime_error outside the set unchanged", &kMotion, Which::kFirst,
       [&] { throw std::runtime_error(kArm); }, typeid(std::runtime_error), kArm},
      {"bad_alloc unchanged", &kAllClasses, Which::kFirst, [] { throw std::bad_alloc(); },
       typeid(std::bad_alloc), std::bad_alloc().what()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // `ExpectThrowExactly` compares the exact dynamic type as well as the text, so a derived class
    // thrown in place of the expected one fails the case.
    ExpectThrowExactly([&] { Guarded(*c.op, c.which, c.raise); }, c.want_type, c.want_text);
  }
}

// `SetDigitalOutputs` lacks `kLogicError`, and the `logic_error` thrown here must come out with
// its original text, untagged.
TEST(ArmWrappingTest, UnlistedExceptionIsTheSameObject) {
  const PairOp op{"orvane::qelm::RobotPair::SetDigitalOutputs", kInvalidArgument | kRuntimeError};
  const std::logic_error original("[orvane::zkt::Robot::SetDigitalOutputs] nope");
  try {
    Guarded(op, Which::kFirst, [&] { throw original; });
    FAIL() << "nothing thrown";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), original.what());
  }
  // Not even a std::exception: passes as it is.
  EXPECT_THROW(Guarded(op, Which::kSecond, [] { throw 7; }), int);
}

// An op with an empty catch set and a fixed text: every standard exception, `bad_alloc` included,
// becomes a `runtime_error` with the tag, the arm and that text. Anything thrown that is not a
// `std::exception` still passes through.
TEST(ArmWrappingTest, FixedTextReplacesEveryStandardException) {
  const PairOp stop{"orvane::qelm::RobotPair::Stop", 0, " Failed to stop the robot"};
  const std::function<void()> kRaises[] = {
      [] { throw std::invalid_argument("[orvane::zkt::Robot::SwitchMode] a"); },
      [] { throw std::bad_alloc(); },
      [] { throw std::runtime_error("b"); },
  };
  for (const auto& raise : kRaises) {
    ExpectThrowExactly([&] { Guarded(stop, Which::kSecond, raise); }, typeid(std::runtime_error),
                       "[orvane::qelm::RobotPair::Stop](second) Failed to stop the robot");
  }
  EXPECT_THROW(Guarded(stop, Which::kFirst, [] { throw 7; }), int);
}

// The first arm's failure is rethrown before the second is called. A selection calls only the arms
// marked true, in order, and with neither marked it calls nothing.
TEST(InTurnTest, FirstArmFailureLeavesTheSecondUntouched) {
  const PairOp op{"orvane::qelm::RobotPair::Enable", kLogicError | kRuntimeError};
  std::vector<Which> called;
  EXPECT_THROW(InTurn(op,
                      [&](Which w) {
                        called.push_back(w);
                        throw std::logic_error("[x] no");
                      }),
               std::logic_error);
  EXPECT_EQ(called, std::vector<Which>{Which::kFirst});

  called.clear();
  InTurn(op, [&](Which w) { called.push_back(w); }, {false, true});
  EXPECT_EQ(called, std::vector<Which>{Which::kSecond});
  called.clear();
  InTurn(op, [&](Which w) { called.push_back(w); }, {false, false});
  EXPECT_TRUE(called.empty());
}

// The results come back as (first, second). A failure of the second arm throws the wrapped error
// rather than returning the first arm's result alone.
TEST(InTurnTest, BothInTurnReturnsNoHalfPair) {
  const PairOp op{"orvane::qelm::RobotPair::plan_list", kRuntimeError};
  auto got = BothInTurn(op, [](Which w) { return w == Which::kFirst ? 1 : 2; });
  EXPECT_EQ(got, std::make_pair(1, 2));
  ExpectThrowExactly(
      [&] {
        BothInTurn(op, [](Which w) {
          if (w == Which::kSecond) {
            throw std::runtime_error("[orvane::zkt::Robot::plan_list] No reply from the robot");
          }
          return 1;
        });
      },
      typeid(std::runtime_error),
      "[orvane::qelm::RobotPair::plan_list](second) No reply from the robot");
}

// Lets the test hold a task until it is released; waits are bounded.
class Gate {
 public:
  // The flag is set under the lock before notifying, so a waiter that checks the predicate
  // afterwards cannot miss the opening.
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // Returns false after 10 seconds without an opening, so a test that breaks returns a wrong value
  // instead of hanging.
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  // Stays true once set: every later `Wait` returns at once.
  bool open_ = false;
};

// Each task opens its own gate, then waits on the other's. Run one after the other, the first
// would time out and return -1, so (10, 20) proves both ran at the same time, each on a thread
// other than the caller's.
TEST(RunBothTest, ArmsRunTogetherOffTheCallersThread) {
  const PairOp op{"orvane::qelm::RobotPair::ClearFault", kRuntimeError};
  Gate first_started, second_started;
  const auto caller = std::this_thread::get_id();
  // Each task waits for the other to have started: this only ends in time
  // when both run at once.
  auto got = RunBoth(op, [&](Which w) {
    EXPECT_NE(std::this_thread::get_id(), caller);
    if (w == Which::kFirst) {
      first_started.Open();
      return second_started.Wait() ? 10 : -1;
    }
    second_started.Open();
    return first_started.Wait() ? 20 : -1;
  });
  EXPECT_EQ(got, std::make_pair(10, 20));
}

// The first arm fails at once while the second is still sleeping. Seeing `second_ended` set inside
// the catch proves `RunBoth` waited for the second task. The error thrown is the first arm's, even
// though the second also failed.
TEST(RunBothTest, FirstFailureLeavesAfterTheSecondTaskEnded) {
  const PairOp op{"orvane::qelm::RobotPair::SwitchMode",
                  kInvalidArgument | kLogicError | kRuntimeError};
  Gate first_failed;
  std::atomic<bool> second_ended{false};
  try {
    RunBoth(op, [&](Which w) {
      if (w == Which::kFirst) {
        first_failed.Open();
        throw std::logic_error("[orvane::zkt::Robot::SwitchMode] first arm");
      }
      // Still busy when the first arm's error is known.
      first_failed.Wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      second_ended = true;
      throw std::runtime_error("[orvane::zkt::Robot::SwitchMode] second arm");
    });
    FAIL() << "nothing thrown";
  } catch (const std::logic_error& e) {
    EXPECT_TRUE(second_ended);
    EXPECT_STREQ(e.what(), "[orvane::qelm::RobotPair::SwitchMode](first) first arm");
  }
}

// A listed class from the second arm is wrapped with "(second)". A `runtime_error` outside the set
// passes with its arm's text unchanged.
TEST(RunBothTest, SecondFailureAndUnlistedClasses) {
  const PairOp op{"orvane::qelm::RobotPair::SendCartesianMotionForce",
                  kInvalidArgument | kLogicError};
  ExpectThrowExactly(
      [&] {
        RunBoth(op, [](Which w) {
          if (w == Which::kSecond) throw std::invalid_argument("[orvane::zkt::Robot::X] bad pose");
        });
      },
      typeid(std::invalid_argument),
      "[orvane::qelm::RobotPair::SendCartesianMotionForce](second) bad pose");
  ExpectThrowExactly(
      [&] {
        RunBoth(op, [](Which w) {
          if (w == Which::kFirst) throw std::runtime_error("[orvane::zkt::Robot::X] not operational");
        });
      },
      typeid(std::runtime_error), "[orvane::zkt::Robot::X] not operational");
}

TEST(RunBothTest, SelectionChoosesTheArms) {
  const PairOp op{"orvane::qelm::RobotPair::StopPlan", kLogicError | kRuntimeError};
  struct Case {
    Selection selected;
    int want;  // bit 0: first arm called, bit 1: second
  };
  // Every combination of the two selection flags, with the expected bitmask of the arms that were
  // called.
  const Case kCases[] = {{{false, false}, 0}, {{true, false}, 1}, {{false, true}, 2}, {{true, true}, 3}};
  for (const auto& c : kCases) {
    // Atomic because the two tasks may set their bits from different threads at the same time.
    std::atomic<int> called{0};
    RunBoth(op, [&](Which w) { called |= (w == Which::kFirst ? 1 : 2); }, c.selected);
    EXPECT_EQ(called, c.want);
  }
}

// What each step of a checked command did, in order: "check first",
// "ask second", "send first", ...
std::vector<std::string> RunChecked(const PairOp& op, const std::string& refused_step) {
  // The steps are recorded under this mutex because the concurrent variant's tasks may run on two
  // threads at once.
  std::mutex mu;
  std::vector<std::string> steps;
  const auto step = [&](const char* name) {
    return [&, name](Which w) {
      const std::string done = std::string(name) + (w == Which::kFirst ? " first" : " second");
      {
        std::lock_guard<std::mutex> lock(mu);
        steps.push_back(done);
      }
      // The step whose name matches `refused_step` throws, so the recorded sequence shows exactly
      // how far the command got. An empty `refused_step` never matches.
      if (done == refused_step) throw std::invalid_argument("[arm] refused " + done);
    };
  };
  try {
    // Ops whose catch set includes `kRuntimeError` use the concurrent variant with three steps
    // (check, ask, send); all others use the in-turn variant with two (check, send).
    if (op.catch_set & kRuntimeError) {
      RunBothChecked(op, step("check"), step("ask"), step("send"));
    } else {
      InTurnChecked(op, step("check"), step("send"));
    }
  } catch (const std::invalid_argument& e) {
    // The last entry is the wrapped error text, which shows which arm's refusal was reported.
    steps.push_back(e.what());
  }
  return steps;
}

TEST(CheckedTest, BothArmsAreCheckedBeforeEitherIsAsked) {
  const PairOp concurrent{"orvane::qelm::RobotPair::SetGlobalVariables",
                          kInvalidArgument | kRuntimeError};
  const PairOp in_turn{"orvane::qelm::RobotPair::SetVelocityScale", kInvalidArgument};
  struct Case {
    const char* name;
    const PairOp* op;
    const char* refused;
    std::vector<std::string> want;
  };
  const std::string tag = "[orvane::qelm::RobotPair::SetGlobalVariables]";
  // A refusal while checking the first arm stops before the second is checked. Any refusal in a
  // check or ask stops before any send. The in-turn op also checks both arms before sending to
  // either.
  const Case kCases[] = {
      {"second refused", &concurrent, "check second",
       {"check first", "check second", tag + "(second) refused check second"}},
      {"first refused", &concurrent, "check first",
       {"check first", tag + "(first) refused check first"}},
      {"asked, then refused", &concurrent, "ask second",
       {"check first", "check second", "ask first", "ask second",
        tag + "(second) refused ask second"}},
      {"in turn", &in_turn, "check second",
       {"check first", "check second",
        "[orvane::qelm::RobotPair::SetVelocityScale](second) refused check second"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunChecked(*c.op, c.refused), c.want);
  }
  // Nothing refused: every check, then the sends (the concurrent ones in either order).
  auto steps = RunChecked(concurrent, "");
  // Check first, check second, ask first, ask second come in that fixed order; only the two sends,
  // which run at once, are sorted before the comparison.
  ASSERT_EQ(steps.size(), 6u);
  std::sort(steps.begin() + 4, steps.end());
  EXPECT_EQ(steps, (std::vector<std::string>{"check first", "check second", "ask first",
                                             "ask second", "send first", "send second"}));
  EXPECT_EQ(RunChecked(in_turn, ""), (std::vector<std::string>{"check first", "check second",
                                                                "send first", "send second"}));
}

// An arm left out of the selection is neither checked nor called: its
// argument refuses nothing, and the other arm's refusal still keeps both back.
TEST(CheckedTest, OnlyTheSelectedArmsAreChecked) {
  const PairOp op{"orvane::qelm::GripperPair::Grasp", kInvalidArgument};
  struct Case {
    const char* name;
    Selection selected;
    std::vector<std::string> want;
  };
  // The first arm always refuses. With only the second selected, both of its steps run. With only
  // the first selected, the refusal comes at its check. With neither selected, no step runs.
  const Case kCases[] = {
      {"second only", {false, true}, {"check second", "send second"}},
      {"first only",
       {true, false},
       {"check first", "[orvane::qelm::GripperPair::Grasp](first) refused"}},
      {"neither", {false, false}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> steps;
    const auto step = [&](const char* name) {
      return [&, name](Which w) {
        steps.push_back(std::string(name) + (w == Which::kFirst ? " first" : " second"));
        if (w == Which::kFirst) throw std::invalid_argument("[arm] refused");
      };
    };
    try {
      // This overload takes only a check and a send, plus the selection of arms.
      RunBothChecked(op, step("check"), step("send"), c.selected);
    } catch (const std::invalid_argument& e) {
      steps.push_back(e.what());
    }
    EXPECT_EQ(steps, c.want);
  }
}

}  // namespace
}  // namespace orvane::qelm
