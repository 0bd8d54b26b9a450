// Text form of parameter values as the controller exchanges them.
// Numbers are written and read in the classic locale whatever the process
// locale is, so a host program that switches to a decimal comma still talks
// to the controller with decimal points.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zkt/data_types.h"

namespace orvane {
namespace zkt {

// Tokens of one Coord in text: 3 position, 3 orientation, 2 frame words,
// 7 ref_q_m, 6 ref_q_e.
constexpr std::size_t kElementsPerCoord = 21;

// A text built up to `capacity` characters: what goes beyond is only
// counted, so a text far too long to send is measured without being built.
class TextSink {
 public:
  explicit TextSink(std::size_t capacity = std::string::npos);
  void Append(std::string_view piece);
  // Of the whole text, kept or not.
  std::size_t length() const { return length_; }
  // The first min(length(), capacity) characters.
  const std::string& text() const { return text_; }
  std::string Take() { return std::move(text_); }

 private:
  std::size_t capacity_;
  std::size_t length_ = 0;
  std::string text_;
};

// Appends what ValueToString gives for `value`, and throws as it does.
void AppendValue(const ValueVariant& value, TextSink& sink);

// Encodes one value. Throws std::invalid_argument for a Coord with ref_q_e
// values but no ref_q_m values, std::bad_variant_access for a valueless one.
std::string ValueToString(const ValueVariant& value);

// The text the controller gives back for a stored value, and so what a later
// read decodes: a Coord always with all kElementsPerCoord fields (the
// reference joints too, zero or not), the elements of a list of JPos or Coord
// joined by single blanks; any other value as ValueToString writes it.
// Throws as ValueToString does.
std::string StoredValueText(const ValueVariant& value);

// Whether StringToValue reads every number that ValueToString writes for
// `value` back as a number (to its six digits). Not so for NaN and
// infinities, written as words, nor for a double whose six digits lie in the
// subnormal range, which the decoder keeps as text: 1e-310, but also the
// smallest normal double, written "2.22507e-308". Only doubles are judged,
// wherever they stand (JPos, Coord, the vectors). Throws
// std::bad_variant_access for a valueless value, as ValueToString does.
bool NumbersReadBack(const ValueVariant& value);

// Whether every double of `value` is finite (no NaN, no infinity), judged as
// NumbersReadBack judges, with the same exception.
bool NumbersFinite(const ValueVariant& value);

// Whether StringToValue reads `text` without throwing. A string of a word and
// a number ("Pick 2"), a list of numbers holding one beyond a double's range
// ("1 1e-400", a word among numbers) or a Coord whose frame words are not two
// single words do not; nor the text
// ValueToString writes for a Coord without reference joints or a list of
// JPos or Coord (StoredValueText is what comes back).
bool Decodes(const std::string& text);

// Whether the token `word` stands for a number where a Coord has its frame
// words: the decoder reads it as an integer or a real, or it has a number's
// form beyond the double range ("1e400", a word to the decoder), which the
// robot still reads as a number. "-", "+", "inf" and "nan" are words.
bool ReadsAsNumber(const std::string& word);

// Decodes one value text. Tokens are integers, reals or words; only words
// give a string or a vector of strings (none or several), only integers an
// int or a vector of int, numbers with a real a double or a vector of double,
// numbers mixed with words one Coord or a vector of Coord. A number token is
// read as the nearest kind that holds it, so that one value another program
// stored never fails the read: an integer beyond 32 bits as a real, a real
// that a double cannot hold (1e400, 1e-400, the subnormal 1e-310) as a word,
// its text. Throws what ValuesToCoord throws.
ValueVariant StringToValue(const std::string& str);

// Builds Coord values from classified tokens keyed by token number, in
// groups of kElementsPerCoord. Throws std::logic_error for duplicate keys or
// a count that is not a multiple of kElementsPerCoord, std::out_of_range
// ("map::at") for a token of the wrong kind inside a group.
std::vector<Coord> ValuesToCoord(const std::map<std::size_t, int>& int_values,
                                 const std::map<std::size_t, double>& double_values,
                                 const std::map<std::size_t, std::string>& string_values);

}  // namespace zkt
}  // namespace orvane
