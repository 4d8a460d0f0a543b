// The program takes a bridge for configuration mechanism 1 only when port 0xCF8 reads back
// 0x80000000 after a dword write of 0xFF000000, as a latch whose reserved bits 30..24 read as 0
// answers. A bridge that keeps what was written there (QEMU's i440FX and Q35 do) would be taken
// for mechanism 2, and the program's mechanism-2 reads would land in device registers at
// 0xC000-0xCFFF. Direct port access is refused on such a bridge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hw/port_backend.hpp"

namespace hw {

// Writes 0xFF000000 to 0xCF8, reads it back and leaves 0 there. Nothing when the bridge answers
// as the program expects (or is no mechanism-1 bridge at all); otherwise the one-line reason the
// program would misjudge it.
std::optional<std::string> probe_config_latch(PortBackend& ports);

}  // namespace hw
