// A fault of the DOS executable: an access outside its memory, an instruction the processor
// refuses, a call no service answers, a file that is no executable. The run ends with it, and
// romsim names it in one sentence.
#pragma once

#include <stdexcept>
#include <string>

namespace dosrun {

class ProgramFault : public std::runtime_error {
 public:
  explicit ProgramFault(const std::string& sentence) : std::runtime_error(sentence) {}
};

}  // namespace dosrun
