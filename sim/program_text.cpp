/*
 * Parses the controller's program texts and normalises stored values. SplitPrimitive cuts off the
 * name and hands the parameter list to SplitAssignments, then passes every value through
 * StoredValue. StoredValue recognises Coord and JPos shapes word by word through Fields, IsNumber,
 * IsCoord and IsJPos, and rewrites them with single blanks and all 21 Coord fields.
 */
#include "sim/program_text.h"

#include <cctype>
#include <cstddef>
#include <sstream>

namespace orvane::sim::program_text {

// Only ' ' counts as a blank; tabs stay. An empty or all-blank string gives ''.
std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

namespace {

constexpr std::size_t kJointFields = 13;
constexpr std::size_t kCoordFields = 21;

// Empty parts are kept: '' gives one empty part, and 'a, ' gives 'a' and ''.
std::vector<std::string> Split(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (true) {
    const std::size_t end = text.find(separator, pos);
    parts.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) return parts;
    pos = end + separator.size();
  }
}

std::vector<std::string> Fields(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> fields;
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

// [-+]digits[.digits][e[-+]digits], or the same with digits after the point only.
bool IsNumber(const std::string& s) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    return i > start;
  };
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  bool mantissa = digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    mantissa = digits() || mantissa;
  }
  // '1.', '.5' and '-2e3' pass; '.', 'e5', '1e' and '' fail.
  if (!mantissa) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

bool IsJPos(const std::vector<std::string>& fields) {
  if (fields.size() != kJointFields) return false;
  for (const auto& f : fields) {
    if (!IsNumber(f)) return false;
  }
  return true;
}

bool IsCoord(const std::vector<std::string>& fields) {
  const std::size_t n = fields.size();
  if (n != 8 && n != 8 + 7 && n != kCoordFields) return false;
  for (std::size_t i = 0; i < n; ++i) {
    // Zero-based words 6 and 7 must be non-numbers, and every other word must be a number.
    if (IsNumber(fields[i]) != (i != 6 && i != 7)) return false;
  }
  return true;
}

std::string Join(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::optional<std::vector<std::pair<std::string, std::string>>> SplitAssignments(
    const std::string& text) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const std::string& entry : Split(text, ", ")) {
    const auto eq = entry.find('=');
    // A value that holds ', ' is cut there. For example, 'a = 1, 2' fails because '2' has no '='.
    if (eq == std::string::npos) return std::nullopt;
    entries.emplace_back(Trim(entry.substr(0, eq)), Trim(entry.substr(eq + 1)));
  }
  return entries;
}

std::optional<Primitive> SplitPrimitive(const std::string& text) {
  const auto open = text.find('(');
  if (open == std::string::npos || text.back() != ')') return std::nullopt;  // also ""
  Primitive primitive{text.substr(0, open), {}};
  const std::string params = text.substr(open + 1, text.size() - open - 2);
  if (params.empty()) return primitive;
  const auto entries = SplitAssignments(params);
  if (!entries) return std::nullopt;
  // A repeated name keeps its last value.
  for (const auto& [name, value] : *entries) primitive.params[name] = StoredValue(value);
  return primitive;
}

std::string StoredValue(const std::string& text) {
  const std::vector<std::string> elements = Split(text, " : ");
  std::vector<std::string> stored;
  for (const std::string& element : elements) {
    std::vector<std::string> fields = Fields(element);
    if (IsCoord(fields)) {
      // An 8-field Coord gets 13 zeros, and a 15-field Coord gets 6.
      fields.resize(kCoordFields, "0");
    } else if (elements.size() == 1 || !IsJPos(fields)) {
      return text;  // not a Coord, nor a list of JPos or Coord
    }
    stored.push_back(Join(fields, " "));
  }
  // Elements are joined by one blank, which drops ' : '. Two 8-field Coords give 42 words.
  return Join(stored, " ");
}

}  // namespace orvane::sim::program_text
