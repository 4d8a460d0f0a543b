// The backup folder as a user may have left it, looked at before a file is saved in it: the
// folder named may be a link to nowhere, its rehearsal folder or a rehearsal copy a link (a copy
// would then land wherever the link points, and romsim refuses the folder as a machine). Each
// such case is a sentence (BackupFailure), with nothing written through the link.
#pragma once

#include <filesystem>
#include <string>

#include "host/descriptor.hpp"

namespace harness {

// Makes `dir` (and its parents) when missing. Refuses a `dir` that is not a folder, or a link on
// its way that leads nowhere (the link is left as it is; its target is not made).
void prepare_backup_folder(const std::filesystem::path& dir);

// Refuses DIR/rehearsal when it is there and is not a folder of its own (a link, to a folder or
// to nowhere, a plain file), before anything is saved.
void check_rehearsal_folder(const std::filesystem::path& dir);

// DIR/rehearsal opened as a folder, made when missing, never through a link.
host::Descriptor open_rehearsal_folder(const std::filesystem::path& dir);

// Whether the rehearsal copy `name` in the folder `rehearsal_fd` is there as a plain file (an
// earlier rehearsal's state, kept); false when it is missing. Refuses anything else there (a
// link, whether or not it leads anywhere, a folder); `shown` names it.
bool rehearsal_copy_present(int rehearsal_fd, const std::string& name,
                            const std::filesystem::path& shown);

}  // namespace harness
