// The port trace: the line format and the merging of identical consecutive accesses.
#include <gtest/gtest.h>

#include <sstream>

#include "romsim/trace.hpp"

namespace romsim {
namespace {

sim::PortAccess access(std::uint64_t time, bool out, std::uint8_t width, std::uint16_t port, std::uint32_t value) {
  return sim::PortAccess{time, out, width, port, value};
}

TEST(TraceLine, ShowsPortAndValueInTheDigitsOfTheWidth) {
  struct Case {
    sim::PortAccess access;
    std::uint64_t count;
    const char* line;
  };
  const Case cases[] = {
      {access(0, true, 32, 0x0CF8, 0xFF000000), 1, "T=0 out32 0CF8 FF000000"},
      {access(7, false, 32, 0x0CFC, 0x0000000A), 1, "T=7 in32 0CFC 0000000A"},
      {access(15, false, 8, 0x0061, 0x10), 1, "T=15 in8 0061 10"},
      {access(123456789012, true, 16, 0xE458, 0x7FFF), 1, "T=123456789012 out16 E458 7FFF"},
      {access(3, false, 8, 0xE45C, 0x80), 10149, "T=3 in8 E45C 80 x10149"},
      {access(4, true, 8, 0xFFFF, 0x00), 2, "T=4 out8 FFFF 00 x2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(trace_line(c.access, c.count), c.line);
  }
}

TEST(TraceSink, MergesOnlyIdenticalConsecutiveAccesses) {
  std::ostringstream out;
  TraceSink sink(out);
  std::uint64_t t = 0;
  const auto feed = [&](bool is_out, std::uint8_t width, std::uint16_t port, std::uint32_t value, int times) {
    for (int i = 0; i < times; ++i) sink.on_access(access(t++, is_out, width, port, value));
  };
  feed(false, 8, 0x61, 0x10, 3);   // a run of three
  feed(false, 8, 0x61, 0x00, 1);   // another value breaks it
  feed(true, 8, 0x61, 0x00, 1);    // another direction
  feed(true, 16, 0x61, 0x00, 1);   // another width
  feed(true, 16, 0x62, 0x00, 2);   // another port, twice
  feed(false, 8, 0x61, 0x10, 1);   // the first access again, no longer consecutive
  EXPECT_EQ(out.str(),
            "T=0 in8 0061 10 x3\n"
            "T=3 in8 0061 00\n"
            "T=4 out8 0061 00\n"
            "T=5 out16 0061 0000\n"
            "T=6 out16 0062 0000 x2\n");  // the last access is still held back
  sink.finish();
  EXPECT_EQ(out.str().substr(out.str().rfind("T=8")), "T=8 in8 0061 10\n");
  sink.finish();  // nothing is written twice
  EXPECT_EQ(out.str().find("T=8"), out.str().rfind("T=8"));
}

TEST(TraceSink, RefreshPortReadsOfAMachineCollapseIntoRuns) {
  std::ostringstream out;
  sim::Machine machine(sim::MachineConfig{});
  {
    TraceSink sink(out);
    machine.set_access_sink(&sink);
    for (int i = 0; i < 100; ++i) machine.in8(0x61);
    machine.set_access_sink(nullptr);
  }  // the sink writes what it holds when it goes
  std::istringstream lines(out.str());
  std::string line;
  std::uint64_t total = 0;
  std::size_t count_lines = 0;
  std::string previous_value;
  while (std::getline(lines, line)) {
    ++count_lines;
    std::istringstream words(line);
    std::string time, kind, port, value, repeat;
    words >> time >> kind >> port >> value >> repeat;
    EXPECT_EQ(kind, "in8");
    EXPECT_EQ(port, "0061");
    EXPECT_NE(value, previous_value) << "two lines of one run: " << line;
    previous_value = value;
    total += repeat.empty() ? 1 : std::stoull(repeat.substr(1));
  }
  EXPECT_EQ(total, 100u);
  EXPECT_LT(count_lines, 20u);  // the bit toggles about every 15 reads
  EXPECT_GT(count_lines, 1u);
}

}  // namespace
}  // namespace romsim
