// How a link's collision mesh file is named in a mesh folder: "<link>.stl",
// the extension in any letter case (the download keeps the extension of the
// file the controller names). The download's sweep of stale meshes and the
// collision model's reader both go by it. A link whose URDF gives several
// STL meshes has them all in that one file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::zkt {

// ".stl" in ASCII letter case, whatever the process locale.
inline bool IsStlExtension(const std::string& extension) {
  static const char kExtension[] = ".stl";
  if (extension.size() != sizeof kExtension - 1) return false;
  for (std::size_t i = 0; i < extension.size(); ++i) {
    const char c = extension[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kExtension[i]) {
      return false;
    }
  }
  return true;
}

inline bool IsMeshFileOf(const std::string& file_name, const std::string& link) {
  return file_name.size() == link.size() + 4 && file_name.compare(0, link.size(), link) == 0 &&
         IsStlExtension(file_name.substr(link.size()));
}

// One STL file with the triangles of every part, each part a whole STL file
// in the binary or the ASCII form: the parts follow one another as ASCII
// solids, a binary part written out with its floats exactly. Nothing when a
// part is in neither form.
std::optional<std::vector<std::uint8_t>> MergeStl(
    const std::vector<std::vector<std::uint8_t>>& parts);

}  // namespace orvane::zkt
