// The trace's block form: what becomes a block, and expand giving the plain form back byte for
// byte, on small fixtures and on whole runs of the program on each chip type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <sstream>

#include "romsim/trace.hpp"
#include "support/rom_builder.hpp"
#include "support/scripted_platform.hpp"
#include "trace/trace_expand.hpp"
#include "trace/trace_writer.hpp"

namespace {

using Feed = std::function<void(trace::TraceWriter&)>;

std::string trace_of(trace::TraceForm form, const Feed& feed) {
  trace::StringTraceTarget target;
  {
    trace::TraceWriter writer(target, form);
    feed(writer);
  }
  return target.text;
}

std::string expanded(const std::string& trace) {
  std::istringstream in(trace);
  trace::StringTraceTarget out;
  std::uint64_t line = 0;
  std::string error;
  EXPECT_TRUE(trace::expand_trace(in, out, line, error)) << "line " << line << ": " << error;
  return out.text;
}

std::size_t lines_starting(const std::string& text, std::string_view start) {
  std::size_t count = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) count += line.starts_with(start);
  return count;
}

// A poll that alternates two values, then the value that ends it.
void toggle_poll(trace::TraceWriter& w) {
  std::uint64_t t = 100;
  for (int i = 0; i < 600; ++i) w.port(t++, false, 8, 0xE45C, i % 2 ? 0x3F : 0x7F);
  w.port(t++, false, 8, 0xE45C, 0x30);
  w.port(t++, true, 16, 0xE458, 0x0001);
}

// Address, then the byte read there: the address grows, the bytes are anything.
void read_back(trace::TraceWriter& w) {
  for (std::uint32_t a = 0; a < 100; ++a) {
    w.port(2 * a, true, 16, 0xE458, 0xFFF0 + a);  // wraps within 16 bits
    w.port(2 * a + 1, false, 8, 0xE45C, (a * a * 7 + 3) & 0xFF);
  }
}

// A block of five lines that comes only five times, then something else.
void few_times(trace::TraceWriter& w) {
  std::uint64_t t = 0;
  for (int r = 0; r < 5; ++r)
    for (std::uint16_t p = 0; p < 5; ++p)
      w.port(t++, true, 8, static_cast<std::uint16_t>(0x80 + p), 0);
  w.port(t++, false, 32, 0x0CFC, 1);
}

// The same pair of lines before and after a BIOS call, and a pause inside a polling loop.
void bios_and_pauses(trace::TraceWriter& w) {
  std::uint64_t t = 0;
  for (int i = 0; i < 100; ++i) {
    w.port(t++, true, 32, 0x0CF8, 0x80000000u + (static_cast<std::uint32_t>(i) << 11));
    w.port(t++, false, 32, 0x0CFC, 0xFFFFFFFF);
    if (i == 50) w.bios_call(t, 0, static_cast<std::uint8_t>(i << 3), 0, 0xFFFFFFFF, false);
  }
  for (int i = 0; i < 100; ++i) {
    w.port(t++, false, 8, 0x0061, 0x20);
    w.pause(t, 1000);
    t += 3;
  }
}

// A run so long that one block cannot hold it.
void long_read(trace::TraceWriter& w) {
  for (std::uint32_t a = 0; a < 140000;
       ++a) {  // a block holds 2^18 values: 131072 times of 2 lines
    w.port(2 * a, true, 16, 0xE458, a & 0xFFFF);
    w.port(2 * a + 1, false, 8, 0xE45C, ((a * 2654435761u) >> 13) & 0xFF);
  }
}

// Byte programs polled by a toggling bit whose phase at the start changes from byte to byte.
void program_with_toggles(trace::TraceWriter& w) {
  std::uint64_t t = 0;
  for (std::uint32_t a = 0; a < 300; ++a) {
    const std::uint32_t data = (((a * 2654435761u) >> 11) & 0xFF) | 1;  // never a toggled value
    w.port(t++, true, 16, 0xE458, a);
    w.port(t++, true, 8, 0xE45C, data);
    const std::uint32_t phase = ((a * 40503u) >> 7) & 0x40;
    for (int i = 0; i < 8; ++i)
      w.port(t++, false, 8, 0xE45C, (data & 0x80) ^ phase ^ (i % 2 ? 0x40 : 0));
    w.port(t++, false, 8, 0xE45C, data);
  }
}

struct Fixture {
  const char* name;
  Feed feed;
  const char* blocks;  // the whole block form, or null where only its shape is checked
  std::size_t repeat_lines;
};

TEST(TraceBlocks, FixturesExpandToTheirPlainForm) {
  const Fixture fixtures[] = {
      {"toggle_poll", toggle_poll,
       "T=100 in8 E45C 7F\n"
       "T=101 in8 E45C 3F\n"
       "repeat 2 x300 +2 = =\n"
       "T=700 in8 E45C 30\n"
       "T=701 out16 E458 0001\n",
       1},
      {"read_back", read_back, nullptr, 1},
      {"few_times", few_times, nullptr, 0},
      {"bios_and_pauses", bios_and_pauses, nullptr, 3},
      {"long_read", long_read, nullptr, 2},
      {"program_with_toggles", program_with_toggles, nullptr, 1},
  };
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    const std::string plain = trace_of(trace::TraceForm::plain, f.feed);
    const std::string blocks = trace_of(trace::TraceForm::blocks, f.feed);
    if (f.blocks != nullptr) {
      EXPECT_EQ(blocks, f.blocks);
    }
    EXPECT_EQ(lines_starting(blocks, "repeat "), f.repeat_lines) << blocks.substr(0, 2000);
    EXPECT_EQ(expanded(blocks), plain);
    EXPECT_EQ(expanded(plain), plain);  // the plain form is its own expansion
  }
}

// Loops of random bodies whose values keep to a rule, drift or change at random, broken now and
// then, with BIOS calls, pauses and gaps in time between them: whatever the writer makes of
// them, expand gives back the plain form.
void random_loops(trace::TraceWriter& w, std::uint32_t seed) {
  std::mt19937 random(seed);
  const auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
  std::uint64_t t = 0;
  for (int loop = 0; loop < 40; ++loop) {
    struct Line {
      bool out;
      std::uint8_t width;
      std::uint16_t port;
      std::uint32_t value, step;
      int rule;  // 0 the same, 1 a step, 2 flips the line above, 3 anything
      std::uint32_t count;
    };
    const bool long_body = loop % 5 == 0, many_times = loop % 7 == 0;
    std::vector<Line> body(1 + below(long_body ? 260 : many_times ? 4 : 20));
    for (Line& l : body) {
      const std::uint8_t widths[] = {8, 16, 32};
      l = {below(2) == 1,
           widths[below(3)],
           static_cast<std::uint16_t>(0xE450 + below(4)),
           static_cast<std::uint32_t>(random()),
           below(3),
           static_cast<int>(below(4)),
           below(6) == 0 ? 2 + below(20) : 1};
    }
    const std::uint32_t times = 1 + below(long_body ? 20 : many_times ? 2000 : 100);
    for (std::uint32_t r = 0; r < times; ++r) {
      std::uint32_t above = 0;
      for (const Line& l : body) {
        std::uint32_t value = l.value;
        if (l.rule == 1) value = l.value + r * l.step;
        if (l.rule == 2) value = above ^ 0x40;
        if (l.rule == 3) value = static_cast<std::uint32_t>(random());
        if (below(500) == 0) value ^= 1;  // a break in the rule
        value &= l.width == 8 ? 0xFF : l.width == 16 ? 0xFFFF : 0xFFFFFFFF;
        above = value;
        for (std::uint32_t c = 0; c < l.count; ++c) w.port(t++, l.out, l.width, l.port, value);
        if (below(2000) == 0) t += 1 + below(100);  // a gap in time
      }
    }
    if (below(3) == 0)
      w.bios_call(t, 0, static_cast<std::uint8_t>(below(256)), 0,
                  static_cast<std::uint32_t>(random()), below(2) == 1);
    if (below(3) == 0) w.pause(t, below(1000));
    t += below(3);
  }
}

TEST(TraceBlocks, RandomLoopsExpandToTheirPlainForm) {
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    const Feed feed = [seed](trace::TraceWriter& w) { random_loops(w, seed); };
    const std::string plain = trace_of(trace::TraceForm::plain, feed);
    const std::string blocks = trace_of(trace::TraceForm::blocks, feed);
    EXPECT_LT(blocks.size(), plain.size());
    ASSERT_TRUE(expanded(blocks) == plain) << "seed " << seed;
  }
}

TEST(TraceBlocks, ValuesThatGrowAreAStepAndOthersAreListedInTheirDigits) {
  const std::string blocks = trace_of(trace::TraceForm::blocks, read_back);
  std::string expected = "T=0 out16 E458 FFF0\nT=1 in8 E45C 03\nrepeat 2 x100 +2 +1 *\n";
  std::string data = ": ";
  for (std::uint32_t a = 1; a < 100; ++a) {
    if (data.size() == 2 + 128) {
      expected += data + "\n";
      data = ": ";
    }
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", (a * a * 7 + 3) & 0xFF);
    data += hex;
  }
  expected += data + "\n";
  EXPECT_EQ(blocks, expected);
}

TEST(TraceBlocks, AToggleFollowsTheLineAboveAndOnlyTheRestIsListed) {
  const std::string blocks = trace_of(trace::TraceForm::blocks, program_with_toggles);
  EXPECT_NE(blocks.find("repeat 11 x300 +11 +1 * * ^40 ^40 ^40 ^40 ^40 ^40 ^40 *\n"),
            std::string::npos)
      << blocks.substr(0, 1500);
}

TEST(TraceBlocks, ExpandRefusesWhatTheWriterNeverWrites) {
  struct Case {
    const char* text;
    std::uint64_t line;
  };
  const Case cases[] = {
      {"T=0 in8 0061 20\n: 20\n", 2},                                // data outside a block
      {"T=0 in8 0061 20\nrepeat 2 x3 +1 = =\n", 2},                  // more lines than stand above
      {"T=0 in8 0061 20\nrepeat 1 x1 +1 =\n", 2},                    // a count below 2
      {"T=0 in8 0061 20\nrepeat 1 x3 +1 *\n: 21\n", 3},              // data ends early
      {"T=0 in8 0061 20\nrepeat 1 x2 +1 *\n: 2122\n", 3},            // data left over
      {"T=0 in8 0061 20\nrepeat 1 x3 +1 *\n: 2\n", 3},               // a value cut short
      {"T=0 in8 0061 20\nrepeat 1 x2 +1 ?\n", 2},                    // not a rule
      {"T=0 in8 0061 20\nrepeat 1 x2 +1 = =\n", 2},                  // a rule too many
      {"T=0 in8 0061 20\nrepeat 1 x2 +1 +123456789\n", 2},           // a step wider than a value
      {"T=0 pause 5\nrepeat 1 x2 +1 +1\n", 2},                       // a step on a pause
      {"T=0 in8 0061 20\nrepeat 1 x2 +1 ^40\n", 2},                  // nothing above to follow
      {"T=0 in8 0061 20\nrepeat 1 x300000 +1 =\n", 2},               // beyond any block written
      {"T=0 in8 0061 20\nrepeat 1 x3 +9999999999999999999 =\n", 2},  // times out of range
      {"T=0 in8 0061 20\nT=1 in8 0061 2\n", 2},                      // not a trace line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    trace::StringTraceTarget out;
    std::uint64_t line = 0;
    std::string error;
    EXPECT_FALSE(trace::expand_trace(in, out, line, error));
    EXPECT_EQ(line, c.line) << error;
    EXPECT_FALSE(error.empty());
  }
}

// A plain trace of tens of megabytes, kept as its size, its line count and a hash of its bytes
// taken eight at a time (the same however the text is cut into pieces).
class Digest final : public trace::TraceTarget {
 public:
  bool put(const char* data, std::size_t size) override {
    bytes += size;
    lines += static_cast<std::uint64_t>(std::count(data, data + size, '\n'));
    while (size > 0) {
      const std::size_t take = std::min(size, sizeof word_ - filled_);
      std::memcpy(word_ + filled_, data, take);
      filled_ += take;
      data += take;
      size -= take;
      if (filled_ == sizeof word_) mix();
    }
    return true;
  }
  bool operator==(Digest& other) {
    if (filled_ != 0) mix();
    if (other.filled_ != 0) other.mix();
    return hash == other.hash && bytes == other.bytes && lines == other.lines;
  }
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;

 private:
  void mix() {
    std::uint64_t w = 0;
    std::memcpy(&w, word_, filled_);
    hash = (hash ^ w) * 0x9E3779B97F4A7C15u;
    hash ^= hash >> 29;
    filled_ = 0;
  }
  std::uint64_t hash = 0xCBF29CE484222325u;
  char word_[8] = {};
  std::size_t filled_ = 0;
};

// Both forms of one run, written as the machine goes; the plain one seen only as a digest, and
// whether it holds a BIOS call and a pause.
class BothForms final : public sim::AccessSink {
 public:
  BothForms()
      : plain_(plain_text, trace::TraceForm::plain),
        blocks_(blocks_text, trace::TraceForm::blocks) {}
  void on_access(const sim::PortAccess& a) override {
    plain_.port(a.time_us, a.out, a.width, a.port, a.value);
    blocks_.port(a.time_us, a.out, a.width, a.port, a.value);
  }
  void on_bios_call(const sim::BiosCall& c) override {
    bios_calls = true;
    plain_.bios_call(c.time_us, c.bus, c.device_function, c.reg, c.value, c.carry);
    blocks_.bios_call(c.time_us, c.bus, c.device_function, c.reg, c.value, c.carry);
  }
  void on_pause(const sim::CpuPause& p) override {
    pauses = true;
    plain_.pause(p.time_us, p.iterations);
    blocks_.pause(p.time_us, p.iterations);
  }
  void finish() {
    plain_.finish();
    blocks_.finish();
  }
  Digest plain_text;
  trace::StringTraceTarget blocks_text;
  bool bios_calls = false;
  bool pauses = false;

 private:
  trace::TraceWriter plain_, blocks_;
};

class WholeRunTrace : public ::testing::TestWithParam<sim::ChipModel> {};

// Discovery, the image's checks, erase where the part needs it, programming and verification.
TEST_P(WholeRunTrace, IsSmallAndExpandsToThePlainForm) {
  testing_support::TempFolder folder;
  folder.write("BIOS.SYS", testing_support::build_rom({}));
  sim::MachineConfig config;
  config.mechanism = 2;  // discovery through the BIOS service as well as the ports
  config.devices.push_back({0, 0, 0x8086, 0x1237});
  sim::AdapterConfig adapter;
  adapter.slot = 6;
  adapter.id = 0x5820;
  adapter.io_base = 0xE400;
  adapter.chip = GetParam();
  config.adapters.push_back(adapter);
  sim::Machine machine(config);
  const auto old = testing_support::build_rom({.version = "1.10"});
  std::copy(old.begin(), old.end(), machine.chip_contents(0).begin());

  BothForms trace;
  machine.set_access_sink(&trace);
  const auto result = testing_support::run_program(machine, {}, "x", folder.path());
  machine.set_access_sink(nullptr);
  trace.finish();
  ASSERT_EQ(result.status, 0) << result.screen;
  ASSERT_NE(result.screen.find("Write successfully"), std::string::npos) << result.screen;

  const std::string& blocks = trace.blocks_text.text;
  EXPECT_LT(blocks.size(), 1000000u);
  EXPECT_GT(trace.plain_text.lines, 10000u);
  EXPECT_GT(lines_starting(blocks, "repeat "), 0u);
  EXPECT_TRUE(trace.bios_calls);
  EXPECT_TRUE(trace.pauses);
  std::istringstream in(blocks);
  Digest back;
  std::uint64_t line = 0;
  std::string error;
  ASSERT_TRUE(trace::expand_trace(in, back, line, error)) << "line " << line << ": " << error;
  EXPECT_TRUE(back == trace.plain_text) << "expanded: " << back.bytes << " bytes, " << back.lines
                                        << " lines; plain: " << trace.plain_text.bytes << " bytes, "
                                        << trace.plain_text.lines << " lines";
}

INSTANTIATE_TEST_SUITE_P(EachChipType, WholeRunTrace,
                         ::testing::Values(sim::ChipModel::SST29EE010, sim::ChipModel::W29EE011,
                                           sim::ChipModel::AT29C256, sim::ChipModel::AT29C512,
                                           sim::ChipModel::AT29C010A, sim::ChipModel::AM29F010,
                                           sim::ChipModel::AT49F010),
                         [](const auto& info) {
                           return std::string(sim::chip_model_name(info.param));
                         });

// A stream whose reads fail after its first line.
class FailingBuffer final : public std::streambuf {
 protected:
  int_type underflow() override {
    if (given_) throw std::runtime_error("Input/output error");
    given_ = true;
    setg(line_, line_, line_ + sizeof line_ - 1);
    return traits_type::to_int_type(*gptr());
  }

 private:
  char line_[17] = "T=0 in8 0061 20\n";
  bool given_ = false;
};

TEST(TraceExpand, ReadErrorOrOverlongLineIsAnErrorAtItsLine) {
  {
    FailingBuffer buffer;
    std::istream in(&buffer);
    trace::StringTraceTarget out;
    std::uint64_t line = 0;
    std::string error;
    EXPECT_FALSE(trace::expand_trace(in, out, line, error));
    EXPECT_EQ(line, 2u);
    EXPECT_EQ(error, "cannot read the trace: Input/output error");
    EXPECT_EQ(out.text, "T=0 in8 0061 20\n");
  }
  {
    std::istringstream in("T=0 in8 0061 20\nromsim: " + std::string(1 << 20, 'x') + "\n");
    trace::StringTraceTarget out;
    std::uint64_t line = 0;
    std::string error;
    EXPECT_FALSE(trace::expand_trace(in, out, line, error));
    EXPECT_EQ(line, 2u);
    EXPECT_NE(error.find("a line longer than 1048576 bytes"), std::string::npos) << error;
  }
}

}  // namespace
