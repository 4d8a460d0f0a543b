// romwrite's command line: its own options, then the program's words. The command-line library
// stays inside options.cpp.
#pragma once

#include <exception>
#include <string>
#include <vector>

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
  std::vector<std::string> words;  // the program's words 1..N
};

// A command line that ends romwrite before anything runs: help or the version (status 0), or
// words romwrite does not take (status 2), with what goes to standard output and to standard
// error.
class CommandLineExit : public std::exception {
 public:
  CommandLineExit(int status, std::string out, std::string err)
      : status(status), out(std::move(out)), err(std::move(err)) {}
  const char* what() const noexcept override { return err.c_str(); }
  int status;
  std::string out;
  std::string err;
};

// The words after the binary's name; throws CommandLineExit.
Options parse_command_line(const std::vector<std::string>& words);

// The long names of every option ("pci", "list", "help", "version" ...).
std::vector<std::string> option_long_names();

}  // namespace realpc
