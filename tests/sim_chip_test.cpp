// The flash chip models, driven through an adapter's window exactly as the program drives them:
// identification, page writes with their byte-load time, byte programs after an erase, data
// polling, and the faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>
#include <span>
#include <stdexcept>
#include <string>

#include "sim/flash_chip.hpp"
#include "sim/machine.hpp"
#include "support/param_name.hpp"
#include "support/window.hpp"

namespace {

using sim::ChipModel;
using sim::Machine;
using testing_support::enabled_window;
using testing_support::one_adapter;
using testing_support::Window;

std::uint64_t now_us(const Machine& machine) { return machine.now_us(); }

// --- Identification ----------------------------------------------------------------------------

struct IdRow {
  const char* name;
  ChipModel model;
  bool three_cycle;  // answers AA 55 90
  bool six_cycle;    // answers AA 55 80 AA 55 60
  std::uint8_t manufacturer;
  std::uint8_t device;
};

class ChipIdentification : public testing::TestWithParam<IdRow> {};

TEST_P(ChipIdentification, EntersAndLeavesIdModeByTheSequencesThePartAnswers) {
  const IdRow& row = GetParam();
  sim::MachineConfig config = one_adapter(row.model);
  config.adapters[0].manufacturer = 0x37;
  config.adapters[0].device_code = 0x12;
  Machine machine(config);
  machine.chip_contents(0)[0] = 0x5A;
  machine.chip_contents(0)[1] = 0xA5;
  const bool absent = row.model == ChipModel::none;
  const std::uint8_t data0 = absent ? 0xFF : 0x5A;
  const std::uint8_t data1 = absent ? 0xFF : 0xA5;
  Window window = enabled_window(machine);

  window.command(0x90);
  EXPECT_EQ(window.read(0), row.three_cycle ? row.manufacturer : data0);
  EXPECT_EQ(window.read(1), row.three_cycle ? row.device : data1);
  window.command(0xF0);
  EXPECT_EQ(window.read(0), data0);
  EXPECT_EQ(window.read(1), data1);

  window.command(0x80);
  window.command(0x60);
  EXPECT_EQ(window.read(0), row.six_cycle ? row.manufacturer : data0);
  window.command(0xF0);
  EXPECT_EQ(window.read(0), data0);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, ChipIdentification,
    testing::Values(IdRow{"SST29EE010", ChipModel::SST29EE010, true, true, 0xBF, 0x07},
                    IdRow{"W29EE011", ChipModel::W29EE011, false, true, 0xDA, 0xC1},
                    IdRow{"AT29C256", ChipModel::AT29C256, true, false, 0x1F, 0xDC},
                    IdRow{"AT29C512", ChipModel::AT29C512, true, false, 0x1F, 0x5D},
                    IdRow{"AT29C010A", ChipModel::AT29C010A, true, false, 0x1F, 0xD5},
                    IdRow{"AM29F010", ChipModel::AM29F010, true, false, 0x01, 0x20},
                    IdRow{"AT49F010", ChipModel::AT49F010, true, false, 0x1F, 0x17},
                    IdRow{"unknown", ChipModel::unknown, true, false, 0x37, 0x12},
                    IdRow{"none", ChipModel::none, false, false, 0xFF, 0xFF}),
    testing_support::ParamName());

TEST(ChipIdentification, WrongUnlockAddressOrOrderEntersNothing) {
  Machine machine(one_adapter(ChipModel::AT29C010A));
  Window window = enabled_window(machine);
  window.cycle(0x5555, 0xAA);
  window.cycle(0x2AAB, 0x55);  // wrong second address
  window.cycle(0x5555, 0x90);
  EXPECT_EQ(window.read(0), 0xFF);
  window.cycle(0x2AAA, 0x55);  // unlock cycles in the wrong order
  window.cycle(0x5555, 0xAA);
  window.cycle(0x5555, 0x90);
  EXPECT_EQ(window.read(0), 0xFF);
  // Only the low 15 bits of the chip address count: 0x15555 and 0x0AAAA unlock as well.
  window.set_high(0);
  window.cycle(0x5555, 0xAA);
  window.set_high(1);
  window.cycle(0x2AAA, 0x55);
  window.cycle(0x5555, 0x90);
  window.set_high(0);
  EXPECT_EQ(window.read(0), 0x1F);
}

// Every unlock cycle is checked by its address and by its data. A sequence with one cycle wrong
// is no sequence: the page part stays out of ID mode and the byte part programs nothing.
TEST(ChipUnlock, EachCycleMustBeRightInAddressAndData) {
  struct Cycle {
    std::uint16_t address;
    std::uint8_t value;
  };
  struct Row {
    const char* name;
    Cycle first;
    Cycle second;
    bool unlocks;
  };
  for (const Row& row : {Row{"Right", {0x5555, 0xAA}, {0x2AAA, 0x55}, true},
                         Row{"FirstAddress", {0x5554, 0xAA}, {0x2AAA, 0x55}, false},
                         Row{"FirstData", {0x5555, 0xAB}, {0x2AAA, 0x55}, false},
                         Row{"SecondAddress", {0x5555, 0xAA}, {0x2AAB, 0x55}, false},
                         Row{"SecondData", {0x5555, 0xAA}, {0x2AAA, 0x54}, false},
                         Row{"SecondDataAA", {0x5555, 0xAA}, {0x2AAA, 0xAA}, false}}) {
    SCOPED_TRACE(row.name);
    Machine page_part(one_adapter(ChipModel::AT29C010A));
    Window page_window = enabled_window(page_part);
    page_window.cycle(row.first.address, row.first.value);
    page_window.cycle(row.second.address, row.second.value);
    page_window.cycle(0x5555, 0x90);
    EXPECT_EQ(page_window.read(0), row.unlocks ? 0x1F : 0xFF);

    Machine byte_part(one_adapter(ChipModel::AM29F010));
    Window byte_window = enabled_window(byte_part);
    byte_window.cycle(row.first.address, row.first.value);
    byte_window.cycle(row.second.address, row.second.value);
    byte_window.cycle(0x5555, 0xA0);
    byte_window.set_high(0);
    byte_window.cycle(0x0010, 0x00);
    byte_window.idle_us(20);
    EXPECT_EQ(std::as_const(byte_part).chip_contents(0)[0x10], row.unlocks ? 0x00 : 0xFF);
  }
}

struct ResetRow {
  const char* name;
  ChipModel model;
  bool single_cycle;  // F0 written once at any address, instead of AA 55 F0
  bool leaves_id_mode;
};

class ChipReset : public testing::TestWithParam<ResetRow> {};

// The byte-program AMD part stays in ID mode at every address until a reset, and takes the
// one-cycle reset as well; the other parts leave it only by AA 55 F0.
TEST_P(ChipReset, IdModeHoldsAtEveryAddressUntilTheReset) {
  const ResetRow& row = GetParam();
  Machine machine(one_adapter(row.model));
  std::fill(machine.chip_contents(0).begin(), machine.chip_contents(0).end(), 0x00);
  Window window = enabled_window(machine);
  window.command(0x90);
  const std::uint8_t manufacturer = window.read(0);
  const std::uint8_t device = window.read(1);
  for (std::uint16_t address : {0x0000, 0x0001, 0x0100, 0x2AAB, 0x7FFE}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(window.read(address), (address & 1) ? device : manufacturer);
  }
  if (row.single_cycle)
    window.cycle(0x1234, 0xF0);
  else
    window.command(0xF0);
  EXPECT_EQ(window.read(0x0100), row.leaves_id_mode ? 0x00 : manufacturer);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, ChipReset,
    testing::Values(ResetRow{"AM29F010_ThreeCycle", ChipModel::AM29F010, false, true},
                    ResetRow{"AM29F010_OneCycle", ChipModel::AM29F010, true, true},
                    ResetRow{"AT49F010_ThreeCycle", ChipModel::AT49F010, false, true},
                    ResetRow{"AT49F010_OneCycle", ChipModel::AT49F010, true, false},
                    ResetRow{"AT29C010A_OneCycle", ChipModel::AT29C010A, true, false},
                    ResetRow{"SST29EE010_ThreeCycle", ChipModel::SST29EE010, false, true}),
    testing_support::ParamName());

// --- Page-write parts ----------------------------------------------------------------------------

struct PageRow {
  const char* name;
  ChipModel model;
  std::uint32_t page;
  std::uint64_t load_us;   // byte-load time
  std::uint64_t write_us;  // internal page write
  bool prefix_20;          // the program sends AA 55 A0 AA 55 20 to this part
};

class PageWrite : public testing::TestWithParam<PageRow> {
 protected:
  PageWrite() : machine_(one_adapter(GetParam().model)), window_(enabled_window(machine_)) {}

  void prefix() {
    window_.command(0xA0);
    if (GetParam().prefix_20) window_.command(0x20);
  }
  void load(std::uint32_t first, std::uint32_t count, std::uint8_t start) {
    for (std::uint32_t i = 0; i < count; ++i)
      window_.cycle(static_cast<std::uint16_t>(first + i), pattern(start, i));
  }
  static std::uint8_t pattern(std::uint8_t start, std::uint32_t i) {
    return static_cast<std::uint8_t>(start + 3 * i);
  }
  void fill(std::uint32_t first, std::uint32_t count, std::uint8_t value) {
    std::fill_n(machine_.chip_contents(0).begin() + first, count, value);
  }
  std::uint8_t cell(std::uint32_t address) const {
    return std::as_const(machine_).chip_contents(0)[address];
  }

  Machine machine_;
  Window window_;
};

TEST_P(PageWrite, PrefixedPageIsWrittenAfterTheLoadTimeAndUnloadedBytesBecomeFF) {
  const PageRow& row = GetParam();
  const std::uint32_t page = row.page;
  fill(0, 3 * page, 0x00);
  prefix();
  window_.set_high(0);
  load(page, page / 2, 0x41);
  const std::uint8_t last = pattern(0x41, page / 2 - 1);
  const std::uint64_t loaded_at = now_us(machine_);

  // Data polling on the last byte: bit 7 reads inverted until the page is written.
  std::uint64_t reads = 0;
  for (std::uint8_t value = window_.data(); value != last; value = window_.data()) {
    ASSERT_EQ(value & 0x80, ~last & 0x80) << "after " << reads << " reads";
    ASSERT_LT(++reads, 100000u);
  }
  EXPECT_NEAR(static_cast<double>(now_us(machine_) - loaded_at),
              static_cast<double>(row.load_us + row.write_us), 3.0);

  for (std::uint32_t i = 0; i < page; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cell(i), 0x00);                                           // the page before
    EXPECT_EQ(cell(page + i), i < page / 2 ? pattern(0x41, i) : 0xFF);  // the page written
    EXPECT_EQ(cell(2 * page + i), 0x00);                                // the page after
  }
}

TEST_P(PageWrite, WithoutThePrefixNothingChanges) {
  const PageRow& row = GetParam();
  fill(0, row.page, 0x00);
  window_.set_high(0);
  load(0, row.page, 0x10);
  window_.unlock();  // an unlock alone does not open the page either
  load(0, row.page, 0x10);
  window_.idle_us(row.load_us + row.write_us + 10);
  for (std::uint32_t i = 0; i < row.page; ++i) ASSERT_EQ(cell(i), 0x00) << i;
  EXPECT_EQ(window_.read(0), 0x00);
}

TEST_P(PageWrite, ByteLoadTimeoutSplitsThePage) {
  const PageRow& row = GetParam();
  const std::uint32_t half = row.page / 2;
  prefix();
  window_.set_high(0);
  load(0, half, 0x20);
  // With the address write, the next byte comes exactly load_us after the last: too late, the
  // load has ended and it arrives while the first half is being written, so it is lost.
  window_.idle_us(row.load_us - 2);
  load(half, half, 0x80);
  window_.set_low(static_cast<std::uint16_t>(half - 1));
  EXPECT_LT(window_.poll_byte(pattern(0x20, half - 1), 100000), 100000u);
  for (std::uint32_t i = 0; i < row.page; ++i)
    ASSERT_EQ(cell(i), i < half ? pattern(0x20, i) : 0xFF) << i;

  // The second half as a page of its own: the first half, not loaded this time, becomes FF.
  prefix();
  window_.set_high(0);
  load(half, half, 0x80);
  EXPECT_LT(window_.poll_byte(pattern(0x80, half - 1), 100000), 100000u);
  for (std::uint32_t i = 0; i < row.page; ++i)
    ASSERT_EQ(cell(i), i < half ? 0xFF : pattern(0x80, i - half)) << i;
}

TEST_P(PageWrite, BytesJustInsideTheLoadTimeStayInOnePage) {
  const PageRow& row = GetParam();
  const std::uint32_t half = row.page / 2;
  prefix();
  window_.set_high(0);
  load(0, half, 0x20);
  window_.idle_us(row.load_us -
                  3);  // with the address write, the next byte comes 1 us before the end
  load(half, half, 0x80);
  EXPECT_LT(window_.poll_byte(pattern(0x80, half - 1), 100000), 100000u);
  for (std::uint32_t i = 0; i < row.page; ++i)
    ASSERT_EQ(cell(i), i < half ? pattern(0x20, i) : pattern(0x80, i - half)) << i;
}

TEST_P(PageWrite, WritesDuringThePageWriteAreIgnored) {
  const PageRow& row = GetParam();
  prefix();
  window_.set_high(0);
  load(0, row.page, 0x01);
  window_.idle_us(row.load_us + 5);
  prefix();  // a second page while the first is still being written
  load(row.page, row.page, 0x02);
  window_.set_low(static_cast<std::uint16_t>(row.page - 1));
  EXPECT_LT(window_.poll_byte(pattern(0x01, row.page - 1), 100000), 100000u);
  window_.idle_us(row.load_us + row.write_us);
  for (std::uint32_t i = 0; i < row.page; ++i) ASSERT_EQ(cell(row.page + i), 0xFF) << i;
}

// AA 55 A0 AA 55 20 is a whole prefix on the parts the program sends it to; on the other page
// parts the last three cycles are page data: the first of them latches the page at 0x5555, and
// the byte meant for 0x5500 lands in that page instead.
TEST_P(PageWrite, TheSixCyclePrefixIsTakenOnlyByThePartsThatHaveIt) {
  const PageRow& row = GetParam();
  window_.command(0xA0);
  window_.command(0x20);
  window_.set_high(0);
  window_.cycle(0x5500, 0x11);
  window_.idle_us(row.load_us + row.write_us + 10);
  const auto chip = std::as_const(machine_).chip_contents(0);
  EXPECT_EQ(chip.size() - static_cast<std::size_t>(std::count(chip.begin(), chip.end(), 0xFF)),
            row.prefix_20 ? 1u : 3u);
  EXPECT_EQ(cell(0x5500), row.prefix_20 || row.page == 128 ? 0x11 : 0xFF);
  EXPECT_EQ(cell(0x5555), row.prefix_20 ? 0xFF : 0x20);
}

// ID mode takes only its exit and its entries again: AA 55 A0 there opens no page load, and the
// chip goes on answering its ID codes.
TEST_P(PageWrite, IdModeOpensNoPageLoad) {
  const PageRow& row = GetParam();
  fill(0, row.page, 0x00);
  window_.command(0x90);  // each part takes one of the two entries and ignores the other
  window_.command(0x80);
  window_.command(0x60);
  const std::uint8_t manufacturer = window_.read(0);
  EXPECT_EQ(manufacturer, sim::chip_part(row.model).manufacturer_code);
  prefix();
  window_.set_high(0);
  load(0, row.page, 0x41);
  window_.idle_us(row.load_us + row.write_us + 10);
  EXPECT_EQ(window_.read(0), manufacturer);
  window_.command(0xF0);
  for (std::uint32_t i = 0; i < row.page; ++i) ASSERT_EQ(cell(i), 0x00) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Parts, PageWrite,
    testing::Values(PageRow{"SST29EE010", ChipModel::SST29EE010, 128, 150, 5000, true},
                    PageRow{"W29EE011", ChipModel::W29EE011, 128, 200, 10000, true},
                    PageRow{"AT29C256", ChipModel::AT29C256, 64, 150, 10000, false},
                    PageRow{"AT29C512", ChipModel::AT29C512, 128, 150, 10000, false},
                    PageRow{"AT29C010A", ChipModel::AT29C010A, 128, 150, 10000, false}),
    testing_support::ParamName());

// The three-cycle prefix alone opens the page on the parts with the six-cycle one, and a data
// byte that looks like the start of its tail is still data.
TEST(PagePrefixTail, CyclesThatOnlyBeginTheTailAreLoaded) {
  Machine machine(one_adapter(ChipModel::SST29EE010));
  Window window = enabled_window(machine);
  window.command(0xA0);
  window.set_high(0);
  window.cycle(0x5555, 0xAA);
  window.cycle(0x5556, 0x12);
  EXPECT_LT(window.poll_byte(0x12, 100000), 100000u);
  const auto chip = std::as_const(machine).chip_contents(0);
  EXPECT_EQ(chip[0x5555], 0xAA);
  EXPECT_EQ(chip[0x5556], 0x12);
  EXPECT_EQ(std::count(chip.begin() + 0x5500, chip.begin() + 0x5580, 0xFF), 126);
}

// --- Byte-program parts ------------------------------------------------------------------------

struct ByteRow {
  const char* name;
  ChipModel model;
  std::uint64_t program_us;
  bool toggles_bit6;
};

class ByteProgram : public testing::TestWithParam<ByteRow> {
 protected:
  ByteProgram() : machine_(one_adapter(GetParam().model)), window_(enabled_window(machine_)) {}
  void program(std::uint16_t address, std::uint8_t value) {
    window_.command(0xA0);
    window_.set_high(0);
    window_.cycle(address, value);
  }
  std::uint8_t cell(std::uint32_t address) const {
    return std::as_const(machine_).chip_contents(0)[address];
  }

  Machine machine_;
  Window window_;
};

TEST_P(ByteProgram, BusyPollingThenTrueData) {
  const ByteRow& row = GetParam();
  program(0x30, 0x55);
  const std::uint64_t start = now_us(machine_);
  std::uint8_t previous = window_.data();
  std::uint64_t reads = 1;
  bool toggled = false;
  for (std::uint8_t value = previous; value != 0x55; value = window_.data(), ++reads) {
    ASSERT_EQ(value & 0x80, 0x80) << "bit 7 is the complement of 0x55's";
    if (reads > 1 && ((value ^ previous) & 0x40)) toggled = true;
    previous = value;
    ASSERT_LT(reads, 100000u);
  }
  EXPECT_EQ(toggled, row.toggles_bit6);
  EXPECT_NEAR(static_cast<double>(now_us(machine_) - start), static_cast<double>(row.program_us),
              2.0);
  EXPECT_EQ(cell(0x30), 0x55);
}

TEST_P(ByteProgram, ProgramWithoutEraseCannotSetBits) {
  machine_.chip_contents(0)[0x20] = 0x0F;
  program(0x20, 0xF0);
  EXPECT_EQ(window_.poll_byte(0xF0, 100000), 100001u);
  EXPECT_EQ(window_.read(0x20), 0x00);
  EXPECT_EQ(cell(0x20), 0x00);
}

TEST_P(ByteProgram, ByteWithoutThePrefixIsIgnored) {
  machine_.chip_contents(0)[0x20] = 0xFF;
  window_.set_high(0);
  window_.cycle(0x20, 0x00);
  window_.unlock();
  window_.cycle(0x20, 0x00);  // an unlock and a byte, but no A0 command
  window_.idle_us(1000);
  EXPECT_EQ(window_.read(0x20), 0xFF);
}

INSTANTIATE_TEST_SUITE_P(Parts, ByteProgram,
                         testing::Values(ByteRow{"AM29F010", ChipModel::AM29F010, 14, true},
                                         ByteRow{"AT49F010", ChipModel::AT49F010, 50, false}),
                         testing_support::ParamName());

class SectorErase : public testing::Test {
 protected:
  SectorErase() : machine_(one_adapter(ChipModel::AM29F010)), window_(enabled_window(machine_)) {
    std::fill(machine_.chip_contents(0).begin(), machine_.chip_contents(0).end(), 0x00);
  }
  void erase_at(std::uint16_t address) {
    window_.command(0x80);
    window_.unlock();
    window_.set_high(0);
    window_.cycle(address, 0x30);
  }
  std::uint8_t cell(std::uint32_t address) const {
    return std::as_const(machine_).chip_contents(0)[address];
  }

  Machine machine_;
  Window window_;
};

TEST_F(SectorErase, ErasesTheSixteenKilobyteSectorOfTheAddressInAboutOneSecond) {
  erase_at(0x5123);
  const std::uint64_t start = now_us(machine_);
  EXPECT_EQ(window_.data() & 0x80, 0x00);
  EXPECT_LT(window_.poll_bit7(2'000'000), 2'000'000u);
  EXPECT_NEAR(static_cast<double>(now_us(machine_) - start), 1'000'000.0, 2.0);
  EXPECT_EQ(cell(0x3FFF), 0x00);
  EXPECT_EQ(cell(0x4000), 0xFF);
  EXPECT_EQ(cell(0x7FFF), 0xFF);
  EXPECT_EQ(cell(0x8000), 0x00);
  EXPECT_EQ(std::count(machine_.chip_contents(0).begin(), machine_.chip_contents(0).end(), 0xFF),
            0x4000);

  window_.command(0xA0);
  window_.set_high(0);
  window_.cycle(0x4000, 0x12);
  EXPECT_LT(window_.poll_byte(0x12, 1000), 1000u);
  EXPECT_EQ(cell(0x4000), 0x12);
}

// Bit 6 changes on every read while the erase runs, also across a write the busy chip ignores.
TEST_F(SectorErase, BitSixTogglesOnEveryRead) {
  erase_at(0x0000);
  std::uint8_t previous = window_.data();
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    if (i == 4) window_.cycle(0x5555, 0xAA);  // lost: the chip is busy
    const std::uint8_t value = window_.data();
    EXPECT_EQ(value & 0x80, 0x00);
    EXPECT_EQ((value ^ previous) & 0x40, 0x40);
    EXPECT_EQ((value ^ previous) & ~0x40, 0x00);
    previous = value;
  }
}

TEST_F(SectorErase, NeedsTheSecondUnlock) {
  window_.command(0x80);
  window_.set_high(0);
  window_.cycle(0x4000, 0x30);
  window_.idle_us(1'100'000);
  EXPECT_EQ(window_.read(0x4000), 0x00);
  EXPECT_EQ(cell(0x4000), 0x00);
}

// In ID mode the AMD part takes a program; reads answer ID codes until then, the data polling
// status while it runs, and array data once it is over.
TEST(ByteProgramInIdMode, AmdPartProgramsAndReturnsToArrayData) {
  Machine machine(one_adapter(ChipModel::AM29F010));
  Window window = enabled_window(machine);
  window.command(0x90);
  EXPECT_EQ(window.read(0x11), 0x20);
  window.command(0xA0);
  window.set_high(0);
  window.cycle(0x10, 0x00);
  EXPECT_EQ(window.data() & 0x80, 0x80);
  window.idle_us(20);
  EXPECT_EQ(window.read(0x10), 0x00);
  EXPECT_EQ(window.read(0x11), 0xFF);
}

TEST(ByteProgramInIdMode, AtmelPartIgnoresTheProgram) {
  Machine machine(one_adapter(ChipModel::AT49F010));
  Window window = enabled_window(machine);
  window.command(0x90);
  window.command(0xA0);
  window.set_high(0);
  window.cycle(0x10, 0x00);
  window.idle_us(100);
  window.command(0xF0);
  EXPECT_EQ(window.read(0x10), 0xFF);
}

TEST(ChipErase, TakesTenSecondsAndLosesProgramsSentMeanwhile) {
  Machine machine(one_adapter(ChipModel::AT49F010));
  std::fill(machine.chip_contents(0).begin(), machine.chip_contents(0).end(), 0x00);
  Window window = enabled_window(machine);
  window.command(0x80);
  window.command(0x10);
  const std::uint64_t start = now_us(machine);
  window.idle_us(5'000'000);
  window.command(0xA0);  // while the erase runs
  window.set_high(0);
  window.cycle(0x40, 0x12);
  EXPECT_EQ(window.data() & 0x80, 0x00);
  EXPECT_LT(window.poll_bit7(6'000'000), 6'000'000u);
  EXPECT_NEAR(static_cast<double>(now_us(machine) - start), 10'000'000.0, 2.0);
  const auto chip = std::as_const(machine).chip_contents(0);
  EXPECT_EQ(std::count(chip.begin(), chip.end(), 0xFF), static_cast<std::ptrdiff_t>(chip.size()));

  window.command(0xA0);
  window.set_high(0);
  window.cycle(0x40, 0x12);
  EXPECT_LT(window.poll_byte(0x12, 1000), 1000u);
  EXPECT_EQ(chip[0x40], 0x12);
}

// A model without its row in the table of parts is refused when a machine is built, never
// given a chip that answers nothing.
TEST(ChipParts, AModelWithoutARowIsRefused) {
  const auto missing = static_cast<ChipModel>(sim::chip_parts().size());
  EXPECT_THROW(sim::chip_part(missing), std::logic_error);
  EXPECT_THROW(Machine machine(one_adapter(missing)), std::logic_error);
}

// --- The chips the program must not take ---------------------------------------------------------

TEST(ForeignChips, NeitherTheAbsentNorTheUnknownChipTakesAPage) {
  for (ChipModel model : {ChipModel::none, ChipModel::unknown}) {
    SCOPED_TRACE(std::string(sim::chip_model_name(model)));
    Machine machine(one_adapter(model));
    machine.chip_contents(0)[0x10] = 0x77;
    Window window = enabled_window(machine);
    window.command(0xA0);
    window.set_high(0);
    for (std::uint16_t i = 0; i < 128; ++i) window.cycle(i, 0x00);
    EXPECT_EQ(window.data(), 0xFF);  // no data polling answer (0x80 for a byte of 0x00)
    window.idle_us(20000);
    EXPECT_EQ(window.read(0x10), model == ChipModel::none ? 0xFF : 0x77);
    EXPECT_EQ(std::as_const(machine).chip_contents(0)[0x10], 0x77);
  }
}

// --- Faults --------------------------------------------------------------------------------------

TEST(StuckFault, TheByteAlwaysReadsThroughTheMasks) {
  for (ChipModel model : {ChipModel::AT29C010A, ChipModel::AM29F010}) {
    SCOPED_TRACE(std::string(sim::chip_model_name(model)));
    sim::ChipFaults faults;
    faults.stuck = {{0x0100, 0xFE, 0x00}, {0x0101, 0xFF, 0x80}};
    Machine machine(one_adapter(model, faults));
    machine.chip_contents(0)[0x100] = 0xFF;
    machine.chip_contents(0)[0x101] = 0x00;
    machine.chip_contents(0)[0x102] = 0xFF;
    Window window = enabled_window(machine);
    EXPECT_EQ(window.read(0x100), 0xFE);
    EXPECT_EQ(window.read(0x101), 0x80);
    EXPECT_EQ(window.read(0x102), 0xFF);
    EXPECT_EQ(std::as_const(machine).chip_contents(0)[0x100], 0xFF);
  }
}

struct OperationRow {
  const char* name;
  ChipModel model;
  void (*start)(Window&);   // starts one operation that writes 0x00 at 0 or erases
  std::uint8_t done;        // the byte at 0 once it has finished
  std::uint64_t normal_us;  // how long it takes on a sound chip
};

void page_at_0(Window& window) {
  window.command(0xA0);
  window.set_high(0);
  for (std::uint16_t i = 0; i < 128; ++i) window.cycle(i, 0x00);
}
void byte_at_0(Window& window) {
  window.command(0xA0);
  window.set_high(0);
  window.cycle(0, 0x00);
}
void sector_erase_0(Window& window) {
  window.command(0x80);
  window.unlock();
  window.set_high(0);
  window.cycle(0, 0x30);
}

class NeverReady : public testing::TestWithParam<OperationRow> {};

TEST_P(NeverReady, OperationStaysBusyAndChangesNothing) {
  const OperationRow& row = GetParam();
  sim::ChipFaults faults;
  faults.never_ready = true;
  Machine machine(one_adapter(row.model, faults));
  machine.chip_contents(0)[0] = row.done == 0x00 ? 0xFF : 0x00;
  Window window = enabled_window(machine);
  row.start(window);
  const std::uint64_t limit = 3 * row.normal_us;
  EXPECT_EQ(window.poll_byte(row.done, limit), limit + 1);
  EXPECT_NE(std::as_const(machine).chip_contents(0)[0], row.done);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, NeverReady,
    testing::Values(OperationRow{"AT29C010A_Page", ChipModel::AT29C010A, page_at_0, 0x00, 10150},
                    OperationRow{"SST29EE010_Page", ChipModel::SST29EE010, page_at_0, 0x00, 5150},
                    OperationRow{"AM29F010_Byte", ChipModel::AM29F010, byte_at_0, 0x00, 14},
                    OperationRow{"AM29F010_SectorErase", ChipModel::AM29F010, sector_erase_0, 0xFF,
                                 1000000},
                    OperationRow{"AT49F010_Byte", ChipModel::AT49F010, byte_at_0, 0x00, 50}),
    testing_support::ParamName());

void chip_erase(Window& window) {
  window.command(0x80);
  window.command(0x10);
}

struct EndRow {
  const char* name;
  ChipModel model;
  double slow;
  void (*start)(Window&);  // as in OperationRow
  std::uint8_t done;
  std::uint64_t end_us;  // from the last cycle that starts it to the first read that sees it done
};

class OperationEnd : public testing::TestWithParam<EndRow> {};

// Busy through the microsecond before the end, done on the microsecond of it: no slack either
// way, and a slow part's time stretched by exactly its factor.
TEST_P(OperationEnd, BusyUntilTheExactMicrosecond) {
  const EndRow& row = GetParam();
  sim::ChipFaults faults;
  faults.slow = row.slow;
  Machine machine(one_adapter(row.model, faults));
  machine.chip_contents(0)[0] = row.done == 0x00 ? 0xFF : 0x00;
  Window window = enabled_window(machine);
  row.start(window);
  const std::uint64_t end = now_us(machine) - 1 + row.end_us;
  window.set_low(0);
  window.idle_us(end - 1 - now_us(machine));
  const std::uint8_t busy = window.data();
  EXPECT_EQ(busy & 0x80, ~row.done & 0x80);
  EXPECT_EQ(window.data(), row.done);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, OperationEnd,
    testing::Values(
        EndRow{"AT29C010A_Page", ChipModel::AT29C010A, 1.0, page_at_0, 0x00, 150 + 10'000},
        EndRow{"W29EE011_Page", ChipModel::W29EE011, 1.0, page_at_0, 0x00, 200 + 10'000},
        EndRow{"SST29EE010_PageSlow", ChipModel::SST29EE010, 1.01, page_at_0, 0x00, 150 + 5'050},
        EndRow{"AM29F010_Byte", ChipModel::AM29F010, 1.0, byte_at_0, 0x00, 14},
        EndRow{"AM29F010_ByteSlow", ChipModel::AM29F010, 2.0, byte_at_0, 0x00, 28},
        EndRow{"AT49F010_Byte", ChipModel::AT49F010, 1.0, byte_at_0, 0x00, 50},
        EndRow{"AM29F010_SectorErase", ChipModel::AM29F010, 1.0, sector_erase_0, 0xFF, 1'000'000},
        EndRow{"AT49F010_ChipErase", ChipModel::AT49F010, 1.0, chip_erase, 0xFF, 10'000'000},
        EndRow{"AT49F010_ChipEraseSlow", ChipModel::AT49F010, 1.01, chip_erase, 0xFF, 10'100'000}),
    testing_support::ParamName());

struct DropRow {
  const char* name;
  ChipModel model;
  void (*program)(Window&, std::uint16_t unit, std::uint8_t value);
  std::uint64_t normal_us;
};

void program_page(Window& window, std::uint16_t unit, std::uint8_t value) {
  window.command(0xA0);
  window.set_high(0);
  for (std::uint16_t i = 0; i < 128; ++i)
    window.cycle(static_cast<std::uint16_t>(unit * 128 + i), value);
}
void program_byte(Window& window, std::uint16_t unit, std::uint8_t value) {
  window.command(0xA0);
  window.set_high(0);
  window.cycle(static_cast<std::uint16_t>(unit * 128), value);
}

class DropPrograms : public testing::TestWithParam<DropRow> {};

TEST_P(DropPrograms, FirstProgramsGoBusyAsUsualButLeaveTheChipAsItWas) {
  const DropRow& row = GetParam();
  sim::ChipFaults faults;
  faults.drop_programs = 2;
  Machine machine(one_adapter(row.model, faults));
  Window window = enabled_window(machine);
  for (std::uint16_t unit = 0; unit < 3; ++unit) {
    SCOPED_TRACE(unit);
    row.program(window, unit, 0x00);
    const std::uint64_t start = now_us(machine);
    // Busy for the usual time, then the byte reads as the chip holds it.
    EXPECT_EQ(window.data() & 0x80, 0x80);
    window.idle_us(row.normal_us - 3);
    EXPECT_EQ(window.data() & 0x80, 0x80);
    window.idle_us(5);
    EXPECT_GE(now_us(machine) - start, row.normal_us);
    EXPECT_EQ(window.data(), unit < 2 ? 0xFF : 0x00);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Parts, DropPrograms,
    testing::Values(DropRow{"AT29C010A", ChipModel::AT29C010A, program_page, 10150},
                    DropRow{"W29EE011", ChipModel::W29EE011, program_page, 10200},
                    DropRow{"AM29F010", ChipModel::AM29F010, program_byte, 14},
                    DropRow{"AT49F010", ChipModel::AT49F010, program_byte, 50}),
    testing_support::ParamName());

// --- Write cycles decoded without the model --------------------------------------------------------

// The adapter decodes the common write cycles itself (an unlock cycle, a stray one, the reset, a
// byte into an open page load) and leaves the rest to the chip's model. A long mixed stream of
// commands, page and byte data, reads and pauses, made through the machine, must get every answer
// and leave every cell exactly as the same cycles given to a chip model alone, at the same times.
TEST(WriteDecode, EveryPartAnswersAsItsModelAloneDoes) {
  for (const sim::ChipPart& part : sim::chip_parts()) {
    SCOPED_TRACE(std::string(part.name));
    sim::ChipFaults faults;
    faults.slow = 0.01;  // erases of 10 ms to 100 ms, so that some end within the stream
    const sim::MachineConfig config = one_adapter(part.model, faults);
    Machine machine(config);
    Window window = enabled_window(machine);
    const std::unique_ptr<sim::FlashChip> model = sim::make_flash_chip(config.adapters[0]);
    const std::uint32_t mask = model->array().size() - 1;
    std::mt19937 random(static_cast<unsigned>(part.model) + 1);
    const auto pick = [&](std::uint32_t count) { return random() % count; };

    const auto write = [&](std::uint16_t address, std::uint8_t value) {
      window.set_low(address);
      model->write(address & mask, value, machine.now_us());
      window.write_data(value);
    };
    const auto read = [&](std::uint16_t address) {
      window.set_low(address);
      const std::uint8_t expected = model->read_cycle(address & mask, machine.now_us());
      ASSERT_EQ(window.data(), expected) << "read at " << address;
    };
    constexpr std::uint8_t kCodes[] = {0xF0, 0x90, 0x80, 0xA0, 0x60, 0x20, 0x30, 0x10, 0xAA, 0x55};
    constexpr std::uint64_t kPauses[] = {1, 10, 140, 149, 150, 151, 200, 600, 20'000, 120'000};
    for (int step = 0; step < 4000 && !testing::Test::HasFatalFailure(); ++step) {
      switch (pick(6)) {
        case 0:
        case 1: {
          // A command, now and then with a cycle wrong in its address or data.
          const bool spoiled = pick(8) == 0;
          write(0x5555, 0xAA);
          write(spoiled && pick(2) == 0 ? 0x2AAB : 0x2AAA, spoiled ? 0x54 : 0x55);
          const std::uint8_t code = kCodes[pick(std::size(kCodes))];
          write(code == 0x30 ? static_cast<std::uint16_t>(pick(0x8000)) : 0x5555, code);
          break;
        }
        case 2: {
          // Data: a run of bytes within a page, or a lone byte anywhere.
          const auto first = static_cast<std::uint16_t>(pick(0x8000));
          const std::uint32_t count = pick(3) == 0 ? 1 : pick(140);
          for (std::uint32_t i = 0; i < count; ++i)
            write(static_cast<std::uint16_t>(first + i), static_cast<std::uint8_t>(random()));
          break;
        }
        case 3:
          write(static_cast<std::uint16_t>(pick(0x8000)), kCodes[pick(std::size(kCodes))]);
          break;
        case 4:
          for (std::uint32_t i = pick(4) + 1; i > 0; --i)
            read(pick(2) == 0 ? static_cast<std::uint16_t>(pick(2))
                              : static_cast<std::uint16_t>(pick(0x8000)));
          break;
        default: window.idle_us(kPauses[pick(std::size(kPauses))]); break;
      }
    }
    model->settle(machine.now_us());
    const std::span<const std::uint8_t> cells = std::as_const(machine).chip_contents(0);
    EXPECT_TRUE(std::equal(cells.begin(), cells.end(), model->array().contents().begin(),
                           model->array().contents().end()));
  }
}

}  // namespace
