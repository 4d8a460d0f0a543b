// romwrite's command line: its own options, then the program's words. The command-line library
// stays inside options.cpp.
#pragma once

#include <string>
#include <vector>

#include "host/command_line_exit.hpp"
#include "hw/pc_platform.hpp"

namespace realpc {

inline constexpr const char* kVersion = "romwrite " ROMWRITE_VERSION;

struct Options {
  std::string pci = "os";  // "os" or "direct"
  hw::PciAccess access() const {
    return pci == "direct" ? hw::PciAccess::direct : hw::PciAccess::os;
  }
  std::string trace_file;       // empty: no trace
  std::string backup_dir;       // empty: no backup
  std::string backup_only_dir;  // the backup alone, no program run; empty: none
  bool list = false;
  std::string log_file;      // empty: no log entry
  bool identify = false;     // the words are files to identify
  bool automatic = false;    // --auto: the unattended run of one image
  std::string simulated_pc;  // a romsim machine folder to run on instead of this PC; empty: none
  std::vector<std::string> words;  // the program's words 1..N
};

using host::CommandLineExit;  // help, the version or words refused

// The words after the binary's name; throws CommandLineExit.
Options parse_command_line(const std::vector<std::string>& words);

// Every option that takes a value, as the help writes its names ("--trace").
std::vector<std::string> value_option_names();

// The long names of every option ("pci", "list", "help", "version" ...).
std::vector<std::string> option_long_names();

}  // namespace realpc
