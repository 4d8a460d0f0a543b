// What the kernel takes from the PC's BIOS and memory: the screen (with a copy of every byte on
// the first serial port, when there is one), the keyboard, sector reads from the boot drive, the
// interrupt vectors, and memory outside the kernel's own segment by linear address.
#pragma once

#include <cstdint>

namespace floppy {

// Linear addresses below 1 MB; a segment:offset pair is segment * 16 + offset.
constexpr std::uint32_t linear(std::uint16_t segment, std::uint16_t offset) {
  return static_cast<std::uint32_t>(segment) * 16 + offset;
}

// Copies between the kernel's segment and any memory below 1 MB.
void copy_to_linear(std::uint32_t to, const void* from, std::uint32_t count);
void copy_from_linear(void* to, std::uint32_t from, std::uint32_t count);
void fill_linear(std::uint32_t to, std::uint8_t value, std::uint32_t count);
std::uint8_t read_linear8(std::uint32_t at);
std::uint16_t read_linear16(std::uint32_t at);
void write_linear16(std::uint32_t at, std::uint16_t value);

// The kernel's own segment (CS = DS = ES = SS).
std::uint16_t kernel_segment();
std::uint32_t kernel_linear(const void* p);

struct Vector {
  std::uint16_t offset;
  std::uint16_t segment;
};
Vector get_vector(std::uint8_t number);
void set_vector(std::uint8_t number, Vector vector);

// The console: bytes to the screen through the BIOS teletype (a tab to the next multiple of 8
// columns) and to COM1 when a UART answers there.
void console_init();
void console_put(char c);
void console_write(const char* text);
void console_write(const char* bytes, std::uint32_t count);
void clear_screen();

// int 16h AH=00h: AL the character (0 or E0h for an extended key), AH the scan code.
std::uint16_t read_key();

// Memory the BIOS reports below 640 KB (int 12h), in paragraphs.
std::uint16_t memory_top_segment();

// int 13h AH=02h: `count` sectors (all on one track) from cylinder, head and sector (1-based)
// into `buffer` in the kernel's segment; three tries with a controller reset between them.
[[nodiscard]] bool read_track_sectors(std::uint8_t drive, std::uint16_t cylinder, std::uint8_t head,
                                      std::uint8_t sector, std::uint8_t count, void* buffer);

[[noreturn]] void restart_pc();

}  // namespace floppy
