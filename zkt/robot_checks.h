// The common checks that every Robot command runs before it sends anything.
// Each throws at once with the message "[orvane::zkt::Robot::<op>] <text>",
// where `op` names the public operation the caller called (a string literal:
// nothing is built unless a check fails, so they suit 1 kHz streaming).
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/qmv_state.h"
#include "zkt/data_types.h"
#include "zkt/robot_impl.h"
#include "zkt/robot_limits.h"

namespace orvane::zkt::checks {

// "[orvane::zkt::Robot::<op>] "
std::string Tag(const char* op);

// Throws E with Tag(op) + text.
template <class E>
[[noreturn]] void Fail(const char* op, const std::string& text) {
  throw E(Tag(op) + text);
}

// The robot link's connected flag; else E with "Robot is not connected".
template <class E = std::runtime_error>
void Connected(const Robot::Impl& impl, const char* op) {
  if (impl.client_->connected_.load()) return;
  Fail<E>(op, "Robot is not connected");
}

// Status 1 (Ready) or 8 (In reduced state), derived once; else E with "Robot
// is not operational: " + the status text. SwitchMode uses std::logic_error,
// every other command std::runtime_error.
template <class E = std::runtime_error>
void OperationalStatusReady(const Robot::Impl& impl, const char* op) {
  const OperationalStatus status = impl.operational_status();
  if (status == OperationalStatus::READY || status == OperationalStatus::IN_REDUCED_STATE) return;
  Fail<E>(op, "Robot is not operational: " + OperationalStatusText(status));
}

// Connected (a lost link leaves its last states behind, which may still read
// as ready), then OperationalStatusReady. Every command but Stop needs both.
template <class E = std::runtime_error>
void Operational(const Robot::Impl& impl, const char* op) {
  Connected<E>(impl, op);
  OperationalStatusReady<E>(impl, op);
}

// The raw control-mode code of the real-time states must be one of `modes`;
// else std::logic_error "Robot is not in an applicable control mode".
void ControlMode(const Robot::Impl& impl, const char* op, std::initializer_list<Mode> modes);
// While SwitchMode changes the mode no mode applies: the same error. Read
// under Robot::Impl::motion_mu_, which guards mode_switches_.
void NoModeSwitch(const Robot::Impl& impl, const char* op);

// size must equal info_.DoF; else std::invalid_argument
// "Size of input vector [<name>] does not match robot DoF".
void DoFSize(const Robot::Impl& impl, const char* op, std::size_t size, const char* name);

// lo <= value <= hi with a value that fits the wire (Inside, robot_limits.h);
// else std::invalid_argument. The list form is for one element of the list
// parameter `name`: "Input parameter [<name>] contains value outside the valid
// range"; the single form: "Input parameter [<name>] is outside the valid range".
void ListElementInRange(const char* op, double value, double lo, double hi, const char* name);
void InRange(const char* op, double value, double lo, double hi, const char* name);
// Throws the list form.
[[noreturn]] void FailListElement(const char* op, const char* name);

// Every element of the list parameter `name` fits the wire; else the list
// form of the range text. One pass, nothing built unless it fails.
template <class Values>
void ListFitsWire(const char* op, const Values& values, const char* name) {
  for (double value : values) {
    if (!FitsWire(value)) FailListElement(op, name);
  }
}

// A pose x, y, z, qw, qx, qy, qz without a PoseFault (robot_limits.h); else
// std::invalid_argument "Input parameter [<name>] " + the fault's text.
void Pose(const char* op, const std::array<double, 7>& pose, const char* name);

// A text reaches the controller as a C string, cut at its first NUL: checked
// as one text, it would run as another. Else std::invalid_argument with
// `tag` + "Input parameter [<name>] contains a NUL character"; `tag` as the
// caller's messages begin (Tag(op) for Robot).
void WithoutNul(const std::string& tag, const std::string& text, const char* name);

// A text that goes out as a request's long string argument (the name of a
// plan, a device or a file): the wire keeps at most
// zkt_impl::kLongStringCapacity (10000) bytes of it, so a longer one would
// reach the robot as another name. `text` is the text as sent (a file name
// with its suffix, say). Else std::invalid_argument with `tag` + "Input
// parameter [<name>] is too long to transmit (requires <length>/10000 bytes
// of bandwidth)".
void LongStringFits(const std::string& tag, std::string_view text, const std::string& name);

// A key of a map from names to values (a primitive's parameters, global
// variables, a device command) names something on the robot: an empty one
// would be sent as an entry without a name (" = 1", "<double>"). Else
// std::invalid_argument with `tag` + "Input parameter [<map_name>] contains an
// empty name".
void NamedKey(const std::string& tag, const std::string& key, const char* map_name);

// A text the robot keeps and gives back (a program text's strings and names,
// a plan's name, an uploaded file's name) must be valid UTF-8, so that it
// reads back as the text it was; else std::invalid_argument with `tag` +
// "Input parameter [<name>] is not valid UTF-8".
bool IsUtf8(std::string_view text);
void Utf8(const std::string& tag, std::string_view text, const std::string& name);

// The robot splits a program text at the separators of its format: a
// primitive "Name(key = value, ...)" at its parentheses, it and an assignment
// "key = value, ..." at ", " into entries and each entry at its first "=",
// a value at blanks into fields and a list of Coord at " : " into elements.
// A user's text holding such a character where the format has none would end
// an entry early, add a parameter or an assignment of its own, or shift the
// fields: refused, before anything is sent, with std::invalid_argument
// "Input parameter [<name>] contains <what>, which the robot reads as command
// syntax". Every text refuses a comma and control characters (tabs and line
// breaks among them); the texts of a primitive also parentheses. Blanks,
// semicolons, colons, '=' in a value and non-ASCII text pass, if it is valid
// UTF-8 (Utf8 above).
enum class ProgramText { kAssignment, kPrimitive };
// The name of the primitive, as "primitive_name": not empty, and one field,
// so no blank either.
void PrimitiveName(const char* op, const std::string& name);
// A primitive's parameter name, as `map_name`: not empty (NamedKey), and '='
// too, which would end the name, and a blank.
void ParameterName(const char* op, const std::string& key, const char* map_name);
// The strings of one value, as its key: a string, each string of a list, and
// a Coord's two frame words, which are single fields: blanks too, ":" alone,
// the separator of a list of Coord, an empty word ("Input parameter
// [<key>] has an empty frame word"), which is no field at all, and a word the
// robot reads as a number (ReadsAsNumber, value_codec.h), the list form of
// the range text under "input_params" or "global_vars".
void ValueStrings(const char* op, ProgramText where, const ValueVariant& value,
                  const std::string& key);

// An OperationsRPC::GeneralCall result must be 100000; else std::runtime_error
// "Failed to deliver the request".
void Delivered(QmvState state, const char* op);
// The same for a request the controller may refuse for what it names (a
// plan, a primitive): a refusal it answered is std::runtime_error "The robot
// refused the request", one that got no answer the delivery text.
void Accepted(QmvState state, bool answered, const char* op);
// A data request's result must be 100000; else std::runtime_error
// "No reply from the robot".
void Replied(QmvState state, const char* op);

}  // namespace orvane::zkt::checks
