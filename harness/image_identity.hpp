// What the program would recognise in an image file, found with the program's own rules: the
// file loaded as the program loads it (32 KB at most, or a whole 64 or 128 KB chip's copy, into
// a blank buffer) and identified by its product name and version stamp. For the technician's
// list of images and for the unattended run's choice of adapters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace harness {

struct ImageIdentity {
  bool readable = false;
  std::string why;         // why it could not be read
  std::uint64_t size = 0;  // the file's size in bytes
  bool rom = false;        // the program would take it as a ROM image
  std::int16_t product = -1;
  std::int16_t version = 0;
  std::string sha256;  // of the whole file
};

ImageIdentity identify_image_file(const std::filesystem::path& file);

// "<name>: 32768 bytes, QRS-5810EK version 120", "<name>: 58 bytes, not a ROM image" or
// "<name>: cannot be read: <reason>".
std::string identity_line(const std::string& name, const ImageIdentity& identity);

// One identity line per file on `out`, for --identify: status 0, or 2 when a file cannot be read.
int identify_files(const std::vector<std::string>& files, std::ostream& out);

}  // namespace harness
