// The chip models are strict: the program's own write method for a chip type succeeds only on
// the parts that really take it, and a method meant for another part ends in a failed
// verification rather than a silent success.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "sim/machine.hpp"
#include "src/flash/flash_identify.hpp"
#include "src/flash/flash_read.hpp"
#include "src/flash/flash_write.hpp"
#include "support/machines.hpp"
#include "support/param_name.hpp"
#include "support/scripted_platform.hpp"

namespace {

using sim::ChipModel;

struct MethodRow {
  const char* name;
  ChipModel model;
  romwrite::ChipType method;  // the chip type whose write method is used
  std::uint8_t before;        // every cell before the write
  std::uint16_t result;       // what flash_write_image returns
};

class WriteMethod : public testing::TestWithParam<MethodRow> {};

TEST_P(WriteMethod, SucceedsOnlyWhereThePartTakesIt) {
  const MethodRow& row = GetParam();
  sim::Machine machine(testing_support::one_adapter(row.model));
  std::fill(machine.chip_contents(0).begin(), machine.chip_contents(0).end(), row.before);
  testing_support::ScriptedPlatform platform(machine);
  testing_support::config_write_mech1(machine, 0, 6, 0x04, 0x7);

  romwrite::ImageBuffer image;
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  // Discovery first, as in a run: it leaves the AMD part in array data after its resets.
  const romwrite::ChipType type = romwrite::flash_identify(platform, 0xE400);
  EXPECT_EQ(type, sim::chip_type_code(row.model));
  romwrite::ImageBuffer scratch;
  romwrite::flash_read_image(platform, 0xE400, scratch, type);

  EXPECT_EQ(romwrite::flash_write_image(platform, 0xE400, image, row.method), row.result);
  const auto chip = std::as_const(machine).chip_contents(0);
  EXPECT_EQ(std::equal(image.begin(), image.end(), chip.begin()), row.result == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, WriteMethod,
    testing::Values(MethodRow{"AT29C010A_OwnPages", ChipModel::AT29C010A, 5, 0x00, 0},
                    MethodRow{"AT29C010A_HalfPages", ChipModel::AT29C010A, 3, 0x00, 1},
                    MethodRow{"AT29C010A_SixCyclePrefix", ChipModel::AT29C010A, 1, 0x00, 1},
                    MethodRow{"AT29C256_DoublePages", ChipModel::AT29C256, 4, 0x00, 1},
                    MethodRow{"AT29C256_OwnPages", ChipModel::AT29C256, 3, 0x00, 0},
                    MethodRow{"SST29EE010_ThreeCyclePrefix", ChipModel::SST29EE010, 4, 0x00, 0},
                    MethodRow{"W29EE011_OwnPrefix", ChipModel::W29EE011, 2, 0x00, 0},
                    MethodRow{"AM29F010_Pages", ChipModel::AM29F010, 5, 0xFF, 1},
                    MethodRow{"AM29F010_OwnSectorErase", ChipModel::AM29F010, 6, 0x00, 0},
                    MethodRow{"AT49F010_SectorErase", ChipModel::AT49F010, 6, 0x00, 1},
                    MethodRow{"AT49F010_OwnChipErase", ChipModel::AT49F010, 7, 0x00, 0}),
    testing_support::ParamName());

}  // namespace
