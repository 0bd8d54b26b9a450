#pragma once
// How the simulated controller reads the program texts of procedures 12
// (assignments "a = 1, b = 2 3") and 21 (a primitive "Name(a = 1, b = 2)"),
// and how it writes a stored value back. The controller's own reading, not
// the client's: it splits where its format puts separators, whatever the
// client meant.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::sim {

// A primitive as the arm read it from its start request: the name and the
// value text of each parameter, as stored (StoredValue).
struct Primitive {
  std::string name;
  std::map<std::string, std::string> params;
};

namespace program_text {

// `s` without its leading and trailing blanks.
std::string Trim(const std::string& s);

// Entries separated by ", ", each split at its first '=' into name and value,
// blanks around both removed. Nothing when an entry has no '='.
std::optional<std::vector<std::pair<std::string, std::string>>> SplitAssignments(
    const std::string& text);

// The name before the first '(', the parameters between it and the closing
// ')' at the end of the text, split as assignments ("Name()": none). Nothing
// for a text of another shape.
std::optional<Primitive> SplitPrimitive(const std::string& text);

// A value text as the controller stores and lists it: a Coord (3 + 3 numbers,
// two words, then 0, 7 or 13 numbers) with all 21 fields, the missing
// reference joints as zeros, and a list of JPos (13 numbers each) or Coord,
// whose elements come separated by " : ", with its elements joined by single
// blanks. Any other text unchanged.
std::string StoredValue(const std::string& text);

}  // namespace program_text
}  // namespace orvane::sim
