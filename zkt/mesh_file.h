// How a link's collision mesh file is named in a mesh folder: "<link>.stl",
// the extension in any letter case (the download keeps the extension of the
// file the controller names). The download's sweep of stale meshes and the
// collision model's reader both go by it.
#pragma once

#include <string>

namespace orvane::zkt {

// ASCII letter case, whatever the process locale.
inline bool IsMeshFileOf(const std::string& file_name, const std::string& link) {
  static const char kExtension[] = ".stl";
  const std::size_t n = sizeof kExtension - 1;
  if (file_name.size() != link.size() + n || file_name.compare(0, link.size(), link) != 0) {
    return false;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const char c = file_name[link.size() + i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kExtension[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace orvane::zkt
