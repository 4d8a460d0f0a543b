// Where mkimage may write its image: a new file, or with --force a regular file that is no file
// of any machine whose folder holds it (its machine file, its lock file, a chip file that exists
// or not yet, in the folder itself or in a sub-folder of it). The folders of those machines are
// locked first, as a run locks its own, so the check holds until the image is written.
#pragma once

#include <filesystem>
#include <vector>

#include "romsim/descriptor.hpp"
#include "romsim/safe_open.hpp"

namespace romsim {

// The lock of every machine folder at or above the folder of `out`, each taken as a run takes
// it; released when they go away.
using FolderLocks = std::vector<Descriptor>;

// Whether mkimage may write `out`: it must not exist unless `force`, must be a regular file when
// it does, and must not be a file of a machine. A Failure otherwise; the locks to hold until the
// image is written when it may.
FolderLocks check_image_target(const std::filesystem::path& out, bool force);

}  // namespace romsim
