// The program's platform on a DOS PC in real mode: ports by IN and OUT, the PCI BIOS through
// int 1Ah, the console and files through int 21h, keys through int 16h, the screen through
// int 10h. On the simulated PC (which answers the private call of dos_calls.hpp) the write phase,
// the pause loop and the refresh waits are told to it, so that its clock moves as it does for
// the native program; on any other PC they are the real loop and the reads of port 61h.
#pragma once

#include "dos/dos_calls.hpp"
#include "src/platform/platform.hpp"

namespace dos {

class DosPlatform final : public romwrite::Platform {
 public:
  DosPlatform();

  std::uint8_t port_in8(std::uint16_t port) override;
  std::uint16_t port_in16(std::uint16_t port) override;
  std::uint32_t port_in32(std::uint16_t port) override;
  void port_out8(std::uint16_t port, std::uint8_t value) override;
  void port_out16(std::uint16_t port, std::uint16_t value) override;
  void port_out32(std::uint16_t port, std::uint32_t value) override;
  bool wait_refresh_level(bool high, std::uint32_t read_limit) override;
  void cpu_pause(std::uint32_t iterations) override;
  romwrite::BiosDword bios_pci_read_config(std::uint8_t bus, std::uint8_t device_function,
                                           std::uint16_t reg) override;

  void console_write(std::string_view text) override;
  int read_key() override;
  void clear_screen() override;
  std::unique_ptr<romwrite::InputFile> open_file_rb(const std::string& name) override;
  std::unique_ptr<romwrite::ImageBuffer> allocate_image() override;

  // Ctrl-C and Ctrl-Break are held from begin_write until the process ends (dos/break_hold.hpp).
  void begin_write(const romwrite::ImageBuffer& image) override;
  void end_write() override;

 protected:
  // Puts the break vectors back if they are held, then ends the process: int 21h AH=4Ch.
  [[noreturn]] void on_process_end(int status) override;

 private:
  bool simulated_ = false;
  int pending_scan_code_ = -1;  // the second code of an extended key
};

}  // namespace dos
