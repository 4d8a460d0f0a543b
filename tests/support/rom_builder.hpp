// ROM image files for whole-run tests: the well-formed image that "romsim mkimage" writes, with
// the variations a test needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct RomFile {
  std::string product = "KXT6630EK";
  std::string version = "1.30";     // X.YZ
  std::uint16_t pci_data = 0x001C;  // the pointer at offset 0x18; the structure stays at 0x1C
  std::size_t size = 0x8000;        // bytes beyond 32 KB are zeros
};

std::vector<std::uint8_t> build_rom(const RomFile& file);

}  // namespace testing_support
