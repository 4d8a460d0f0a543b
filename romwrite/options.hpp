// romwrite's command line: its own options, then the program's words.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "hw/pc_platform.hpp"

namespace realpc {

inline constexpr const char* kVersion = "romwrite " ROMWRITE_VERSION;

struct Options {
  std::string pci = "os";  // "os" or "direct"
  hw::PciAccess access() const {
    return pci == "direct" ? hw::PciAccess::direct : hw::PciAccess::os;
  }
  std::string trace_file;  // empty: no trace
  std::string backup_dir;  // empty: no backup
  bool list = false;
  std::vector<std::string> words;  // the program's words 1..N
};

struct CommandLine {
  CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // The words after the binary's name; throws CLI::ParseError (help and version included).
  void parse(const std::vector<std::string>& words);

  CLI::App app;
  Options options;
};

}  // namespace realpc
