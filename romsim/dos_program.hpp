// romsim run --dos FILE: the DOS executable FILE in place of the built-in program, run by the CPU
// emulator on the same platform (the machine's ports, the terminal's screen and keys, the files of
// the current folder). Only in a build with the emulator's library.
#pragma once

#include <string>
#include <vector>

#include "dosrun/mz_image.hpp"
#include "romsim/terminal_platform.hpp"

namespace romsim {

class DosProgram {
 public:
  // Reads and checks the executable and the words it is to get, before anything else of the run
  // is done: a file that is no DOS executable, or words a DOS command line cannot carry, are a
  // Failure.
  DosProgram(const std::string& file, const std::vector<std::string>& words);

  // Runs it; its exit status, or 2 after a sentence on standard error that names its fault.
  int run(TerminalPlatform& platform) const;

 private:
  std::string file_;
  std::string name_;  // as DOS would name it, for its environment
  dosrun::MzImage image_;
  std::string tail_;
};

}  // namespace romsim
