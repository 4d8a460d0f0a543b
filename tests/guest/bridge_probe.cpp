// Run in the guest only: how the guest machine's host bridge answers the accesses in which
// bridges differ (latch width and reserved bits, byte writes near the latch, empty slots). The
// output goes into the guest test's log.
#include <cstdint>
#include <cstdio>
#include <sys/io.h>

namespace {

std::uint32_t in32(std::uint16_t port) { return inl(port); }
void out32(std::uint16_t port, std::uint32_t value) { outl(value, port); }

void show(const char* what, std::uint32_t value) { std::printf("%-58s %08X\n", what, value); }

}  // namespace

int main() {
  if (iopl(3) != 0) {
    std::perror("iopl");
    return 1;
  }
  out32(0xCF8, 0xFF000000);
  show("latch after out32 CF8 FF000000", in32(0xCF8));
  out32(0xCF8, 0x80000003);
  show("latch after out32 CF8 80000003", in32(0xCF8));
  out32(0xCF8, 0x80000000);
  outb(0x00, 0xCFB);
  show("latch after out32 CF8 80000000, out8 CFB 00", in32(0xCF8));
  outb(0x00, 0xCF8);
  show("latch after out8 CF8 00", in32(0xCF8));
  outw(0x0000, 0xCFA);
  show("latch after out16 CFA 0000", in32(0xCF8));
  show("in8 CF8", inb(0xCF8));
  show("in16 CFA", inw(0xCFA));
  out32(0xCF8, 0x80000000);
  show("bus 0 dev 0 reg 0: in32 CFC", in32(0xCFC));
  show("bus 0 dev 0 reg 0: in8 CFD", inb(0xCFD));
  show("bus 0 dev 0 reg 0: in16 CFE", inw(0xCFE));
  out32(0xCF8, 0x8000F000);
  show("empty slot bus 0 dev 30: in32 CFC", in32(0xCFC));
  out32(0xCF8, 0x80050000);
  show("absent bus 5 dev 0: in32 CFC", in32(0xCFC));
  out32(0xCF8, 0x00000000);
  show("enable bit clear: in32 CFC", in32(0xCFC));
  out32(0xCF8, 0x80000100);
  show("bus 0 dev 0 function 1: in32 CFC", in32(0xCFC));
  out32(0xCF8, 0);
  show("mechanism-2 window C000 with key clear: in32", in32(0xC000));
  return 0;
}
