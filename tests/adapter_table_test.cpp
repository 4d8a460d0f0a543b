// The adapter table and its listing.
#include <gtest/gtest.h>

#include "src/pci/adapter_table.hpp"
#include "support/scripted_platform.hpp"

namespace romwrite {
namespace {

// Fills an adapter table by hand and checks what the listing returns and prints, without a bus
// scan. Each test starts from a freshly reset table, adds entries in order, then compares the
// count list_adapters returns and the text gathered in platform_.screen.
class AdapterList : public ::testing::Test {
 protected:
  AdapterList() : machine_(sim::MachineConfig{}), platform_(machine_) {
    reset_adapter_table(table_);
  }
  // Declared before platform_, which is constructed from it: members are initialised in
  // declaration order.
  sim::Machine machine_;
  testing_support::ScriptedPlatform platform_;
  AdapterTable table_{};
};

TEST_F(AdapterList, EmptyTablePrintsOnlyTheLineEnd) {
  EXPECT_EQ(list_adapters(platform_, table_), 0);
  EXPECT_EQ(platform_.screen, "\r\n\r");
}

TEST_F(AdapterList, PrintsEachKindOfRom) {
  add_adapter(table_, {0xE400, 0x00, 0x06, -1, 0, 5});
  // The fourth value selects the product text: -1 gives EMPTY, 0 gives UNKNOWN, 7 and 10 give
  // names. Ver is printed only for the named ones, so the 77 here must not appear.
  add_adapter(table_, {0xE800, 0x01, 0x15, 0, 77, 6});
  add_adapter(table_, {0xEC00, 0x09, 0x00, 7, 120, 1});
  add_adapter(table_, {0xF000, 0x00, 0x07, 10, -5, 3});
  EXPECT_EQ(list_adapters(platform_, table_), 4);
  EXPECT_EQ(platform_.screen,
            "\r\n\r"
            "Adapter No. 1) -> Io:E400h; Bus:00h; Dev:06h; Prod:EMPTY\r\n"
            "Adapter No. 2) -> Io:E800h; Bus:01h; Dev:15h; Prod:UNKNOWN\r\n"
            "Adapter No. 3) -> Io:EC00h; Bus:09h; Dev:00h; Prod:KXT6630EK; Ver:120\r\n"
            "Adapter No. 4) -> Io:F000h; Bus:00h; Dev:07h; Prod:VTLM6630Gold; Ver:-5\r\n");
  // A second listing of the same table prints the same.
  const std::string first = platform_.screen;
  platform_.screen.clear();
  EXPECT_EQ(list_adapters(platform_, table_), 4);
  EXPECT_EQ(platform_.screen, first);
}

TEST_F(AdapterList, TenSlotsThenTheEleventhIsDropped) {
  // Bases run from 1000h to 1A00h: i = 9 fills the last slot with 1900h, and i = 10 finds none
  // free.
  for (int i = 0; i < 11; ++i)
    add_adapter(table_, {static_cast<std::uint16_t>(0x1000 + 0x100 * i), 0,
                         static_cast<std::uint8_t>(i), 0, 0, 4});
  EXPECT_EQ(table_[9].io_base, 0x1900);
  EXPECT_EQ(list_adapters(platform_, table_), 10);
  EXPECT_NE(platform_.screen.find("Adapter No.10) -> Io:1900h; Bus:00h; Dev:09h; Prod:UNKNOWN\r\n"),
            std::string::npos);
  EXPECT_EQ(platform_.screen.find("1A00h"), std::string::npos);
}

TEST_F(AdapterList, ResetFreesEverySlot) {
  add_adapter(table_, {0xE400, 0, 6, 1, 100, 5});
  reset_adapter_table(table_);
  // A slot counts as free by its io_base alone.
  for (const AdapterEntry& entry : table_) EXPECT_EQ(entry.io_base, kFreeSlot);
  EXPECT_EQ(list_adapters(platform_, table_), 0);
}

}  // namespace
}  // namespace romwrite
