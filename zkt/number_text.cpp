/*
 * Reads numbers through std::from_chars after allowing one leading '+', and writes doubles for
 * YAML. The YAML writer takes the shortest text from AppendShortest, splits it at 'e', gives the
 * mantissa a decimal point and gives the exponent a sign.
 */
#include "zkt/number_text.h"

#include <cmath>
#include <string_view>

namespace orvane::zkt {
namespace {

const char* SkipPlus(const char* first, const char* last) {
  // "+5" becomes "5". "++5", "+-5" and a lone "+" keep their '+', so from_chars fails at the first
  // character and reports that position.
  if (last - first >= 2 && first[0] == '+' && first[1] != '+' && first[1] != '-') return first + 1;
  return first;
}

}  // namespace

std::from_chars_result ReadNumber(const char* first, const char* last, double& value) {
  return std::from_chars(SkipPlus(first, last), last, value, std::chars_format::general);
}

std::from_chars_result ReadNumber(const char* first, const char* last, int& value) {
  return std::from_chars(SkipPlus(first, last), last, value, 10);
}

void AppendYamlFloat(std::string& out, double value) {
  if (std::isnan(value)) {
    out += ".nan";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-.inf" : ".inf";
    return;
  }
  std::string shortest;
  AppendShortest(shortest, value);
  const std::string_view text = shortest;
  // For "1e-07" the mantissa is "1" and is written as "1.0", and the exponent "-07" is kept,
  // giving "1.0e-07". For "5" there is no 'e', so the result is "5.0".
  const std::size_t e = text.find('e');
  const std::string_view mantissa = text.substr(0, e);
  out += mantissa;
  // Without a point, YAML 1.1 reads "1e-07" as a string and both versions
  // read "5" as an int.
  if (mantissa.find('.') == std::string_view::npos) out += ".0";
  if (e == std::string_view::npos) return;
  std::string_view exponent = text.substr(e + 1);
  out += 'e';
  if (exponent.front() != '-' && exponent.front() != '+') out += '+';
  out += exponent;
}

}  // namespace orvane::zkt
