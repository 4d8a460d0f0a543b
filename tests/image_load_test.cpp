// Loading the image file into the buffer.
#include <gtest/gtest.h>

#include <algorithm>

#include "src/image/image_load.hpp"
#include "support/scripted_platform.hpp"

namespace romwrite {
namespace {

using testing_support::TempFolder;

// Each test puts a file in a temporary folder, or scripts what an open returns, runs
// image_load_file on it and checks the return code, the screen text and the buffer together. The
// buffer starts as FFh throughout, so bytes the loader left alone stand out from bytes it wrote.
// The platform is built from the machine, so the machine must stay declared before it.
class ImageLoad : public ::testing::Test {
 protected:
  ImageLoad() : machine_(sim::MachineConfig{}), platform_(machine_) {
    platform_.folder = folder_.path();
    image_.fill(0xFF);
  }
  std::uint16_t load(const std::string& name) { return image_load_file(platform_, name, image_); }

  TempFolder folder_;
  sim::Machine machine_;
  testing_support::ScriptedPlatform platform_;
  ImageBuffer image_;
};

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // Byte i is i * 7 + 3 cut to eight bits: 03h at index 0, FFh at 36, then 262 wraps to 06h at 37.
  // Index 0 is never FFh, so a refused file that leaked into the buffer shows there.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

TEST_F(ImageLoad, FillsTheBufferFromOffsetZeroAndKeepsTheRest) {
  // An empty file is a success that changes nothing, and a file of exactly the image's size is
  // still accepted.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1000}, kImageSize}) {
    SCOPED_TRACE(size);
    image_.fill(0xFF);
    const auto bytes = pattern(size);
    folder_.write("BIOS.SYS", bytes);
    ASSERT_EQ(load("BIOS.SYS"), 0);
    for (std::size_t i = 0; i < kImageSize; ++i)
      ASSERT_EQ(image_[i], i < size ? bytes[i] : 0xFF) << i;
  }
  EXPECT_EQ(platform_.screen, "");
}

TEST_F(ImageLoad, KeepsTextModeBytes) {
  // A text-mode read could fold 0Dh 0Ah into one byte or stop at 1Ah, the DOS end-of-file mark;
  // either would move or lose the bytes checked below.
  folder_.write("crlf.rom", {0x0D, 0x0A, 0x1A, 0x0A, 0x0D, 0x42});
  ASSERT_EQ(load("crlf.rom"), 0);
  EXPECT_EQ(image_[0], 0x0D);
  EXPECT_EQ(image_[1], 0x0A);
  EXPECT_EQ(image_[2], 0x1A);
  EXPECT_EQ(image_[5], 0x42);
  EXPECT_EQ(image_[6], 0xFF);
}

TEST_F(ImageLoad, MissingFileIsReportedByTheNameAsGiven) {
  // A marker other than the fill shows that a failed load neither writes nor refills the buffer.
  image_[0] = 0x12;
  EXPECT_EQ(load("No Such.ROM"), 1);
  EXPECT_EQ(platform_.screen, "File No Such.ROM does not exist\r\n");
  EXPECT_EQ(image_[0], 0x12);
}

TEST_F(ImageLoad, LongerThan32KIsRefusedAndTheBufferUntouched) {
  // Cut to 16 bits, 10001h and 20001h would become 1 and 18000h would become 8000h, all acceptable
  // lengths, so the count has to be wider.
  for (const std::size_t size : {kImageSize + 1, std::size_t{0xFFFF}, std::size_t{0x10001},
                                 std::size_t{0x18000}, std::size_t{0x20001}}) {
    SCOPED_TRACE(size);
    platform_.screen.clear();
    folder_.write("big.rom", pattern(size));
    EXPECT_EQ(load("big.rom"), 1);
    EXPECT_EQ(platform_.screen, "File big.rom is larger than 32768 bytes\r\n");
    EXPECT_EQ(image_[0], 0xFF);
  }

  // A file that never ends.
  struct Endless final : InputFile {
    // It never returns the -1 that ends a file, so a loader that counted to the end before
    // comparing would hang here.
    int read_byte() override { return 0; }
  };
  struct EndlessFiles final : testing_support::ScriptedPlatform {
    using ScriptedPlatform::ScriptedPlatform;
    std::unique_ptr<InputFile> open_file_rb(const std::string&) override {
      return std::make_unique<Endless>();
    }
  };
  EndlessFiles endless(machine_);
  EXPECT_EQ(image_load_file(endless, "ZERO", image_), 1);
  EXPECT_EQ(endless.screen, "File ZERO is larger than 32768 bytes\r\n");
  EXPECT_EQ(image_[0], 0xFF);
}

// The file is read twice, its length and then its bytes: what it became in between is taken no
// further than the length that was accepted, and a file gone by then is a missing file.
TEST_F(ImageLoad, AFileThatChangesBetweenItsTwoReads) {
  struct Changing final : testing_support::ScriptedPlatform {
    using ScriptedPlatform::ScriptedPlatform;
    std::unique_ptr<InputFile> open_file_rb(const std::string&) override {
      struct Bytes final : InputFile {
        explicit Bytes(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
        int read_byte() override { return at < bytes.size() ? bytes[at++] : -1; }
        std::vector<std::uint8_t> bytes;
        std::size_t at = 0;
      };
      // Each open hands out the next version; once they run out, the null pointer stands for a
      // missing file.
      if (opens >= versions.size()) return nullptr;
      return std::make_unique<Bytes>(versions[opens++]);
    }
    std::vector<std::vector<std::uint8_t>> versions;
    std::size_t opens = 0;
  };
  {
    Changing grew(machine_);
    // The length pass sees 100 bytes and the second pass 32775, so exactly 100 bytes of 42h may
    // arrive.
    grew.versions = {pattern(100), std::vector<std::uint8_t>(kImageSize + 7, 0x42)};
    EXPECT_EQ(image_load_file(grew, "BIOS.SYS", image_), 0);
    EXPECT_EQ(grew.opens, 2u);
    for (std::size_t i = 0; i < kImageSize; ++i) ASSERT_EQ(image_[i], i < 100 ? 0x42 : 0xFF) << i;
  }
  image_.fill(0xFF);
  {
    Changing gone(machine_);
    gone.versions = {pattern(100)};
    EXPECT_EQ(image_load_file(gone, "BIOS.SYS", image_), 1);
    EXPECT_EQ(gone.screen, "File BIOS.SYS does not exist\r\n");
    EXPECT_TRUE(
        std::all_of(image_.begin(), image_.end(), [](std::uint8_t b) { return b == 0xFF; }));
  }
}

// A whole chip's copy, as a backup keeps it: its first 32 KB are the image.
TEST_F(ImageLoad, AWholeChipsCopyGivesItsFirst32K) {
  // These two lengths are accepted although they exceed the image; the comparison below stops
  // after the buffer's 32768 bytes.
  for (const std::size_t size : {std::size_t{0x10000}, std::size_t{0x20000}}) {
    SCOPED_TRACE(size);
    image_.fill(0xFF);
    const std::vector<std::uint8_t> chip = pattern(size);
    folder_.write("00-06.rom", chip);
    EXPECT_EQ(load("00-06.rom"), 0);
    EXPECT_EQ(platform_.screen, "");
    EXPECT_TRUE(std::equal(image_.begin(), image_.end(), chip.begin()));
  }
}

}  // namespace
}  // namespace romwrite
