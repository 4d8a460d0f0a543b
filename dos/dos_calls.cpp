#include "dos/dos_calls.hpp"

// The IRET in start.S.
extern "C" void dos_break_ignore();

namespace dos {

std::uint16_t write(std::uint16_t handle, const char* bytes, std::uint16_t count) {
  std::uint16_t ax = 0x4000;
  bool failed;
  asm volatile("int $0x21"
               : "+a"(ax), "=@ccc"(failed)
               : "b"(handle), "c"(count), "d"(bytes)
               : "memory");
  return failed ? 0 : ax;
}

std::int32_t open_read(const char* name) {
  std::uint16_t ax = 0x3D00;
  bool failed;
  asm volatile("int $0x21" : "+a"(ax), "=@ccc"(failed) : "d"(name) : "memory");
  return failed ? -1 : ax;
}

std::int32_t read(std::uint16_t handle, char* buffer, std::uint16_t count) {
  std::uint16_t ax = 0x3F00;
  bool failed;
  asm volatile("int $0x21"
               : "+a"(ax), "=@ccc"(failed)
               : "b"(handle), "c"(count), "d"(buffer)
               : "memory");
  return failed ? -1 : ax;
}

void close(std::uint16_t handle) {
  std::uint16_t ax = 0x3E00;
  asm volatile("int $0x21" : "+a"(ax) : "b"(handle) : "cc", "memory");
}

void exit(std::uint8_t status) {
  for (;;) asm volatile("int $0x21" : : "a"(std::uint16_t(0x4C00 | status)) : "memory");
}

Vector get_vector(std::uint8_t number) {
  std::uint16_t ax = std::uint16_t(0x3500 | number);
  std::uint16_t offset;
  std::uint16_t segment;
  // The vector comes back in ES:BX; ES is put back at once, the compiler's code needs ES = DS.
  asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %1\n\tpopw %%es"
               : "=b"(offset), "=c"(segment), "+a"(ax)
               :
               : "cc", "memory");
  return {offset, segment};
}

void set_vector(std::uint8_t number, Vector vector) {
  const std::uint16_t ax = std::uint16_t(0x2500 | number);
  // DS:DX is the new vector; DS is put back at once.
  asm volatile("pushw %%ds\n\tmovw %w2, %%ds\n\tint $0x21\n\tpopw %%ds"
               :
               : "a"(ax), "d"(vector.offset), "c"(vector.segment)
               : "cc", "memory");
}

Vector break_ignore_vector() {
  std::uint16_t segment;
  asm("movw %%cs, %0" : "=r"(segment));
  return {static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(&dos_break_ignore)), segment};
}

std::uint16_t read_key() {
  std::uint16_t ax = 0x0000;
  asm volatile("int $0x16" : "+a"(ax) : : "cc", "memory");
  return ax;
}

void clear_screen() {
  std::uint16_t ax = 0x0F00;
  // Some BIOSes' video services do not keep BP.
  asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp" : "+a"(ax) : : "ebx", "cc", "memory");
  ax = static_cast<std::uint16_t>(ax & 0x7F);  // AH=00h with the mode in AL; bit 7 clear: cleared
  asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp" : "+a"(ax) : : "ebx", "cc", "memory");
}

PciDword pci_read_config_dword(std::uint8_t bus, std::uint8_t device_function, std::uint16_t reg) {
  std::uint32_t eax = 0xB10A;
  std::uint32_t ebx = static_cast<std::uint32_t>(bus) << 8 | device_function;
  std::uint32_t edi = reg;
  std::uint32_t ecx = 0xFFFFFFFF;
  bool carry;
  // Carry set first: a BIOS without the PCI service may return with the flags as they were.
  asm volatile("stc\n\tint $0x1a"
               : "+a"(eax), "+b"(ebx), "+c"(ecx), "+D"(edi), "=@ccc"(carry)
               :
               : "edx", "esi", "memory");
  return {ecx, carry};
}

bool simulated_pc_present() {
  std::uint16_t ax = 0xD700;
  std::uint16_t bx = 0;
  asm volatile("int $0x2f" : "+a"(ax), "+b"(bx) : : "ecx", "edx", "esi", "edi", "cc", "memory");
  return (ax & 0xFF) == 0xFF && bx == 0x5253;
}

void simulated_begin_write(const void* image) {
  asm volatile("int $0x2f" : : "a"(std::uint16_t{0xD701}), "S"(image) : "cc", "memory");
}

void simulated_end_write() {
  asm volatile("int $0x2f" : : "a"(std::uint16_t{0xD702}) : "cc", "memory");
}

void simulated_cpu_pause(std::uint32_t iterations) {
  asm volatile("int $0x2f" : : "a"(std::uint16_t{0xD703}), "c"(iterations) : "cc", "memory");
}

bool simulated_wait_refresh_level(bool high, std::uint32_t read_limit) {
  std::uint16_t ax = 0xD704;
  asm volatile("int $0x2f"
               : "+a"(ax)
               : "b"(static_cast<std::uint16_t>(high ? 1 : 0)), "c"(read_limit)
               : "cc", "memory");
  return (ax & 0xFF) == 1;
}

}  // namespace dos
