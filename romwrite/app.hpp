// romwrite: the program on the real PC it runs on; maps every error of its own to status 2.
#pragma once

#include <string>
#include <vector>

namespace romwrite_cli {

// The words after the binary's name; the exit status.
int execute(const std::vector<std::string>& words);
int main_entry(int argc, char** argv);

}  // namespace romwrite_cli
