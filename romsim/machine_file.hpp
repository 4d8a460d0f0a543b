// machine.toml: the description of a simulated PC, read into a sim::MachineConfig. Every fault
// of the file is a Failure naming the file and the line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/machine_config.hpp"
#include "sim/machine_schema.hpp"

namespace romsim {

struct MachineFile {
  std::filesystem::path path;  // the machine file; its folder holds the chip files
  sim::MachineConfig config;
  std::vector<std::uint32_t> rom_lines;  // the line of each adapter's rom key

  // Where adapter i's chip contents live.
  std::filesystem::path chip_file(std::size_t adapter) const;
};

// The tables of a machine file and the keys the reader takes in each (sim/machine_schema.hpp).
using MachineKeyTable = sim::machine_keys::KeyTable;
std::span<const MachineKeyTable> machine_file_key_tables();

// The keys of [adapter.faults], each with the form of its value and what it does.
struct FaultKeyHelp {
  std::string_view key;
  std::string_view form;
  std::string_view effect;
};
std::span<const FaultKeyHelp> fault_key_help();

// Reads a machine description from text; `path` names it in messages and gives the folder.
MachineFile parse_machine_text(std::string_view text, const std::filesystem::path& path);

// The whole text of the machine file open at `fd` (`path` names it in messages). A file larger
// than kMachineFileLimit is refused from its size, before anything is read, and so is one that
// grows past it while it is read.
std::string read_machine_bytes(int fd, const std::filesystem::path& path);

// Reads and parses the file at `path`.
MachineFile read_machine_file(const std::filesystem::path& path);

}  // namespace romsim
