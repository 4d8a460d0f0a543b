// One small file the kernel shows under /sys (a device's `config` or `resource`), read without
// waiting: a path that is no regular file (a FIFO, a device node, a folder) is refused at once
// instead of blocking in open or read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace hw {

struct SysfsFileRead {
  bool ok = false;
  std::string bytes;  // at most the limit asked for
  std::string error;  // why not, when !ok: "No such file or directory", "not a regular file"
};

SysfsFileRead read_sysfs_file(const std::filesystem::path& path, std::size_t limit);

// Opens `path` for reading or writing without blocking and checks that it is a regular file;
// the descriptor, or -1 with `error` set.
int open_sysfs_file(const std::filesystem::path& path, bool for_writing, std::string& error);

}  // namespace hw
