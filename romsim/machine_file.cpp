/*
 * A machine description in TOML becomes a MachineFile here, or a Failure at the first thing wrong.
 * read_machine_file opens the file and takes its bytes up to a limit; parse_machine_text checks
 * the text and hands it to a Reader. The Reader goes through the bridge, the processor, the
 * devices and then the adapters, whatever their order in the file, because the bridge's mechanism
 * decides which ports an adapter may use. On the way it notes which slots, port blocks and chip
 * files are taken, so one Reader serves one description.
 */
#include "romsim/machine_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <toml++/toml.h>

#include "harness/hex_text.hpp"
#include "host/quote.hpp"
#include "romsim/failure.hpp"
#include "romsim/machine_text_check.hpp"
#include "romsim/toml_error_text.hpp"
#include "sim/flash_array.hpp"
#include "sim/machine_schema.hpp"
#include "src/pci/adapter_scan.hpp"

namespace romsim {
namespace {

// An adapter's ports are formed from the upper byte of its I/O base: it owns 256 ports.
constexpr std::uint32_t kIoBlockMask = 0xFF00;
constexpr std::uint32_t kIoBlockSize = 0x100;

// Port ranges the system itself decodes; no adapter block may lie on them. The configuration
// window exists only on a mechanism-2 bridge: with mechanism 1 an adapter may sit there, as
// real PCs often place I/O BARs from 0xC000.
struct SystemPorts {
  // Both ends belong to the range; claim_io_block compares them as inclusive bounds.
  std::uint32_t first;
  std::uint32_t last;
  const char* what;
  bool mechanism2_only;
};
constexpr SystemPorts kSystemPorts[] = {
    {0x0000, 0x0FFF, "the system's ports 0x0000-0x0FFF", false},
    {0xC000, 0xCFFF, "the configuration window 0xC000-0xCFFF of mechanism 2", true},
};

// The most "stuck" entries one adapter takes.
constexpr std::size_t kMaxStuckEntries = 256;

namespace k = sim::machine_keys;
using sim::machine_keys::kFaultKeys;
using sim::machine_keys::kKeyTables;

// These ranges are only text for the help. The limits that count are in read_faults, read_stuck
// and slow_factor, so a change there has to be repeated here.
constexpr FaultKeyHelp kFaultHelp[] = {
    {"stuck", "[ { address = A, and = M, or = M }, ... ]",
     "the byte at chip address A always reads (v & and) | or; and or or may be left out, not both"},
    {"drop_programs", "N (0 to 4294967295)",
     "the first N program operations (a page, or a byte) leave the chip as it was"},
    {"never_ready", "true or false",
     "internal operations never finish: data polling never answers"},
    {"slow", "F (0.001 to 1000)",
     "every internal operation (page write, byte program, erase) takes F times its time"},
};

// The sizes are compared first, so the loop cannot index past the shorter list. Being constexpr,
// it lets a missing or misplaced help row stop the build.
constexpr bool help_matches_keys() {
  if (std::size(kFaultHelp) != std::size(kFaultKeys)) return false;
  for (std::size_t i = 0; i < std::size(kFaultKeys); ++i)
    if (kFaultHelp[i].key != kFaultKeys[i]) return false;
  return true;
}
static_assert(help_matches_keys(), "one help row per fault key, in the same order");

std::span<const std::string_view> keys_of(std::string_view table) {
  for (const sim::machine_keys::KeyTable& entry : kKeyTables)
    if (entry.name == table) return entry.keys;
  // A table name comes from this code, not from the machine file, so an unknown one is a
  // programming error and no Failure.
  throw std::logic_error("no key table " + std::string(table));
}

// A key of some table whose value is a number (every key but the strings, the truth value, the
// factor and the tables).
bool is_number_key(std::string_view key) {
  // A new key whose value is not a number has to be added to this list, or the message for a TOML
  // syntax error would treat it as a number.
  constexpr std::string_view kOtherKeys[] = {"chip", "rom",    "bios", "never_ready",
                                             "slow", "faults", "stuck"};
  if (std::find(std::begin(kOtherKeys), std::end(kOtherKeys), key) != std::end(kOtherKeys))
    return false;
  // The table with the empty name is the root, whose keys name tables, so it is passed over:
  // "io_base" gives true, "bridge" false.
  for (const sim::machine_keys::KeyTable& table : kKeyTables)
    if (table.name != "" &&
        std::find(table.keys.begin(), table.keys.end(), key) != table.keys.end())
      return true;
  return false;
}

// How a message names the table.
std::string where_of(std::string_view table) {
  if (table.empty()) return "the machine file";
  if (table == "stuck") return "a \"stuck\" entry";
  return std::string(table);
}

// The quote goes on both sides of each word: the words a and b with the quote ' give 'a', 'b'. No
// words give an empty text.
std::string joined(std::span<const std::string_view> words, std::string_view quote = "") {
  std::string text;
  for (const std::string_view word : words) {
    if (!text.empty()) text += ", ";
    text.append(quote).append(word).append(quote);
  }
  return text;
}

// 0x and hex digits, as a machine file writes a number.
std::string hex0x(std::int64_t value, int digits) {
  return "0x" + harness::hex(static_cast<std::uint64_t>(value), digits);
}

// Reads one machine description; every check that fails throws a Failure at its line.
class Reader {
 public:
  // The path is not opened here; it serves the messages and is kept in the result, where chip_file
  // starts from it.
  explicit Reader(const std::filesystem::path& path) : path_(path) {}

  MachineFile read(std::string_view text) {
    MachineFile file;
    file.path = path_;
    toml::table root;
    try {
      // The nodes and table pointers used below all point into root, so they hold only until read
      // returns; what the result needs is copied out.
      root = toml::parse(text, std::string_view(path_.string()));
    } catch (const toml::parse_error& error) {
      const std::uint32_t line = error.source().begin.line;
      fail(line, toml_error_text(error.description(), text, line, is_number_key));
    }
    // This comes before any table is looked up: a misspelt [bridge] would otherwise count as
    // absent and silently leave the machine with the defaults.
    check_keys(root, "");

    // Without [bridge] the machine has the common one: mechanism 1 and the BIOS service present.
    if (const toml::node* bridge = root.get(k::kBridge))
      read_bridge(table_of(*bridge, k::kBridge), file.config);
    // This must be set before the adapters are read. With mechanism 2 and the initial value 1
    // still here, an adapter at 0xC000 would be accepted inside the configuration window.
    mechanism_ = file.config.mechanism;
    // Without [cpu] the program's pause loop takes no simulated time.
    if (const toml::node* cpu = root.get(k::kCpu)) read_cpu(table_of(*cpu, k::kCpu), file.config);

    for (const toml::table* table : tables_of(root, k::kDevice)) {
      file.config.devices.push_back(read_device(*table));
      // Devices claim their slots before any adapter does, so a clash between the two is reported
      // at the adapter, even if the adapter stands first in the file.
      claim_slot(file.config.devices.back().bus, file.config.devices.back().slot, line_of(*table));
    }
    for (const toml::table* table : tables_of(root, k::kAdapter)) {
      std::uint32_t rom_line = 0;
      file.config.adapters.push_back(read_adapter(*table, rom_line));
      // rom_lines runs parallel to config.adapters: entry i is the line of adapter i's "rom", so
      // both lists must grow together.
      file.rom_lines.push_back(rom_line);
    }
    return file;
  }

 private:
  // The callers rely on this not returning: after a failed check they use the pointer or optional
  // without a further test.
  [[noreturn]] void fail(std::uint32_t line, const std::string& what) const {
    throw Failure(at_line(path_, line, what));
  }

  static std::uint32_t line_of(const toml::node& node) { return node.source().begin.line; }

  void check_keys(const toml::table& table, std::string_view table_name) const {
    const std::span<const std::string_view> allowed = keys_of(table_name);
    // toml++ keeps a table sorted by key, so of several unknown keys the one reported is the first
    // by name, not necessarily the first in the file.
    for (auto&& [key, value] : table) {
      if (std::find(allowed.begin(), allowed.end(), key.str()) == allowed.end())
        fail(key.source().begin.line, "unknown key \"" + host::quote_name(key.str()) + "\" in " +
                                          where_of(table_name) +
                                          "; allowed here: " + joined(allowed));
    }
  }

  const toml::table& table_of(const toml::node& node, std::string_view name_view) const {
    const std::string name(name_view);
    const toml::table* table = node.as_table();
    if (table == nullptr)
      fail(line_of(node), "\"" + name + "\" must be a table, written [" + name + "]");
    return *table;
  }

  // The [[name]] tables of the root, in the order of the file.
  std::vector<const toml::table*> tables_of(const toml::table& root,
                                            std::string_view name_view) const {
    const std::string name(name_view);
    std::vector<const toml::table*> tables;
    const toml::node* node = root.get(name);
    // An absent name is no error: a machine may have no devices or no adapters.
    if (node == nullptr) return tables;
    const toml::array* array = node->as_array();
    // A single [device] makes a table instead of an array, and is refused here with the right
    // spelling.
    if (array == nullptr) fail(line_of(*node), "\"" + name + "\" must be written [[" + name + "]]");
    for (const toml::node& element : *array) {
      const toml::table* table = element.as_table();
      if (table == nullptr)
        fail(line_of(element), "each " + name + " must be a table, written [[" + name + "]]");
      tables.push_back(table);
    }
    return tables;
  }

  const toml::node& require(const toml::table& table, std::string_view key_view,
                            const std::string& where) const {
    const std::string key(key_view);
    const toml::node* node = table.get(key);
    // A missing key has no line of its own, so the message points at the table that lacks it.
    if (node == nullptr) fail(line_of(table), where + " has no \"" + key + "\"");
    return *node;
  }

  // Both bounds are allowed values. The callers choose them to fit the type they cast to, so those
  // casts lose nothing. hex_digits of 0 shows the numbers in decimal: slot = 32 is reported as out
  // of range (0 to 31).
  std::int64_t integer(const toml::node& node, std::string_view key_view, std::int64_t low,
                       std::int64_t high, int hex_digits) const {
    const std::string key(key_view);
    // value_exact does not convert, so 1.0 or true is not taken for 1.
    const std::optional<std::int64_t> value = node.value_exact<std::int64_t>();
    if (!node.is_integer() || !value) fail(line_of(node), "\"" + key + "\" must be an integer");
    if (*value < low || *value > high) {
      const auto show = [hex_digits](std::int64_t v) {
        return hex_digits > 0 ? hex0x(v, hex_digits) : std::to_string(v);
      };
      fail(line_of(node), "\"" + key + "\" = " + show(*value) + " is out of range (" + show(low) +
                              " to " + show(high) + ")");
    }
    return *value;
  }

  std::string text(const toml::node& node, std::string_view key_view) const {
    const std::string key(key_view);
    if (!node.is_string()) fail(line_of(node), "\"" + key + "\" must be a string");
    return std::string(*node.value<std::string_view>());
  }

  bool boolean(const toml::node& node, std::string_view key_view) const {
    const std::string key(key_view);
    if (!node.is_boolean()) fail(line_of(node), "\"" + key + "\" must be true or false");
    return *node.value<bool>();
  }

  void read_bridge(const toml::table& table, sim::MachineConfig& config) const {
    check_keys(table, "[bridge]");
    // Both keys are optional, and one left out keeps the value the config already has.
    if (const toml::node* mechanism = table.get(k::kMechanism))
      config.mechanism = static_cast<int>(integer(*mechanism, k::kMechanism, 1, 2, 0));
    if (const toml::node* bios_node = table.get(k::kBios)) {
      const std::string bios = text(*bios_node, k::kBios);
      const std::optional<sim::BiosMode> mode = sim::bios_mode_by_name(bios);
      if (!mode) {
        std::vector<std::string_view> words;
        // The list of modes in the message is taken from the simulator's own table, so a new mode
        // appears in it without a change here.
        for (const sim::BiosModeInfo& info : sim::bios_modes()) words.push_back(info.name);
        fail(line_of(*bios_node),
             "\"bios\" = \"" + host::quote_name(bios) +
                 "\" is not a BIOS service mode; the modes are: " + joined(words, "\""));
      }
      config.bios = *mode;
    }
  }

  void read_cpu(const toml::table& table, sim::MachineConfig& config) const {
    check_keys(table, "[cpu]");
    if (const toml::node* rate = table.get(k::kPauseNsPerPass))
      config.pause_ns_per_pass =
          static_cast<std::uint32_t>(integer(*rate, k::kPauseNsPerPass, 0, 1'000'000, 0));
  }

  // Bus and slot, common to devices and adapters.
  template <typename Config>
  void read_place(const toml::table& table, const std::string& where, Config& config) const {
    // A PCI address has eight bits for the bus and five for the slot, hence the limits 255 and 31.
    config.bus =
        static_cast<std::uint8_t>(integer(require(table, k::kBus, where), k::kBus, 0, 255, 0));
    config.slot =
        static_cast<std::uint8_t>(integer(require(table, k::kSlot, where), k::kSlot, 0, 31, 0));
  }

  std::optional<std::uint16_t> pci_id(const toml::table& table, std::string_view key_view) const {
    const std::string key(key_view);
    const toml::node* node = table.get(key);
    // An ID left out is kept apart from a given 0: read_adapter_ids fills in only what is absent.
    if (node == nullptr) return std::nullopt;
    return static_cast<std::uint16_t>(integer(*node, key, 0, 0xFFFF, 4));
  }

  sim::DeviceConfig read_device(const toml::table& table) const {
    const std::string where = "[[device]]";
    check_keys(table, where);
    sim::DeviceConfig device;
    read_place(table, where, device);
    // An ordinary device must give both IDs; only an adapter can have them filled in from the
    // supported ones.
    device.vendor = static_cast<std::uint16_t>(
        integer(require(table, k::kVendor, where), k::kVendor, 0, 0xFFFF, 4));
    device.id =
        static_cast<std::uint16_t>(integer(require(table, k::kId, where), k::kId, 0, 0xFFFF, 4));
    return device;
  }

  // An adapter's vendor and ID: what is left out is taken from the first supported adapter that
  // agrees with what is given (both left out: the first supported adapter).
  void read_adapter_ids(const toml::table& table, sim::AdapterConfig& adapter) const {
    const std::optional<std::uint16_t> vendor = pci_id(table, k::kVendor);
    const std::optional<std::uint16_t> id = pci_id(table, k::kId);
    if (vendor && id) {
      adapter.vendor = *vendor;
      adapter.id = *id;
      return;
    }
    for (const romwrite::SupportedDevice& row : romwrite::SupportedDevices) {
      // Only a given ID can rule a row out. With just the vendor given, the first row of that
      // vendor supplies the ID; with neither, the first row of all is taken.
      if ((vendor && row.vendor != *vendor) || (id && row.device != *id)) continue;
      adapter.vendor = row.vendor;
      adapter.id = row.device;
      return;
    }
    // With neither ID given the first row would have matched, so here exactly one is given, and
    // the message names it and the one still needed.
    const std::string given = vendor ? "vendor" : "id";
    const std::string missing = vendor ? "id" : "vendor";
    fail(line_of(*table.get(given)), "\"" + given + "\" = " + hex0x(vendor ? *vendor : *id, 4) +
                                         " is no supported adapter's, so \"" + missing +
                                         "\" must be given too");
  }

  // The order matters within an adapter too: the chip must be known before the ID codes, which
  // depend on it, and before the faults, whose addresses are limited by its size. rom_line is
  // handed back for messages that come after parsing.
  sim::AdapterConfig read_adapter(const toml::table& table, std::uint32_t& rom_line) {
    const std::string where = "[[adapter]]";
    check_keys(table, where);
    sim::AdapterConfig adapter;
    read_place(table, where, adapter);
    read_adapter_ids(table, adapter);
    claim_slot(adapter.bus, adapter.slot, line_of(table));

    const toml::node& io_node = require(table, k::kIoBase, where);
    // The full value is stored although only its block is claimed, so the low byte written in the
    // file is not lost.
    adapter.io_base = static_cast<std::uint16_t>(integer(io_node, k::kIoBase, 0, 0xFFFF, 4));
    claim_io_block(adapter.io_base, line_of(io_node));

    const toml::node& chip_node = require(table, k::kChip, where);
    const std::string chip_name = text(chip_node, k::kChip);
    const std::optional<sim::ChipModel> chip = sim::chip_model_by_name(chip_name);
    if (!chip) {
      std::vector<std::string_view> models;
      // Only flash parts are listed by name; the two words that stand for no part are added to the
      // message by hand.
      for (const sim::ChipPart& part : sim::chip_parts())
        if (sim::is_flash_part(part)) models.push_back(part.name);
      fail(line_of(chip_node),
           "\"chip\" = \"" + host::quote_name(chip_name) +
               "\" is not a chip model; the models are: " + joined(models) +
               ", and \"none\" (no chip) or \"unknown\" (a chip of ID codes no part has)");
    }
    adapter.chip = *chip;

    const toml::node& rom_node = require(table, k::kRom, where);
    adapter.rom = text(rom_node, k::kRom);
    rom_line = line_of(rom_node);
    if (adapter.rom.empty()) fail(rom_line, "\"rom\" must name a file");
    claim_rom_file(adapter.rom, rom_line);

    read_id_codes(table, adapter);
    if (const toml::node* faults = table.get(k::kFaults))
      adapter.faults = read_faults(table_of(*faults, "adapter.faults"), adapter.chip);
    return adapter;
  }

  // manufacturer and device_code belong to an "unknown" chip, and such a chip needs both.
  void read_id_codes(const toml::table& table, sim::AdapterConfig& adapter) const {
    // Both keys pass through the same test: any other chip refuses whichever is present, an
    // unknown chip refuses whichever is absent.
    for (const char* key : {"manufacturer", "device_code"}) {
      const toml::node* node = table.get(key);
      if (adapter.chip != sim::ChipModel::unknown) {
        if (node != nullptr)
          fail(line_of(*node), std::string("\"") + key + "\" is only for chip = \"unknown\"");
        continue;
      }
      if (node == nullptr)
        fail(line_of(table),
             std::string("an adapter with chip = \"unknown\" needs \"") + key + "\"");
      const auto code = static_cast<std::uint8_t>(integer(*node, key, 0, 0xFF, 2));
      (std::string_view(key) == "manufacturer" ? adapter.manufacturer : adapter.device_code) = code;
    }
  }

  sim::StuckByte read_stuck(const toml::node& element, sim::ChipModel chip) const {
    const toml::table* entry = element.as_table();
    if (entry == nullptr)
      fail(line_of(element),
           "each \"stuck\" entry must be a table { address = ..., and = ..., or = ... }");
    check_keys(*entry, "stuck");
    sim::StuckByte byte;
    // The size is made signed before 1 is taken off: a size of 0 would give -1 and refuse every
    // address, where an unsigned one would wrap round to a huge limit.
    const std::int64_t last = static_cast<std::int64_t>(sim::chip_size(chip)) - 1;
    byte.address = static_cast<std::uint32_t>(
        integer(require(*entry, k::kAddress, where_of("stuck")), k::kAddress, 0, last, 5));
    const toml::node* and_mask = entry->get(k::kAnd);
    const toml::node* or_mask = entry->get(k::kOr);
    // Without a mask the byte reads what it holds: an entry that changes nothing is a mistake.
    if (and_mask == nullptr && or_mask == nullptr)
      fail(line_of(*entry),
           "a \"stuck\" entry needs \"and\" or \"or\" (or both): without them the byte reads as it "
           "is");
    // A mask left out keeps the default of StuckByte. With and = 0xF0 and or = 0x01, a byte
    // holding 0xAB reads as 0xA1: the first mask leaves 0xA0, the second sets the lowest bit.
    if (and_mask != nullptr)
      byte.and_mask = static_cast<std::uint8_t>(integer(*and_mask, k::kAnd, 0, 0xFF, 2));
    if (or_mask != nullptr)
      byte.or_mask = static_cast<std::uint8_t>(integer(*or_mask, k::kOr, 0, 0xFF, 2));
    return byte;
  }

  sim::ChipFaults read_faults(const toml::table& table, sim::ChipModel chip) const {
    check_keys(table, "[adapter.faults]");
    // Each fault is optional, and a key left out keeps the default of ChipFaults.
    sim::ChipFaults faults;
    if (const toml::node* stuck = table.get(k::kStuck)) {
      const toml::array* array = stuck->as_array();
      if (array == nullptr)
        fail(line_of(*stuck), "\"stuck\" must be a list of { address, and, or } tables");
      // Every read of the chip looks at each entry: their number is bounded, so that a run's cost
      // stays that of a real machine however long the list.
      if (array->size() > kMaxStuckEntries)
        fail(line_of(*stuck), "\"stuck\" holds " + std::to_string(array->size()) +
                                  " entries; an adapter takes at most " +
                                  std::to_string(kMaxStuckEntries));
      for (const toml::node& element : *array) faults.stuck.push_back(read_stuck(element, chip));
    }
    if (const toml::node* drop = table.get(k::kDropPrograms))
      faults.drop_programs =
          static_cast<std::uint32_t>(integer(*drop, k::kDropPrograms, 0, 0xFFFFFFFF, 0));
    if (const toml::node* never = table.get(k::kNeverReady))
      faults.never_ready = boolean(*never, k::kNeverReady);
    if (const toml::node* slow = table.get(k::kSlow)) faults.slow = slow_factor(*slow);
    return faults;
  }

  // How many times its nominal time every internal operation of the chip takes.
  double slow_factor(const toml::node& node) const {
    // Integers are taken as well as floats, so slow = 2 means 2.0.
    const std::optional<double> value = node.is_number() ? node.value<double>() : std::nullopt;
    if (!value) fail(line_of(node), "\"slow\" must be a number");
    // The test asks whether the value is inside the range and negates that, because TOML can write
    // nan: every comparison with it is false, so it is refused here, while a test for too small or
    // too large would let it through.
    if (!(*value >= sim::FlashArray::kSlowMin && *value <= sim::FlashArray::kSlowMax))
      fail(line_of(node), "\"slow\" = " + (std::ostringstream() << *value).str() +
                              " is out of range (0.001 to 1000)");
    return *value;
  }

  void claim_slot(std::uint8_t bus, std::uint8_t slot, std::uint32_t line) {
    // emplace leaves an existing entry alone, so on a clash the iterator still gives the line of
    // the first claim, which the message names.
    const auto [it, fresh] = slots_.emplace(std::make_pair(bus, slot), line);
    if (!fresh)
      fail(line, "bus " + std::to_string(bus) + " slot " + std::to_string(slot) +
                     " already holds the device of line " + std::to_string(it->second));
  }

  void claim_io_block(std::uint16_t io_base, std::uint32_t line) {
    // An io_base of 0xD010 gives the block 0xD000 to 0xD0FF.
    const std::uint32_t first = io_base & kIoBlockMask;
    const std::uint32_t last = first + kIoBlockSize - 1;
    const std::string block = "the adapter's ports " + hex0x(first, 4) + "-" + hex0x(last, 4);
    for (const SystemPorts& system : kSystemPorts) {
      if (system.mechanism2_only && mechanism_ != 2) continue;
      // Two inclusive ranges meet exactly when each starts no later than the other ends.
      if (first <= system.last && last >= system.first)
        fail(line, "\"io_base\" = " + hex0x(io_base, 4) + " puts " + block + " on " + system.what);
    }
    // Blocks start at multiples of 256, so two of them overlap only if they start at the same
    // port, and looking up the first port is enough: 0xD010 and 0xD0F0 both claim 0xD000.
    const auto [it, fresh] = io_blocks_.emplace(first, line);
    if (!fresh)
      fail(line, "\"io_base\" = " + hex0x(io_base, 4) + ": " + block +
                     " overlap those of the adapter of line " + std::to_string(it->second));
  }

  // Two chips saved into one file would overwrite each other.
  void claim_rom_file(const std::string& rom, std::uint32_t line) {
    // The name is normalised so that a.bin, ./a.bin and x/../a.bin count as one file. This works
    // on the text alone, so the file need not exist yet.
    const std::string key = std::filesystem::path(rom).lexically_normal().string();
    const auto [it, fresh] = rom_files_.emplace(key, line);
    if (!fresh)
      fail(line, "\"rom\" = \"" + host::quote_name(rom) + "\" is already the chip file of line " +
                     std::to_string(it->second));
  }

  std::filesystem::path path_;
  int mechanism_ = 1;  // the bridge's, known before the first adapter
  // In this map and the two below, the value is the line of the first claim. Devices and adapters
  // share this one, since they share the buses.
  std::map<std::pair<std::uint8_t, std::uint8_t>, std::uint32_t> slots_;
  std::map<std::uint32_t, std::uint32_t> io_blocks_;
  std::map<std::string, std::uint32_t> rom_files_;
};

}  // namespace

std::filesystem::path MachineFile::chip_file(std::size_t adapter) const {
  // A relative name is taken from the machine file's folder, not the current one; an absolute name
  // replaces that folder. An index past the last adapter throws std::out_of_range.
  return path.parent_path() / config.adapters.at(adapter).rom;
}

std::span<const MachineKeyTable> machine_file_key_tables() { return kKeyTables; }
std::span<const FaultKeyHelp> fault_key_help() { return kFaultHelp; }

MachineFile parse_machine_text(std::string_view text, const std::filesystem::path& path) {
  // The raw text is checked before the TOML parser sees it, so this check's refusals come ahead of
  // any syntax error.
  check_machine_text(text, path);
  return Reader(path).read(text);
}

// The descriptor stays the caller's and is not closed here. Reading starts at its current
// position.
std::string read_machine_bytes(int fd, const std::filesystem::path& path) {
  // This only builds the Failure; each caller throws it.
  const auto refuse = [&](const std::string& why) {
    return Failure(host::quote_name(path.string()) + ": cannot read the machine file: " + why);
  };
  const std::string too_large = "it is larger than " + std::to_string(kMachineFileLimit) +
                                " bytes, far more than any machine file holds";
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw refuse(std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw refuse("it is a folder");
  // A file that is too large by its stated size is refused without being read.
  if (info.st_size > static_cast<off_t>(kMachineFileLimit)) throw refuse(too_large);
  std::string text;
  char buffer[1 << 14];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal has taken nothing and is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw refuse(std::strerror(errno));
    if (n == 0) return text;
    // The limit is tested again on what was really read, since a file can grow meanwhile or state
    // no true size. It comes before the append, so text never exceeds the limit.
    if (text.size() + static_cast<std::size_t>(n) > kMachineFileLimit) throw refuse(too_large);
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

MachineFile read_machine_file(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a named pipe that has no writer would wait forever, before its
  // type could be checked. O_NOCTTY keeps a terminal opened by this path from becoming the
  // controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    throw Failure(host::quote_name(path.string()) +
                  ": cannot read the machine file: " + std::strerror(errno));
  // The descriptor is closed on every way out from here, including the Failures thrown while
  // reading or parsing.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // A folder is let through because read_machine_bytes has its own sentence for it; a failed fstat
  // goes on as well, to be met by the fstat there.
  if (::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
    throw Failure(host::quote_name(path.string()) +
                  ": cannot read the machine file: it is not a regular file");
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return parse_machine_text(read_machine_bytes(fd, path), path);
}

}  // namespace romsim
