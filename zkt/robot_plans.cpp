// Plans, primitives and global variables: programs kept on the controller and
// the parameter texts they take.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zkt/robot_arguments.h"
#include "zkt/robot_checks.h"
#include "zkt/robot_impl.h"
#include "zkt/value_codec.h"

namespace orvane::zkt {
namespace {

using zkt_impl::ProcedureId;

constexpr ProcedureId kGlobalVariablesList = 11;
constexpr ProcedureId kAssignGlobalVariables = 12;
constexpr ProcedureId kVelocityScale = 20;
constexpr ProcedureId kStartPrimitive = 21;
constexpr ProcedureId kStartPlan = 22;
constexpr ProcedureId kPlanList = 23;
constexpr ProcedureId kPausePlan = 24;
constexpr ProcedureId kResumePlan = 25;
constexpr ProcedureId kStopPlan = 26;
constexpr ProcedureId kBreakpointMode = 27;
constexpr ProcedureId kStepBreakpoint = 28;

// The long string argument carries exactly the longest program text.
static_assert(arguments::kMaxProgramText == zkt_impl::kLongStringCapacity);
// Requests of primitive_states while replies come back corrupted.
constexpr int kPrimitiveStatesAttempts = 6;
constexpr auto kStartPollPeriod = std::chrono::milliseconds(20);

// "a = 0.5, b = 2" in key order, appended to `sink`; ValueToString's
// exceptions leave at their entry.
void AppendAssignments(const std::map<std::string, ValueVariant>& values, TextSink& sink) {
  bool first = true;
  for (const auto& [key, value] : values) {
    if (!first) sink.Append(", ");
    first = false;
    sink.Append(key);
    sink.Append(" = ");
    AppendValue(value, sink);
  }
}

// A sink for a program text: one character past the limit is kept, so the
// text is whole exactly when it may be sent; beyond that the rest is only
// counted for the message (ten million numbers are measured, not written).
TextSink ProgramTextSink() { return TextSink(arguments::kMaxProgramText + 1); }

void CheckTextLength(const char* op, const char* map_name, const TextSink& text) {
  if (text.length() <= arguments::kMaxProgramText) return;
  arguments::ProgramTextTooLong(op, map_name, text.length());
}

const char* const kSetGlobalVariables = "SetGlobalVariables";

void NotEmpty(const std::map<std::string, ValueVariant>& global_vars) {
  if (global_vars.empty()) {
    checks::Fail<std::length_error>(kSetGlobalVariables, "Input map [global_vars] is empty");
  }
}

// The keys are looked up and quoted in the lookup's error: each must be a
// name that error can carry (and Python read) before it is looked up.
void KeysAreTexts(const std::map<std::string, ValueVariant>& global_vars) {
  const std::string tag = checks::Tag(kSetGlobalVariables);
  for (const auto& entry : global_vars) {
    checks::NamedKey(tag, entry.first, "global_vars");
    checks::WithoutNul(tag, entry.first, "global_vars");
    checks::Utf8(tag, entry.first, "global_vars");
  }
}

// Every key of `global_vars` is one of the arm's variable `names`.
void VariablesExist(const std::set<std::string>& names,
                    const std::map<std::string, ValueVariant>& global_vars) {
  for (const auto& [key, value] : global_vars) {
    if (names.count(key) == 0) {
      checks::Fail<std::invalid_argument>(
          kSetGlobalVariables, "The specified global variable [" + key + "] does not exist");
    }
  }
}

// The assignment text of `global_vars` once every check of its own has passed.
std::string AssignmentText(const std::map<std::string, ValueVariant>& global_vars) {
  const char* op = kSetGlobalVariables;
  TextSink sink = ProgramTextSink();
  AppendAssignments(global_vars, sink);
  CheckTextLength(op, "global_vars", sink);
  std::string text = sink.Take();
  checks::WithoutNul(checks::Tag(op), text, "global_vars");
  // The names are the controller's own, checked against its list.
  for (const auto& [key, value] : global_vars) {
    checks::ValueStrings(op, checks::ProgramText::kAssignment, value, key);
  }
  // The controller gives the variables back as text: one it cannot read back
  // would make every later read, and so every later assignment, fail.
  for (const auto& entry : global_vars) {
    if (!NumbersReadBack(entry.second) || !Decodes(StoredValueText(entry.second))) {
      checks::FailListElement(op, "global_vars");
    }
  }
  return text;
}

// Reply entries "name = value": the name ends one character before the first
// '=', the value text follows it. An entry without '=' is skipped (nullopt).
std::optional<std::pair<std::string, std::string>> SplitEntry(const char* op,
                                                              const std::string& entry) {
  const std::size_t eq = entry.find('=');
  if (eq == std::string::npos) {
    spdlog::debug("{}Skipping reply entry without '=': {}", checks::Tag(op), entry);
    return std::nullopt;
  }
  return std::make_pair(entry.substr(0, eq == 0 ? 0 : eq - 1), entry.substr(eq + 1));
}

// A value text as the decoder reads it. One that reads as no value (words
// and numbers that make no Coord, stored by another program) comes back as
// its text, without its outer blanks: the values beside it are read, and it
// can be overwritten.
ValueVariant EntryValue(const std::string& text) {
  try {
    return StringToValue(text);
  } catch (const std::logic_error&) {  // what the decoder throws
    constexpr const char* kBlanks = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(kBlanks);
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
  }
}

// A repeated name keeps its first value.
std::map<std::string, ValueVariant> ParseEntries(const char* op,
                                                 const std::vector<std::string>& entries) {
  std::map<std::string, ValueVariant> result;
  for (const std::string& entry : entries) {
    if (auto split = SplitEntry(op, entry)) {
      if (result.count(split->first) == 0) result.emplace(split->first, EntryValue(split->second));
    }
  }
  return result;
}

std::vector<std::string> FetchPlanList(const Robot::Impl& impl) {
  std::vector<std::string> plans;
  checks::Replied(impl.client_->operations_rpc_.RequestStringList(kPlanList, plans), "plan_list");
  return plans;
}

// The plan at `index`, which is started by its name: one the request cannot
// carry whole would start another plan.
const std::string& PlanAt(const std::vector<std::string>& plans, unsigned int index) {
  if (index >= plans.size()) {
    checks::Fail<std::invalid_argument>("ExecutePlan",
                                        "Input parameter [index] is outside the valid range");
  }
  const std::string& name = plans[index];
  if (name.size() > zkt_impl::kLongStringCapacity) {
    checks::Fail<std::invalid_argument>(
        "ExecutePlan", "Input parameter [index] names a plan whose name" +
                           zkt_impl::TooLongToTransmit(name.size()));
  }
  return name;
}

// A plan name the arm lists; else std::invalid_argument. The arm would refuse
// it too, but only once asked, and one arm of a pair may already have started.
void PlanListed(const std::vector<std::string>& plans, const std::string& name) {
  if (std::find(plans.begin(), plans.end(), name) != plans.end()) return;
  checks::Fail<std::invalid_argument>("ExecutePlan",
                                      "The specified plan [" + name + "] does not exist");
}

std::vector<std::string> FetchGlobalVariableEntries(const Robot::Impl& impl) {
  std::vector<std::string> entries;
  checks::Replied(
      impl.client_->operations_rpc_.RequestStringList(kGlobalVariablesList, entries),
      "global_variables");
  return entries;
}

// The names alone: what the lookup needs, whatever values stand beside them.
std::set<std::string> FetchGlobalVariableNames(const Robot::Impl& impl) {
  std::set<std::string> names;
  for (const std::string& entry : FetchGlobalVariableEntries(impl)) {
    if (auto split = SplitEntry("global_variables", entry)) names.insert(std::move(split->first));
  }
  return names;
}

// Polls the program-running flag every 20 ms after a delivered start, up to
// the impl's start wait; the controller may accept a start it never runs.
void WaitForStart(const Robot::Impl& impl, const char* op, const char* what) {
  const auto limit = impl.program_start_wait_;
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    spdlog::debug("{}Waiting for {} to start ...", checks::Tag(op), what);
    std::this_thread::sleep_for(kStartPollPeriod);
    if (impl.client_->realtime_states_sub_.ProgramRunning()) return;
    if (std::chrono::steady_clock::now() - start >= limit) {
      checks::Fail<std::runtime_error>(
          op, std::string("The robot did not report the ") + what + " as running within " +
                  std::to_string(limit.count()) + " ms");
    }
  }
}

void ExecutableMode(const Robot::Impl& impl, const char* op, Mode mode) {
  if (!impl.lite_) checks::Operational(impl, op);
  checks::ControlMode(impl, op, {mode});
}

// Starts the plan `name` once the checks have passed.
void StartPlan(const Robot::Impl& impl, const std::string& name, bool continue_exec,
               bool block_until_started) {
  const char* op = "ExecutePlan";
  bool answered = false;
  const QmvState state = impl.client_->operations_rpc_.GeneralCall(
      kStartPlan, name, {continue_exec ? 1 : 0}, {}, {}, &answered);
  checks::Accepted(state, answered, op);
  if (block_until_started) WaitForStart(impl, op, "plan");
}

}  // namespace

std::vector<std::string> Robot::plan_list() const { return FetchPlanList(*impl_); }

PlanInfo Robot::plan_info() const {
  checks::ControlMode(*impl_, "plan_info", {Mode::NRT_PLAN_EXECUTION});
  PlanInfo info;
  checks::Replied(impl_->client_->wpx_data_rpc_.RequestPlanInfo(info), "plan_info");
  return info;
}

void Robot::ExecutePlan(unsigned int index, bool continue_exec, bool block_until_started) {
  const std::vector<std::string> plans = FetchPlanList(*impl_);
  const std::string& name = PlanAt(plans, index);
  // The arm's own name, as it listed it: started whatever its bytes, once
  // PlanAt has found that the request carries them all.
  ExecutableMode(*impl_, "ExecutePlan", Mode::NRT_PLAN_EXECUTION);
  StartPlan(*impl_, name, continue_exec, block_until_started);
}

void Robot::ExecutePlan(const std::string& name, bool continue_exec, bool block_until_started) {
  ExecutableMode(*impl_, "ExecutePlan", Mode::NRT_PLAN_EXECUTION);
  arguments::ExecutePlan(name);
  PlanListed(FetchPlanList(*impl_), name);
  StartPlan(*impl_, name, continue_exec, block_until_started);
}

void Robot::PausePlan(bool pause) {
  const char* op = "PausePlan";
  checks::ControlMode(*impl_, op, {Mode::NRT_PLAN_EXECUTION});
  const QmvState state =
      impl_->client_->operations_rpc_.GeneralCall(pause ? kPausePlan : kResumePlan, "", {}, {}, {});
  if (state.code != static_cast<std::int32_t>(QmvGeneralState::OK)) {
    checks::Fail<std::runtime_error>(
        op, pause ? "Failed to execute pause request" : "Failed to execute resume request");
  }
}

void Robot::StopPlan() {
  checks::ControlMode(*impl_, "StopPlan", {Mode::NRT_PLAN_EXECUTION});
  checks::Delivered(impl_->client_->operations_rpc_.GeneralCall(kStopPlan, "", {}, {}, {}),
                    "StopPlan");
}

void Robot::StepBreakpoint() {
  checks::ControlMode(*impl_, "StepBreakpoint", {Mode::NRT_PLAN_EXECUTION});
  checks::Delivered(impl_->client_->operations_rpc_.GeneralCall(kStepBreakpoint, "", {}, {}, {}),
                    "StepBreakpoint");
}

void Robot::SetBreakpointMode(bool is_breakpoint_mode) {
  checks::ControlMode(*impl_, "SetBreakpointMode", {Mode::NRT_PLAN_EXECUTION});
  checks::Delivered(impl_->client_->operations_rpc_.GeneralCall(
                        kBreakpointMode, "", {is_breakpoint_mode ? 1 : 0}, {}, {}),
                    "SetBreakpointMode");
}

void Robot::SetVelocityScale(unsigned int velocity_scale) {
  const char* op = "SetVelocityScale";
  checks::ControlMode(*impl_, op, {Mode::NRT_PLAN_EXECUTION, Mode::NRT_PRIMITIVE_EXECUTION});
  arguments::SetVelocityScale(velocity_scale);
  checks::Delivered(impl_->client_->operations_rpc_.GeneralCall(
                        kVelocityScale, "", {static_cast<int>(velocity_scale)}, {}, {}),
                    op);
}

void Robot::ExecutePrimitive(const std::string& primitive_name,
                             const std::map<std::string, ValueVariant>& input_params,
                             bool block_until_started) {
  const char* op = "ExecutePrimitive";
  ExecutableMode(*impl_, op, Mode::NRT_PRIMITIVE_EXECUTION);
  const std::string text = arguments::ExecutePrimitive(primitive_name, input_params);
  bool answered = false;
  const QmvState state =
      impl_->client_->operations_rpc_.GeneralCall(kStartPrimitive, text, {}, {}, {}, &answered);
  checks::Accepted(state, answered, op);
  if (block_until_started) WaitForStart(*impl_, op, "primitive");
}

std::map<std::string, ValueVariant> Robot::primitive_states() const {
  const char* op = "primitive_states";
  for (int attempt = 0; attempt < kPrimitiveStatesAttempts; ++attempt) {
    std::vector<std::string> entries;
    checks::Replied(impl_->client_->wpx_data_rpc_.RequestPtStates(entries), op);
    bool corrupted = false;
    for (const std::string& entry : entries) corrupted = corrupted || entry.empty();
    if (!corrupted) return ParseEntries(op, entries);
  }
  checks::Fail<std::runtime_error>(op, "Still received corrupted data after several attempts");
}

std::map<std::string, ValueVariant> Robot::global_variables() const {
  return ParseEntries("global_variables", FetchGlobalVariableEntries(*impl_));
}

void Robot::SetGlobalVariables(const std::map<std::string, ValueVariant>& global_vars) {
  const char* op = kSetGlobalVariables;
  NotEmpty(global_vars);
  KeysAreTexts(global_vars);
  VariablesExist(FetchGlobalVariableNames(*impl_), global_vars);
  const std::string text = AssignmentText(global_vars);
  checks::Delivered(
      impl_->client_->operations_rpc_.GeneralCall(kAssignGlobalVariables, text, {}, {}, {}), op);
}

// ---- argument checks ----

void arguments::ExecutePlan(const std::string& name) {
  const std::string tag = checks::Tag("ExecutePlan");
  checks::WithoutNul(tag, name, "name");
  checks::LongStringFits(tag, name, "name");
  checks::Utf8(tag, name, "name");
}

void arguments::ExecutePlan(const Robot::Impl& arm, unsigned int index) {
  PlanAt(FetchPlanList(arm), index);
}

void arguments::ExecutePlanListed(const Robot::Impl& arm, const std::string& name) {
  PlanListed(FetchPlanList(arm), name);
}

void arguments::GlobalVariablesExist(const Robot::Impl& arm,
                                     const std::map<std::string, ValueVariant>& global_vars) {
  VariablesExist(FetchGlobalVariableNames(arm), global_vars);
}

void arguments::SetVelocityScale(unsigned int velocity_scale) {
  if (velocity_scale > 100) {
    checks::Fail<std::invalid_argument>("SetVelocityScale",
                                        "Input parameter [velocity_scale] cannot exceed 100%");
  }
}

std::string arguments::ExecutePrimitive(const std::string& primitive_name,
                                        const std::map<std::string, ValueVariant>& input_params) {
  const char* op = "ExecutePrimitive";
  TextSink sink = ProgramTextSink();
  sink.Append(primitive_name);
  sink.Append("(");
  AppendAssignments(input_params, sink);
  sink.Append(")");
  CheckTextLength(op, "input_params", sink);
  std::string text = sink.Take();
  checks::WithoutNul(checks::Tag(op), primitive_name, "primitive_name");
  checks::WithoutNul(checks::Tag(op), text, "input_params");  // the name has none
  checks::PrimitiveName(op, primitive_name);
  for (const auto& [key, value] : input_params) {
    checks::ParameterName(op, key, "input_params");
    checks::ValueStrings(op, checks::ProgramText::kPrimitive, value, key);
    // Written as the words "nan" and "inf", which no parameter takes as a number.
    if (!NumbersFinite(value)) checks::FailListElement(op, "input_params");
  }
  return text;
}

std::string arguments::SetGlobalVariables(const std::map<std::string, ValueVariant>& global_vars) {
  NotEmpty(global_vars);
  KeysAreTexts(global_vars);
  return AssignmentText(global_vars);
}

void arguments::ProgramTextTooLong(const char* op, const char* map_name, std::size_t length) {
  checks::Fail<std::length_error>(
      op, "Input map [" + std::string(map_name) + "]" +
              zkt_impl::TooLongToTransmit(length, kMaxProgramText));
}

}  // namespace orvane::zkt
