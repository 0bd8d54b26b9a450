#pragma once
// Copies the joint origins of the controller's URDF into the user's template
// files. The URDF is fetched only after the template has been read; the new
// content is produced whole before the template is written.

#include <cstdint>
#include <functional>
#include <string>

#include "base/qmv_state.h"

namespace orvane::zkt::model_detail {

// Fills the text with the controller's URDF; 100000 on success.
using UrdfFetch = std::function<QmvState(std::string&)>;

void SyncUrdfTemplate(const std::string& path, const UrdfFetch& fetch);
// Returns the number of template joints whose entries were synced. Only the
// text of the synced values changes (a key a joint lacks is added); every other
// byte of the file stays. Where that cannot be done (one value shared by joints
// that take different values, a value written as a block scalar, UTF-16 text)
// it throws and the file is left as it was.
std::uint64_t SyncKinematicsYamlTemplate(const std::string& path, const UrdfFetch& fetch);

// Replaces the content of the file at `path`, through a symbolic link to its
// target. Usually the content goes to a new file beside the target, given the
// old file's mode (and owner and group where the process may; a file that did
// not exist gets the mode of any new file), and is renamed over it, so a
// failed write leaves the old file whole and a reader sees either the old
// content or the new, never part of it. A file with several
// hard links, in a folder where no new file can be made, or one the folder
// lets only its owner rename over (another user's file in a sticky folder
// such as /tmp), is rewritten in place instead, with the space for the new
// content reserved first: a full disk, a quota or a file-size limit then
// leaves the file as it was, its length too, while an I/O error during the
// write may still leave it partly rewritten. A file the user may not write
// is left as it is, and so is anything at the path that is no regular file
// (`why` then says what it is). False when the content could not be saved.
bool ReplaceFileContents(const std::string& path, const std::string& contents,
                         std::string* why = nullptr);

}  // namespace orvane::zkt::model_detail
