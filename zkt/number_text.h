#pragma once
// The one locale-free reading of number text, for the value codec and the
// robot link's replies, and the shortest writing that reads back the same. std::stod and std::stoi read with the process's
// LC_NUMERIC, which a host program may switch to a decimal comma ("1.5"
// became 1); std::from_chars ignores the locale and reports failure instead
// of throwing.
#include <charconv>
#include <string>

namespace orvane::zkt {

// Reads a number at the start of [first, last) as std::from_chars does
// (general format for doubles, base 10 for ints), and also takes one leading
// '+' that is not followed by another sign, which from_chars refuses.
std::from_chars_result ReadNumber(const char* first, const char* last, double& value);
std::from_chars_result ReadNumber(const char* first, const char* last, int& value);

// Appends the shortest text that reads back as the same float or double,
// whatever the process's locale.
template <class T>
void AppendShortest(std::string& out, T value) {
  char text[32];
  out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// Appends the shortest digits that read back as the same double, written so
// that YAML readers of either version (1.1 and the 1.2 core schema) take
// them for a float: always with a decimal point, and an exponent with its
// sign ("5.0", "-0.0", "1.0e-07", "1.0e+22"); ".nan", ".inf" and "-.inf".
void AppendYamlFloat(std::string& out, double value);

}  // namespace orvane::zkt
