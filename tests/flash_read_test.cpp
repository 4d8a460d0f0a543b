// Read-back of the chip's first 32 KB: the traffic per chip type and the buffer it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "src/flash/flash_identify.hpp"
#include "src/flash/flash_read.hpp"
#include "src/flash/flash_window.hpp"
#include "support/machines.hpp"
#include "support/param_name.hpp"
#include "support/scripted_platform.hpp"

namespace romwrite::flash_read_test {
namespace {

// Reads the first 32 KB of a simulated chip through flash_read_image and checks the buffer and
// every port access against lists built from the chip's contents. Identification runs first, since
// a type 6 chip then needs its reset before data can be read. The access recorder goes on only
// after that, so the traffic belongs to the read-back alone.
constexpr std::uint16_t kIoBase = 0xE400;
constexpr FlashWindow kWindow = flash_window(kIoBase);

struct ReadCase {
  const char* name;
  sim::ChipModel chip;
  ChipType chip_type;
  bool preload;  // fill the chip with a pattern; otherwise it stays blank
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadBack : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadBack, ReplacesTheBufferWithTheChipsBytes) {
  const ReadCase& c = GetParam();
  sim::Machine machine(testing_support::one_adapter(c.chip));
  testing_support::enable_adapter_io(machine);

  auto chip = machine.chip_contents(0);
  if (c.preload) {
    // The high part of the address is added so that 256-byte blocks differ: address 0x0000 holds
    // 0x00 and address 0x0100 holds 0x01. Without it each block would repeat the one before, and a
    // wrong high address byte would not show.
    for (std::size_t a = 0; a < chip.size(); ++a)
      chip[a] = static_cast<std::uint8_t>(a * 7 + (a >> 8));
  }
  const std::vector<std::uint8_t> expected(chip.begin(), chip.begin() + kImageSize);

  testing_support::ScriptedPlatform platform(machine);
  // As in discovery: identification first, which leaves a type 6 chip in identification mode.
  ASSERT_EQ(flash_identify(platform, kIoBase), c.chip_type);

  ImageBuffer image;
  // A filler unlike the blank chip's 0xFF, so that bytes the read-back leaves alone are noticed.
  image.fill(0x5A);
  sim::AccessRecord record;
  machine.set_access_sink(&record);
  EXPECT_EQ(flash_read_image(platform, kIoBase, image, c.chip_type), 0);
  machine.set_access_sink(nullptr);

  EXPECT_TRUE(std::equal(image.begin(), image.end(), expected.begin()));

  // Per address: the reset for type 6 (three write cycles), then address_low and a data read.
  const std::size_t per_byte = c.chip_type == 6 ? 8 : 2;
  // The loop below indexes the record by address, so the count must be right first: 32768 x 2 =
  // 65536 accesses, or 32768 x 8 = 262144 for type 6.
  ASSERT_EQ(record.accesses.size(), kImageSize * per_byte);
  for (std::uint32_t a = 0; a < kImageSize; ++a) {
    const auto* access = &record.accesses[a * per_byte];
    std::vector<sim::PortAccess> want;
    if (c.chip_type == 6) {
      for (const auto& [address, value] :
           {std::pair{0x5555, 0xAA}, std::pair{0x2AAA, 0x55}, std::pair{0x5555, 0xF0}}) {
        want.push_back({0, true, 16, kWindow.address_low, static_cast<std::uint32_t>(address)});
        want.push_back({0, true, 8, kWindow.data, static_cast<std::uint32_t>(value)});
      }
    }
    want.push_back({0, true, 16, kWindow.address_low, a});
    want.push_back({0, false, 8, kWindow.data, expected[a]});
    for (std::size_t i = 0; i < per_byte; ++i) {
      sim::PortAccess got = access[i];
      // The expected entries carry time 0, so the recorded time is cleared before the two are
      // compared.
      got.time_us = 0;
      if (got != want[i]) {
        ADD_FAILURE() << "address " << std::hex << a << ", access " << i << ": "
                      << (got.out ? "out" : "in") << static_cast<int>(got.width) << ' ' << got.port
                      << ' ' << got.value;
        // One access out of step would make nearly all later ones differ too, so only the first
        // mismatch is reported.
        return;
      }
    }
  }
  EXPECT_TRUE(platform.screen.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Chips, ReadBack,
    ::testing::Values(ReadCase{"AmdResetBeforeEveryRead", sim::ChipModel::AM29F010, 6, true},
                      ReadCase{"AtmelPlainReads", sim::ChipModel::AT29C010A, 5, true},
                      ReadCase{"SixCycleChipPlainReads", sim::ChipModel::W29EE011, 2, true},
                      ReadCase{"BlankChipAllOnes", sim::ChipModel::AT29C256, 3, false}),
    testing_support::ParamName());

}  // namespace
}  // namespace romwrite::flash_read_test
