// Fitting the image to the adapter: device ID patch and checksum.
#include <gtest/gtest.h>

#include <numeric>

#include "src/image/image_prepare.hpp"
#include "support/machines.hpp"
#include "support/scripted_platform.hpp"

namespace romwrite {
namespace {

// The two bytes differ, so a swapped order shows: 30h must come first, then 66h.
constexpr std::uint16_t kDeviceId = 0x6630;

// The sum is built in unsigned int, which 32768 bytes of at most 255 cannot overflow, and then
// reduced modulo 256.
std::uint8_t sum_of(const ImageBuffer& image) {
  return static_cast<std::uint8_t>(std::accumulate(image.begin(), image.end(), 0u));
}

// The ID is set only in the simulated adapter and is not passed to the patch, which therefore has
// to obtain it through the platform. config() is static because the constructor calls it before
// the members exist.
class PatchDeviceId : public ::testing::Test {
 protected:
  PatchDeviceId() : machine_(config()), platform_(machine_) {
    testing_support::enable_adapter_io(machine_);
    image_.fill(0xFF);
  }
  static sim::MachineConfig config() {
    sim::AdapterConfig adapter = testing_support::test_adapter();
    adapter.id = kDeviceId;
    return testing_support::machine_with({adapter});
  }
  // The pointer is stored low byte first at 18h and 19h.
  void set_pointer(std::uint16_t p) {
    image_[0x18] = static_cast<std::uint8_t>(p);
    image_[0x19] = static_cast<std::uint8_t>(p >> 8);
  }

  sim::Machine machine_;
  testing_support::ScriptedPlatform platform_;
  ImageBuffer image_;
};

TEST_F(PatchDeviceId, LandsAtPointerPlusSixWrappingAt16Bits) {
  struct Case {
    std::uint16_t pointer;
    std::size_t offset;
  };
  // 001Ch + 6 is 22h, while FFFFh + 6 is 10005h and wraps to 5. 7FF7h is the highest pointer that
  // fits without wrapping: its ID takes 7FFDh and 7FFEh, just below the checksum at 7FFFh.
  for (const Case c : {Case{0x001C, 0x22}, Case{0xFFFF, 5}, Case{0xFFFA, 0}, Case{0x7FF6, 0x7FFC},
                       Case{0x7FF7, 0x7FFD}}) {
    SCOPED_TRACE(c.pointer);
    image_.fill(0xFF);
    set_pointer(c.pointer);
    ASSERT_TRUE(image_device_id_fits(image_));
    image_patch_device_id(platform_, 0xE47F, image_);  // the low byte of the base plays no part
    EXPECT_EQ(image_[c.offset], 0x30);
    EXPECT_EQ(image_[c.offset + 1], 0x66);
  }
}

// In a blank image the pointer itself reads as FFFFh, which is why the ID lands at offset 5.
TEST_F(PatchDeviceId, BlankImageChangesOnlyOffsetsFiveAndSix) {
  image_patch_device_id(platform_, 0xE400, image_);
  for (std::size_t i = 0; i < kImageSize; ++i) {
    if (i == 5 || i == 6) continue;
    ASSERT_EQ(image_[i], 0xFF) << i;
  }
  EXPECT_EQ(image_[5], 0x30);
  EXPECT_EQ(image_[6], 0x66);
}

TEST_F(PatchDeviceId, PointerLeavingTheImageOrHittingTheChecksumWritesNothing) {
  // 0x7FF8 puts the high byte on the checksum byte, which the checksum fix would overwrite.
  for (const std::uint16_t pointer : {0x7FF8, 0x7FF9, 0x8000, 0xFFF9}) {
    SCOPED_TRACE(pointer);
    image_.fill(0x00);
    set_pointer(pointer);
    const ImageBuffer before = image_;
    EXPECT_FALSE(image_device_id_fits(image_));
    // The patch makes the range check itself, so calling it despite a false answer leaves the
    // image unchanged.
    image_patch_device_id(platform_, 0xE400, image_);
    EXPECT_EQ(image_, before);
  }
}

TEST(FixChecksum, MakesTheImageSumToZero) {
  ImageBuffer image;
  image.fill(0x00);
  image[0] = 0x61;
  image[1] = 0x62;
  image[2] = 0x63;
  image[0x7FFF] = 0x55;  // overwritten without being read
  image_fix_checksum(image);
  // 61h + 62h + 63h is 126h, of which 26h remains; 100h - 26h is DAh.
  EXPECT_EQ(image[0x7FFF], 0xDA);
  EXPECT_EQ(sum_of(image), 0);
  // A second pass gives the same byte because the old checksum is left out of the sum.
  image_fix_checksum(image);
  EXPECT_EQ(image[0x7FFF], 0xDA);

  image.fill(0xFF);
  image_fix_checksum(image);
  EXPECT_EQ(image[0x7FFF], 0xFF);  // a blank image is already right
}

}  // namespace
}  // namespace romwrite
