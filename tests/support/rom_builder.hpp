// Small well-formed expansion ROM images for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct RomSpec {
  std::string product = "KXT6630EK";  // placed in the ROM's text; empty for none
  std::string stamp = "Ver 1.30";     // placed after the name; empty for none
  std::uint16_t pci_data = 0x001C;    // the pointer at offset 0x18
  std::size_t size = 0x8000;
  bool signature = true;              // 0x55 0xAA at offset 0
};

// A ROM of `size` bytes: signature, pointer, "PCIR" structure, name and stamp in a text at 0x40,
// code bytes after it, and the last byte set so that the first 32 KB sum to 0.
std::vector<std::uint8_t> build_rom(const RomSpec& spec);

}  // namespace testing_support
