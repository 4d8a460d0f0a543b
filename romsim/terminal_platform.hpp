// The platform of "romsim run": ports and BIOS from the simulated machine, the screen on
// standard output, keys from standard input, files from the caller's working directory.
#pragma once

#include "host/keyboard.hpp"
#include "sim/machine_platform.hpp"

namespace romsim {

class TerminalPlatform final : public sim::MachinePlatform {
 public:
  explicit TerminalPlatform(sim::Machine& machine) : sim::MachinePlatform(machine), keyboard_(0) {}

  void console_write(std::string_view text) override;
  // When input ends while the program waits for a key, the run ends with status 1.
  int read_key() override;
  void clear_screen() override;
  std::unique_ptr<romwrite::InputFile> open_file_rb(const std::string& name) override;
  void hold_stop_signals() override;

 private:
  host::Keyboard keyboard_;
};

}  // namespace romsim
