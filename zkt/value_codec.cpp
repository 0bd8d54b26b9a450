#include "zkt/value_codec.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <string_view>
#include <stdexcept>
#include <system_error>
#include <type_traits>

#include "zkt/number_text.h"

namespace orvane {
namespace zkt {

namespace {

// ---- encoding ----

// Numbers as a default-configured stream writes them (six significant digits,
// %g's forms), without a stream: std::to_chars knows no locale, so a host
// program's std::locale::global cannot bring in a decimal comma or digit
// grouping, and it costs a fraction of a stream per number.
template <class T>
void WriteNumber(TextSink& sink, T v) {
  char text[32];
  std::to_chars_result result;
  if constexpr (std::is_floating_point_v<T>) {
    result = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 6);
  } else {
    result = std::to_chars(text, text + sizeof text, v);
  }
  sink.Append(std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
}

// The fields of one value, separated by single blanks.
class FieldWriter {
 public:
  explicit FieldWriter(TextSink& sink) : sink_(sink), start_(sink.length()) {}

  template <class Range>
  void Numbers(const Range& values) {
    for (const auto& v : values) {
      Separate();
      WriteNumber(sink_, v);
    }
  }

  void Word(const std::string& w) {
    Separate();
    sink_.Append(w);
  }

 private:
  void Separate() {
    if (sink_.length() > start_) sink_.Append(" ");
  }
  TextSink& sink_;
  std::size_t start_;
};

template <std::size_t N>
bool AllZero(const std::array<double, N>& values) {
  for (double v : values) {
    if (!(v == 0.0)) return false;  // -0.0 counts as zero, NaN as a value
  }
  return true;
}

void Write(TextSink& sink, int v) { WriteNumber(sink, v); }
void Write(TextSink& sink, double v) { WriteNumber(sink, v); }
void Write(TextSink& sink, const std::string& v) { sink.Append(v); }

void Write(TextSink& sink, const JPos& v) {
  FieldWriter w(sink);
  w.Numbers(v.q_m);
  w.Numbers(v.q_e);
}

// The shortest form that keeps every non-zero reference joint, or with
// `full` all of them, as the controller writes a Coord back.
void Write(TextSink& sink, const Coord& v, bool full) {
  // Decide before writing anything of the reference joints.
  const bool q_m_empty = AllZero(v.ref_q_m);
  const bool q_e_empty = AllZero(v.ref_q_e);
  if (q_m_empty && !q_e_empty) {
    throw std::invalid_argument(
        "[orvane::zkt::Coord] Struct member [ref_q_m] cannot be empty if [ref_q_e] has values");
  }
  FieldWriter w(sink);
  w.Numbers(v.position);
  w.Numbers(v.orientation);
  w.Word(v.ref_frame[0]);
  w.Word(v.ref_frame[1]);
  if (full || !q_m_empty) w.Numbers(v.ref_q_m);
  if (full || !q_e_empty) w.Numbers(v.ref_q_e);
}

void Write(TextSink& sink, const Coord& v) { Write(sink, v, false); }

template <class T, class WriteOne>
void Join(TextSink& sink, const std::vector<T>& values, std::string_view separator,
          WriteOne write) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) sink.Append(separator);
    write(sink, values[i]);
  }
}

template <class T>
void Join(TextSink& sink, const std::vector<T>& values, std::string_view separator) {
  Join(sink, values, separator, [](TextSink& s, const T& v) { Write(s, v); });
}

void Write(TextSink& sink, const std::vector<int>& v) { Join(sink, v, " "); }
void Write(TextSink& sink, const std::vector<double>& v) { Join(sink, v, " "); }
void Write(TextSink& sink, const std::vector<std::string>& v) { Join(sink, v, " "); }
void Write(TextSink& sink, const std::vector<JPos>& v) { Join(sink, v, " : "); }
void Write(TextSink& sink, const std::vector<Coord>& v) { Join(sink, v, " : "); }

// What the controller writes back: every Coord whole, list elements by blanks.
template <class T>
void Stored(TextSink& sink, const T& v) {
  Write(sink, v);
}
void Stored(TextSink& sink, const Coord& v) { Write(sink, v, true); }
void Stored(TextSink& sink, const std::vector<JPos>& v) { Join(sink, v, " "); }
void Stored(TextSink& sink, const std::vector<Coord>& v) {
  Join(sink, v, " ", [](TextSink& s, const Coord& c) { Write(s, c, true); });
}

// ---- decoding ----

// Digits after an optional '-'; a lone '-' is a word, as a lone '+' is.
bool IsIntegerToken(const std::string& token) {
  const std::size_t start = !token.empty() && token[0] == '-' ? 1 : 0;
  if (token.size() == start) return false;
  for (std::size_t i = start; i < token.size(); ++i) {
    if (token[i] < '0' || token[i] > '9') return false;
  }
  return true;
}

// A real is what a classic-locale stream reads as one double, consuming
// the whole token; "inf", "nan", "0x1A" and overflowing values stay words.
bool IsRealToken(const std::string& token) {
  std::istringstream is(token);
  is.imbue(std::locale::classic());
  double value = 0.0;
  is >> value;
  if (is.fail()) return false;
  return is.eof() || is.peek() == std::char_traits<char>::eof();
}

// Integer conversion without the C locale; failures carry the same
// exception classes and texts as std::stoi.
int ParseInt(const std::string& token) {
  int value = 0;
  const char* end = token.data() + token.size();
  const auto result = ReadNumber(token.data(), end, value);
  if (result.ec == std::errc::result_out_of_range) throw std::out_of_range("stoi");
  if (result.ec != std::errc() || result.ptr != end) throw std::invalid_argument("stoi");
  return value;
}

// Real conversion without the C locale (std::stod reads with the process's
// LC_NUMERIC, so "1.5" became 1 under a decimal-comma locale). Range errors
// are reported as std::stod reports them: results that underflow to zero or
// into the subnormal range throw std::out_of_range "stod".
double ParseReal(const std::string& token) {
  const char* end = token.data() + token.size();
  double value = 0.0;
  const auto result = ReadNumber(token.data(), end, value);
  if (result.ec == std::errc::result_out_of_range) throw std::out_of_range("stod");
  if (result.ec != std::errc() || result.ptr != end) throw std::invalid_argument("stod");
  if (value != 0.0 && std::fabs(value) < std::numeric_limits<double>::min()) {
    throw std::out_of_range("stod");
  }
  return value;
}

// A number token as the kind that holds it: an int within 32 bits, else a
// double (an integer beyond 32 bits too, as the encoder writes one), else
// nothing: a real beyond a double's range (overflow, underflow, subnormal)
// stays its text, a word, rather than failing the whole value.
enum class TokenKind { kInt, kReal, kWord };

TokenKind Classify(const std::string& token, int& int_value, double& real_value) {
  const bool integer = IsIntegerToken(token);
  if (integer) {
    try {
      int_value = ParseInt(token);
      return TokenKind::kInt;
    } catch (const std::out_of_range&) {
    }
  }
  if (integer || IsRealToken(token)) {
    try {
      real_value = ParseReal(token);
      return TokenKind::kReal;
    } catch (const std::logic_error&) {  // what std::stod throws
    }
  }
  return TokenKind::kWord;
}

// ---- read-back ----

// By the decoder's own rule: the double's text is one number token.
bool ReadsBack(double v) {
  int int_value = 0;
  double real_value = 0.0;
  return Classify(ValueToString(v), int_value, real_value) != TokenKind::kWord;
}

// Whether `test` holds for every double of a value, wherever it stands.
template <class Test>
bool EveryDouble(double v, Test test) {
  return test(v);
}
template <class Test>
bool EveryDouble(int, Test) {
  return true;
}
template <class Test>
bool EveryDouble(const std::string&, Test) {
  return true;
}
template <std::size_t N, class Test>
bool EveryDouble(const std::array<double, N>& values, Test test) {
  return std::all_of(values.begin(), values.end(), test);
}
template <class Test>
bool EveryDouble(const JPos& v, Test test) {
  return EveryDouble(v.q_m, test) && EveryDouble(v.q_e, test);
}
template <class Test>
bool EveryDouble(const Coord& v, Test test) {
  return EveryDouble(v.position, test) && EveryDouble(v.orientation, test) &&
         EveryDouble(v.ref_q_m, test) && EveryDouble(v.ref_q_e, test);
}
template <class T, class Test>
bool EveryDouble(const std::vector<T>& values, Test test) {
  return std::all_of(values.begin(), values.end(),
                     [&test](const T& v) { return EveryDouble(v, test); });
}

template <class Test>
bool EveryDoubleOf(const ValueVariant& value, Test test) {
  // std::visit throws std::bad_variant_access for a valueless variant.
  return std::visit([&test](const auto& v) { return EveryDouble(v, test); }, value);
}

template <class T>
std::vector<T> InOrder(const std::map<std::size_t, T>& values) {
  std::vector<T> out;
  out.reserve(values.size());
  for (const auto& kv : values) out.push_back(kv.second);
  return out;
}

}  // namespace

TextSink::TextSink(std::size_t capacity) : capacity_(capacity) {}

void TextSink::Append(std::string_view piece) {
  length_ += piece.size();
  if (text_.size() < capacity_) text_.append(piece.substr(0, capacity_ - text_.size()));
}

void AppendValue(const ValueVariant& value, TextSink& sink) {
  // std::visit throws std::bad_variant_access for a valueless variant.
  std::visit([&sink](const auto& v) { Write(sink, v); }, value);
}

std::string ValueToString(const ValueVariant& value) {
  TextSink sink;
  AppendValue(value, sink);
  return sink.Take();
}

std::string StoredValueText(const ValueVariant& value) {
  TextSink sink;
  std::visit([&sink](const auto& v) { Stored(sink, v); }, value);
  return sink.Take();
}

bool NumbersReadBack(const ValueVariant& value) {
  return EveryDoubleOf(value, [](double v) { return ReadsBack(v); });
}

bool NumbersFinite(const ValueVariant& value) {
  return EveryDoubleOf(value, [](double v) { return std::isfinite(v); });
}

bool Decodes(const std::string& text) {
  try {
    StringToValue(text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool ReadsAsNumber(const std::string& word) {
  if (IsIntegerToken(word) || IsRealToken(word)) return true;
  double value = 0.0;
  const char* end = word.data() + word.size();
  const auto result = ReadNumber(word.data(), end, value);
  return result.ec == std::errc::result_out_of_range && result.ptr == end;
}

ValueVariant StringToValue(const std::string& str) {
  std::map<std::size_t, int> ints;
  std::map<std::size_t, double> reals;
  std::map<std::size_t, std::string> words;

  std::istringstream is(str);
  is.imbue(std::locale::classic());
  std::string token;
  for (std::size_t index = 0; is >> token; ++index) {
    int int_value = 0;
    double real_value = 0.0;
    switch (Classify(token, int_value, real_value)) {
      case TokenKind::kInt:
        ints[index] = int_value;
        break;
      case TokenKind::kReal:
        reals[index] = real_value;
        break;
      case TokenKind::kWord:
        words[index] = token;
        break;
    }
  }

  const bool has_numbers = !ints.empty() || !reals.empty();
  if (!words.empty() && has_numbers) {
    std::vector<Coord> coords = ValuesToCoord(ints, reals, words);
    if (coords.size() == 1) return coords.front();
    return coords;
  }
  if (!words.empty()) {
    if (words.size() == 1) return words.begin()->second;
    return InOrder(words);
  }
  if (!ints.empty() && reals.empty()) {
    if (ints.size() == 1) return ints.begin()->second;
    return InOrder(ints);
  }
  if (ints.empty() && !reals.empty()) {
    if (reals.size() == 1) return reals.begin()->second;
    return InOrder(reals);
  }
  if (!ints.empty()) {
    std::map<std::size_t, double> numbers = reals;
    for (const auto& kv : ints) numbers[kv.first] = static_cast<double>(kv.second);
    return InOrder(numbers);
  }
  return std::vector<std::string>{};
}

std::vector<Coord> ValuesToCoord(const std::map<std::size_t, int>& int_values,
                                 const std::map<std::size_t, double>& double_values,
                                 const std::map<std::size_t, std::string>& string_values) {
  std::map<std::size_t, double> numbers = double_values;
  for (const auto& kv : int_values) numbers[kv.first] = static_cast<double>(kv.second);

  const std::size_t total = int_values.size() + double_values.size() + string_values.size();
  if (numbers.size() + string_values.size() < total) {
    throw std::logic_error("[orvane::zkt::Robot::ValuesToCoord] Duplicate index keys exist");
  }
  if (total % kElementsPerCoord != 0) {
    throw std::logic_error(
        "[orvane::zkt::Robot::ValuesToCoord] Number of elements is not a mutiple of "
        "kElementsPerCoord");
  }

  std::vector<Coord> coords;
  coords.reserve(total / kElementsPerCoord);
  for (std::size_t g = 0; g < total; g += kElementsPerCoord) {
    Coord c;
    std::size_t i = g;
    for (auto& v : c.position) v = numbers.at(i++);
    for (auto& v : c.orientation) v = numbers.at(i++);
    for (auto& v : c.ref_frame) v = string_values.at(i++);
    for (auto& v : c.ref_q_m) v = numbers.at(i++);
    for (auto& v : c.ref_q_e) v = numbers.at(i++);
    coords.push_back(std::move(c));
  }
  return coords;
}

}  // namespace zkt
}  // namespace orvane
