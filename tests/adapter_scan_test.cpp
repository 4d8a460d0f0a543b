// Discovery on simulated PCs: which slots are examined and in what order, which devices are
// taken, what each adapter is left with, what the table holds, and the listing of whole runs.
#include "src/pci/adapter_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/machine.hpp"
#include "src/image/image_identify.hpp"
#include "support/machines.hpp"
#include "support/param_name.hpp"
#include "support/scripted_platform.hpp"

namespace {

using romwrite::AdapterTable;
using romwrite::ImageBuffer;
using sim::ChipModel;

// --- ROM contents ------------------------------------------------------------------------------

using Rom = std::vector<std::uint8_t>;

// Erased flash: not a ROM image.
Rom blank_rom() { return Rom(romwrite::kImageSize, 0xFF); }

// A ROM image (0x55 0xAA) with, where given, a product name and a version stamp inside it.
Rom rom_image(std::string_view product = {}, std::string_view stamp = {}) {
  Rom rom(romwrite::kImageSize, 0x00);
  rom[0] = 0x55;
  rom[1] = 0xAA;
  std::copy(product.begin(), product.end(), rom.begin() + 0x0120);
  std::copy(stamp.begin(), stamp.end(), rom.begin() + 0x0300);
  return rom;
}

// --- machines ----------------------------------------------------------------------------------

// One adapter card: where it sits, its I/O base, its chip and the ROM in the chip.
struct Card {
  std::uint8_t bus;
  std::uint8_t slot;
  std::uint16_t io_base;
  ChipModel chip = ChipModel::AT29C010A;
  Rom rom = blank_rom();
  std::uint16_t vendor = 0x1D6E;
  std::uint16_t id = 0x5810;
};

sim::MachineConfig machine_config(const std::vector<Card>& cards, int mechanism = 1,
                                  sim::BiosMode bios = sim::BiosMode::present) {
  std::vector<sim::AdapterConfig> adapters;
  for (const Card& card : cards) {
    sim::AdapterConfig adapter =
        testing_support::adapter_at(card.bus, card.slot, card.io_base, card.chip);
    adapter.vendor = card.vendor;
    adapter.id = card.id;
    adapter.manufacturer = 0x12;  // what an "unknown" chip answers
    adapter.device_code = 0x34;
    adapters.push_back(adapter);
  }
  // Plain devices of a PC around the cards.
  return testing_support::machine_with(adapters, {{0, 8, 0x8086, 0x1237}, {2, 0, 0x8086, 0x7000}},
                                       mechanism, bios);
}

void load_roms(sim::Machine& machine, const std::vector<Card>& cards) {
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const std::span<std::uint8_t> chip = machine.chip_contents(i);
    std::copy_n(cards[i].rom.begin(), std::min(chip.size(), cards[i].rom.size()), chip.begin());
  }
}

// n cards with blank chips on bus 0 at slots 1 to 7, 21, 9, 10, 11 (slot 8 is a plain device),
// I/O bases 0x8000, 0x8100, ... in that order.
std::vector<Card> many_cards(std::size_t n) {
  std::vector<Card> cards;
  for (std::size_t i = 0; i < n; ++i) {
    const auto slot = static_cast<std::uint8_t>(i == 7 ? 21 : i + 1);
    cards.push_back({0, slot, static_cast<std::uint16_t>(0x8000 + 0x100 * i)});
  }
  return cards;
}

// The program's platform on a machine; BAR0 answers of the BIOS service can be given upper bits.
class ProbePlatform : public testing_support::ScriptedPlatform {
 public:
  using ScriptedPlatform::ScriptedPlatform;
  romwrite::BiosDword bios_pci_read_config(std::uint8_t bus, std::uint8_t device_function,
                                           std::uint16_t reg) override {
    romwrite::BiosDword answer = ScriptedPlatform::bios_pci_read_config(bus, device_function, reg);
    if (!answer.carry && answer.value != 0xFFFFFFFF && reg == 0x10) answer.value |= bar0_upper;
    return answer;
  }
  std::uint32_t bar0_upper = 0;
};

// A machine with its cards, and the run's discovery on it.
struct Pc {
  explicit Pc(const std::vector<Card>& cards, int mechanism = 1,
              sim::BiosMode bios = sim::BiosMode::present)
      : machine(machine_config(cards, mechanism, bios)), platform(machine) {
    load_roms(machine, cards);
  }
  ~Pc() { machine.set_access_sink(nullptr); }

  // Mechanism detection, then the scan with its traffic recorded.
  void discover() {
    romwrite::reset_adapter_table(table);
    romwrite::pci_detect_mechanism(platform, mechanism);
    machine.set_access_sink(&record);
    EXPECT_EQ(romwrite::scan_adapters(platform, mechanism, *image, table), 1);
    machine.set_access_sink(nullptr);
  }

  std::size_t stored() const {
    return static_cast<std::size_t>(std::count_if(table.begin(), table.end(), [](const auto& e) {
      return e.io_base != romwrite::kFreeSlot;
    }));
  }

  sim::AccessRecord record;
  sim::Machine machine;
  ProbePlatform platform;
  std::unique_ptr<ImageBuffer> image = std::make_unique<ImageBuffer>();
  AdapterTable table{};
  romwrite::PciMechanism mechanism = 0;
};

// --- configuration traffic ---------------------------------------------------------------------

std::uint32_t config_address(unsigned bus, unsigned device, unsigned reg) {
  return 0x80000000u | bus << 16 | device << 11 | reg;
}

// The configuration registers addressed through mechanism 1, in order.
std::vector<std::uint32_t> addressed(const sim::AccessRecord& record) {
  std::vector<std::uint32_t> out;
  for (const sim::PortAccess& a : record.accesses)
    if (a.out && a.width == 32 && a.port == 0xCF8 && a.value != 0) out.push_back(a.value);
  return out;
}

// Register 0 of buses 0 to 9, devices 0 to 21, function 0; registers 0x10 and 4 as well of the
// slots of supported devices.
std::vector<std::uint32_t> walk(const std::vector<std::pair<unsigned, unsigned>>& supported) {
  std::vector<std::uint32_t> out;
  for (unsigned bus = 0; bus <= 9; ++bus) {
    for (unsigned device = 0; device <= 21; ++device) {
      out.push_back(config_address(bus, device, 0));
      if (std::find(supported.begin(), supported.end(), std::pair{bus, device}) !=
          supported.end()) {
        out.push_back(config_address(bus, device, 0x10));
        out.push_back(config_address(bus, device, 0x04));
      }
    }
  }
  return out;
}

// --- the walk ----------------------------------------------------------------------------------

TEST(ScanAdapters, NumbersAdaptersByBusThenDeviceWithTheirOwnRoms) {
  const std::vector<Card> cards{
      {2, 1, 0xB000, ChipModel::AT29C010A, rom_image("KXT6630EK", "Ver 1.20")},
      {0, 9, 0xE400, ChipModel::AM29F010, rom_image()},
      {0, 3, 0xD800, ChipModel::SST29EE010, blank_rom()},
      {1, 0, 0xB800, ChipModel::AT29C512, rom_image("VTLM6630Gold", "Ver 12.34")},
  };
  Pc pc(cards);
  pc.discover();

  struct Expected {
    std::uint16_t io_base;
    std::uint8_t bus, device;
    std::string product;  // display name, or EMPTY / UNKNOWN
    std::int16_t version;
    ChipModel chip;
  };
  const std::vector<Expected> expected{
      {0xD800, 0, 3, "EMPTY", 0, ChipModel::SST29EE010},
      {0xE400, 0, 9, "UNKNOWN", 0, ChipModel::AM29F010},
      {0xB800, 1, 0, "VTLM6630Gold", 1234, ChipModel::AT29C512},
      {0xB000, 2, 1, "KXT6630EK", 120, ChipModel::AT29C010A},
  };
  ASSERT_EQ(pc.stored(), expected.size());
  for (std::size_t n = 0; n < expected.size(); ++n) {
    SCOPED_TRACE(n + 1);
    const romwrite::AdapterEntry& entry = pc.table[n];
    const Expected& want = expected[n];
    EXPECT_EQ(entry.io_base, want.io_base);
    EXPECT_EQ(entry.bus, want.bus);
    EXPECT_EQ(entry.device, want.device);
    const std::string product = entry.product == -1 ? "EMPTY"
                                : entry.product == 0
                                    ? "UNKNOWN"
                                    : romwrite::product_display_name(entry.product);
    EXPECT_EQ(product, want.product);
    EXPECT_EQ(entry.version, want.version);
    EXPECT_EQ(entry.chip_type, sim::chip_type_code(want.chip));
  }
  for (std::size_t i = 0; i < cards.size(); ++i) EXPECT_EQ(pc.machine.adapter_command(i), 7) << i;
}

// With the BIOS service absent every configuration read shows on the ports.
TEST(ScanAdapters, ExaminesFunction0OfBuses0To9AndDevices0To21Only) {
  const std::vector<Card> cards{
      {0, 0, 0x9000},  {9, 21, 0x9100},  // the first and the last slot examined
      {0, 22, 0x9200}, {9, 31, 0x9300}, {10, 0, 0x9400}, {3, 30, 0x9500},
  };
  Pc pc(cards, 1, sim::BiosMode::absent);
  pc.discover();
  EXPECT_EQ(addressed(pc.record), walk({{0, 0}, {9, 21}}));
  ASSERT_EQ(pc.stored(), 2u);
  EXPECT_EQ(pc.table[0].io_base, 0x9000);
  EXPECT_EQ(pc.table[1].io_base, 0x9100);
  for (std::size_t i = 2; i < cards.size(); ++i) EXPECT_EQ(pc.machine.adapter_command(i), 0) << i;
}

struct IdCase {
  const char* name;
  std::uint16_t vendor;
  std::uint16_t id;
  bool supported;
};

void PrintTo(const IdCase& c, std::ostream* os) { *os << c.name; }

class ScanSupportedDevices : public testing::TestWithParam<IdCase> {};

// A card with a working chip behind every ID: only the IDs decide whether it is taken.
TEST_P(ScanSupportedDevices, TakesExactlyTheTableRows) {
  const IdCase& c = GetParam();
  Card card{4, 12, 0xE400, ChipModel::AT29C010A, rom_image()};
  card.vendor = c.vendor;
  card.id = c.id;
  Pc pc({card}, 1, sim::BiosMode::absent);
  pc.discover();
  if (c.supported) {
    EXPECT_EQ(addressed(pc.record), walk({{4, 12}}));
    ASSERT_EQ(pc.stored(), 1u);
    EXPECT_EQ(pc.table[0].io_base, 0xE400);
    EXPECT_EQ(pc.machine.adapter_command(0), 7);
  } else {
    // Register 0 only, and nothing but the configuration ports.
    EXPECT_EQ(addressed(pc.record), walk({}));
    for (const sim::PortAccess& a : pc.record.accesses)
      ASSERT_TRUE(a.port == 0xCF8 || a.port == 0xCFC) << std::hex << a.port;
    EXPECT_EQ(pc.stored(), 0u);
    EXPECT_EQ(pc.machine.adapter_command(0), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ids, ScanSupportedDevices,
    testing::Values(IdCase{"FirstVendor5810", 0x1D6E, 0x5810, true},
                    IdCase{"FirstVendor5820", 0x1D6E, 0x5820, true},
                    IdCase{"FirstVendor6630", 0x1D6E, 0x6630, true},
                    IdCase{"SecondVendor6630", 0x4D55, 0x6630, true},
                    IdCase{"FirstVendorOtherDevice", 0x1D6E, 0x5811, false},
                    IdCase{"SecondVendorFirstVendorsDevice", 0x4D55, 0x5810, false},
                    IdCase{"HalvesSwapped", 0x5810, 0x1D6E, false},
                    IdCase{"OtherVendorSupportedDevice", 0x8086, 0x6630, false}),
    testing_support::ParamName());

// --- one adapter's treatment --------------------------------------------------------------------

struct BarCase {
  const char* name;
  std::uint16_t io_base;     // the card's; BAR0 reads it with bit 0 set
  std::uint32_t bar0_upper;  // added to BAR0 by the BIOS service
  std::uint16_t read_port;   // the port read once during discovery
};

void PrintTo(const BarCase& c, std::ostream* os) { *os << c.name; }

class ScanBar0 : public testing::TestWithParam<BarCase> {};

TEST_P(ScanBar0, IoBaseIsTheLow16BitsWithBit0Clear) {
  const BarCase& c = GetParam();
  Pc pc({{0, 5, c.io_base, ChipModel::AT29C010A, rom_image()}});
  pc.platform.bar0_upper = c.bar0_upper;
  pc.discover();
  ASSERT_EQ(pc.stored(), 1u);
  EXPECT_EQ(pc.table[0].io_base, c.io_base);

  // The first access outside the configuration ports is the byte read at the discovery port;
  // right after it the command register gets 7 with a zero status half.
  const std::vector<sim::PortAccess>& a = pc.record.accesses;
  const auto first = std::find_if(a.begin(), a.end(), [](const sim::PortAccess& x) {
    return x.port != 0xCF8 && x.port != 0xCFC;
  });
  ASSERT_GE(std::distance(first, a.end()), 4);
  auto is = [](const sim::PortAccess& x, bool out, int width, std::uint16_t port) {
    return x.out == out && x.width == width && x.port == port;
  };
  EXPECT_TRUE(is(first[0], false, 8, c.read_port)) << std::hex << first[0].port;
  EXPECT_TRUE(is(first[1], true, 32, 0xCF8) && first[1].value == config_address(0, 5, 4));
  EXPECT_TRUE(is(first[2], true, 32, 0xCFC) && first[2].value == 7) << first[2].value;
  EXPECT_TRUE(is(first[3], true, 32, 0xCF8) && first[3].value == 0);
  EXPECT_EQ(pc.machine.adapter_command(0), 7);
}

INSTANTIATE_TEST_SUITE_P(Bars, ScanBar0,
                         testing::Values(BarCase{"IoBar", 0xE400, 0, 0xE444},
                                         BarCase{"UpperBitsDropped", 0xD800, 0xFEDC0000, 0xD844},
                                         BarCase{"LowByteKeptForTheDiscoveryPort", 0xD8A0,
                                                 0x00010000, 0xD8E4}),
                         testing_support::ParamName());

TEST(ScanAdapters, UnrecognisedChipsAreEnabledButNotStored) {
  const std::vector<Card> cards{
      {0, 2, 0xE000, ChipModel::none},
      {0, 4, 0xE400, ChipModel::unknown},
      {0, 6, 0xE800, ChipModel::AT29C010A},
  };
  Pc pc(cards);
  pc.discover();
  ASSERT_EQ(pc.stored(), 1u);
  EXPECT_EQ(pc.table[0].io_base, 0xE800);
  EXPECT_EQ(pc.table[0].device, 6);
  for (std::size_t i = 0; i < cards.size(); ++i) EXPECT_EQ(pc.machine.adapter_command(i), 7) << i;
}

// The buffer is made blank before each chip: a last adapter that cannot be read leaves no ROM
// of an earlier one behind.
TEST(ScanAdapters, BufferIsBlankAfterALastUnrecognisedChip) {
  Pc pc({{0, 1, 0xE000, ChipModel::AT29C010A, rom_image("KXT6630EK", "Ver 1.20")},
         {0, 2, 0xE400, ChipModel::none}});
  pc.discover();
  EXPECT_EQ(pc.stored(), 1u);
  EXPECT_TRUE(
      std::all_of(pc.image->begin(), pc.image->end(), [](std::uint8_t b) { return b == 0xFF; }));
}

TEST(ScanAdapters, EleventhAdapterIsEnabledAndReadButNotStored) {
  std::vector<Card> cards;
  for (std::uint8_t slot = 0; slot < 11; ++slot)
    cards.push_back({1, slot, static_cast<std::uint16_t>(0x8000 + 0x100 * slot)});
  cards.back().rom = rom_image("KXT6630E", "Ver 2.01");
  Pc pc(cards);
  pc.discover();
  ASSERT_EQ(pc.stored(), 10u);
  for (std::size_t n = 0; n < 10; ++n) EXPECT_EQ(pc.table[n].io_base, cards[n].io_base) << n;
  EXPECT_EQ(pc.machine.adapter_command(10), 7);
  // Its ROM is what the buffer holds at the end.
  EXPECT_TRUE(std::equal(pc.image->begin(), pc.image->end(), cards.back().rom.begin()));
}

// Under mechanism 2 the ports reach devices 0 to 15 only. The BIOS service finds the adapters
// from 16 on, but their command register cannot be written: they stay disabled, their chips do
// not answer, and they are not stored.
TEST(ScanAdapters, Mechanism2NeverEnablesDevicesFrom16On) {
  const std::vector<Card> cards{{1, 15, 0xE000}, {1, 16, 0xE400}, {1, 21, 0xE800}};
  struct Row {
    sim::BiosMode bios;
    std::vector<std::uint16_t> examined;  // discovery ports read
  };
  for (const Row& row : {Row{sim::BiosMode::absent, {0xE044}},
                         Row{sim::BiosMode::present, {0xE044, 0xE444, 0xE844}}}) {
    SCOPED_TRACE(row.bios == sim::BiosMode::absent ? "BIOS absent" : "BIOS present");
    Pc pc(cards, 2, row.bios);
    pc.discover();
    std::vector<std::uint16_t> examined;
    for (const sim::PortAccess& a : pc.record.accesses)
      if (!a.out && a.width == 8 && (a.port & 0xFF) == 0x44) examined.push_back(a.port);
    EXPECT_EQ(examined, row.examined);
    ASSERT_EQ(pc.stored(), 1u);
    EXPECT_EQ(pc.table[0].device, 15);
    EXPECT_EQ(pc.machine.adapter_command(0), 7);
    EXPECT_EQ(pc.machine.adapter_command(1), 0);
    EXPECT_EQ(pc.machine.adapter_command(2), 0);
  }
}

// --- whole runs: the listing -------------------------------------------------------------------

struct ListingCase {
  const char* name;
  std::vector<Card> cards;
  std::string listing;  // the screen after the banner, up to the missing image file
};

void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

// What the program prints before it looks at the command line.
std::string banner() {
  sim::Machine machine(machine_config({}));
  const std::string screen = testing_support::run_program(machine, {"A", "B", "C"}).screen;
  return screen.substr(0, screen.find("Syntax"));
}

class DiscoveryListing : public testing::TestWithParam<ListingCase> {};

TEST_P(DiscoveryListing, ScreenAfterTheBanner) {
  const ListingCase& c = GetParam();
  sim::Machine machine(machine_config(c.cards));
  load_roms(machine, c.cards);
  testing_support::TempFolder folder;  // holds no BIOS.SYS
  const testing_support::RunResult result =
      testing_support::run_program(machine, {}, {}, folder.path());
  EXPECT_EQ(result.status, 1);

  const std::string head = banner();
  ASSERT_EQ(result.screen.substr(0, head.size()), head);
  const std::size_t end = result.screen.find("File BIOS.SYS does not exist");
  EXPECT_EQ(result.screen.substr(head.size(), end == std::string::npos ? end : end - head.size()),
            c.listing);
}

std::string lines(std::initializer_list<const char*> rows) {
  std::string out = "\r\n\r";
  for (const char* row : rows) out += std::string(row) + "\r\n";
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Machines, DiscoveryListing,
    testing::Values(
        ListingCase{"NoAdapter", {}, "\r\n\rNo KXT6630EZ on the PCI bus\r\n"},
        ListingCase{
            "NamedProductWithVersion",
            {{0, 6, 0xE400, ChipModel::AT29C010A, rom_image("KXT6630EK", "Ver 1.20")}},
            lines({"Adapter No. 1) -> Io:E400h; Bus:00h; Dev:06h; Prod:KXT6630EK; Ver:120"})},
        ListingCase{
            "ThreeOnTwoBuses",
            {{1, 2, 0xD000, ChipModel::AM29F010, rom_image("QRS-5820EK", "Ver 3.05")},
             {0, 12, 0xE400, ChipModel::AT29C512, blank_rom()},
             {0, 4, 0xE000, ChipModel::SST29EE010, rom_image()}},
            lines({"Adapter No. 1) -> Io:E000h; Bus:00h; Dev:04h; Prod:UNKNOWN",
                   "Adapter No. 2) -> Io:E400h; Bus:00h; Dev:0Ch; Prod:EMPTY",
                   "Adapter No. 3) -> Io:D000h; Bus:01h; Dev:02h; Prod:QRS-5820EK; Ver:305"})},
        ListingCase{"Ten", many_cards(10),
                    lines({"Adapter No. 1) -> Io:8000h; Bus:00h; Dev:01h; Prod:EMPTY",
                           "Adapter No. 2) -> Io:8100h; Bus:00h; Dev:02h; Prod:EMPTY",
                           "Adapter No. 3) -> Io:8200h; Bus:00h; Dev:03h; Prod:EMPTY",
                           "Adapter No. 4) -> Io:8300h; Bus:00h; Dev:04h; Prod:EMPTY",
                           "Adapter No. 5) -> Io:8400h; Bus:00h; Dev:05h; Prod:EMPTY",
                           "Adapter No. 6) -> Io:8500h; Bus:00h; Dev:06h; Prod:EMPTY",
                           "Adapter No. 7) -> Io:8600h; Bus:00h; Dev:07h; Prod:EMPTY",
                           "Adapter No. 8) -> Io:8800h; Bus:00h; Dev:09h; Prod:EMPTY",
                           "Adapter No. 9) -> Io:8900h; Bus:00h; Dev:0Ah; Prod:EMPTY",
                           "Adapter No.10) -> Io:8700h; Bus:00h; Dev:15h; Prod:EMPTY"})},
        ListingCase{"EleventhNotListed", many_cards(11),
                    lines({"Adapter No. 1) -> Io:8000h; Bus:00h; Dev:01h; Prod:EMPTY",
                           "Adapter No. 2) -> Io:8100h; Bus:00h; Dev:02h; Prod:EMPTY",
                           "Adapter No. 3) -> Io:8200h; Bus:00h; Dev:03h; Prod:EMPTY",
                           "Adapter No. 4) -> Io:8300h; Bus:00h; Dev:04h; Prod:EMPTY",
                           "Adapter No. 5) -> Io:8400h; Bus:00h; Dev:05h; Prod:EMPTY",
                           "Adapter No. 6) -> Io:8500h; Bus:00h; Dev:06h; Prod:EMPTY",
                           "Adapter No. 7) -> Io:8600h; Bus:00h; Dev:07h; Prod:EMPTY",
                           "Adapter No. 8) -> Io:8800h; Bus:00h; Dev:09h; Prod:EMPTY",
                           "Adapter No. 9) -> Io:8900h; Bus:00h; Dev:0Ah; Prod:EMPTY",
                           "Adapter No.10) -> Io:8A00h; Bus:00h; Dev:0Bh; Prod:EMPTY"})},
        ListingCase{
            "OutsideTheScannedRange",
            {{0, 22, 0xE000, ChipModel::AT29C010A, rom_image()},
             {10, 1, 0xE400, ChipModel::AT29C010A, rom_image()},
             {9, 21, 0xE800, ChipModel::AT29C010A, rom_image("QRS-5790E", "Ver 1.00")}},
            lines({"Adapter No. 1) -> Io:E800h; Bus:09h; Dev:15h; Prod:QRS-5790E; Ver:100"})},
        ListingCase{"UnrecognisedChip",
                    {{0, 2, 0xE000, ChipModel::unknown, rom_image("KXT6630EK", "Ver 1.20")},
                     {0, 3, 0xE400, ChipModel::AT29C010A, rom_image()}},
                    lines({"Adapter No. 1) -> Io:E400h; Bus:00h; Dev:03h; Prod:UNKNOWN"})}),
    testing_support::ParamName());

}  // namespace
