#pragma once
// The one locale-free reading of number text, for the value codec and the
// robot link's replies. std::stod and std::stoi read with the process's
// LC_NUMERIC, which a host program may switch to a decimal comma ("1.5"
// became 1); std::from_chars ignores the locale and reports failure instead
// of throwing.
#include <charconv>

namespace orvane::zkt {

// Reads a number at the start of [first, last) as std::from_chars does
// (general format for doubles, base 10 for ints), and also takes one leading
// '+' that is not followed by another sign, which from_chars refuses.
std::from_chars_result ReadNumber(const char* first, const char* last, double& value);
std::from_chars_result ReadNumber(const char* first, const char* last, int& value);

}  // namespace orvane::zkt
