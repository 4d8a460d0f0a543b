#include "dosrun/dos_session.hpp"

#include <cstdio>

#include "dosrun/fault.hpp"

namespace dosrun {
namespace {

constexpr std::uint8_t kIntOpcode = 0xCD;

std::string hex(std::uint32_t value, int digits) {
  char text[12];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// What the processor's own exceptions are, for the sentence that names one.
std::string exception_name(std::uint8_t number) {
  switch (number) {
    case 0x00: return "a division by zero or a quotient too large (exception 0)";
    case 0x01: return "a debug trap (exception 1)";
    case 0x03: return "a breakpoint instruction (int 3)";
    case 0x04: return "an overflow trap (into)";
    case 0x05: return "a bound range exceeded (exception 5)";
    case 0x06: return "an instruction the processor refuses (exception 6)";
    case 0x0D: return "a general protection fault (exception 13)";
    default: return "exception or interrupt " + hex(number, 2) + "h";
  }
}

}  // namespace

DosSession::DosSession(romwrite::Platform& platform, DosConsole& console,
                       std::filesystem::path folder)
    : platform_(platform), console_(console), folder_(std::move(folder)), cpu_(*this) {}

int DosSession::run(const MzImage& image, const std::string& tail,
                    const std::string& program_name) {
  memory_ = load_program(cpu_, image, tail, program_name);
  segments_ = cpu_.segment_bases();
  // The interrupt vectors point at an IRET in the BIOS's segment, as DOS's defaults would
  // answer; the program reads and sets its Ctrl-C and Ctrl-Break vectors there.
  std::vector<std::uint8_t> vectors(0x400);
  for (std::size_t n = 0; n < 0x100; ++n) {
    vectors[n * 4] = 0x53;
    vectors[n * 4 + 1] = 0xFF;
    vectors[n * 4 + 2] = 0x00;
    vectors[n * 4 + 3] = 0xF0;
  }
  cpu_.write(0, vectors);
  const std::uint8_t iret = 0xCF;
  cpu_.write(0xFFF53, std::span(&iret, 1));
  try {
    cpu_.run();
  } catch (const romwrite::ProcessEnd& end) {
    // The platform ended the run (input ended while the program waited for a key).
    status_ = end.status;
  } catch (...) {
    // A write the fault cut short is ended, so that the terminal lets go of its stop signals.
    if (writing_) platform_.end_write();
    throw;
  }
  files_.clear();
  if (!status_) throw ProgramFault("the program stopped at " + where() + " without ending");
  if (writing_) {
    platform_.end_write();
    throw ProgramFault("the program ended at " + where() + " while its write was under way");
  }
  return *status_;
}

std::uint32_t DosSession::on_in(std::uint16_t port, int width) {
  blocks_since_event_ = 0;
  switch (width) {
    case 8: return platform_.port_in8(port);
    case 16: return platform_.port_in16(port);
    default: return platform_.port_in32(port);
  }
}

void DosSession::on_out(std::uint16_t port, int width, std::uint32_t value) {
  blocks_since_event_ = 0;
  switch (width) {
    case 8: return platform_.port_out8(port, static_cast<std::uint8_t>(value));
    case 16: return platform_.port_out16(port, static_cast<std::uint16_t>(value));
    default: return platform_.port_out32(port, value);
  }
}

void DosSession::on_interrupt(std::uint8_t number) {
  blocks_since_event_ = 0;
  segments_ = cpu_.segment_bases();
  // A service call is an INT instruction just before CS:IP; anything else is the processor's.
  std::uint8_t instruction[2] = {0, 0};
  const std::uint32_t ip = get16(Reg::eip);
  const std::uint32_t cs_base = (get16(Reg::cs)) << 4;
  if (ip >= 2 && memory_.holds(cs_base + ip - 2, 2)) cpu_.read(cs_base + ip - 2, instruction);
  if (instruction[0] != kIntOpcode || instruction[1] != number)
    throw ProgramFault("the program raised " + exception_name(number) + " before " + where());
  switch (number) {
    case 0x21: return dos_call();
    case 0x10: return video_call();
    case 0x16: return key_call();
    case 0x1A: return pci_call();
    case 0x2F: return romsim_call();
    case 0x20: return end_program(0);
    default:
      throw ProgramFault("the program called int " + hex(number, 2) + "h at " + where() +
                         ", which no service answers here");
  }
}

void DosSession::on_memory(std::uint32_t linear, int size, bool write) {
  const auto bytes = static_cast<std::uint32_t>(size);
  if (!memory_.holds(linear, bytes)) throw outside(linear, size, write);
  if (within_a_segment(segments_, linear, bytes)) return;
  // The segment registers as they are now: the windows kept were those at the last look.
  segments_ = cpu_.segment_bases();
  if (!within_a_segment(segments_, linear, bytes)) throw outside(linear, size, write);
}

ProgramFault DosSession::outside(std::uint32_t linear, int size, bool write) const {
  return ProgramFault(std::string("the program ") + (write ? "wrote " : "read ") +
                      std::to_string(size) + (size == 1 ? " byte" : " bytes") + " at " +
                      hex(linear, 5) + "h, outside its memory or its segments");
}

void DosSession::on_block(std::uint32_t linear) {
  if (!memory_.holds(linear, 1))
    throw ProgramFault("the program jumped to " + hex(linear, 5) + "h, outside its memory (" +
                       where() + ")");
  if (++blocks_since_event_ > kBlocksWithoutEvent)
    throw ProgramFault("the program ran " + std::to_string(kBlocksWithoutEvent) +
                       " blocks of instructions with no port access and no call, at " + where() +
                       ": it does not end");
}

void DosSession::end_program(int status) {
  status_ = status;
  cpu_.stop();
  // The platform's own end of the run (its hook), as the native program's process end has it.
  try {
    platform_.end_process(status);
  } catch (const romwrite::ProcessEnd&) {
  }
}

std::uint32_t DosSession::program_bytes(Reg segment, std::uint32_t offset, std::uint32_t size,
                                        const std::string& what) const {
  const std::uint32_t linear = ((cpu_.get(segment) & 0xFFFF) << 4) + offset;
  if (offset + size <= 0x10000 && memory_.holds(linear, size)) return linear;
  throw ProgramFault(what + " gives " + std::to_string(size) + " bytes at " + hex(linear, 5) +
                     "h, which are not all the program's memory within one segment (" + where() +
                     ")");
}

std::string DosSession::call_name(std::uint8_t number, bool whole_ax) const {
  return "int " + hex(number, 2) + "h " +
         (whole_ax ? "AX=" + hex(get16(Reg::eax), 4) : "AH=" + hex(high(Reg::eax), 2)) + "h";
}

std::string DosSession::where() const {
  return "CS:IP " + hex(get16(Reg::cs), 4) + ":" + hex(get16(Reg::eip), 4);
}

}  // namespace dosrun
