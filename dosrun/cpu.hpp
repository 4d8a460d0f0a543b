// The emulated processor: a 386 in real mode (the CPU emulator library's 16-bit x86), with the
// first megabyte and the 64 KB above it as its memory. Its port instructions, its interrupts,
// its memory accesses and the start of each block of instructions are handed to a listener, which
// answers the ports and the services and checks the accesses. The emulator library is included
// here only.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <span>
#include <string>

namespace dosrun {

class CpuListener {
 public:
  virtual ~CpuListener() = default;
  virtual std::uint32_t on_in(std::uint16_t port, int width) = 0;
  virtual void on_out(std::uint16_t port, int width, std::uint32_t value) = 0;
  // An interrupt or exception: `number`, with IP past the instruction that raised it.
  virtual void on_interrupt(std::uint8_t number) = 0;
  // Before each memory access of the program's instructions (not the listener's own).
  virtual void on_memory(std::uint32_t linear, int size, bool write) = 0;
  // Before each block of instructions, at the linear address of its first.
  virtual void on_block(std::uint32_t linear) = 0;
};

enum class Reg : std::uint8_t {
  eax,
  ebx,
  ecx,
  edx,
  esi,
  edi,
  ebp,
  esp,
  eip,
  eflags,
  cs,
  ds,
  es,
  ss,
  fs,
  gs,
  count
};

// The bases (selector * 16) of CS, DS, ES, SS, FS and GS.
using SegmentBases = std::array<std::uint32_t, 6>;

class Cpu {
 public:
  static constexpr std::uint32_t kMemoryBytes = 0x110000;  // 1 MB and the 64 KB above it
  static constexpr std::uint32_t kCarryFlag = 0x0001;

  explicit Cpu(CpuListener& listener);
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  std::uint32_t get(Reg reg) const;
  // A segment register's selector; its base follows as real mode has it.
  void set(Reg reg, std::uint32_t value);
  SegmentBases segment_bases() const;
  void set_flag(std::uint32_t flag, bool on);

  // Memory outside kMemoryBytes is never touched: the range is checked by the caller.
  void read(std::uint32_t linear, std::span<std::uint8_t> bytes) const;
  void write(std::uint32_t linear, std::span<const std::uint8_t> bytes);

  // Runs from CS:IP until stop(). An exception thrown by the listener ends the run and is thrown
  // again from here; an error of the emulator's (an instruction it refuses, an access to memory it
  // does not have) ends it with a ProgramFault naming it and where it happened.
  void run();
  // Ends the run after the current instruction; the listener is told nothing more.
  void stop();

  // Called from the emulator's hooks.
  CpuListener& listener() { return listener_; }
  bool stopping() const { return stopping_; }
  void fail(std::exception_ptr error);

 private:
  CpuListener& listener_;
  void* engine_ = nullptr;
  bool stopping_ = false;
  std::exception_ptr error_;
};

}  // namespace dosrun
