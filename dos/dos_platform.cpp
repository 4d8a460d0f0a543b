#include "dos/dos_platform.hpp"

#include <new>

#include "dos/break_hold.hpp"
#include "dos/ports.hpp"

namespace dos {
namespace {

// A file read through a small buffer of its own: one int 21h read per 256 bytes rather than
// per byte, as a C library's stream reads.
class DosFile final : public romwrite::InputFile {
 public:
  explicit DosFile(std::uint16_t handle) : handle_(handle) {}
  ~DosFile() override { close(handle_); }
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;

  int read_byte() override {
    if (next_ == filled_) {
      if (ended_) return -1;
      const std::int32_t got = read(handle_, buffer_, sizeof buffer_);
      if (got <= 0) {  // the end of the file, or a read that failed: no byte, now or later
        ended_ = true;
        return -1;
      }
      filled_ = static_cast<std::uint16_t>(got);
      next_ = 0;
    }
    return static_cast<unsigned char>(buffer_[next_++]);
  }

 private:
  std::uint16_t handle_;
  std::uint16_t next_ = 0;
  std::uint16_t filled_ = 0;
  bool ended_ = false;
  char buffer_[256];
};

}  // namespace

DosPlatform::DosPlatform() : simulated_(simulated_pc_present()) {}

std::uint8_t DosPlatform::port_in8(std::uint16_t port) { return in8(port); }
std::uint16_t DosPlatform::port_in16(std::uint16_t port) { return in16(port); }
std::uint32_t DosPlatform::port_in32(std::uint16_t port) { return in32(port); }
void DosPlatform::port_out8(std::uint16_t port, std::uint8_t value) { out8(port, value); }
void DosPlatform::port_out16(std::uint16_t port, std::uint16_t value) { out16(port, value); }
void DosPlatform::port_out32(std::uint16_t port, std::uint32_t value) { out32(port, value); }

bool DosPlatform::wait_refresh_level(bool high, std::uint32_t read_limit) {
  if (simulated_) return simulated_wait_refresh_level(high, read_limit);
  return Platform::wait_refresh_level(high, read_limit);
}

void DosPlatform::cpu_pause(std::uint32_t iterations) {
  if (simulated_) {
    simulated_cpu_pause(iterations);
    return;
  }
  Platform::cpu_pause(iterations);
}

romwrite::BiosDword DosPlatform::bios_pci_read_config(std::uint8_t bus,
                                                      std::uint8_t device_function,
                                                      std::uint16_t reg) {
  const PciDword answer = pci_read_config_dword(bus, device_function, reg);
  return {answer.value, answer.carry};
}

void DosPlatform::console_write(std::string_view text) {
  // DOS text mode: every line feed goes out as carriage return and line feed.
  char chunk[128];
  std::uint16_t used = 0;
  for (const char c : text) {
    if (used + 2u > sizeof chunk) {
      write(1, chunk, used);
      used = 0;
    }
    if (c == '\n') chunk[used++] = '\r';
    chunk[used++] = c;
  }
  if (used != 0) write(1, chunk, used);
}

int DosPlatform::read_key() {
  if (pending_scan_code_ >= 0) {
    const int scan = pending_scan_code_;
    pending_scan_code_ = -1;
    return scan;
  }
  const std::uint16_t key = dos::read_key();
  const int character = key & 0xFF;
  if (character == 0) pending_scan_code_ = key >> 8;
  return character;
}

void DosPlatform::clear_screen() { dos::clear_screen(); }

std::unique_ptr<romwrite::InputFile> DosPlatform::open_file_rb(const std::string& name) {
  const std::int32_t handle = open_read(name.c_str());
  if (handle < 0) return nullptr;
  auto* file = new (std::nothrow) DosFile(static_cast<std::uint16_t>(handle));
  if (file == nullptr) close(static_cast<std::uint16_t>(handle));
  return std::unique_ptr<romwrite::InputFile>(file);
}

std::unique_ptr<romwrite::ImageBuffer> DosPlatform::allocate_image() {
  // Refused, not fatal: the program says "Allocate memory error" itself.
  return std::unique_ptr<romwrite::ImageBuffer>(new (std::nothrow) romwrite::ImageBuffer);
}

void DosPlatform::begin_write(const romwrite::ImageBuffer& image) {
  hold_breaks();
  if (simulated_) simulated_begin_write(image.data());
}

void DosPlatform::end_write() {
  // The breaks stay held until the process ends: DOS looks for a Ctrl-C typed during the write
  // when the verdict goes to the console, and would end the program before the technician saw
  // it. What is left after the write is the verdict and, after a failure, one key wait, where
  // int 16h reads Ctrl-C as a key; the run then ends with status 1 as an interrupted one would.
  if (simulated_) simulated_end_write();
}

void DosPlatform::on_process_end(int status) {
  release_breaks();
  exit(static_cast<std::uint8_t>(status));
}

}  // namespace dos
