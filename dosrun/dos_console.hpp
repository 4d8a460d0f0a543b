// The DOS program's console: the bytes it writes, as DOS hands them to the screen (the program
// has turned its line ends into CR LF itself, as a DOS program does).
#pragma once

#include <string_view>

namespace dosrun {

class DosConsole {
 public:
  virtual ~DosConsole() = default;
  virtual void write_bytes(std::string_view bytes) = 0;
};

}  // namespace dosrun
