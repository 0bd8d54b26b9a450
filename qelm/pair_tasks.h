// The per-arm error wrapping and the per-arm calls of the dual-arm layer.
// Every pair operation (robot pair, gripper pair) goes through these: an arm's
// call is guarded by the operation's catch set, and an error that the set
// matches leaves as the matched class with the pair's tag for that arm.
// Private to qelm/: included by its sources and tests only.
#pragma once

#include <cassert>
#include <exception>
#include <future>
#include <string>
#include <type_traits>
#include <utility>

#include "qelm/error_text.h"

namespace orvane::qelm {

// Exception classes a pair operation rewraps; they are always tested in this
// order, so a class derived from one of them comes out as the first listed
// class it derives from.
enum CatchClass : unsigned {
  kLengthError = 1u << 0,
  kInvalidArgument = 1u << 1,
  kLogicError = 1u << 2,
  kRuntimeError = 1u << 3,
};

enum class Which { kFirst, kSecond };

// A pair operation as its errors show it.
struct PairOp {
  const char* name;        // qualified name in the tags, e.g. "orvane::qelm::RobotPair::Enable"
  unsigned catch_set;      // CatchClass bits
  // When set, every std::exception of an arm becomes a std::runtime_error with
  // the tag and this text, and the arm's own message is dropped.
  const char* fixed_text = nullptr;
};

// "[name](first)" or "[name](second)".
std::string ArmTag(const PairOp& op, Which which);

// Throws what `error`, raised by the arm `which`, becomes when it leaves `op`:
// the matched class with the arm's tag and the arm's text after its own tag,
// or the exception unchanged when no class of the set matches.
[[noreturn]] void RethrowForArm(const PairOp& op, Which which, std::exception_ptr error);

// Calls `fn` for one arm under the operation's wrapping.
template <class Fn>
decltype(auto) Guarded(const PairOp& op, Which which, Fn&& fn) {
  try {
    return fn();
  } catch (...) {
    RethrowForArm(op, which, std::current_exception());
  }
}

using Selection = std::pair<bool, bool>;
inline constexpr Selection kBothArms{true, true};

// Sequential form: fn(Which) for the selected arms in the caller's thread, the
// first arm first; when the first arm fails the second is not called.
template <class Fn>
void InTurn(const PairOp& op, Fn&& fn, Selection selected = kBothArms) {
  if (selected.first) Guarded(op, Which::kFirst, [&] { fn(Which::kFirst); });
  if (selected.second) Guarded(op, Which::kSecond, [&] { fn(Which::kSecond); });
}

// Sequential form with one result per arm; no half-filled pair is returned.
template <class Fn>
auto BothInTurn(const PairOp& op, Fn&& fn) {
  auto first = Guarded(op, Which::kFirst, [&] { return fn(Which::kFirst); });
  auto second = Guarded(op, Which::kSecond, [&] { return fn(Which::kSecond); });
  return std::make_pair(std::move(first), std::move(second));
}

namespace detail {

// Takes one task's outcome under the operation's wrapping.
template <class R>
R Await(const PairOp& op, Which which, std::future<R>& task) {
  try {
    return task.get();
  } catch (...) {
    RethrowForArm(op, which, std::current_exception());
  }
}

}  // namespace detail

// Concurrent form: fn(Which) for each selected arm on a thread of its own, the
// first arm's task started first and awaited first; both tasks have ended when
// this returns or throws, since the destructor of a future from std::async
// waits for its task: a first arm's failure leaves only once the second arm's
// task has ended, and that task's outcome is discarded. `fn` and what it
// refers to stay owned by the caller. With a result type, both arms must be
// selected and the results come back as (first arm's, second arm's).
template <class Fn>
auto RunBoth(const PairOp& op, Fn&& fn, Selection selected = kBothArms) {
  using R = std::invoke_result_t<Fn&, Which>;
  // Never deferred: each arm works while the other does.
  auto start = [&fn](Which which) {
    return std::async(std::launch::async, [&fn, which] { return fn(which); });
  };
  std::future<R> first;
  std::future<R> second;
  if (selected.first) first = start(Which::kFirst);
  // Should the second thread fail to start, its std::system_error leaves
  // unchanged once the first task has ended.
  if (selected.second) second = start(Which::kSecond);

  if constexpr (std::is_void_v<R>) {
    if (first.valid()) detail::Await(op, Which::kFirst, first);
    if (second.valid()) detail::Await(op, Which::kSecond, second);
  } else {
    assert(selected == kBothArms);
    R first_result = detail::Await(op, Which::kFirst, first);
    R second_result = detail::Await(op, Which::kSecond, second);
    return std::make_pair(std::move(first_result), std::move(second_result));
  }
}

// Forms of a command that refuses some arguments for what they are, whatever
// the arm's state: check(Which) holds those checks of the arm's call. Both
// arms' checks run first, in the caller's thread, the first arm's first, under
// the operation's wrapping, before either arm is asked anything; so a command
// refused for one arm's argument sends nothing to either arm, and the first
// arm's refusal is the one reported. Then the command runs as InTurn or
// RunBoth runs it; each arm's call checks again, after its state checks. An
// arm that is not selected is neither checked nor called.
template <class Check, class Fn>
void InTurnChecked(const PairOp& op, Check&& check, Fn&& fn, Selection selected = kBothArms) {
  InTurn(op, check, selected);
  InTurn(op, fn, selected);
}
template <class Check, class Fn>
void RunBothChecked(const PairOp& op, Check&& check, Fn&& fn, Selection selected = kBothArms) {
  InTurn(op, check, selected);
  RunBoth(op, fn, selected);
}
// The same with checks that ask the arms (for their lists): they run once
// both arms' arguments have passed `check`, so that neither arm is asked
// anything about arguments refused for what they are.
template <class Check, class AskingCheck, class Fn>
void RunBothChecked(const PairOp& op, Check&& check, AskingCheck&& asking_check, Fn&& fn) {
  InTurn(op, check);
  InTurn(op, asking_check);
  RunBoth(op, fn);
}

}  // namespace orvane::qelm
