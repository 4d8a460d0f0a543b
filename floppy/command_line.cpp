/*
 * Scans the line once by index and copies nothing, so both parts point into the caller's line and
 * last only as long as it does; a blank line gives two empty parts.
 */
#include "floppy/command_line.hpp"

namespace floppy {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }

}  // namespace

CommandLine split_command(const char* line, std::uint16_t length) {
  std::uint16_t at = 0;
  while (at < length && is_space(line[at])) ++at;
  const std::uint16_t word_start = at;
  while (at < length && !is_space(line[at]) && line[at] != '/') ++at;
  return {line + word_start, static_cast<std::uint16_t>(at - word_start), line + at,
          static_cast<std::uint16_t>(length - at)};
}

}  // namespace floppy
