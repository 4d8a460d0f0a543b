#include "floppy/bios.hpp"

namespace floppy {

namespace {

// COM1's registers: data (THR) at +0, line status (LSR) at +5 (bit 5: ready for a byte),
// scratch at +7; the divisor latch is reached with bit 7 of the line control (+3) set.
constexpr std::uint16_t kCom1 = 0x3F8;
// A byte at 115200 baud takes 87 us; a port read takes about 1 us: a wait long enough for
// a slow UART that still ends when the line never becomes ready.
constexpr std::uint32_t kSerialPolls = 20000;
bool serial_present = false;

std::uint8_t in8(std::uint16_t port) {
  std::uint8_t value;
  asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

void out8(std::uint16_t port, std::uint8_t value) {
  asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

void serial_put(char c) {
  if (!serial_present) return;
  for (std::uint32_t poll = 0; poll < kSerialPolls; ++poll) {
    if (in8(kCom1 + 5) & 0x20) {
      out8(kCom1, static_cast<std::uint8_t>(c));
      return;
    }
  }
  serial_present = false;  // a line that never takes a byte: the screen alone from now on
}

void teletype(char c) {
  const std::uint16_t ax = static_cast<std::uint16_t>(0x0E00 | static_cast<std::uint8_t>(c));
  // Some BIOSes' video services do not keep BP.
  asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
               :
               : "a"(ax), "b"(std::uint16_t(0x0007))
               : "cc", "memory");
}

std::uint8_t cursor_column() {
  std::uint16_t dx;
  asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
               : "=d"(dx)
               : "a"(std::uint16_t(0x0300)), "b"(std::uint16_t(0))
               : "ecx", "cc", "memory");
  return static_cast<std::uint8_t>(dx & 0xFF);
}

// Far copies: ES or DS set to the other segment around a string move of at most 64 KB less
// one paragraph, from an offset below 16 (the address normalised), so that no offset wraps.
constexpr std::uint32_t kChunk = 0xFF00;

}  // namespace

std::uint16_t kernel_segment() {
  std::uint16_t segment;
  asm("movw %%cs, %0" : "=r"(segment));
  return segment;
}

std::uint32_t kernel_linear(const void* p) {
  return linear(kernel_segment(), static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(p)));
}

void copy_to_linear(std::uint32_t to, const void* from, std::uint32_t count) {
  auto source = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(from));
  while (count > 0) {
    const std::uint32_t step = count < kChunk ? count : kChunk;
    const auto segment = static_cast<std::uint16_t>(to >> 4);
    auto offset = static_cast<std::uint16_t>(to & 15);
    auto left = static_cast<std::uint16_t>(step);
    asm volatile("pushw %%es\n\tmovw %w3, %%es\n\tcld\n\trep movsb\n\tpopw %%es"
                 : "+S"(source), "+D"(offset), "+c"(left)
                 : "r"(segment)
                 : "memory");
    to += step;
    count -= step;
  }
}

void copy_from_linear(void* to, std::uint32_t from, std::uint32_t count) {
  auto target = static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(to));
  while (count > 0) {
    const std::uint32_t step = count < kChunk ? count : kChunk;
    const auto segment = static_cast<std::uint16_t>(from >> 4);
    auto offset = static_cast<std::uint16_t>(from & 15);
    auto left = static_cast<std::uint16_t>(step);
    asm volatile("pushw %%ds\n\tmovw %w3, %%ds\n\tcld\n\trep movsb\n\tpopw %%ds"
                 : "+S"(offset), "+D"(target), "+c"(left)
                 : "r"(segment)
                 : "memory");
    from += step;
    count -= step;
  }
}

void fill_linear(std::uint32_t to, std::uint8_t value, std::uint32_t count) {
  while (count > 0) {
    const std::uint32_t step = count < kChunk ? count : kChunk;
    const auto segment = static_cast<std::uint16_t>(to >> 4);
    auto offset = static_cast<std::uint16_t>(to & 15);
    auto left = static_cast<std::uint16_t>(step);
    asm volatile("pushw %%es\n\tmovw %w3, %%es\n\tcld\n\trep stosb\n\tpopw %%es"
                 : "+D"(offset), "+c"(left)
                 : "a"(value), "r"(segment)
                 : "memory");
    to += step;
    count -= step;
  }
}

std::uint8_t read_linear8(std::uint32_t at) {
  std::uint8_t value;
  copy_from_linear(&value, at, 1);
  return value;
}

std::uint16_t read_linear16(std::uint32_t at) {
  std::uint8_t bytes[2];
  copy_from_linear(bytes, at, 2);
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

void write_linear16(std::uint32_t at, std::uint16_t value) {
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value),
                                 static_cast<std::uint8_t>(value >> 8)};
  copy_to_linear(at, bytes, 2);
}

Vector get_vector(std::uint8_t number) {
  return {read_linear16(number * 4u), read_linear16(number * 4u + 2)};
}

void set_vector(std::uint8_t number, Vector vector) {
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(vector.offset), static_cast<std::uint8_t>(vector.offset >> 8),
      static_cast<std::uint8_t>(vector.segment), static_cast<std::uint8_t>(vector.segment >> 8)};
  // No interrupt may come through a half-written vector.
  asm volatile("pushfl\n\tcli" ::: "memory");
  copy_to_linear(number * 4u, bytes, 4);
  asm volatile("popfl" ::: "memory", "cc");
}

void console_init() {
  out8(kCom1 + 7, 0x5A);
  if (in8(kCom1 + 7) != 0x5A) return;
  out8(kCom1 + 7, 0xA5);
  if (in8(kCom1 + 7) != 0xA5) return;
  out8(kCom1 + 1, 0x00);  // no UART interrupts
  out8(kCom1 + 3, 0x80);  // the divisor latch: 1, 115200 baud
  out8(kCom1 + 0, 0x01);
  out8(kCom1 + 1, 0x00);
  out8(kCom1 + 3, 0x03);  // 8 data bits, no parity, one stop bit
  out8(kCom1 + 2, 0x07);  // FIFOs on and cleared
  out8(kCom1 + 4, 0x03);  // DTR and RTS
  serial_present = true;
}

void console_put(char c) {
  if (c == '\t') {
    do {
      teletype(' ');
      serial_put(' ');
    } while (cursor_column() % 8 != 0);
    return;
  }
  teletype(c);
  serial_put(c);
}

void console_write(const char* text) {
  while (*text) console_put(*text++);
}

void console_write(const char* bytes, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) console_put(bytes[i]);
}

void clear_screen() {
  std::uint16_t ax = 0x0F00;
  asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp" : "+a"(ax) : : "ebx", "cc", "memory");
  ax = static_cast<std::uint16_t>(ax & 0x7F);  // AH=00h with the mode in AL: the screen cleared
  asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp" : "+a"(ax) : : "ebx", "cc", "memory");
}

std::uint16_t read_key() {
  std::uint16_t ax = 0x0000;
  asm volatile("int $0x16" : "+a"(ax) : : "cc", "memory");
  return ax;
}

std::uint16_t memory_top_segment() {
  std::uint16_t kilobytes;
  asm volatile("int $0x12" : "=a"(kilobytes) : : "cc", "memory");
  if (kilobytes > 640) kilobytes = 640;
  return static_cast<std::uint16_t>(kilobytes * 64);
}

bool read_track_sectors(std::uint8_t drive, std::uint16_t cylinder, std::uint8_t head,
                        std::uint8_t sector, std::uint8_t count, void* buffer) {
  const auto cx =
      static_cast<std::uint16_t>((cylinder & 0xFF) << 8 | (cylinder >> 2 & 0xC0) | (sector & 0x3F));
  const auto dx = static_cast<std::uint16_t>(head << 8 | drive);
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::uint16_t ax = static_cast<std::uint16_t>(0x0200 | count);
    bool failed;
    asm volatile("int $0x13"
                 : "+a"(ax), "=@ccc"(failed)
                 : "b"(static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(buffer))),
                   "c"(cx), "d"(dx)
                 : "memory");
    if (!failed) return true;
    std::uint16_t reset = 0x0000;
    asm volatile("int $0x13" : "+a"(reset) : "d"(dx) : "cc", "memory");
  }
  return false;
}

void restart_pc() {
  for (;;) asm volatile("int $0x19");
}

}  // namespace floppy
