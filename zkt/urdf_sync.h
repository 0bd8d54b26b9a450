#pragma once
// Copies the joint origins of the controller's URDF into the user's template
// files. The URDF is fetched only after the template has been read, and the
// template is replaced by a rename, so a failed write leaves it whole.

#include <cstdint>
#include <functional>
#include <string>

#include "base/qmv_state.h"

namespace orvane::zkt::model_detail {

// Fills the text with the controller's URDF; 100000 on success.
using UrdfFetch = std::function<QmvState(std::string&)>;

void SyncUrdfTemplate(const std::string& path, const UrdfFetch& fetch);
// Returns the number of template joints whose entries were synced.
std::uint64_t SyncKinematicsYamlTemplate(const std::string& path, const UrdfFetch& fetch);

// Writes `contents` to a new file beside `path` and renames it over `path`,
// keeping the old file's permissions; false when any step fails (then `path`
// is untouched).
bool ReplaceFileContents(const std::string& path, const std::string& contents);

}  // namespace orvane::zkt::model_detail
