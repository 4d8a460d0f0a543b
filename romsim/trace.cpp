/*
 * Writes port accesses as text, folding a run of equal ones into one line with a count. TraceSink
 * holds the current run, which reaches the output only through finish(), called when a different
 * access comes.
 */
#include "romsim/trace.hpp"

#include <cinttypes>
#include <cstdio>

namespace romsim {

std::string trace_line(const sim::PortAccess& access, std::uint64_t count) {
  // The value is shown with the hex digits of its width: 2, 4 or 8.
  const int digits = access.width == 8 ? 2 : access.width == 16 ? 4 : 8;
  // For 8 bits the mask is (1 << 8) - 1, so 0x1234 shows as 34. 32 bits skip it, as a shift by 32
  // would be undefined.
  const std::uint32_t value = digits == 8 ? access.value : access.value & ((1u << (4 * digits)) - 1);
  char text[96];
  int length = std::snprintf(text, sizeof text, "T=%" PRIu64 " %s%u %04X %0*" PRIX32, access.time_us,
                             access.out ? "out" : "in", static_cast<unsigned>(access.width),
                             static_cast<unsigned>(access.port), digits, value);
  if (count > 1 && length > 0 && static_cast<std::size_t>(length) < sizeof text)
    length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), " x%" PRIu64, count);
  return text;
}

void TraceSink::on_access(const sim::PortAccess& access) {
  if (count_ > 0 && same_access(held_, access)) {
    // held_ stays the first access of the run, so the line shows its time.
    ++count_;
    return;
  }
  finish();
  held_ = access;
  count_ = 1;
}

void TraceSink::finish() {
  // Nothing is held, so a repeated call writes no line.
  if (count_ == 0) return;
  out_ << trace_line(held_, count_) << '\n';
  count_ = 0;
}

}  // namespace romsim
