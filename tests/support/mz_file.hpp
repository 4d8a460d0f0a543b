// DOS executables for the tests of romsim run --dos: a load module behind an MZ header of the
// tests' choosing (CS = SS = the load segment, IP = 0), relocations and memory sizes included.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace testing_support {

struct MzHeader {
  std::uint16_t min_extra = 0x1000;  // 64 KB beyond the module: its segment and stack
  std::uint16_t max_extra = 0x1000;
  std::uint16_t sp = 0xFFFE;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> relocations;  // offset, segment
};

std::vector<std::uint8_t> mz_file(const std::vector<std::uint8_t>& module,
                                  const MzHeader& header = {});

}  // namespace testing_support
