// The lab machine: what "init" writes and what run and show use when there is no machine file.
// It shows the program's range: adapters on two buses with different chip types, one with a ROM
// of a known product and version, one with a ROM of no known product, a blank one, one whose
// chip the program does not recognise, a few ordinary devices, and sample images.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "romsim/machine_file.hpp"

namespace romsim {

struct SampleFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

struct LabMachine {
  std::string machine_toml;                      // the machine file's text
  MachineFile file;                              // that text, parsed
  std::vector<std::vector<std::uint8_t>> chips;  // each adapter's chip contents
  std::vector<SampleFile> samples;               // image files for the working folder
};

// The lab machine with its machine file at `machine_path` (which need not exist).
LabMachine make_lab_machine(const std::filesystem::path& machine_path);

}  // namespace romsim
