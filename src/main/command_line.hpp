// The command line: ROMWRITE [filename | /C] [/F].
#pragma once

#include <string>
#include <vector>

namespace romwrite {

struct CommandLine {
  bool usage = false;  // more than two arguments: print the usage text and end with status 0
  bool clear_mode = false;
  bool force_mode = false;
  std::string image_file_name;
};

// `words` includes word 0, the program's name, which is not looked at.
[[nodiscard]] CommandLine parse_command_line(const std::vector<std::string>& words,
                                             const std::string& default_file);

}  // namespace romwrite
