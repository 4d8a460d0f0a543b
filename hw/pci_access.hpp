// How the program's configuration cycles reach the hardware on the real PC.
#pragma once

namespace hw {

enum class PciAccess {
  // Ports 0xCF8-0xCFF never reach the hardware: a mechanism-1 bridge of the platform's own
  // answers there and carries each data access out through the kernel. Every other port is real.
  os,
  // Every access goes to the real ports, as on a DOS PC; only for a machine with nothing else
  // doing PCI configuration (booted to a minimal system).
  direct,
};

}  // namespace hw
