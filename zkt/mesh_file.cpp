#include "zkt/mesh_file.h"

#include <charconv>
#include <cstring>

namespace orvane::zkt {

namespace {

// Binary STL: an 80-octet header, the triangle count, then per triangle its
// normal and three corners (twelve floats) and a 2-octet attribute count.
constexpr std::size_t kBinaryHeader = 84;
constexpr std::size_t kBinaryTriangle = 50;

std::uint32_t TriangleCount(const std::vector<std::uint8_t>& part) {
  std::uint32_t count = 0;
  std::memcpy(&count, part.data() + 80, sizeof count);  // little-endian, as this host
  return count;
}

// It holds at least the triangles its count gives (some writers pad the
// end); ASCII text read as a count gives a size of gigabytes, which no ASCII
// file has that it came from.
bool IsBinaryStl(const std::vector<std::uint8_t>& part) {
  return part.size() >= kBinaryHeader &&
         part.size() >= kBinaryHeader + std::uint64_t{TriangleCount(part)} * kBinaryTriangle;
}

bool IsAsciiStl(const std::vector<std::uint8_t>& part) {
  std::size_t i = 0;
  while (i < part.size() && (part[i] == ' ' || part[i] == '\t' || part[i] == '\r' ||
                             part[i] == '\n')) {
    ++i;
  }
  return part.size() - i >= 5 && std::memcmp(part.data() + i, "solid", 5) == 0;
}

void Append(std::string& out, float value) {
  char text[32];
  // The shortest text that reads back as the same float, whatever the locale.
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  out.append(text, end);
}

void AppendAsAscii(const std::vector<std::uint8_t>& part, std::size_t index, std::string& out) {
  const std::string name = "part" + std::to_string(index);
  out += "solid " + name + "\n";
  const std::uint32_t count = TriangleCount(part);
  for (std::uint32_t t = 0; t < count; ++t) {
    float v[12];
    std::memcpy(v, part.data() + kBinaryHeader + t * kBinaryTriangle, sizeof v);
    for (int corner = 0; corner < 4; ++corner) {
      out += corner == 0 ? "facet normal" : "vertex";
      for (int k = 0; k < 3; ++k) {
        out += ' ';
        Append(out, v[corner * 3 + k]);
      }
      out += corner == 0 ? "\nouter loop\n" : "\n";
    }
    out += "endloop\nendfacet\n";
  }
  out += "endsolid " + name + "\n";
}

}  // namespace

std::optional<std::vector<std::uint8_t>> MergeStl(
    const std::vector<std::vector<std::uint8_t>>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& part = parts[i];
    if (IsBinaryStl(part)) {
      AppendAsAscii(part, i, out);
    } else if (IsAsciiStl(part)) {
      // A NUL would end the text for the reader; padding at the end is dropped.
      std::size_t end = part.size();
      while (end > 0 && part[end - 1] == 0) --end;
      out.append(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(end));
      if (out.back() != '\n') out += '\n';
    } else {
      return std::nullopt;
    }
  }
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

}  // namespace orvane::zkt
