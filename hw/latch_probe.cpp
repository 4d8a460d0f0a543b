#include "hw/latch_probe.hpp"

#include <cstdio>

namespace hw {

std::optional<std::string> probe_config_latch(PortBackend& ports) {
  constexpr std::uint16_t kAddressPort = 0xCF8;
  constexpr std::uint32_t kProbe = 0xFF000000;
  ports.out32(kAddressPort, kProbe);
  const std::uint32_t back = ports.in32(kAddressPort);
  ports.out32(kAddressPort, 0);
  // The enable bit kept together with any reserved bit: a mechanism-1 latch that keeps them.
  if ((back & 0x80000000u) == 0 || (back & 0x7F000000u) == 0) return std::nullopt;
  char text[240];
  std::snprintf(
      text, sizeof text,
      "--pci direct: the host bridge keeps the reserved bits of port 0CF8h (%08X written, %08X "
      "read "
      "back), so the program would take it for configuration mechanism 2 and read device registers "
      "at C000h-CFFFh; use --pci os",
      static_cast<unsigned>(kProbe), static_cast<unsigned>(back));
  return std::string(text);
}

}  // namespace hw
