// An MZ executable as DOS loads it: the header's fields, the load module (the bytes after the
// header, as many as the header's page counts say) and the relocations, each checked against the
// file and the module before anything is loaded.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace dosrun {

struct MzRelocation {
  std::uint16_t offset = 0;
  std::uint16_t segment = 0;  // relative to the load segment
};

struct MzImage {
  std::vector<std::uint8_t> module;  // the load module, loaded at the load segment
  std::vector<MzRelocation> relocations;
  std::uint16_t min_extra_paragraphs = 0;  // memory the program needs beyond its module
  std::uint16_t max_extra_paragraphs = 0;  // and what it takes when there is more
  std::uint16_t ss = 0, sp = 0;            // SS relative to the load segment
  std::uint16_t cs = 0, ip = 0;            // CS relative to the load segment
};

// The executable's header, relocations and module; a ProgramFault names what is wrong with a file
// that is no MZ executable or whose header points outside it.
MzImage parse_mz_image(std::span<const std::uint8_t> file);

}  // namespace dosrun
