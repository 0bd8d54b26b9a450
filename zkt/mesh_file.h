// How a link's collision mesh file is named in a mesh folder: "<link>.stl",
// the extension in any letter case (the download keeps the extension of the
// file the controller names). The download's sweep of stale meshes and the
// collision model's reader both go by it. A link whose URDF gives several
// STL meshes, or one placed away from the link frame, has them all in that
// one file, in the link frame.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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

// Where a <collision> element puts its mesh in the link frame: the mesh's
// scale, in the mesh file's own axes, then its <origin> (roll, pitch and yaw
// about the fixed x, y and z axes, then the translation).
struct MeshPlacement {
  // A scale multiplies the mesh's lengths by its factors, its areas by their
  // products in twos and its volume by all three: each of those must be a
  // normal float, so none is zero (a flattened mesh) or beyond a float (no
  // corner of the mesh could be written). A negative factor mirrors the mesh.
  static bool ScaleUsable(const std::array<double, 3>& scale);

  std::array<double, 3> xyz{0, 0, 0};
  std::array<double, 3> rpy{0, 0, 0};
  std::array<double, 3> scale{1, 1, 1};
  bool IsIdentity() const {
    return xyz == MeshPlacement{}.xyz && rpy == MeshPlacement{}.rpy &&
           scale == MeshPlacement{}.scale;
  }
};

// One STL file of a link's collision geometry and where it goes.
struct StlPart {
  StlPart(std::vector<std::uint8_t> bytes, MeshPlacement placement = {})
      : bytes(std::move(bytes)), placement(placement) {}
  std::vector<std::uint8_t> bytes;
  MeshPlacement placement;
};

// A triangle as STL stores it: its normal, then its three corners.
using StlTriangle = std::array<std::array<float, 3>, 4>;

// The triangles of a whole STL file, binary (at least as long as its
// triangle count says) or ASCII (one or more complete solids). Nothing when
// it is neither: a binary file cut short whose header starts with "solid",
// say, which would otherwise pass for text. An ASCII number beyond a float
// is read as an infinity, one too small for it as zero.
std::optional<std::vector<StlTriangle>> ReadStl(const std::vector<std::uint8_t>& bytes);

// One STL file with the triangles of every part, each placed as its part
// says, the parts one after another as ASCII solids with their floats
// exactly. An ASCII part that stays where it is keeps its text. Nothing when
// a part is no whole STL file or a corner, as read or placed, is no finite
// float; `why` then says which.
std::optional<std::vector<std::uint8_t>> MergeStl(const std::vector<StlPart>& parts,
                                                  std::string* why = nullptr);

// The mesh file of a link whose collision geometry is these STL parts: a
// single part already in the link frame as the controller sent it (its
// content is then not asked to be STL, but when it reads as STL its corners
// must be finite), else the parts joined by MergeStl. Nothing, with `why`
// set, when that cannot be.
std::optional<std::vector<std::uint8_t>> LinkMeshFile(std::vector<StlPart> parts,
                                                      std::string& why);

}  // namespace orvane::zkt
