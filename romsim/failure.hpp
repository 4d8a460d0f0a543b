// romsim's own errors: a bad machine file, an unreadable chip file, a file that cannot be
// written, a bad option value. main_entry prints them as "romsim: <what>" and exits with 2.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace romsim {

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "FILE:LINE: what", the form of every error that belongs to a place in a file.
std::string at_line(const std::filesystem::path& file, std::uint32_t line, const std::string& what);

}  // namespace romsim
