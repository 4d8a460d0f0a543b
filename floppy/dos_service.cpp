// int 21h: the DOS services a program on this floppy gets.
//
//   AH=00h  end the program, status 0          AH=25h  set an interrupt vector (AL, DS:DX)
//   AH=35h  get an interrupt vector (ES:BX)    AH=3Dh  open a file for reading (DS:DX ASCIIZ)
//   AH=3Eh  close a handle                     AH=3Fh  read from a file (BX, CX, DS:DX)
//   AH=40h  write to the console (handles 0, 1, 2)
//   AH=4Ch  end the program with status AL
//
// Any other function comes back with the carry set and AX = 0001h (no such function); every
// error with the carry set and its DOS error code in AX. int 20h ends the program as AH=4Ch
// AL=00h does. The floppy is read only: an open for writing is refused.
#include <cstdint>

#include "floppy/bios.hpp"
#include "floppy/dos_files.hpp"
#include "floppy/program.hpp"

namespace {

// The caller's registers as kernel_start.S pushes them: PUSHAD's order, then ES and DS.
struct Registers {
  std::uint32_t edi, esi, ebp, esp, ebx, edx, ecx, eax;
  std::uint16_t es, ds;
};

std::uint16_t low16(std::uint32_t value) { return static_cast<std::uint16_t>(value); }
void set_low16(std::uint32_t& reg, std::uint16_t value) { reg = (reg & 0xFFFF0000u) | value; }

}  // namespace

extern "C" std::uint8_t dos_result_carry;
extern "C" [[noreturn]] void kernel_end_program(std::uint16_t status);
extern "C" void dos_service(Registers* r);

namespace floppy {
namespace {

void fail(Registers& r, std::uint16_t error) {
  set_low16(r.eax, error);
  dos_result_carry = 1;
}

// A buffer the program hands over for DOS to fill must be the program's own memory.
bool in_program(std::uint32_t at, std::uint32_t count) {
  const ProgramMemory& memory = program_memory();
  return at >= memory.first && at <= memory.end && count <= memory.end - at;
}

void write_console(Registers& r) {
  const std::uint32_t from = linear(r.ds, low16(r.edx));
  const std::uint16_t count = low16(r.ecx);
  if (from + count > 0x100000) return fail(r, kErrorAccessDenied);
  char chunk[128];
  for (std::uint16_t done = 0; done < count;) {
    const std::uint16_t left = count - done;
    const std::uint16_t step =
        left < sizeof chunk ? left : static_cast<std::uint16_t>(sizeof chunk);
    copy_from_linear(chunk, from + done, step);
    console_write(chunk, step);
    done += step;
  }
  set_low16(r.eax, count);
}

void open(Registers& r) {
  if ((r.eax & 0x07) != 0) return fail(r, kErrorAccessDenied);  // write or read-write access
  char name[128];
  const std::uint32_t from = linear(r.ds, low16(r.edx));
  std::uint16_t length = 0;
  while (length < sizeof name && from + length < 0x100000) {
    name[length] = static_cast<char>(read_linear8(from + length));
    if (name[length] == '\0') break;
    ++length;
  }
  if (length == sizeof name || from + length >= 0x100000) return fail(r, kErrorPathNotFound);
  const std::int32_t handle = open_file(name, length);
  if (handle < 0) return fail(r, static_cast<std::uint16_t>(-handle));
  set_low16(r.eax, static_cast<std::uint16_t>(handle));
}

void read(Registers& r) {
  const std::uint16_t handle = low16(r.ebx);
  if (handle <= 2) return fail(r, kErrorAccessDenied);  // the console is not read through here
  const std::uint32_t to = linear(r.ds, low16(r.edx));
  const std::uint16_t count = low16(r.ecx);
  if (!is_file_handle(handle)) return fail(r, kErrorBadHandle);
  if (!in_program(to, count)) return fail(r, kErrorAccessDenied);
  const std::int32_t got = read_handle(handle, to, count);
  if (got < 0) return fail(r, static_cast<std::uint16_t>(-got));
  set_low16(r.eax, static_cast<std::uint16_t>(got));
}

}  // namespace
}  // namespace floppy

extern "C" void dos_service(Registers* r) {
  using namespace floppy;
  dos_result_carry = 0;
  const auto function = static_cast<std::uint8_t>(r->eax >> 8);
  const auto al = static_cast<std::uint8_t>(r->eax);
  switch (function) {
    case 0x00: kernel_end_program(0);
    case 0x4C: kernel_end_program(al);
    case 0x25: set_vector(al, {low16(r->edx), r->ds}); break;
    case 0x35: {
      const Vector vector = get_vector(al);
      set_low16(r->ebx, vector.offset);
      r->es = vector.segment;
      break;
    }
    case 0x3D: open(*r); break;
    case 0x3E:
      if (low16(r->ebx) > 4 && !close_handle(low16(r->ebx))) fail(*r, kErrorBadHandle);
      break;
    case 0x3F: read(*r); break;
    case 0x40: {
      const std::uint16_t handle = low16(r->ebx);
      if (handle <= 2) {
        write_console(*r);
      } else {
        fail(*r, is_file_handle(handle) ? kErrorAccessDenied : kErrorBadHandle);
      }
      break;
    }
    default: fail(*r, kErrorFunction); break;
  }
}
