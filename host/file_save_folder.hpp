// Making the folder a save goes into, so that it stays made: each folder made is flushed, and so
// is the folder that took its name, before a file is saved in it. On FAT a folder's entry in
// its parent is otherwise only written back some time later, and a power cut before that loses
// the folder with every file saved in it.
#pragma once

#include <filesystem>

namespace host {

// Makes `dir` and every missing folder above it. One already there is used as it is. A
// SaveFailure naming the folder when one cannot be made or flushed, or the name is taken by
// something other than a folder.
void make_folders(const std::filesystem::path& dir);

}  // namespace host
