// The port trace: the line format, the merging of identical consecutive accesses, and the
// machine's events reaching the writer.
#include <gtest/gtest.h>

#include <sstream>

#include "romsim/trace.hpp"
#include "trace/trace_writer.hpp"

namespace romsim {
namespace {

using trace::TraceLine;

// The fields a port access does not use keep TraceLine's defaults, so that the result can compare
// equal to a line that was parsed.
TraceLine port_line(std::uint64_t time, bool out, std::uint8_t width, std::uint16_t port,
                    std::uint32_t value, std::uint64_t count = 1) {
  TraceLine line;
  line.time_us = time;
  line.kind = out ? TraceLine::Kind::out : TraceLine::Kind::in;
  line.width = width;
  line.port = port;
  line.value = value;
  line.count = count;
  return line;
}

// The register number travels in `port` and the value returned in `value`; the kind tells a BIOS
// call from a port access.
TraceLine bios_line(std::uint64_t time, std::uint8_t bus, std::uint8_t devfn, std::uint16_t reg,
                    std::uint32_t value, bool carry) {
  TraceLine line;
  line.time_us = time;
  line.kind = TraceLine::Kind::bios;
  line.bus = bus;
  line.device_function = devfn;
  line.port = reg;
  line.value = value;
  line.carry = carry;
  return line;
}

// The iteration count goes into the 32-bit `value`, which sets the largest pause a line can hold.
TraceLine pause_line(std::uint64_t time, std::uint32_t iterations) {
  TraceLine line;
  line.time_us = time;
  line.kind = TraceLine::Kind::pause;
  line.value = iterations;
  return line;
}

// Each row is checked both ways, from fields to text and from text to the same fields.
TEST(TraceLine, IsWrittenInTheDigitsOfEachFieldAndReadBack) {
  struct Case {
    TraceLine line;
    const char* text;
  };
  // Ports have four hexadecimal digits and values one for every four bits of the width: 10 for 8
  // bits, 7FFF for 16, 0000000A for 32. Times and counts are decimal without padding and go up to
  // 18446744073709551615, the largest 64-bit number. A count of 1 is not written at all.
  const Case cases[] = {
      {port_line(0, true, 32, 0x0CF8, 0xFF000000), "T=0 out32 0CF8 FF000000"},
      {port_line(7, false, 32, 0x0CFC, 0x0000000A), "T=7 in32 0CFC 0000000A"},
      {port_line(15, false, 8, 0x0061, 0x10), "T=15 in8 0061 10"},
      {port_line(123456789012, true, 16, 0xE458, 0x7FFF), "T=123456789012 out16 E458 7FFF"},
      {port_line(3, false, 8, 0xE45C, 0x80, 10149), "T=3 in8 E45C 80 x10149"},
      {port_line(4, true, 8, 0xFFFF, 0x00, 2), "T=4 out8 FFFF 00 x2"},
      {port_line(18446744073709551615u, false, 16, 0xABCD, 0x0F0F, 18446744073709551615u),
       "T=18446744073709551615 in16 ABCD 0F0F x18446744073709551615"},
      {bios_line(44, 0, 0x30, 0x0000, 0x58101D6E, false),
       "T=44 bios B10A 00 30 0000 -> 58101D6E NC"},
      {bios_line(45, 0xFF, 0xF8, 0x00FC, 0xFFFFFFFF, true),
       "T=45 bios B10A FF F8 00FC -> FFFFFFFF CY"},
      {pause_line(46, 4294967295u), "T=46 pause 4294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trace::trace_line_text(c.line), c.text);
    TraceLine read;
    ASSERT_TRUE(trace::parse_trace_line(c.text, read));
    EXPECT_EQ(read, c.line);
  }
}

// A line is taken only if the writer could have written it. So a leading zero (T=01, x02), a
// missing digit, lower-case hexadecimal, a needless x1 and a blank at the end are all refused.
// 4294967296 is one more than 32 bits hold, and a "repeat" line is not a single access.
TEST(TraceLine, ReaderTakesOnlyTheWritersSpelling) {
  for (const char* text :
       {"", "T=1", "T=01 in8 0061 10", "T=1 in8 0061 1", "T=1 in8 61 10", "T=1 in8 0061 1a",
        "T=1 in8 0061 10 x1", "T=1 in8 0061 10 x02", "T=1 in8 0061 10 ", "T=1 in9 0061 10",
        "T=1 in16 0061 10", "T=1 bios B10A 00 00 0000 -> 00000000", "T=1 pause 4294967296",
        "T=1 pause", "repeat 2 x3 +4 = ="}) {
    SCOPED_TRACE(text);
    TraceLine read;
    EXPECT_FALSE(trace::parse_trace_line(text, read));
  }
}

// The inner block ends the writer before the text is read. A feed need not call finish(): the run
// still open is written when the writer goes.
std::string plain_trace_of(const std::function<void(trace::TraceWriter&)>& feed) {
  trace::StringTraceTarget target;
  {
    trace::TraceWriter writer(target, trace::TraceForm::plain);
    feed(writer);
  }
  return target.text;
}

// One access differs from the next in a single property at a time, so each line break in the
// expected text has one cause.
TEST(TraceWriter, MergesOnlyIdenticalConsecutiveAccesses) {
  trace::StringTraceTarget target;
  trace::TraceWriter writer(target, trace::TraceForm::plain);
  std::uint64_t t = 0;
  const auto feed = [&](bool is_out, std::uint8_t width, std::uint16_t port, std::uint32_t value,
                        int times) {
    // The time goes up by one for each access, so a line's T shows which access began its run:
    // three reads at 0 to 2 put the next line at T=3.
    for (int i = 0; i < times; ++i) writer.port(t++, is_out, width, port, value);
  };
  feed(false, 8, 0x61, 0x10, 3);                       // a run of three
  feed(false, 8, 0x61, 0x00, 1);                       // another value breaks it
  feed(true, 8, 0x61, 0x00, 1);                        // another direction
  feed(true, 16, 0x61, 0x00, 1);                       // another width
  feed(true, 16, 0x62, 0x00, 2);                       // another port, twice
  // `t` is not advanced here, so the access after the call has the same time, T=8. Without the
  // call in between it would have joined the run before it as x3.
  writer.bios_call(t, 0, 0x30, 0, 0x58101D6E, false);  // a BIOS call ends a run too
  feed(true, 16, 0x62, 0x00, 1);
  feed(false, 8, 0x61, 0x10, 1);  // the first access again, no longer consecutive
  ASSERT_TRUE(writer.finish());
  const std::string expected =
      "T=0 in8 0061 10 x3\n"
      "T=3 in8 0061 00\n"
      "T=4 out8 0061 00\n"
      "T=5 out16 0061 0000\n"
      "T=6 out16 0062 0000 x2\n"
      "T=8 bios B10A 00 30 0000 -> 58101D6E NC\n"
      "T=8 out16 0062 0000\n"
      "T=9 in8 0061 10\n";
  EXPECT_EQ(target.text, expected);
  ASSERT_TRUE(writer.finish());  // nothing is written twice
  EXPECT_EQ(target.text, expected);
}

TEST(TraceSink, ShowsTheMachinesRefreshReadsAsRunsAndItsBiosCalls) {
  sim::MachineConfig config;
  const std::string text = plain_trace_of([&](trace::TraceWriter& writer) {
    sim::Machine machine(config);
    TraceSink sink(writer);
    machine.set_access_sink(&sink);
    // Each read takes one microsecond of the machine's time, which puts the BIOS call at T=100.
    for (int i = 0; i < 100; ++i) machine.in8(0x61);
    machine.bios_read_config(0, 0x00, 0x00);
    // The machine must let go of the sink before the sink is destroyed, and the read that follows
    // shows that nothing more is recorded.
    machine.set_access_sink(nullptr);
    machine.in8(0x61);  // not traced
  });
  std::istringstream lines(text);
  std::string line;
  std::uint64_t total = 0;
  std::size_t count_lines = 0;
  std::string previous_value;
  // The loop stops with the BIOS line in `line`, where the check after it finds it.
  while (std::getline(lines, line) && line.find("bios") == std::string::npos) {
    ++count_lines;
    std::istringstream words(line);
    std::string time, kind, port, value, repeat;
    // A line without a count leaves `repeat` empty, and it then stands for one read.
    words >> time >> kind >> port >> value >> repeat;
    EXPECT_EQ(kind, "in8");
    EXPECT_EQ(port, "0061");
    // Two neighbouring lines with the same value would be one run that was cut in two.
    EXPECT_NE(value, previous_value) << "two lines of one run: " << line;
    previous_value = value;
    // "x15" without its first character is 15. The sum must come to 100, so no read is lost and
    // none is counted twice.
    total += repeat.empty() ? 1 : std::stoull(repeat.substr(1));
  }
  EXPECT_EQ(total, 100u);
  // At about 15 reads for each value, 100 reads make some seven lines. The bounds leave room for
  // the phase but rule out both unmerged reads and a bit that never changes.
  EXPECT_LT(count_lines, 20u);  // the bit toggles about every 15 reads
  EXPECT_GT(count_lines, 1u);
  EXPECT_EQ(line, "T=100 bios B10A 00 00 0000 -> FFFFFFFF NC");  // present service, empty slot
  EXPECT_FALSE(std::getline(lines, line)) << line;
}

// The machine counts a repeated read into the writer's open run itself: only while the writer
// holds that run open, so a run the writer has closed (finish, a pause) is begun again.
TEST(TraceSink, RepeatedReadsCountedByTheMachineEndWhereTheWritersRunEnds) {
  sim::MachineConfig config;
  const std::string text = plain_trace_of([&](trace::TraceWriter& writer) {
    sim::Machine machine(config);
    TraceSink sink(writer);
    machine.set_access_sink(&sink);
    // All ten reads give 20, so a change of value cannot be what splits them. Five reads from T=0
    // are closed by finish(), three from T=5 by the pause, and as a pause of 0 takes no time the
    // last two begin at T=8 as well.
    for (int i = 0; i < 5; ++i) machine.in8(0x61);
    writer.finish();
    for (int i = 0; i < 3; ++i) machine.in8(0x61);
    machine.cpu_pause(0);
    for (int i = 0; i < 2; ++i) machine.in8(0x61);
  });
  EXPECT_EQ(text,
            "T=0 in8 0061 20 x5\n"
            "T=5 in8 0061 20 x3\n"
            "T=8 pause 0\n"
            "T=8 in8 0061 20 x2\n");
}

}  // namespace
}  // namespace romsim
