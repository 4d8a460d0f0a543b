// The one road from the program to the machine: port I/O, the PC BIOS PCI service, the console,
// the keyboard, the screen, files, the image memory block and the process end.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace romwrite {

// The working area for BIOS images: 32 KB, addressed by 16-bit offsets 0x0000 to 0x7FFF.
inline constexpr std::size_t kImageSize = 0x8000;
using ImageBuffer = std::array<std::uint8_t, kImageSize>;

// System port 0x61 and its memory-refresh toggle bit (Platform::wait_refresh_level).
inline constexpr std::uint16_t kRefreshPort = 0x61;
inline constexpr std::uint8_t kRefreshBit = 0x10;

// What the PCI BIOS "read configuration dword" service (INT 1Ah, AX = B10Ah) leaves behind:
// the dword in ECX and the carry flag.
struct BiosDword {
  std::uint32_t value = 0xFFFFFFFF;
  bool carry = true;
};

// A file opened for reading in untranslated mode ("rb"). Destroying it closes it.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // One byte, or -1 when no byte is delivered (end of file and read error alike).
  virtual int read_byte() = 0;
};

// Thrown by end_process on platforms that run the program in-process, caught by run_romwrite;
// used for nothing else.
struct ProcessEnd {
  int status;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Processor I/O ports: each call is exactly one access of its width, at once, in program order.
  virtual std::uint8_t port_in8(std::uint16_t port) = 0;
  virtual std::uint16_t port_in16(std::uint16_t port) = 0;
  virtual std::uint32_t port_in32(std::uint16_t port) = 0;
  virtual void port_out8(std::uint16_t port, std::uint8_t value) = 0;
  virtual void port_out16(std::uint16_t port, std::uint16_t value) = 0;
  virtual void port_out32(std::uint16_t port, std::uint32_t value) = 0;

  // The memory-refresh toggle, bit 4 of port 0x61 (read only): it changes level every 15.085 us
  // on PC/AT-compatible machines. Reads the port until the bit shows the wanted level, at most
  // read_limit reads; true on the read that shows it, false when none of read_limit reads did
  // (a toggle that stopped changing). Done here as those reads through port_in8, each one 8-bit
  // access in program order; a simulated machine that has nothing to show between the reads may
  // move its clock on to the same answer at the same time instead.
  virtual bool wait_refresh_level(bool high, std::uint32_t read_limit);

  // A short busy loop of `iterations` passes whose body does nothing, timed by no clock: its
  // length is the processor's own. The loop is volatile, so that the compiler keeps every pass.
  // A simulated machine charges it to its clock instead.
  virtual void cpu_pause(std::uint32_t iterations);

  // INT 1Ah, AX = B10Ah: BH = bus, BL = device << 3 | function, DI = register.
  virtual BiosDword bios_pci_read_config(std::uint8_t bus, std::uint8_t device_function,
                                         std::uint16_t reg) = 0;

  // Console output in DOS text mode: the platform turns every line feed into CR LF and writes
  // the text out at once.
  virtual void console_write(std::string_view text) = 0;
  // printf-style output through console_write.
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // One key, without echo or line editing: 0 to 255. An extended key gives 0, then its scan code.
  virtual int read_key() = 0;
  // Clear the text screen and home the cursor.
  virtual void clear_screen() = 0;

  // Open a file by name, exactly as given, for reading in untranslated mode; null on failure.
  virtual std::unique_ptr<InputFile> open_file_rb(const std::string& name) = 0;

  // The one 32 KB block of the run, or null when no memory is available.
  virtual std::unique_ptr<ImageBuffer> allocate_image() { return std::make_unique<ImageBuffer>(); }

  // The write phase: begin_write as the program starts to program `image` (the buffer as it
  // will be written, prepared for the chosen adapter) into the chip, end_write once the write's
  // last chip access is done and before the verdict is printed. Neither touches a port. A
  // terminal holds its stop signals in between, so that a write and its verification always
  // finish; a watch on the write and a progress line start and end here. The image stays the
  // program's and unchanged until end_write.
  virtual void begin_write(const ImageBuffer& /*image*/) {}
  virtual void end_write() {}

  // End the run with an exit status: the platform's hook runs (a platform that ends the real
  // process does it there), then the run unwinds to run_romwrite, which returns the status.
  // Built without exceptions, the run cannot unwind: the platform's hook must end the process,
  // and a hook that returns ends it through std::abort.
  [[noreturn]] void end_process(int status) {
    on_process_end(status);
#if defined(__cpp_exceptions)
    throw ProcessEnd{status};
#else
    std::abort();
#endif
  }

 protected:
  // Called once as the run ends, after everything has been printed.
  virtual void on_process_end(int /*status*/) {}
};

}  // namespace romwrite
