#include "dosrun/cpu.hpp"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <stdexcept>

#include "dosrun/fault.hpp"

// The emulator library keeps a page's code bitmap (made on the first write into a page that
// holds translated code) past uc_close; in a sanitizer build the leak check would report it at
// every exit of a run that wrote its memory. Only that allocation is let pass, and silently, so
// that standard error carries romsim's own lines alone.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:tb_invalidate_phys_page_fast\n";
}
extern "C" const char* __lsan_default_options();
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace dosrun {
namespace {

constexpr int kRegIds[static_cast<int>(Reg::count)] = {
    UC_X86_REG_EAX, UC_X86_REG_EBX,    UC_X86_REG_ECX, UC_X86_REG_EDX,
    UC_X86_REG_ESI, UC_X86_REG_EDI,    UC_X86_REG_EBP, UC_X86_REG_ESP,
    UC_X86_REG_EIP, UC_X86_REG_EFLAGS, UC_X86_REG_CS,  UC_X86_REG_DS,
    UC_X86_REG_ES,  UC_X86_REG_SS,     UC_X86_REG_FS,  UC_X86_REG_GS};

uc_engine* engine(void* handle) { return static_cast<uc_engine*>(handle); }

// The hooks run inside the emulator's C code: nothing may be thrown through it. An exception of
// the listener's is kept and the run stopped; once stopping, the listener is told nothing more.
template <typename Call>
void guarded(Cpu& cpu, Call&& call) {
  if (cpu.stopping()) return;
  try {
    call();
  } catch (...) {
    cpu.fail(std::current_exception());
  }
}

std::uint32_t on_in(uc_engine*, std::uint32_t port, int size, void* user) {
  Cpu& cpu = *static_cast<Cpu*>(user);
  std::uint32_t value = 0xFFFFFFFF;
  guarded(cpu, [&] { value = cpu.listener().on_in(static_cast<std::uint16_t>(port), size * 8); });
  return value;
}

void on_out(uc_engine*, std::uint32_t port, int size, std::uint32_t value, void* user) {
  Cpu& cpu = *static_cast<Cpu*>(user);
  guarded(cpu, [&] { cpu.listener().on_out(static_cast<std::uint16_t>(port), size * 8, value); });
}

void on_interrupt(uc_engine*, std::uint32_t number, void* user) {
  Cpu& cpu = *static_cast<Cpu*>(user);
  guarded(cpu, [&] { cpu.listener().on_interrupt(static_cast<std::uint8_t>(number)); });
}

void on_memory(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
               void* user) {
  Cpu& cpu = *static_cast<Cpu*>(user);
  guarded(cpu, [&] {
    cpu.listener().on_memory(static_cast<std::uint32_t>(address), size, type == UC_MEM_WRITE);
  });
}

void on_block(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
  Cpu& cpu = *static_cast<Cpu*>(user);
  guarded(cpu, [&] { cpu.listener().on_block(static_cast<std::uint32_t>(address)); });
}

void check(uc_err error, const char* what) {
  if (error != UC_ERR_OK)
    throw std::runtime_error(std::string("the CPU emulator cannot ") + what + ": " +
                             uc_strerror(error));
}

std::string hex4(std::uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
  return text;
}

}  // namespace

Cpu::Cpu(CpuListener& listener) : listener_(listener) {
  uc_engine* uc = nullptr;
  check(uc_open(UC_ARCH_X86, UC_MODE_16, &uc), "start a 16-bit x86 processor");
  engine_ = uc;
  try {
    check(uc_mem_map(uc, 0, kMemoryBytes, UC_PROT_ALL), "give the processor its memory");
    uc_hook hook{};
    check(uc_hook_add(uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&dosrun::on_in), this, 1, 0,
                      UC_X86_INS_IN),
          "follow the port reads");
    check(uc_hook_add(uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&dosrun::on_out), this, 1, 0,
                      UC_X86_INS_OUT),
          "follow the port writes");
    check(uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&dosrun::on_interrupt), this,
                      1, 0),
          "follow the interrupts");
    check(uc_hook_add(uc, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                      reinterpret_cast<void*>(&dosrun::on_memory), this, 0, kMemoryBytes - 1),
          "follow the memory accesses");
    check(uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&dosrun::on_block), this, 1,
                      0),
          "follow the blocks of instructions");
  } catch (...) {
    uc_close(uc);
    throw;
  }
}

Cpu::~Cpu() { uc_close(engine(engine_)); }

std::uint32_t Cpu::get(Reg reg) const {
  std::uint32_t value = 0;
  uc_reg_read(engine(engine_), kRegIds[static_cast<int>(reg)], &value);
  return value;
}

void Cpu::set(Reg reg, std::uint32_t value) {
  uc_reg_write(engine(engine_), kRegIds[static_cast<int>(reg)], &value);
}

SegmentBases Cpu::segment_bases() const {
  SegmentBases bases{};
  const Reg segments[] = {Reg::cs, Reg::ds, Reg::es, Reg::ss, Reg::fs, Reg::gs};
  for (std::size_t i = 0; i < bases.size(); ++i) bases[i] = (get(segments[i]) & 0xFFFF) << 4;
  return bases;
}

void Cpu::set_flag(std::uint32_t flag, bool on) {
  const std::uint32_t flags = get(Reg::eflags);
  set(Reg::eflags, on ? flags | flag : flags & ~flag);
}

void Cpu::read(std::uint32_t linear, std::span<std::uint8_t> bytes) const {
  if (linear > kMemoryBytes || bytes.size() > kMemoryBytes - linear)
    throw std::logic_error("a read outside the processor's memory");
  uc_mem_read(engine(engine_), linear, bytes.data(), bytes.size());
}

void Cpu::write(std::uint32_t linear, std::span<const std::uint8_t> bytes) {
  if (linear > kMemoryBytes || bytes.size() > kMemoryBytes - linear)
    throw std::logic_error("a write outside the processor's memory");
  uc_mem_write(engine(engine_), linear, bytes.data(), bytes.size());
}

void Cpu::run() {
  stopping_ = false;
  error_ = nullptr;
  const std::uint32_t cs = get(Reg::cs) & 0xFFFF;
  const std::uint32_t ip = get(Reg::eip) & 0xFFFF;
  // The emulator takes the start as a linear address (CS's base and IP). The end address is one
  // no real-mode instruction has: the run ends by stop() alone.
  const uc_err result = uc_emu_start(engine(engine_), (cs << 4) + ip, 0xFFFFFFFFFFFFull, 0, 0);
  if (error_) std::rethrow_exception(error_);
  if (stopping_) return;
  const std::string where = hex4(get(Reg::cs)) + ":" + hex4(get(Reg::eip));
  switch (result) {
    case UC_ERR_INSN_INVALID:
      throw ProgramFault("the program ran an instruction the processor refuses, at " + where);
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_WRITE_UNMAPPED:
    case UC_ERR_FETCH_UNMAPPED:
      throw ProgramFault("the program reached past the first megabyte of memory, at " + where);
    case UC_ERR_OK:
      throw ProgramFault("the program stopped at " + where + " without ending (from " + hex4(cs) +
                         ":" + hex4(ip) + ")");
    default: throw ProgramFault("the processor stopped at " + where + ": " + uc_strerror(result));
  }
}

void Cpu::stop() {
  stopping_ = true;
  uc_emu_stop(engine(engine_));
}

void Cpu::fail(std::exception_ptr error) {
  if (!error_) error_ = std::move(error);
  stop();
}

}  // namespace dosrun
