// Product and version recognition over the 32 KB image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "src/image/image_identify.hpp"
#include "support/param_name.hpp"

namespace romwrite {
namespace {

// The text is a std::string, so it carries its own length and can hold a NUL byte when it is built
// with an explicit count.
struct Placed {
  std::size_t offset;
  std::string text;
};

// Builds a blank (FFh) image and copies each text in without a terminator. The signature goes in
// first, so a text at offset 0 overwrites it, and a later text overwrites an earlier one. Nothing
// checks the bounds: offset plus text length must not exceed 8000h.
ImageBuffer image_with(const std::vector<Placed>& texts, bool signature = false) {
  ImageBuffer image;
  image.fill(0xFF);
  if (signature) {
    image[0] = 0x55;
    image[1] = 0xAA;
  }
  for (const auto& [offset, text] : texts)
    std::memcpy(image.data() + offset, text.data(), text.size());
  return image;
}

// The expected product is -1 when neither a name nor the signature is found, 0 for the signature
// alone, and otherwise the table row counted from 1.
struct ProductCase {
  const char* name;
  std::vector<Placed> texts;
  bool signature;
  std::int16_t product;
};

class FindProduct : public ::testing::TestWithParam<ProductCase> {};

TEST_P(FindProduct, GivesTheFirstRowFoundAnywhere) {
  const ProductCase& c = GetParam();
  EXPECT_EQ(image_find_product(image_with(c.texts, c.signature)), c.product);
}

// Row order decides, not position in the image. QRS-5810EK also contains row 4's QRS-5810E, yet
// gives 1; KXT6630ER contains row 8's KXT6630E and so never reaches row 9. At the end of the
// image, the nine characters of VTLM663EK placed at 7FF7h finish on 7FFFh and are found, while the
// eight at 7FF8h lack the K and match nothing. The signature counts only at offset 0 and in the
// order 55h, AAh.
INSTANTIATE_TEST_SUITE_P(
    Table, FindProduct,
    ::testing::Values(
        ProductCase{"Blank", {}, false, -1}, ProductCase{"SignatureOnly", {}, true, 0},
        ProductCase{"SignatureReversed", {{0, "\xAA\x55"}}, false, -1},
        ProductCase{"SignatureElsewhere", {{0x100, "\x55\xAA"}}, false, -1},
        ProductCase{
            "Row1BeatsEarlierRow2", {{0x100, "QRS-5820EK"}, {0x4000, "QRS-5810EK"}}, true, 1},
        ProductCase{"Row1NeverRow4", {{0x200, "QRS-5810EK"}}, true, 1},
        ProductCase{"Row4AsPrefixOnly", {{0x200, "QRS-5810E "}}, true, 4},
        ProductCase{"Row7", {{0x300, "KXT6630EK"}}, true, 7},
        ProductCase{"Row9GivesRow8", {{0x300, "KXT6630ER"}}, true, 8},
        ProductCase{"BannerNameGivesRow8", {{0x300, "KXT6630EZ"}}, true, 8},
        ProductCase{"LowerCaseNotFound", {{0x300, "kxt6630e"}}, true, 0},
        ProductCase{"NameWithoutSignature", {{0x300, "VTLM6630Gold"}}, false, 10},
        ProductCase{"NameAtVeryStart", {{0, "QRS-5790E"}}, false, 6},
        ProductCase{"NameEndingOnLastByte", {{0x8000 - 9, "VTLM663EK"}}, false, 5},
        ProductCase{"NameCutByTheEnd", {{0x8000 - 8, "VTLM663E"}}, false, -1},
        ProductCase{"Row10CutByTheEnd", {{0x8000 - 11, "VTLM6630Gol"}}, false, -1}),
    testing_support::ParamName());

// The search row by row over the whole image, as the table's order defines the answer.
std::int16_t find_product_row_by_row(const ImageBuffer& image) {
  // A row of length 0 ends the table; it also must not get further, because name[0] below needs at
  // least one character.
  for (std::size_t row = 0; row < ProductTable.size() && ProductTable[row].length != 0; ++row) {
    const std::string_view name(ProductTable[row].name, ProductTable[row].length);
    // Adding on the left keeps the comparison free of unsigned wrap-around and the memcmp inside
    // the image.
    for (std::size_t start = 0; start + name.size() <= image.size(); ++start)
      if (image[start] == static_cast<std::uint8_t>(name[0]) &&
          std::memcmp(image.data() + start, name.data(), name.size()) == 0)
        return static_cast<std::int16_t>(row + 1);
  }
  // The signature is looked at only after every row has failed, so a name is recognised without
  // it.
  return image[0] == 0x55 && image[1] == 0xAA ? 0 : -1;
}

// Images full of near misses: names and their prefixes in any order and place, cut by the end,
// overlapping, on a background of the names' own letters.
TEST(FindProduct, AgreesWithTheSearchRowByRow) {
  // The fixed seed gives the same images on each run, so the round number in a failure message is
  // enough to reproduce it.
  std::uint32_t seed = 20240601;
  // A linear congruential generator modulo 2^32. The low bits of such a generator repeat after
  // short periods, so the shift drops eight of them. The result lies in 0 to bound - 1, and bound
  // must not be 0.
  const auto next = [&seed](std::uint32_t bound) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % bound;
  };
  const std::string letters = "QRSVTLMKXEGold-0123456789 ";
  // Indexed by answer + 1, so that -1 lands on 0, an unknown ROM on 1 and row 1 on 2; hence two
  // entries more than the table has rows.
  std::vector<int> seen(ProductTable.size() + 2, 0);
  for (int round = 0; round < 200; ++round) {
    ImageBuffer image;
    for (auto& byte : image)
      byte = round % 2 == 0 ? static_cast<std::uint8_t>(letters[next(letters.size())])
                            : std::uint8_t{0xFF};
    if (next(2) == 0) {
      image[0] = 0x55;
      image[1] = 0xAA;
    }
    for (std::uint32_t placed = next(6); placed > 0; --placed) {
      const ProductSignature& row = ProductTable[next(ProductTable.size())];
      // About one name in three is cut to a prefix of 1 up to all of its characters.
      const std::size_t length = next(3) == 0 ? next(row.length) + 1 : row.length;
      // About one in four starts within the last 16 bytes, 7FF0h to 7FFFh, where the loop below
      // cuts off whatever runs past the end.
      const std::size_t offset = next(4) == 0 ? image.size() - next(16) - 1 : next(image.size());
      for (std::size_t i = 0; i < length && offset + i < image.size(); ++i)
        image[offset + i] = static_cast<std::uint8_t>(row.name[i]);
    }
    const std::int16_t expected = find_product_row_by_row(image);
    ASSERT_EQ(image_find_product(image), expected) << "round " << round;
    ++seen[static_cast<std::size_t>(expected + 1)];
  }
  // The inputs reach every answer: no ROM, an unknown ROM and every row that can be found at all
  // (not one whose name begins with an earlier row's, which is always found first).
  for (std::size_t answer = 0; answer < seen.size(); ++answer) {
    // The row here counts from 0. An earlier row that is a prefix matches wherever the longer name
    // does: KXT6630E in row 8 hides KXT6630ER in row 9.
    const auto shadowed = [](std::size_t row) {
      const std::string_view name(ProductTable[row].name, ProductTable[row].length);
      for (std::size_t earlier = 0; earlier < row; ++earlier)
        if (name.starts_with(
                std::string_view(ProductTable[earlier].name, ProductTable[earlier].length)))
          return true;
      return false;
    };
    // Testing answer < 2 first keeps the unsigned answer - 2 from wrapping.
    if (answer < 2 || !shadowed(answer - 2)) {
      EXPECT_GT(seen[answer], 0) << "answer " << int(answer) - 1;
    }
  }
}

// The version is the stamp's number times 100, so 1.20 is 120; 0 means that no version was found.
struct VersionCase {
  const char* name;
  std::vector<Placed> texts;
  std::int16_t version;
};

class FindVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(FindVersion, TakesTheFirstStamp) {
  const VersionCase& c = GetParam();
  EXPECT_EQ(image_find_version(image_with(c.texts)), c.version);
}

// A missing digit is not read as zero: "Ver 1.2" followed by a NUL or a blank gives 12, not 120. A
// stamp without a point is passed over and the search goes on, but one with a point ends it even
// when its letters yield 0. The short form needs eight bytes, so it fits at 7FF8h and not at
// 7FF9h; the long form needs nine.
INSTANTIATE_TEST_SUITE_P(
    Table, FindVersion,
    ::testing::Values(
        VersionCase{"None", {}, 0}, VersionCase{"ShortForm", {{0x40, "Ver 1.20"}}, 120},
        VersionCase{"LongForm", {{0x40, "Ver 12.34"}}, 1234},
        VersionCase{"DigitMissing", {{0x40, std::string("Ver 1.2\0", 8)}}, 12},
        VersionCase{"DigitMissingBlank", {{0x40, "Ver 1.2 "}}, 12},
        VersionCase{"TwoBlanks", {{0x40, "Ver  1.20"}}, 120},
        VersionCase{"Negative", {{0x40, "Ver -.12"}}, -12},
        VersionCase{"Plus", {{0x40, "Ver +.12"}}, 12},
        VersionCase{"LettersEndTheSearch", {{0x40, "Ver x.yz"}, {0x80, "Ver 1.30"}}, 0},
        VersionCase{"NoPointPassedOver", {{0x40, "Ver 123 "}, {0x80, "Ver 1.30"}}, 130},
        VersionCase{"LowerOffsetWins", {{0x40, "Ver 1.10"}, {0x80, "Ver 1.20"}}, 110},
        VersionCase{"WrongCase", {{0x40, "VER 1.20"}, {0x80, "ver 1.20"}}, 0},
        VersionCase{"StampEndingOnLastByte", {{0x8000 - 8, "Ver 2.50"}}, 250},
        VersionCase{"StampCutByTheEnd", {{0x8000 - 7, "Ver 2.5"}}, 0},
        VersionCase{"LongStampCutByTheEnd", {{0x8000 - 8, "Ver 12.3"}}, 0}),
    testing_support::ParamName());

// Numbers outside the table, here 0 and 11, give an empty name.
TEST(ProductDisplayName, IsTheRowCutToItsLength) {
  EXPECT_EQ(product_display_name(1), "QRS-5810EK");
  EXPECT_EQ(product_display_name(8), "KXT6630E");
  EXPECT_EQ(product_display_name(10), "VTLM6630Gold");
  EXPECT_EQ(product_display_name(0), "");
  EXPECT_EQ(product_display_name(11), "");
  // Since the names are padded with blanks, the length field and not the terminator tells where a
  // name ends.
  for (const ProductSignature& row : ProductTable) {
    ASSERT_NE(row.name, nullptr);
    SCOPED_TRACE(row.name);
    EXPECT_EQ(std::strlen(row.name), 19u);  // blank-filled to 19 characters
  }
}

}  // namespace
}  // namespace romwrite
