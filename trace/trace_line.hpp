// One line of the port trace, as a record and as text. Every line starts with the time of the
// event in microseconds, "T=<us>", then one of:
//   in8|in16|in32|out8|out16|out32 <port> <value>[ x<count>]
//       a port access; port as 4 hex digits, value as the hex digits of its width (2, 4 or 8);
//       for a read, the value returned. " x<count>" (count 2 or more) stands for that many
//       identical accesses in a row, one after another from the time given.
//   bios B10A <bus> <devfn> <reg> -> <value> <CY|NC>
//       a call of the PCI BIOS service that reads a configuration dword: bus and device/function
//       as 2 hex digits, register as 4, the answer as 8, then the carry flag (CY set, NC clear).
//   pause <iterations>
//       the program gave the processor a rest of that many spin-loop iterations (decimal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace trace {

struct TraceLine {
  enum class Kind : std::uint8_t { in, out, bios, pause };

  std::uint64_t time_us = 0;
  Kind kind = Kind::in;
  std::uint8_t width = 8;   // in/out: 8, 16 or 32
  std::uint16_t port = 0;   // in/out: the port; bios: the register
  std::uint32_t value = 0;  // in/out: the value; bios: the answer; pause: the iterations
  std::uint64_t count = 1;  // in/out: how many identical accesses the line stands for
  std::uint8_t bus = 0;     // bios
  std::uint8_t device_function = 0;
  bool carry = false;

  // The three shapes of a line.
  static TraceLine access(std::uint64_t time_us, bool out, std::uint8_t width, std::uint16_t port,
                          std::uint32_t value, std::uint64_t count = 1) {
    return TraceLine{.time_us = time_us,
                     .kind = out ? Kind::out : Kind::in,
                     .width = width,
                     .port = port,
                     .value = value,
                     .count = count};
  }
  static TraceLine bios(std::uint64_t time_us, std::uint8_t bus, std::uint8_t device_function,
                        std::uint16_t reg, std::uint32_t value, bool carry) {
    return TraceLine{.time_us = time_us,
                     .kind = Kind::bios,
                     .port = reg,
                     .value = value,
                     .bus = bus,
                     .device_function = device_function,
                     .carry = carry};
  }
  static TraceLine pause(std::uint64_t time_us, std::uint32_t iterations) {
    return TraceLine{.time_us = time_us, .kind = Kind::pause, .value = iterations};
  }

  bool is_port() const { return kind == Kind::in || kind == Kind::out; }
  bool operator==(const TraceLine&) const = default;
};

// The longest line format_trace_line writes, line end included.
inline constexpr std::size_t kMaxTraceLine = 72;

// Writes the line and its line end at `out` (room for kMaxTraceLine bytes); returns the end.
char* format_trace_line(char* out, const TraceLine& line);
std::string trace_line_text(const TraceLine& line);  // without the line end

// Reads one line (without its line end) written by format_trace_line. False for anything else.
bool parse_trace_line(std::string_view text, TraceLine& line);

// Hex digits, upper case, exactly `digits` of them (the lowest digits of `value`).
char* put_hex(char* out, std::uint32_t value, unsigned digits);
// Reads the first `digits` characters of `text` (at most 8) as upper-case hex digits; false
// when there are fewer or any is not one.
bool read_hex(std::string_view text, unsigned digits, std::uint32_t& value);

}  // namespace trace
