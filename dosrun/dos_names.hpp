// File names as DOS reads them: a name of at most eight characters and an extension of at most
// three, in capitals, each longer part cut short as DOS cuts it; found among the files of the
// current folder whatever their case. A name with a drive or a folder in it is not looked for:
// the executable's files are those of the current folder only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace dosrun {

// DOS's error codes for an open that finds nothing.
enum class DosNameError : std::uint16_t {
  file_not_found = 2,
  path_not_found = 3,
};

// The name as DOS reads it ("bios.sys" -> "BIOS.SYS", "longfilename.text" -> "LONGFILE.TEX"), or
// the error DOS gives: path_not_found for a drive or folder, file_not_found for a name DOS
// refuses (an empty name, a second dot, a wildcard or another character DOS does not allow).
std::variant<std::string, DosNameError> dos_name(const std::string& given);

// The file of `folder` that DOS would open for the name: the one whose name, a valid 8.3 name in
// any case, reads as `name` does. When several files differ only in case, the one spelled in
// capitals is taken; without it, none. Empty when there is no such file.
std::filesystem::path find_dos_file(const std::filesystem::path& folder, const std::string& name);

}  // namespace dosrun
