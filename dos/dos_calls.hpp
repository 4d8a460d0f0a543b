// The DOS and BIOS services ROMWRITE.EXE calls, each one software interrupt. These are all it
// uses, so a host that runs it (a DOS of its own, an emulator) answers exactly these:
//
//   int 21h  AH=25h set vector (23h, 1Bh)       AH=35h get vector (23h, 1Bh)
//            AH=3Dh open, AL=00h (read)         AH=3Fh read      AH=3Eh close
//            AH=40h write (handles 1, 2)       AH=4Ch exit with AL = status
//   int 16h  AH=00h read a key
//   int 10h  AH=0Fh get the video mode          AH=00h set it (clears the screen)
//   int 1Ah  AX=B10Ah read a PCI configuration dword
//   int 2Fh  AX=D700h the simulated PC's presence check (AL=FFh and BX=5253h when present);
//            only when it answers: AX=D701h begin_write (DS:SI the 32 KB image),
//            D702h end_write, D703h cpu_pause (ECX passes), D704h wait_refresh_level
//            (BL level, ECX read limit; AL 1 seen, 0 not)
//
// Besides these, only IN and OUT of 8, 16 and 32 bits reach the machine (dos/ports.hpp).
#pragma once

#include <cstdint>

namespace dos {

// int 21h AH=40h: `count` bytes to a handle (1 standard output, 2 standard error); how many DOS
// took.
std::uint16_t write(std::uint16_t handle, const char* bytes, std::uint16_t count);

// int 21h AH=3Dh AL=00h with an ASCIIZ name: the handle, or -1.
std::int32_t open_read(const char* name);
// int 21h AH=3Fh: bytes read into `buffer` (0 at the end of the file), or -1 on an error.
std::int32_t read(std::uint16_t handle, char* buffer, std::uint16_t count);
// int 21h AH=3Eh.
void close(std::uint16_t handle);

// int 21h AH=4Ch.
[[noreturn]] void exit(std::uint8_t status);

// int 21h AH=35h / AH=25h: an interrupt vector as segment:offset.
struct Vector {
  std::uint16_t offset = 0;
  std::uint16_t segment = 0;
};
Vector get_vector(std::uint8_t number);
void set_vector(std::uint8_t number, Vector vector);
// The vector of the IRET that stands in for a held Ctrl-C or Ctrl-Break handler.
Vector break_ignore_vector();

// int 16h AH=00h: AL the character (0 for an extended key), AH the scan code.
std::uint16_t read_key();

// int 10h AH=0Fh, then AH=00h with that mode: the screen cleared, the cursor at the top left.
void clear_screen();

// int 1Ah AX=B10Ah: BH bus, BL device and function, DI register; ECX and the carry flag.
struct PciDword {
  std::uint32_t value;
  bool carry;
};
PciDword pci_read_config_dword(std::uint8_t bus, std::uint8_t device_function, std::uint16_t reg);

// int 2Fh AX=D700h..D704h, the simulated PC's private call.
bool simulated_pc_present();
void simulated_begin_write(const void* image);
void simulated_end_write();
void simulated_cpu_pause(std::uint32_t iterations);
bool simulated_wait_refresh_level(bool high, std::uint32_t read_limit);

}  // namespace dos
