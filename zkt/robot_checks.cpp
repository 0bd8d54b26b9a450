/*
 * Argument and state checks shared by the Robot commands; each failure throws with a message
 * starting with the command's tag. Mode checks read the current mode from the real-time
 * subscriber, and numeric checks first require FitsWire, then a range or epsilon bound. Text
 * checks protect the controller's comma-split program text. Plain scans for syntax characters and
 * then checks UTF-8, and ValueStrings applies it to each string a value holds. Delivered, Accepted
 * and Replied turn an RPC state other than OK into a runtime_error.
 */
#include "zkt/robot_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "zkt/value_codec.h"
#include "zkt_impl/operations_rpc.h"

namespace orvane::zkt::checks {

// Tag("Stop") gives "[orvane::zkt::Robot::Stop] ", with a trailing space so the message can follow
// directly.
std::string Tag(const char* op) { return std::string("[orvane::zkt::Robot::") + op + "] "; }

namespace {
[[noreturn]] void NotApplicable(const char* op) {
  Fail<std::logic_error>(op, "Robot is not in an applicable control mode");
}
}  // namespace

// Compares the integer code against each allowed mode. An empty list refuses every call.
void ControlMode(const Robot::Impl& impl, const char* op, std::initializer_list<Mode> modes) {
  const int code = impl.client_->realtime_states_sub_.CurrExtCtrlMode();
  if (std::any_of(modes.begin(), modes.end(),
                  [code](Mode m) { return static_cast<int>(m) == code; })) {
    return;
  }
  NotApplicable(op);
}

// Any nonzero mode_switches_ count refuses the command.
void NoModeSwitch(const Robot::Impl& impl, const char* op) {
  if (impl.mode_switches_ == 0) return;
  NotApplicable(op);
}

void DoFSize(const Robot::Impl& impl, const char* op, std::size_t size, const char* name) {
  // Only exact equality passes; a vector longer than DoF is refused just like a shorter one.
  if (size == impl.info_.DoF) return;
  Fail<std::invalid_argument>(op, std::string("Size of input vector [") + name +
                                      "] does not match robot DoF");
}

// Written as "inside" so that NaN, which compares false, is outside.
bool Inside(double value, double lo, double hi) {
  return FitsWire(value) && lo <= value && value <= hi;
}

void RefuseInput(const std::string& tag, const char* name, const char* fault) {
  throw std::invalid_argument(tag + "Input parameter [" + name + "] " + fault);
}

void FailListElement(const char* op, const char* name) { RefuseInput(Tag(op), name, kOutsideRange); }

// Infinite and NaN values fail, and so do zero, negatives and anything below epsilon.
bool Positive(double value) {
  return std::isfinite(value) && value >= std::numeric_limits<double>::epsilon();
}

void ListElementInRange(const char* op, double value, double lo, double hi, const char* name) {
  if (Inside(value, lo, hi)) return;
  FailListElement(op, name);
}

void InRange(const char* op, double value, double lo, double hi, const char* name) {
  if (Inside(value, lo, hi)) return;
  Fail<std::invalid_argument>(op, std::string("Input parameter [") + name +
                                      "] is outside the valid range");
}

const char* PoseFault(const std::array<double, 7>& pose) {
  // Any element that fails FitsWire refuses the pose before the quaternion is looked at. Any
  // nonzero float norm then passes; the quaternion need not be unit length, so (0,0,0,2) is
  // accepted.
  if (!std::all_of(pose.begin(), pose.end(), FitsWire)) return kOutsideRange;
  double norm2 = 0;  // of the floats sent: 1e-50 goes out as 0
  for (std::size_t i = 3; i < 7; ++i) {
    const double q = static_cast<float>(pose[i]);
    norm2 += q * q;
  }
  return norm2 > 0 ? nullptr : kZeroQuaternion;
}

void Pose(const char* op, const std::array<double, 7>& pose, const char* name) {
  if (const char* fault = PoseFault(pose)) RefuseInput(Tag(op), name, fault);
}

void WithoutNul(const std::string& tag, const std::string& text, const char* name) {
  if (text.find('\0') == std::string::npos) return;
  throw std::invalid_argument(tag + "Input parameter [" + name + "] contains a NUL character");
}

void LongStringFits(const std::string& tag, std::string_view text, const std::string& name) {
  if (text.size() <= zkt_impl::kLongStringCapacity) return;
  throw std::invalid_argument(tag + "Input parameter [" + name + "]" +
                              zkt_impl::TooLongToTransmit(text.size()));
}

void NamedKey(const std::string& tag, const std::string& key, const char* map_name) {
  if (!key.empty()) return;
  throw std::invalid_argument(tag + "Input parameter [" + map_name + "] contains an empty name");
}

// Well-formed UTF-8 as Python's strict decoder takes it: no overlong forms,
// no surrogates, nothing above U+10FFFF.
bool IsUtf8(std::string_view text) {
  // Lead bytes C0, C1 and F5 and above fall to the else branch. E0 requires A0 or more next, which
  // refuses overlong forms. ED caps the next byte at 9F, which refuses surrogates. F4 caps it at
  // 8F, which refuses anything above U+10FFFF. A sequence cut short by the end of the text is
  // refused by the length test.
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  auto in = [](unsigned char b, unsigned char lo, unsigned char hi) { return lo <= b && b <= hi; };
  while (i < n) {
    const unsigned char b = byte(i);
    std::size_t length = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b < 0x80) {
      length = 1;
    } else if (in(b, 0xC2, 0xDF)) {
      length = 2;
    } else if (in(b, 0xE0, 0xEF)) {
      length = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (in(b, 0xF0, 0xF4)) {
      length = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if (!(k == 1 ? in(byte(i + k), lo, hi) : in(byte(i + k), 0x80, 0xBF))) return false;
    }
    i += length;
  }
  return true;
}

void Utf8(const std::string& tag, std::string_view text, const std::string& name) {
  if (IsUtf8(text)) return;
  throw std::invalid_argument(tag + "Input parameter [" + name + "] is not valid UTF-8");
}

namespace {

// The first character of `text` that the robot reads as syntax: a comma, an
// ASCII control character or one of `also`. Every byte of a non-ASCII UTF-8
// character is 0x80 or above, so such text passes whole.
const char* SyntaxCharacter(std::string_view text, std::string_view also) {
  // Returns a pointer into text at the first offending character, so the caller reports that
  // character and only the first one.
  for (const char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == ',' || byte < 0x20 || byte == 0x7f || also.find(c) != std::string_view::npos) {
      return &c;
    }
  }
  return nullptr;
}

[[noreturn]] void RefuseSyntax(const char* op, const std::string& name, char c) {
  const auto byte = static_cast<unsigned char>(c);
  char what[32];
  // A tab reports "a control character (0x09)" and a comma reports "','". The longest message fits
  // well inside the 32-byte buffer.
  if (byte < 0x20 || byte == 0x7f) {
    std::snprintf(what, sizeof what, "a control character (0x%02X)", byte);
  } else {
    std::snprintf(what, sizeof what, "'%c'", c);
  }
  Fail<std::invalid_argument>(op, "Input parameter [" + name + "] contains " + what +
                                      ", which the robot reads as command syntax");
}

// Read as one field of the format, and given back as it was written.
void Plain(const char* op, const std::string& text, std::string_view also,
           const std::string& name) {
  // The syntax scan runs first, so a text with both a syntax character and bad UTF-8 reports the
  // syntax character.
  if (const char* c = SyntaxCharacter(text, also)) RefuseSyntax(op, name, *c);
  Utf8(Tag(op), text, name);
}

std::string_view Brackets(ProgramText where) {
  // In a primitive's text, parentheses also delimit fields; in a global variable assignment, only
  // commas and control characters do.
  return where == ProgramText::kPrimitive ? "()" : "";
}

void FrameWords(const char* op, ProgramText where, const Coord& coord, const std::string& key) {
  // Frame words also refuse a blank, because a blank would split the word in two.
  const std::string also = std::string(Brackets(where)) + " ";
  for (const std::string& word : coord.ref_frame) {
    // No field at all: the robot would read the next one in its place.
    if (word.empty())
      Fail<std::invalid_argument>(op, "Input parameter [" + key + "] has an empty frame word");
    Plain(op, word, also, key);
    // Only a word that is exactly ":" is refused here; a word that merely contains ':' passes.
    if (word == ":") RefuseSyntax(op, key, ':');
    // Where a word belongs, a number makes the text no Coord for the robot.
    if (ReadsAsNumber(word)) {
      FailListElement(op, where == ProgramText::kPrimitive ? "input_params" : "global_vars");
    }
  }
}

}  // namespace

// A name is one field before its '(' or '=': a blank would make it two.
void PrimitiveName(const char* op, const std::string& name) {
  // The empty check comes first, so an empty name gets its own message rather than a syntax one.
  if (name.empty()) Fail<std::invalid_argument>(op, "Input parameter [primitive_name] is empty");
  Plain(op, name, "() ", "primitive_name");
}

void ParameterName(const char* op, const std::string& key, const char* map_name) {
  NamedKey(Tag(op), key, map_name);
  // Keys also refuse '=', which separates a key from its value.
  Plain(op, key, "()= ", map_name);
}

void ValueStrings(const char* op, ProgramText where, const ValueVariant& value,
                  const std::string& key) {
  // Only strings and Coords are checked here; number and boolean alternatives pass through
  // untouched.
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          Plain(op, v, Brackets(where), key);
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          for (const std::string& s : v) Plain(op, s, Brackets(where), key);
        } else if constexpr (std::is_same_v<T, Coord>) {
          FrameWords(op, where, v, key);
        } else if constexpr (std::is_same_v<T, std::vector<Coord>>) {
          for (const Coord& c : v) FrameWords(op, where, c, key);
        }
      },
      value);
}

void Delivered(QmvState state, const char* op) {
  if (state.code == static_cast<std::int32_t>(QmvGeneralState::OK)) return;
  Fail<std::runtime_error>(op, "Failed to deliver the request");
}

// When the robot answered, a failed state means it refused the request; when it did not answer,
// the request counts as undelivered.
void Accepted(QmvState state, bool answered, const char* op) {
  if (state.code == static_cast<std::int32_t>(QmvGeneralState::OK)) return;
  if (answered) Fail<std::runtime_error>(op, "The robot refused the request");
  Fail<std::runtime_error>(op, "Failed to deliver the request");
}

void Replied(QmvState state, const char* op) {
  if (state.code == static_cast<std::int32_t>(QmvGeneralState::OK)) return;
  Fail<std::runtime_error>(op, "No reply from the robot");
}

}  // namespace orvane::zkt::checks
