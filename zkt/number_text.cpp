#include "zkt/number_text.h"

namespace orvane::zkt {
namespace {

const char* SkipPlus(const char* first, const char* last) {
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

}  // namespace orvane::zkt
