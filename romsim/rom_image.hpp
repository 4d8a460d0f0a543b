// Well-formed 32 KB PCI expansion ROM images of a SCSI host adapter, as mkimage and init write
// them: ROM header, PCI data structure, the product name and version stamp in the text, and a
// checksum that makes all 32 KB sum to 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "src/platform/platform.hpp"

namespace romsim {

struct RomImageFields {
  std::string product;            // the name put in the image's text
  std::string version = "1.00";   // X.YZ or XX.YZ
  std::uint16_t vendor = 0x1D6E;  // PCI vendor and device ID of the data structure
  std::uint16_t device = 0x5810;
};

// Where the parts of the image lie.
inline constexpr std::size_t kPciDataOffset = 0x1C;  // the PCI data structure, as 0x18 points
inline constexpr std::size_t kTextOffset = 0x40;     // the sign-on text

// True for a version stamp of the form X.YZ or XX.YZ (decimal digits), the two forms the
// program reads.
bool is_version_text(std::string_view version);
inline constexpr std::string_view kVersionForms =
    "X.YZ or XX.YZ, in decimal digits (for example 1.20 or 12.34)";
// True for a name that fits the image text: 1 to 64 printable ASCII characters.
bool is_product_text(std::string_view product);

// The image; the fields must pass both checks above (a Failure otherwise).
romwrite::ImageBuffer build_rom_image(const RomImageFields& fields);

}  // namespace romsim
