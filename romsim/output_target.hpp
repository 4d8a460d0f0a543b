// The files romsim writes where the user points it (an image made by mkimage, a run's trace) are
// checked before anything is written: never something that is not a regular file (a device, a
// FIFO, a folder, a link), never one of the machine's own files or the image a run is given, and
// never a file of other contents unless the user says so.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "romsim/descriptor.hpp"
#include "romsim/safe_open.hpp"

namespace romsim {

// The files that some of `words` name (those that exist), and the program's default image file
// BIOS.SYS in the working directory: a run may read any of them.
std::vector<FileIdentity> files_named_by(const std::vector<std::string>& words);

// The machine file in `folder` and the chip files it names, when there is one.
std::vector<FileIdentity> machine_files_in(const std::filesystem::path& folder);

// Whether two names lead to the same place, also for files that do not exist yet.
bool same_place(const std::filesystem::path& a, const std::filesystem::path& b);

// Opens the trace file `name` for writing from its start: a new file, or an existing regular
// file that is empty or already holds a trace, and none of `keep`. A Failure otherwise.
Descriptor open_trace_target(const std::string& name, const std::vector<FileIdentity>& keep);

// Whether mkimage may write `out`: it must not exist unless `force`, must be a regular file when
// it does, and must not be a file of a machine. A Failure otherwise.
void check_image_target(const std::filesystem::path& out, bool force);

}  // namespace romsim
