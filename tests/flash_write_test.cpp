// Programming and verification: the traffic of each method, the chip's contents afterwards, the
// faults of the simulated chips and the bounds on every wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "src/flash/flash_delay.hpp"
#include "src/flash/flash_identify.hpp"
#include "src/flash/flash_read.hpp"
#include "src/flash/flash_window.hpp"
#include "src/flash/flash_write.hpp"
#include "src/flash/write_method.hpp"
#include "support/machines.hpp"
#include "support/param_name.hpp"
#include "support/scripted_platform.hpp"
#include "support/strict_platform.hpp"
#include "support/traffic.hpp"

namespace romwrite::flash_write_test {
namespace {

using testing_support::AccessRun;
using testing_support::MergedTraffic;
using testing_support::TrafficReader;

constexpr std::uint16_t kIoBase = 0xE400;
constexpr FlashWindow kWindow = flash_window(kIoBase);
// A chip type without a row of its own in the table of write methods: the one after its last.
constexpr ChipType kTypeWithoutRow = [] {
  ChipType last = 0;
  for (const WriteMethodRow& row : kWriteMethods) last = std::max(last, row.type);
  return static_cast<ChipType>(last + 1);
}();

ImageBuffer test_image(std::uint32_t variant) {
  ImageBuffer image;
  std::uint32_t x = variant;
  for (auto& byte : image) {
    // The multiplication wraps modulo 2^32, which is well defined for unsigned values, so a
    // variant gives the same image on every run. The top byte is used because the low bits of such
    // a generator repeat quickly. Variant 1 starts with x = 1015568748, whose top byte is 0x3C.
    x = x * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(x >> 24);
  }
  return image;
}

// One adapter at bus 0, slot 6, with its I/O decoding switched on, as discovery leaves it.
struct FlashMachine : testing_support::AdapterMachine {
  using AdapterMachine::AdapterMachine;
  // Identification and read-back, as discovery does them before any write.
  ChipType discover() {
    const ChipType type = flash_identify(platform, kIoBase);
    ImageBuffer scratch;
    // The bytes read are thrown away. The call is here for its effect on the chip: for type 6 it
    // sends the reset that ends identification mode.
    flash_read_image(platform, kIoBase, scratch, type);
    return type;
  }
  // flash_write_image, its traffic merged into `traffic`; on another platform where given.
  std::uint16_t traced_write(const ImageBuffer& image, ChipType type, MergedTraffic& traffic) {
    return traced_write(platform, image, type, traffic);
  }
  std::uint16_t traced_write(Platform& on, const ImageBuffer& image, ChipType type,
                             MergedTraffic& traffic) {
    // The sink hangs on the machine, not on the platform. Accesses that the platform passed as
    // `on` answers by itself never reach `traffic`.
    machine.set_access_sink(&traffic);
    const std::uint16_t result = flash_write_image(on, kIoBase, image, type);
    machine.set_access_sink(nullptr);
    return result;
  }
};

// Pages: the prefix, address_high once, the bytes back to back, one poll on the last byte.
void expect_pages(TrafficReader& r, const ImageBuffer& image,
                  const std::vector<std::uint8_t>& prefix, std::uint32_t page) {
  // The page size must divide kImageSize, or the last page would index past the image. With 128
  // bytes there are 256 pages, with 64 bytes 512. The loop ends early once the reader has failed,
  // so the first error is the one reported.
  for (std::uint32_t a = 0; a < kImageSize && !r.failed(); a += page) {
    for (const std::uint8_t command : prefix) r.command(command);
    r.out16(kWindow.address_high, 0);
    for (std::uint32_t i = a; i < a + page; ++i) r.cycle(i, image[i]);
    // Only the last byte of a page is polled: for the page at 0x0080 that is image[0x00FF].
    r.poll(image[a + page - 1]);
  }
}

struct PageCase {
  const char* name;
  sim::ChipModel chip;
  ChipType chip_type;
  std::uint32_t page;
  std::vector<std::uint8_t> prefix;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class PageWriteTraffic : public ::testing::TestWithParam<PageCase> {};

TEST_P(PageWriteTraffic, PagesThenVerification) {
  const PageCase& c = GetParam();
  FlashMachine m(c.chip);
  // The type found is not checked here, because some cases write with a type other than the one
  // the chip identifies as.
  m.discover();
  const ImageBuffer image = test_image(1);
  MergedTraffic traffic;
  EXPECT_EQ(m.traced_write(image, c.chip_type, traffic), 0);

  TrafficReader r(traffic.items);
  expect_pages(r, image, c.prefix, c.page);
  r.verification(image, c.chip_type);
  EXPECT_EQ(r.error(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Types, PageWriteTraffic,
    ::testing::Values(
        PageCase{"Type1", sim::ChipModel::SST29EE010, 1, 128, {0xA0, 0x20}},
        PageCase{"Type2", sim::ChipModel::W29EE011, 2, 128, {0xA0, 0x20}},
        PageCase{"Type3", sim::ChipModel::AT29C256, 3, 64, {0xA0}},
        PageCase{"Type4", sim::ChipModel::AT29C512, 4, 128, {0xA0}},
        PageCase{"Type5", sim::ChipModel::AT29C010A, 5, 128, {0xA0}},
        PageCase{"Type0LikeType4", sim::ChipModel::AT29C512, 0, 128, {0xA0}},
        PageCase{
            "TypeWithoutRowLikeType4", sim::ChipModel::AT29C512, kTypeWithoutRow, 128, {0xA0}}),
    testing_support::ParamName());

TEST(SectorEraseWrite, TwoSectorErasesThenBytesThenResetBeforeEachRead) {
  FlashMachine m(sim::ChipModel::AM29F010);
  ASSERT_EQ(m.discover(), 6);
  const ImageBuffer image = test_image(2);
  MergedTraffic traffic;
  EXPECT_EQ(m.traced_write(image, 6, traffic), 0);

  TrafficReader r(traffic.items);
  for (std::uint32_t a = 0; a < kImageSize && !r.failed(); ++a) {
    // The two sectors of 16 KB cover the image. Each is erased just before its first byte is
    // programmed, so the second erase comes only after 0x4000 bytes have been written.
    if (a == 0x0000 || a == 0x4000) {
      r.command(0x80);
      r.unlock();
      r.out16(kWindow.address_high, 0);
      r.cycle(a, 0x30);  // addressed to the sector itself
      // The erase wait looks at bit 7 alone, while the wait after a programmed byte compares with
      // the byte itself.
      r.poll_bit7();
    }
    r.command(0xA0);
    r.out16(kWindow.address_high, 0);
    r.cycle(a, image[a]);
    r.poll(image[a]);
  }
  r.verification(image, 6);
  EXPECT_EQ(r.error(), "");
}

TEST(ChipEraseWrite, EraseTenDelaysThenBytesThenOneMorePoll) {
  FlashMachine m(sim::ChipModel::AT49F010);
  ASSERT_EQ(m.discover(), 7);
  const ImageBuffer image = test_image(3);
  MergedTraffic traffic;
  EXPECT_EQ(m.traced_write(image, 7, traffic), 0);

  TrafficReader r(traffic.items);
  r.command(0x80);
  r.command(0x10);
  // The erase is not polled; ten refresh delays stand in its place, 10 x 33,333 = 333,330 rising
  // edges, or about ten seconds of machine time.
  EXPECT_EQ(r.refresh_rises(), 10u * kRefreshDelayPasses);
  for (std::uint32_t a = 0; a < kImageSize && !r.failed(); ++a) {
    r.command(0xA0);
    r.out16(kWindow.address_high, 0);
    r.cycle(a, image[a]);
    // The last byte's poll is followed at once by the extra poll on the same byte.
    r.poll(image[a], a == kImageSize - 1 ? 2 : 1);
  }
  r.verification(image, 7);
  EXPECT_EQ(r.error(), "");
}

TEST(Verification, StopsAtTheFirstDifference) {
  struct Case {
    std::uint32_t address;
    std::uint32_t reads;
  };
  for (const Case c : {Case{0x0000, 1}, Case{0x4321, 0x4322}}) {
    SCOPED_TRACE(c.address);
    // The fault holds bit 0 of one byte at 0. Neither address is the last of its page (0x4321 lies
    // in the page ending at 0x437F), so no poll reads the faulty byte and the difference comes out
    // only in the verification.
    FlashMachine m(sim::ChipModel::AT29C512,
                   sim::ChipFaults{{sim::StuckByte{c.address, 0xFE, 0x00}}, 0, false});
    m.discover();
    ImageBuffer image = test_image(4);
    // Bit 0 must be set in the image, or the stuck bit would agree with it and the write would
    // succeed.
    image[c.address] |= 0x01;
    MergedTraffic traffic;
    EXPECT_EQ(m.traced_write(image, 4, traffic), 1);

    TrafficReader r(traffic.items);
    expect_pages(r, image, {0xA0}, 128);
    // Verification reads from address 0 up to and including the bad byte, so a fault at 0x4321
    // means 0x4322 reads.
    r.verification(image, 4, c.reads);
    EXPECT_EQ(r.error(), "");
  }
}

struct ChipCase {
  const char* name;
  sim::ChipModel chip;
  ChipType chip_type;
};

void PrintTo(const ChipCase& c, std::ostream* os) { *os << c.name; }

const ChipCase kChips[] = {
    {"Type1", sim::ChipModel::SST29EE010, 1}, {"Type2", sim::ChipModel::W29EE011, 2},
    {"Type3", sim::ChipModel::AT29C256, 3},   {"Type4", sim::ChipModel::AT29C512, 4},
    {"Type5", sim::ChipModel::AT29C010A, 5},  {"Type6", sim::ChipModel::AM29F010, 6},
    {"Type7", sim::ChipModel::AT49F010, 7},
};

class WriteEachChip : public ::testing::TestWithParam<ChipCase> {
 protected:
  // The whole chip filled with a pattern other than the image, so that untouched bytes show.
  static void preload(FlashMachine& m) {
    auto chip = m.machine.chip_contents(0);
    // The shifted address makes neighbouring 512-byte blocks differ: 0x0000 holds 0x3C and 0x0200
    // holds 0x3D. Just past the image, 0x8000 holds 0x7C, which must survive every write except
    // that of type 7.
    for (std::size_t a = 0; a < chip.size(); ++a)
      chip[a] = static_cast<std::uint8_t>(a ^ (a >> 9) ^ 0x3C);
  }
};

TEST_P(WriteEachChip, ChipHoldsTheImageAndTheRestIsUntouched) {
  const ChipCase& c = GetParam();
  FlashMachine m(c.chip);
  preload(m);
  // Taken before the write, as the reference for the bytes beyond the image.
  const std::vector<std::uint8_t> before = m.contents();
  ASSERT_EQ(m.discover(), c.chip_type);
  const ImageBuffer image = test_image(5);
  const ImageBuffer copy = image;

  EXPECT_EQ(flash_write_image(m.platform, kIoBase, image, c.chip_type), 0);
  EXPECT_EQ(image, copy);  // the buffer is only read
  const std::vector<std::uint8_t> after = m.contents();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), after.begin()));
  // Beyond 32 KB: only the chip erase of type 7 reaches it, and leaves it erased.
  const bool whole_chip_erased = c.chip_type == 7;
  std::size_t changed = 0;
  // Differences are counted and checked once, so a wrong erase does not print a failure for each
  // byte. A chip of just 32 KB has nothing to look at here.
  for (std::size_t a = kImageSize; a < after.size(); ++a) {
    const std::uint8_t want = whole_chip_erased ? 0xFF : before[a];
    if (after[a] != want) ++changed;
  }
  EXPECT_EQ(changed, 0u);
  EXPECT_TRUE(m.platform.screen.empty());
}

TEST_P(WriteEachChip, LostFirstProgramFailsOnceThenSucceeds) {
  const ChipCase& c = GetParam();
  // The fault covers a single program operation. The first write uses it up and fails, and the
  // second write of the same image then succeeds.
  FlashMachine m(c.chip, sim::ChipFaults{{}, 1, false});
  ASSERT_EQ(m.discover(), c.chip_type);
  const ImageBuffer image = test_image(6);
  ASSERT_NE(image[0], 0xFF);  // a lost first program shows at address 0
  EXPECT_EQ(flash_write_image(m.platform, kIoBase, image, c.chip_type), 1);
  EXPECT_EQ(flash_write_image(m.platform, kIoBase, image, c.chip_type), 0);
  const std::vector<std::uint8_t> after = m.contents();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), after.begin()));
}

TEST_P(WriteEachChip, StuckBitFailsEveryTime) {
  const ChipCase& c = GetParam();
  FlashMachine m(c.chip, sim::ChipFaults{{sim::StuckByte{0x0100, 0xFE, 0x00}}, 0, false});
  ASSERT_EQ(m.discover(), c.chip_type);
  ImageBuffer image = test_image(7);
  // With bit 0 stuck at 0 the chip can hold only 0x00 here, so the byte never matches. Unlike a
  // lost program, a second attempt does not help.
  image[0x0100] = 0x01;
  EXPECT_EQ(flash_write_image(m.platform, kIoBase, image, c.chip_type), 1);
  EXPECT_EQ(flash_write_image(m.platform, kIoBase, image, c.chip_type), 1);
}

TEST_P(WriteEachChip, ChipThatNeverFinishesFailsAtTheWaitsBound) {
  const ChipCase& c = GetParam();
  FlashMachine m(c.chip, sim::ChipFaults{{}, 0, true});
  ASSERT_EQ(m.discover(), c.chip_type);
  const ImageBuffer image = test_image(8);
  MergedTraffic traffic;
  EXPECT_EQ(m.traced_write(image, c.chip_type, traffic), 1);

  // The first wait on the chip gives up after its limit, and nothing follows it.
  ASSERT_FALSE(traffic.items.empty());
  const AccessRun& last = traffic.items.back();
  EXPECT_FALSE(last.out);
  EXPECT_EQ(last.port, kWindow.data);
  // Type 6 gets stuck in the sector erase, which waits on bit 7. The other types have no polled
  // erase, so their first wait is the byte poll after the first page or byte.
  EXPECT_EQ(last.count, c.chip_type == 6 ? kPollBit7ReadLimit : kPollByteReadLimit);
  // A merged run counts as one item, however many reads it holds. Exactly one run on the data port
  // means that no second wait and no verification followed.
  const auto polls =
      std::count_if(traffic.items.begin(), traffic.items.end(),
                    [](const AccessRun& io) { return !io.out && io.port == kWindow.data; });
  EXPECT_EQ(polls, 1);
}

INSTANTIATE_TEST_SUITE_P(Chips, WriteEachChip, ::testing::ValuesIn(kChips),
                         testing_support::ParamName());

// Every access of an operation folded into one 64-bit FNV-1a value (direction, width, port and
// value; the time left out), with their number.
class TrafficDigest final : public sim::AccessSink {
 public:
  void on_access(const sim::PortAccess& access) override {
    ++count;
    fold(access.out ? 1u : 0u);
    fold(access.width);
    fold(access.port);
    fold(access.value);
  }
  std::uint64_t count = 0;
  std::uint64_t value = 0xCBF29CE484222325u;

 private:
  void fold(std::uint32_t word) {
    // Each word goes in as four bytes, lowest first, so a width of 8 is folded as 08 00 00 00. The
    // fixed length keeps the fields of neighbouring accesses from running together, and the
    // product wraps modulo 2^64.
    for (int shift = 0; shift < 32; shift += 8) {
      value ^= (word >> shift) & 0xFF;
      value *= 0x100000001B3u;
    }
  }
};

// The counts include the poll reads, so the values depend on how long the simulated chip stays
// busy as well as on the image.
struct DigestCase {
  const char* name;
  sim::ChipModel chip;
  ChipType chip_type;
  std::uint64_t write_count;
  std::uint64_t write_digest;
  std::uint64_t read_count;
  std::uint64_t read_digest;
};

void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.name; }

class WholeWriteDigest : public ::testing::TestWithParam<DigestCase> {};

// The whole write and the read-back after it, access for access as recorded from the program
// before its write methods became a table: a change of shape leaves these values as they are.
TEST_P(WholeWriteDigest, TrafficIsAsRecorded) {
  const DigestCase& c = GetParam();
  FlashMachine m(c.chip);
  // Runs before the sink is attached, so identification and its read-back stay out of both
  // digests.
  m.discover();
  const ImageBuffer image = test_image(10);

  TrafficDigest write;
  m.machine.set_access_sink(&write);
  EXPECT_EQ(flash_write_image(m.platform, kIoBase, image, c.chip_type), 0);
  TrafficDigest read;
  // Switching straight from one sink to the other puts the split exactly between the write and the
  // read-back.
  m.machine.set_access_sink(&read);
  ImageBuffer back;
  EXPECT_EQ(flash_read_image(m.platform, kIoBase, back, c.chip_type), 0);
  m.machine.set_access_sink(nullptr);
  EXPECT_EQ(back, image);

  EXPECT_EQ(write.count, c.write_count);
  // The message gives the value in hex, the form used in the table of cases.
  EXPECT_EQ(write.value, c.write_digest) << std::hex << "0x" << write.value;
  EXPECT_EQ(read.count, c.read_count);
  EXPECT_EQ(read.value, c.read_digest) << std::hex << "0x" << read.value;
}

INSTANTIATE_TEST_SUITE_P(
    Types, WholeWriteDigest,
    ::testing::Values(DigestCase{"Type1", sim::ChipModel::SST29EE010, 1, 1485568,
                                 0xE4360D99054DD93Du, 65536, 0x15FB1250A307A6A4u},
                      DigestCase{"Type2", sim::ChipModel::W29EE011, 2, 2778368, 0x5EDBA6DE8331E7EDu,
                                 65536, 0x15FB1250A307A6A4u},
                      DigestCase{"Type3", sim::ChipModel::AT29C256, 3, 5364224, 0xD5996B732CC519E5u,
                                 65536, 0x15FB1250A307A6A4u},
                      DigestCase{"Type4", sim::ChipModel::AT29C512, 4, 2764032, 0x784B6AAC81413D29u,
                                 65536, 0x15FB1250A307A6A4u},
                      DigestCase{"Type5", sim::ChipModel::AT29C010A, 5, 2764032,
                                 0x784B6AAC81413D29u, 65536, 0x15FB1250A307A6A4u},
                      DigestCase{"Type6", sim::ChipModel::AM29F010, 6, 3048602, 0x957F3EB94375B555u,
                                 262144, 0x270D66B5127865C8u},
                      DigestCase{"Type7", sim::ChipModel::AT49F010, 7, 12088173,
                                 0xD4306E1552B58EEEu, 65536, 0x15FB1250A307A6A4u},
                      DigestCase{"Type0LikeType4", sim::ChipModel::AT29C512, 0, 2764032,
                                 0x784B6AAC81413D29u, 65536, 0x15FB1250A307A6A4u},
                      DigestCase{"TypeWithoutRowLikeType4", sim::ChipModel::AT29C512,
                                 kTypeWithoutRow, 2764032, 0x784B6AAC81413D29u, 65536,
                                 0x15FB1250A307A6A4u},
                      DigestCase{"TypeMinus1LikeType4", sim::ChipModel::AT29C512, -1, 2764032,
                                 0x784B6AAC81413D29u, 65536, 0x15FB1250A307A6A4u}),
    testing_support::ParamName());

// The simulated machine, except that the refresh toggle of port 0x61 has stopped.
class FrozenRefresh final : public testing_support::ScriptedPlatform {
 public:
  using ScriptedPlatform::ScriptedPlatform;
  std::uint8_t port_in8(std::uint16_t port) override {
    // Answered here without going to the machine, so these reads do not appear in the merged
    // traffic and need a counter of their own.
    if (port == kRefreshPort) {
      ++refresh_reads;
      return 0x00;
    }
    return ScriptedPlatform::port_in8(port);
  }
  // The waits read the port one by one, through port_in8 above.
  bool wait_refresh_level(bool high, std::uint32_t read_limit) override {
    // The qualified call runs the base class loop directly, so the wait sees the frozen bit and
    // each of its reads is counted.
    return romwrite::Platform::wait_refresh_level(high, read_limit);
  }
  std::uint64_t refresh_reads = 0;
};

TEST(ChipEraseWrite, StoppedRefreshToggleEndsTheWriteBeforeAnyProgram) {
  FlashMachine m(sim::ChipModel::AT49F010);
  ASSERT_EQ(m.discover(), 7);
  // A second platform on the same machine: discovery used the normal one, and only the write meets
  // the stopped toggle.
  FrozenRefresh platform(m.machine);
  const ImageBuffer image = test_image(9);
  MergedTraffic traffic;
  EXPECT_EQ(m.traced_write(platform, image, 7, traffic), 1);

  // The chip erase and nothing after it: the bit stayed low through one whole level wait.
  TrafficReader r(traffic.items);
  r.command(0x80);
  r.command(0x10);
  EXPECT_EQ(r.error(), "");
  // The wait for a low bit is met by its first read, then the wait for a high bit uses up its
  // whole limit, hence the one extra read. The remaining nine delays are not started.
  EXPECT_EQ(platform.refresh_reads, kRefreshLevelReadLimit + 1u);
}

// A data port that answers from a fixed list, then repeats its last answer.
class DataAnswers final : public testing_support::StrictPlatform {
 public:
  explicit DataAnswers(std::vector<std::uint8_t> answers) : answers_(std::move(answers)) {}
  std::uint8_t port_in8(std::uint16_t port) override {
    EXPECT_EQ(port, kWindow.data);
    // The index stops at the last entry while the count goes on, so a single answer can stand for
    // a chip that never changes. The list must hold at least one answer, as the subtraction would
    // wrap on an empty one.
    const std::size_t i = std::min<std::size_t>(reads++, answers_.size() - 1);
    return answers_[i];
  }
  std::uint64_t reads = 0;

 private:
  std::vector<std::uint8_t> answers_;
};

TEST(Polls, StopAtTheFirstAnswerOrGiveUpAtTheirLimit) {
  {
    // The first answer is 0xDA, the expected byte with bit 7 inverted. The second, 0x1A, has bit 7
    // right but bit 6 wrong, so bit 7 alone does not end the poll. The third matches, and the
    // fourth stays unread.
    DataAnswers chip({0x80 ^ 0x5A, 0x1A, 0x5A, 0x5A});
    EXPECT_TRUE(flash_poll_byte(chip, kWindow, 0x5A));
    EXPECT_EQ(chip.reads, 3u);
  }
  {
    DataAnswers chip({0xDA});
    EXPECT_FALSE(flash_poll_byte(chip, kWindow, 0x5A));
    EXPECT_EQ(chip.reads, kPollByteReadLimit);
  }
  {
    // 0x7F and 0x40 both have bit 7 clear. 0x80 ends the wait although its other bits are 0, so
    // only bit 7 counts.
    DataAnswers chip({0x7F, 0x40, 0x80, 0xFF});
    EXPECT_TRUE(flash_poll_bit7(chip, kWindow));
    EXPECT_EQ(chip.reads, 3u);
  }
  {
    DataAnswers chip({0x7F});
    EXPECT_FALSE(flash_poll_bit7(chip, kWindow));
    EXPECT_EQ(chip.reads, kPollBit7ReadLimit);
  }
}

}  // namespace
}  // namespace romwrite::flash_write_test
