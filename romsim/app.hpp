// romsim: parses the words, carries out one of the subcommands of commands.hpp and maps every
// error to its exit status.
#pragma once

#include <string>
#include <vector>

namespace romsim {

int main_entry(int argc, char** argv);

// Parses the words, carries out the subcommand and gives the exit status: the one place where
// errors become statuses (help and version 0, a bad option or any error of romsim's own 2).
int execute(const std::vector<std::string>& words);

}  // namespace romsim
