// One run of a DOS executable on the program's platform: the emulated processor executes it, its
// IN and OUT instructions become the platform's port calls, and its calls of DOS (int 21h), of
// the BIOS (int 10h, 16h, 1Ah) and of the simulated PC's private service (int 2Fh, AX=D7xxh) are
// answered from the platform: the screen, the keys, the files of the current folder, the PCI BIOS
// service, the write phase, the pauses and the refresh wait. The services answered are those the
// program uses; any other call, an access outside the program's memory, an instruction the
// processor refuses and a run without end are faults that end the run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "dosrun/cpu.hpp"
#include "dosrun/dos_console.hpp"
#include "dosrun/fault.hpp"
#include "dosrun/program_memory.hpp"
#include "src/platform/platform.hpp"

namespace dosrun {

class DosSession final : private CpuListener {
 public:
  // Blocks of instructions the program may run with no port access and no call: a run past it
  // is taken to go on without end. ROMWRITE.EXE's longest such stretch is some 262,000 blocks;
  // this bound is some 75 times that, and the emulator runs it in about a tenth of a second.
  static constexpr std::uint64_t kBlocksWithoutEvent = 20'000'000;

  DosSession(romwrite::Platform& platform, DosConsole& console, std::filesystem::path folder);

  // Loads and runs the executable; its exit status (0 to 255), or a ProgramFault.
  int run(const MzImage& image, const std::string& tail, const std::string& program_name);

 private:
  std::uint32_t on_in(std::uint16_t port, int width) override;
  void on_out(std::uint16_t port, int width, std::uint32_t value) override;
  void on_interrupt(std::uint8_t number) override;
  void on_memory(std::uint32_t linear, int size, bool write) override;
  void on_block(std::uint32_t linear) override;
  ProgramFault outside(std::uint32_t linear, int size, bool write) const;

  // The services, one file each.
  void dos_call();     // int 21h
  void video_call();   // int 10h
  void key_call();     // int 16h
  void pci_call();     // int 1Ah
  void romsim_call();  // int 2Fh
  void end_program(int status);

  // The linear address of SEG:offset for `size` bytes the service reads or writes for the
  // program; a ProgramFault naming `what` when they are not the program's or cross the segment.
  std::uint32_t program_bytes(Reg segment, std::uint32_t offset, std::uint32_t size,
                              const std::string& what) const;
  std::uint16_t get16(Reg reg) const { return static_cast<std::uint16_t>(cpu_.get(reg)); }
  std::uint8_t high(Reg reg) const { return static_cast<std::uint8_t>(cpu_.get(reg) >> 8); }
  std::uint8_t low(Reg reg) const { return static_cast<std::uint8_t>(cpu_.get(reg)); }
  void set16(Reg reg, std::uint16_t value) { cpu_.set(reg, (cpu_.get(reg) & 0xFFFF0000u) | value); }
  void set_low(Reg reg, std::uint8_t value) {
    cpu_.set(reg, (cpu_.get(reg) & 0xFFFFFF00u) | value);
  }
  // A DOS call's answer: carry clear, or carry set with the error code in AX.
  void succeed() { cpu_.set_flag(Cpu::kCarryFlag, false); }
  void fail_with(std::uint16_t error) {
    set16(Reg::eax, error);
    cpu_.set_flag(Cpu::kCarryFlag, true);
  }
  // "int 21h AH=3Dh" (or with `whole_ax`, "int 2Fh AX=D709h"), for the sentences of faults.
  std::string call_name(std::uint8_t number, bool whole_ax = false) const;
  std::string where() const;

  romwrite::Platform& platform_;
  DosConsole& console_;
  std::filesystem::path folder_;
  Cpu cpu_;
  ProgramMemory memory_;
  // The segment registers' bases at the last look: at the start, at each call and whenever an
  // access falls outside all of them. An access must lie within 64 KB of one of them.
  SegmentBases segments_{};
  std::map<std::uint16_t, std::unique_ptr<romwrite::InputFile>> files_;
  std::optional<int> status_;
  bool writing_ = false;  // between begin_write and end_write
  romwrite::ImageBuffer write_image_{};
  std::uint64_t blocks_since_event_ = 0;
};

}  // namespace dosrun
