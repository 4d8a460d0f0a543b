// mkimage: the image is a well-formed PCI expansion ROM that the program identifies.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>

#include "romsim/app.hpp"
#include "romsim/commands.hpp"
#include "romsim/failure.hpp"
#include "romsim/machine_folder.hpp"
#include "romsim/rom_image.hpp"
#include "src/image/image_identify.hpp"
#include "src/image/image_prepare.hpp"
#include "support/scripted_platform.hpp"

namespace romsim {
namespace {

// Reads a little-endian word: the bytes 0x55, 0x4D give 0x4D << 8 | 0x55 = 0x4D55. The operands
// are promoted to int, hence the cast back.
std::uint16_t word_at(const romwrite::ImageBuffer& image, std::size_t offset) {
  return static_cast<std::uint16_t>(image.at(offset) | image.at(offset + 1) << 8);
}

// The expected number is the version without its dot, so "1.20" gives 120 and "0.05" gives 5. A
// name the search does not know is expected as product 0, as with "LAB-HBA 77".
struct ProductCase {
  const char* name;
  const char* version;
  std::int16_t product;  // what the program's search gives
  std::int16_t number;   // and the version
};

// GoogleTest prints a failing parameter through this operator. It is found by argument-dependent
// lookup, so it must stay in the namespace of ProductCase.
std::ostream& operator<<(std::ostream& out, const ProductCase& c) {
  return out << c.name << " " << c.version;
}

class BuiltImage : public ::testing::TestWithParam<ProductCase> {};

TEST_P(BuiltImage, IsIdentifiedAndWellFormed) {
  const ProductCase& c = GetParam();
  const romwrite::ImageBuffer image = build_rom_image({c.name, c.version, 0x4D55, 0x6630});
  EXPECT_EQ(romwrite::image_find_product(image), c.product);
  EXPECT_EQ(romwrite::image_find_version(image), c.number);
  // The bytes of a PCI expansion ROM must add up to 0 modulo 256. Starting from 0u keeps the sum
  // unsigned.
  EXPECT_EQ(std::accumulate(image.begin(), image.end(), 0u) % 256, 0u);

  EXPECT_EQ(image[0], 0x55);
  EXPECT_EQ(image[1], 0xAA);
  EXPECT_EQ(image[2], 64);  // 32 KB in 512-byte blocks
  // The word at 0x18 is the offset of the PCI data structure; the fields below are read relative
  // to it.
  const std::uint16_t pcir = word_at(image, 0x18);
  // Stops the test before the indexing below could run past the image. The furthest field read is
  // at pcir + 0x15, within the 0x18 bytes checked here.
  ASSERT_LT(pcir + 0x18u, image.size());
  EXPECT_EQ(std::string(image.begin() + pcir, image.begin() + pcir + 4), "PCIR");
  EXPECT_EQ(word_at(image, pcir + 0x04), 0x4D55);
  EXPECT_EQ(word_at(image, pcir + 0x06), 0x6630);
  EXPECT_EQ(word_at(image, pcir + 0x0A), 0x18);  // structure length
  EXPECT_EQ(image[pcir + 0x0C], 0);              // structure revision
  // The class code takes three bytes, lowest first: 0x00, 0x00, 0x01 combine to 0x010000.
  EXPECT_EQ(image[pcir + 0x0F] << 16 | image[pcir + 0x0E] << 8 | image[pcir + 0x0D],
            0x010000);                         // SCSI
  EXPECT_EQ(word_at(image, pcir + 0x10), 64);  // image length
  EXPECT_EQ(image[pcir + 0x14], 0);            // x86 code
  // Only the top bit marks the last image, so the mask leaves the other bits unchecked.
  EXPECT_EQ(image[pcir + 0x15] & 0x80, 0x80);  // last image
  // The program writes the adapter's device ID exactly into the structure's field.
  EXPECT_TRUE(romwrite::image_device_id_fits(image));
}

// "QRS-5810E" is also the beginning of "QRS-5810EK", yet they must give 4 and 1, so a search that
// stopped at the shorter name would fail here. Two names appear again with two-digit major
// versions, giving 1234 and 9999.
INSTANTIATE_TEST_SUITE_P(
    Products, BuiltImage,
    ::testing::Values(
        ProductCase{"QRS-5810EK", "1.20", 1, 120}, ProductCase{"QRS-5820EK", "0.05", 2, 5},
        ProductCase{"QRS-5810E", "2.10", 4, 210}, ProductCase{"KXT6630EK", "1.00", 7, 100},
        ProductCase{"KXT6630ER", "9.99", 8, 999},  // row 8's name is the beginning of row 9's
        ProductCase{"VTLM6630Gold", "3.45", 10, 345}, ProductCase{"LAB-HBA 77", "2.00", 0, 200},
        ProductCase{"KXT6630EK", "12.34", 7, 1234}, ProductCase{"QRS-5820EK", "99.99", 2, 9999}),
    [](const ::testing::TestParamInfo<ProductCase>& info) {
      // Test names must be unique and may not hold dots, dashes or spaces. The version is included
      // because some products appear twice; "QRS-5810EK" with "1.20" becomes QRS_5810EK_1_20.
      std::string name = std::string(info.param.name) + "_" + info.param.version;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(RomImage, VersionIsXDotYZOrXXDotYZ) {
  for (const char* good : {"1.20", "0.00", "9.99", "12.34", "00.01"})
    EXPECT_TRUE(is_version_text(good)) << good;
  // Each text breaks the form of one or two digits, a dot and exactly two digits. The builder must
  // refuse the same texts as the predicate.
  for (const char* bad : {"1.2", "123.45", "1,20", "a.bc", "1.2x", "", " 1.20", "1.200", "-.12",
                          "12.3", "1.234", "+1.20"}) {
    EXPECT_FALSE(is_version_text(bad)) << bad;
    EXPECT_THROW(build_rom_image({"KXT6630EK", bad, 0x1D6E, 0x6630}), Failure) << bad;
  }
  // The version is valid here, so the refusal comes from the name: empty, or holding a newline.
  EXPECT_THROW(build_rom_image({"", "1.00", 0x1D6E, 0x6630}), Failure);
  EXPECT_THROW(build_rom_image({"KXT\n6630EK", "1.00", 0x1D6E, 0x6630}), Failure);
}

TEST(MkimageCommand, WritesTheFileOrRefuses) {
  testing_support::TempFolder folder;
  const std::string out = (folder.path() / "NEW.SYS").string();
  EXPECT_EQ(execute({"mkimage", out, "--product", "VTLM6630Gold", "--stamp", "1.30", "--vendor",
                     "0x4D55", "--device", "0x6630"}),
            0);
  std::ifstream in(out, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  // Must come before the copy, which would otherwise write past the buffer if the file were too
  // long.
  ASSERT_EQ(bytes.size(), romwrite::kImageSize);
  romwrite::ImageBuffer image{};
  std::copy(bytes.begin(), bytes.end(), image.begin());
  EXPECT_EQ(romwrite::image_find_product(image), 10);
  EXPECT_EQ(romwrite::image_find_version(image), 130);
  // The inner call fetches the structure's offset, the outer one the vendor ID four bytes into it.
  EXPECT_EQ(word_at(image, word_at(image, 0x18) + 4), 0x4D55);

  const std::string refused = (folder.path() / "BAD.SYS").string();
  // Each command has one fault: a malformed stamp (twice), no product, a vendor one above 0xFFFF,
  // or a negative device.
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"mkimage", refused, "--product", "KXT6630EK", "--stamp", "1.2"},
           {"mkimage", refused, "--product", "KXT6630EK", "--stamp", "123.45"},
           {"mkimage", refused, "--stamp", "1.20"},
           {"mkimage", refused, "--product", "KXT6630EK", "--stamp", "1.20", "--vendor", "0x10000"},
           {"mkimage", refused, "--product", "KXT6630EK", "--stamp", "1.20", "--device", "-1"}}) {
    SCOPED_TRACE(words.back());
    EXPECT_EQ(execute(words), 2);
    // A refused command must leave no file behind. All cases share this path, so a file left by
    // one also fails those after it.
    EXPECT_FALSE(std::filesystem::exists(refused));
  }
}

// The lock file write_trying_the_lock tries while the image is written, and what it found.
std::filesystem::path mkimage_lock_file;
std::string mkimage_lock_tried;

ssize_t write_trying_the_lock(int fd, const void* bytes, std::size_t count) {
  const int lock = ::open(mkimage_lock_file.c_str(), O_RDWR | O_CLOEXEC);
  if (lock < 0) {
    mkimage_lock_tried = "no lock file";
  } else {
    mkimage_lock_tried = ::flock(lock, LOCK_EX | LOCK_NB) == 0 ? "taken" : "held";
    ::close(lock);
  }
  return ::write(fd, bytes, count);
}

// The machine folder that holds the image stays locked while the image is written: another run
// trying the lock then is refused.
TEST(MkimageCommand, HoldsTheFolderLockUntilTheImageIsWritten) {
  testing_support::TempFolder folder;
  std::ofstream(folder.path() / "machine.toml")
      << "[[adapter]]\nbus = 0\nslot = 6\nio_base = 0xE400\nchip = \"AT29C010A\"\nrom = "
         "\"a.rom\"\n";
  mkimage_lock_file = folder.path() / kLockFileName;
  mkimage_lock_tried.clear();
  MkimageOptions options;
  options.out = (folder.path() / "NEW.SYS").string();
  options.image = {"KXT6630EK", "1.50", 0x1D6E, 0x6630};
  EXPECT_EQ(run_mkimage(options, write_trying_the_lock), 0);
  EXPECT_EQ(mkimage_lock_tried, "held");
  EXPECT_EQ(std::filesystem::file_size(options.out), romwrite::kImageSize);
}

}  // namespace
}  // namespace romsim
