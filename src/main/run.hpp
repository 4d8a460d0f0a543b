// The program's entry: one run of ROMWRITE on a platform.
#pragma once

#include <string>
#include <vector>

#include "src/platform/platform.hpp"

namespace romwrite {

// Runs the program with the command-line words (word 0, the program's name, is not looked at)
// and returns its exit status: 0 after the usage text or a successful write, 1 otherwise.
[[nodiscard]] int run_romwrite(Platform& platform, const std::vector<std::string>& words);

}  // namespace romwrite
