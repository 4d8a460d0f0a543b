#include "romsim/machine_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include <toml++/toml.h>

#include "romsim/failure.hpp"
#include "sim/flash_array.hpp"

namespace romsim {
namespace {

// An adapter's ports are formed from the upper byte of its I/O base: it owns 256 ports.
constexpr std::uint32_t kIoBlockMask = 0xFF00;
constexpr std::uint32_t kIoBlockSize = 0x100;

// Port ranges the system itself decodes; no adapter block may lie on them.
struct SystemPorts {
  std::uint32_t first;
  std::uint32_t last;
  const char* what;
};
constexpr SystemPorts kSystemPorts[] = {
    {0x0000, 0x0FFF, "the system's ports 0x0000-0x0FFF"},
    {0xC000, 0xCFFF, "the configuration window 0xC000-0xCFFF"},
};

std::string hex(std::int64_t value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// Reads one machine description; every check that fails throws a Failure at its line.
class Reader {
 public:
  explicit Reader(const std::filesystem::path& path) : path_(path) {}

  MachineFile read(std::string_view text) {
    MachineFile file;
    file.path = path_;
    toml::table root;
    try {
      root = toml::parse(text, std::string_view(path_.string()));
    } catch (const toml::parse_error& error) {
      fail(error.source().begin.line, std::string(error.description()));
    }
    check_keys(root, {"bridge", "device", "adapter"}, "the machine file");

    const toml::node* bridge = root.get("bridge");
    if (bridge == nullptr) fail(1, "the machine file has no [bridge] table");
    read_bridge(table_of(*bridge, "bridge"), file.config);

    for (const toml::table* table : tables_of(root, "device")) {
      file.config.devices.push_back(read_device(*table));
      claim_slot(file.config.devices.back().bus, file.config.devices.back().slot, line_of(*table));
    }
    for (const toml::table* table : tables_of(root, "adapter")) {
      std::uint32_t rom_line = 0;
      file.config.adapters.push_back(read_adapter(*table, rom_line));
      file.rom_lines.push_back(rom_line);
    }
    return file;
  }

 private:
  [[noreturn]] void fail(std::uint32_t line, const std::string& what) const {
    throw Failure(at_line(path_, line, what));
  }

  static std::uint32_t line_of(const toml::node& node) { return node.source().begin.line; }

  void check_keys(const toml::table& table, std::initializer_list<std::string_view> allowed,
                  const std::string& where) const {
    for (auto&& [key, value] : table) {
      if (std::find(allowed.begin(), allowed.end(), key.str()) == allowed.end())
        fail(key.source().begin.line, "unknown key \"" + std::string(key.str()) + "\" in " + where);
    }
  }

  const toml::table& table_of(const toml::node& node, const std::string& name) const {
    const toml::table* table = node.as_table();
    if (table == nullptr) fail(line_of(node), "\"" + name + "\" must be a table, written [" + name + "]");
    return *table;
  }

  // The [[name]] tables of the root, in the order of the file.
  std::vector<const toml::table*> tables_of(const toml::table& root, const std::string& name) const {
    std::vector<const toml::table*> tables;
    const toml::node* node = root.get(name);
    if (node == nullptr) return tables;
    const toml::array* array = node->as_array();
    if (array == nullptr) fail(line_of(*node), "\"" + name + "\" must be written [[" + name + "]]");
    for (const toml::node& element : *array) {
      const toml::table* table = element.as_table();
      if (table == nullptr) fail(line_of(element), "each " + name + " must be a table, written [[" + name + "]]");
      tables.push_back(table);
    }
    return tables;
  }

  const toml::node& require(const toml::table& table, const std::string& key, const std::string& where) const {
    const toml::node* node = table.get(key);
    if (node == nullptr) fail(line_of(table), where + " has no \"" + key + "\"");
    return *node;
  }

  std::int64_t integer(const toml::node& node, const std::string& key, std::int64_t low, std::int64_t high,
                       int hex_digits) const {
    const std::optional<std::int64_t> value = node.value_exact<std::int64_t>();
    if (!node.is_integer() || !value) fail(line_of(node), "\"" + key + "\" must be an integer");
    if (*value < low || *value > high) {
      const auto show = [hex_digits](std::int64_t v) { return hex_digits > 0 ? hex(v, hex_digits) : std::to_string(v); };
      fail(line_of(node), "\"" + key + "\" = " + show(*value) + " is out of range (" + show(low) + " to " +
                              show(high) + ")");
    }
    return *value;
  }

  std::string text(const toml::node& node, const std::string& key) const {
    if (!node.is_string()) fail(line_of(node), "\"" + key + "\" must be a string");
    return std::string(*node.value<std::string_view>());
  }

  bool boolean(const toml::node& node, const std::string& key) const {
    if (!node.is_boolean()) fail(line_of(node), "\"" + key + "\" must be true or false");
    return *node.value<bool>();
  }

  void read_bridge(const toml::table& table, sim::MachineConfig& config) const {
    check_keys(table, {"mechanism", "bios"}, "[bridge]");
    config.mechanism = static_cast<int>(integer(require(table, "mechanism", "[bridge]"), "mechanism", 1, 2, 0));
    const toml::node& bios_node = require(table, "bios", "[bridge]");
    const std::string bios = text(bios_node, "bios");
    const std::optional<sim::BiosMode> mode = sim::bios_mode_by_name(bios);
    if (!mode) fail(line_of(bios_node), "\"bios\" = \"" + bios + "\" is not \"present\", \"absent\" or \"ones\"");
    config.bios = *mode;
  }

  // Bus, slot, vendor and ID, common to devices and adapters.
  template <typename Config>
  void read_identity(const toml::table& table, const std::string& where, Config& config) const {
    config.bus = static_cast<std::uint8_t>(integer(require(table, "bus", where), "bus", 0, 255, 0));
    config.slot = static_cast<std::uint8_t>(integer(require(table, "slot", where), "slot", 0, 31, 0));
    config.vendor = static_cast<std::uint16_t>(integer(require(table, "vendor", where), "vendor", 0, 0xFFFF, 4));
    config.id = static_cast<std::uint16_t>(integer(require(table, "id", where), "id", 0, 0xFFFF, 4));
  }

  sim::DeviceConfig read_device(const toml::table& table) const {
    check_keys(table, {"bus", "slot", "vendor", "id"}, "[[device]]");
    sim::DeviceConfig device;
    read_identity(table, "[[device]]", device);
    return device;
  }

  sim::AdapterConfig read_adapter(const toml::table& table, std::uint32_t& rom_line) {
    const std::string where = "[[adapter]]";
    check_keys(table, {"bus", "slot", "vendor", "id", "io_base", "chip", "rom", "manufacturer", "device_code", "faults"},
               where);
    sim::AdapterConfig adapter;
    read_identity(table, where, adapter);
    claim_slot(adapter.bus, adapter.slot, line_of(table));

    const toml::node& io_node = require(table, "io_base", where);
    adapter.io_base = static_cast<std::uint16_t>(integer(io_node, "io_base", 0, 0xFFFF, 4));
    claim_io_block(adapter.io_base, line_of(io_node));

    const toml::node& chip_node = require(table, "chip", where);
    const std::string chip_name = text(chip_node, "chip");
    const std::optional<sim::ChipModel> chip = sim::chip_model_by_name(chip_name);
    if (!chip) fail(line_of(chip_node), "\"chip\" = \"" + chip_name + "\" is not a chip model, \"none\" or \"unknown\"");
    adapter.chip = *chip;

    const toml::node& rom_node = require(table, "rom", where);
    adapter.rom = text(rom_node, "rom");
    rom_line = line_of(rom_node);
    if (adapter.rom.empty()) fail(rom_line, "\"rom\" must name a file");
    claim_rom_file(adapter.rom, rom_line);

    read_id_codes(table, adapter);
    if (const toml::node* faults = table.get("faults")) adapter.faults = read_faults(table_of(*faults, "adapter.faults"), adapter.chip);
    return adapter;
  }

  // manufacturer and device_code belong to an "unknown" chip, and such a chip needs both.
  void read_id_codes(const toml::table& table, sim::AdapterConfig& adapter) const {
    for (const char* key : {"manufacturer", "device_code"}) {
      const toml::node* node = table.get(key);
      if (adapter.chip != sim::ChipModel::unknown) {
        if (node != nullptr) fail(line_of(*node), std::string("\"") + key + "\" is only for chip = \"unknown\"");
        continue;
      }
      if (node == nullptr) fail(line_of(table), std::string("an adapter with chip = \"unknown\" needs \"") + key + "\"");
      const auto code = static_cast<std::uint8_t>(integer(*node, key, 0, 0xFF, 2));
      (std::string_view(key) == "manufacturer" ? adapter.manufacturer : adapter.device_code) = code;
    }
  }

  sim::ChipFaults read_faults(const toml::table& table, sim::ChipModel chip) const {
    check_keys(table, {"stuck", "drop_programs", "never_ready", "slow"}, "[adapter.faults]");
    sim::ChipFaults faults;
    if (const toml::node* stuck = table.get("stuck")) {
      const toml::array* array = stuck->as_array();
      if (array == nullptr) fail(line_of(*stuck), "\"stuck\" must be a list of { address, and, or } tables");
      for (const toml::node& element : *array) {
        const toml::table* entry = element.as_table();
        if (entry == nullptr) fail(line_of(element), "each \"stuck\" entry must be a table { address = ..., and = ..., or = ... }");
        check_keys(*entry, {"address", "and", "or"}, "a \"stuck\" entry");
        sim::StuckByte byte;
        const std::int64_t last = static_cast<std::int64_t>(sim::chip_size(chip)) - 1;
        byte.address = static_cast<std::uint32_t>(integer(require(*entry, "address", "a \"stuck\" entry"), "address", 0, last, 4));
        if (const toml::node* mask = entry->get("and")) byte.and_mask = static_cast<std::uint8_t>(integer(*mask, "and", 0, 0xFF, 2));
        if (const toml::node* mask = entry->get("or")) byte.or_mask = static_cast<std::uint8_t>(integer(*mask, "or", 0, 0xFF, 2));
        faults.stuck.push_back(byte);
      }
    }
    if (const toml::node* drop = table.get("drop_programs"))
      faults.drop_programs = static_cast<std::uint32_t>(integer(*drop, "drop_programs", 0, 0xFFFFFFFF, 0));
    if (const toml::node* never = table.get("never_ready")) faults.never_ready = boolean(*never, "never_ready");
    if (const toml::node* slow = table.get("slow")) faults.slow = slow_factor(*slow);
    return faults;
  }

  // How many times its nominal time every internal operation of the chip takes.
  double slow_factor(const toml::node& node) const {
    const std::optional<double> value = node.is_number() ? node.value<double>() : std::nullopt;
    if (!value) fail(line_of(node), "\"slow\" must be a number");
    if (!(*value >= sim::FlashArray::kSlowMin && *value <= sim::FlashArray::kSlowMax))
      fail(line_of(node), "\"slow\" = " + (std::ostringstream() << *value).str() + " is out of range (0.001 to 1000)");
    return *value;
  }

  void claim_slot(std::uint8_t bus, std::uint8_t slot, std::uint32_t line) {
    const auto [it, fresh] = slots_.emplace(std::make_pair(bus, slot), line);
    if (!fresh)
      fail(line, "bus " + std::to_string(bus) + " slot " + std::to_string(slot) + " already holds the device of line " +
                     std::to_string(it->second));
  }

  void claim_io_block(std::uint16_t io_base, std::uint32_t line) {
    const std::uint32_t first = io_base & kIoBlockMask;
    const std::uint32_t last = first + kIoBlockSize - 1;
    const std::string block = "the adapter's ports " + hex(first, 4) + "-" + hex(last, 4);
    for (const SystemPorts& system : kSystemPorts) {
      if (first <= system.last && last >= system.first)
        fail(line, "\"io_base\" = " + hex(io_base, 4) + " puts " + block + " on " + system.what);
    }
    const auto [it, fresh] = io_blocks_.emplace(first, line);
    if (!fresh) fail(line, "\"io_base\" = " + hex(io_base, 4) + ": " + block + " overlap those of the adapter of line " +
                               std::to_string(it->second));
  }

  // Two chips saved into one file would overwrite each other.
  void claim_rom_file(const std::string& rom, std::uint32_t line) {
    const std::string key = std::filesystem::path(rom).lexically_normal().string();
    const auto [it, fresh] = rom_files_.emplace(key, line);
    if (!fresh) fail(line, "\"rom\" = \"" + rom + "\" is already the chip file of line " + std::to_string(it->second));
  }

  std::filesystem::path path_;
  std::map<std::pair<std::uint8_t, std::uint8_t>, std::uint32_t> slots_;
  std::map<std::uint32_t, std::uint32_t> io_blocks_;
  std::map<std::string, std::uint32_t> rom_files_;
};

}  // namespace

std::filesystem::path MachineFile::chip_file(std::size_t adapter) const {
  return path.parent_path() / config.adapters.at(adapter).rom;
}

MachineFile parse_machine_text(std::string_view text, const std::filesystem::path& path) {
  return Reader(path).read(text);
}

MachineFile read_machine_file(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error))
    throw Failure(path.string() + ": cannot read the machine file: it is a folder");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure(path.string() + ": cannot read the machine file: " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw Failure(path.string() + ": cannot read the machine file");
  return parse_machine_text(text.str(), path);
}

}  // namespace romsim
