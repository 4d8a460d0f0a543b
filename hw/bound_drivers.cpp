#include "hw/bound_drivers.hpp"

#include <algorithm>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <system_error>

#include "src/pci/adapter_scan.hpp"

namespace hw {
namespace {

// Only names of the kernel's own form are looked at (and so ever printed inside a command).
bool is_function_name(const std::string& name) {
  static const std::regex form("[0-9a-f]{4}:[0-9a-f]{2}:[0-9a-f]{2}\\.[0-7]");
  return std::regex_match(name, form);
}

// Configuration register 0, little-endian, from the function's `config` file.
bool read_id(const std::filesystem::path& config, std::uint32_t& id) {
  std::ifstream in(config, std::ios::binary);
  unsigned char bytes[4];
  if (!in.read(reinterpret_cast<char*>(bytes), sizeof bytes)) return false;
  id = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
       static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  return true;
}

}  // namespace

std::vector<BoundAdapter> find_bound_adapters(const std::filesystem::path& devices_root) {
  std::error_code error;
  std::filesystem::directory_iterator entries(devices_root, error);
  if (error)
    throw std::runtime_error("cannot read " + devices_root.string() + ": " + error.message());
  std::vector<BoundAdapter> bound;
  for (const std::filesystem::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (!is_function_name(name)) continue;
    std::uint32_t id = 0;
    if (!read_id(entry.path() / "config", id) || !romwrite::is_supported_device(id)) continue;
    const std::filesystem::path link = entry.path() / "driver";
    if (!std::filesystem::is_symlink(link, error)) continue;
    const std::filesystem::path target = std::filesystem::read_symlink(link, error);
    bound.push_back(BoundAdapter{name, error ? std::string("?") : target.filename().string()});
  }
  std::sort(bound.begin(), bound.end(),
            [](const BoundAdapter& a, const BoundAdapter& b) { return a.name < b.name; });
  return bound;
}

std::string bound_adapter_message(const std::filesystem::path& devices_root,
                                  const BoundAdapter& adapter) {
  // "0000:BB:DD.F": bus and device as the program lists them.
  const std::string bus = adapter.name.substr(5, 2);
  const std::string device = adapter.name.substr(8, 2);
  return "the adapter at bus " + bus + ", device " + device + " (" + adapter.name +
         ") is driven by the kernel driver " + adapter.driver + "; unbind it first: echo " +
         adapter.name + " > " + (devices_root / adapter.name / "driver" / "unbind").string();
}

}  // namespace hw
