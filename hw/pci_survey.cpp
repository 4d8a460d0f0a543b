#include "hw/pci_survey.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <regex>
#include <system_error>

#include "hw/sysfs_file.hpp"
#include "src/pci/adapter_scan.hpp"

namespace hw {
namespace {

constexpr std::size_t kHeaderBytes = 64;
constexpr std::uint16_t kDiscoveryPort = 0x44;
constexpr std::uint16_t kWindowFirst = 0x54;  // control
constexpr std::uint16_t kWindowLast = 0x5C;   // data
// The flags of a `resource` line (the kernel's IORESOURCE_* bits).
constexpr std::uint64_t kResourceIo = 0x00000100;
// Either of these two bits means the range in the line is not in effect, so io_range treats the
// BAR as having none.
constexpr std::uint64_t kResourceDisabled = 0x10000000;
constexpr std::uint64_t kResourceUnset = 0x20000000;

std::string hex(std::uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*Xh", digits, static_cast<unsigned>(value));
  return text;
}

// Configuration bytes are stored lowest first, so 01 E4 00 00 becomes 0000E401h. The cast to
// unsigned char stops a byte of 80h or more from sign-extending over the higher bits. The index is
// not checked: the caller must hold at least at + 4 bytes.
std::uint32_t dword_at(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

// The function a folder name names when the program's scan can reach it.
std::optional<PciAddress> reachable_function(const std::string& name) {
  static const std::regex form("0000:([0-9a-f]{2}):([0-9a-f]{2})\\.([0-7])");
  std::smatch parts;
  if (!std::regex_match(name, parts, form)) return std::nullopt;
  const unsigned long bus = std::stoul(parts[1].str(), nullptr, 16);
  const unsigned long device = std::stoul(parts[2].str(), nullptr, 16);
  const unsigned long function = std::stoul(parts[3].str(), nullptr, 16);
  if (bus > romwrite::kScanLastBus || device > romwrite::kScanLastDevice || function != 0)
    return std::nullopt;
  return PciAddress{static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(device), 0};
}

std::string read_whole(const std::filesystem::path& path, const std::string& name, const char* what,
                       std::size_t need, std::size_t limit) {
  const SysfsFileRead read = read_sysfs_file(path, limit);
  if (!read.ok)
    throw SurveyError("cannot read the " + std::string(what) + " of the PCI device " + name + " (" +
                      path.string() + "): " + read.error);
  // A file that ends early still reads as ok, so the length is checked here; dword_at relies on
  // it.
  if (read.bytes.size() < need)
    throw SurveyError("cannot read the " + std::string(what) + " of the PCI device " + name + " (" +
                      path.string() + "): it holds " + std::to_string(read.bytes.size()) +
                      " bytes, not " + std::to_string(need));
  return read.bytes;
}

// The first line of `resource`: start, end and flags of the first BAR.
std::optional<PortRange> io_range(const std::string& resource) {
  unsigned long long start = 0, end = 0, flags = 0;
  if (std::sscanf(resource.c_str(), "%llx %llx %llx", &start, &end, &flags) != 3)
    return std::nullopt;
  if ((flags & kResourceIo) == 0 || (flags & (kResourceDisabled | kResourceUnset)) != 0)
    return std::nullopt;
  // The end must fit in 16 bits before the casts below, and 0 to 0 counts as no range. A line with
  // e400, e4ff and flags 40101 passes: the I/O bit is set and neither refusing bit is, which gives
  // E400h-E4FFh.
  if (end < start || end > 0xFFFF || (start == 0 && end == 0)) return std::nullopt;
  return PortRange{static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(end)};
}

// Gives the reason to leave the adapter out, or an empty text when it may be driven. The test for
// a missing range must stay ahead of the loop, which dereferences it. The message names ports[0]
// and ports[1], so it depends on adapter_ports returning two ranges.
std::string verdict(const SurveyedAdapter& adapter) {
  if ((adapter.bar0 & 1) == 0) return "its first BAR (" + hex(adapter.bar0, 8) + ") is no I/O BAR";
  if (!adapter.io) return "the kernel gives its first BAR no I/O range";
  const std::vector<PortRange> ports = adapter_ports(adapter.bar0);
  for (const PortRange& port : ports) {
    if (port.first < adapter.io->first || port.last > adapter.io->last)
      return "its first BAR's I/O range " + hex(adapter.io->first, 4) + "-" +
             hex(adapter.io->last, 4) + " does not hold the ports the program drives (" +
             hex(ports[0].first, 4) + ", " + hex(ports[1].first, 4) + "-" + hex(ports[1].last, 4) +
             ")";
  }
  return "";
}

}  // namespace

// The two ranges are derived differently: the first keeps the BAR's low bits, the second drops
// them. A BAR of E401h gives E444h and E454h-E45Ch. A BAR of E481h gives E4C4h but still
// E454h-E45Ch, which lies below a kernel range starting at E480h, so verdict leaves that adapter
// out.
std::vector<PortRange> adapter_ports(std::uint32_t bar0) {
  const auto io_base = static_cast<std::uint16_t>(bar0 & 0xFFFE);
  const auto block = static_cast<std::uint16_t>(io_base & 0xFF00);
  const auto discovery = static_cast<std::uint16_t>(io_base | kDiscoveryPort);
  return {PortRange{discovery, discovery},
          PortRange{static_cast<std::uint16_t>(block | kWindowFirst),
                    static_cast<std::uint16_t>(block | kWindowLast)}};
}

PciSurvey survey_pci(const std::filesystem::path& devices_root) {
  std::error_code error;
  std::filesystem::directory_iterator entries(devices_root, error);
  if (error) throw SurveyError("cannot read " + devices_root.string() + ": " + error.message());
  PciSurvey survey;
  for (const std::filesystem::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    const std::optional<PciAddress> function = reachable_function(name);
    if (!function) continue;
    const std::string header = read_whole(entry.path() / "config", name, "configuration header",
                                          kHeaderBytes, kHeaderBytes);
    const std::uint32_t id = dword_at(header, 0x00);
    if (!romwrite::is_supported_device(id)) continue;

    SurveyedAdapter adapter{*function, name, id, dword_at(header, 0x10), "", std::nullopt, ""};
    adapter.io = io_range(read_whole(entry.path() / "resource", name, "resource list", 1, 4096));
    const std::filesystem::path link = entry.path() / "driver";
    if (std::filesystem::is_symlink(link, error)) {
      const std::filesystem::path target = std::filesystem::read_symlink(link, error);
      adapter.driver = error ? std::string("?") : target.filename().string();
    }
    adapter.left_out = verdict(adapter);
    survey.adapters.push_back(std::move(adapter));
  }
  std::sort(survey.adapters.begin(), survey.adapters.end(),
            [](const SurveyedAdapter& a, const SurveyedAdapter& b) {
              return std::pair(a.function.bus, a.function.device) <
                     std::pair(b.function.bus, b.function.device);
            });
  return survey;
}

PortSet run_ports(const PciSurvey& survey, PciAccess access) {
  PortSet set;
  for (const SurveyedAdapter& adapter : survey.adapters) {
    // An empty left_out already implies a range, since verdict gives a reason when there is none;
    // the second test guards the dereference.
    if (adapter.left_out.empty() && adapter.io) set.add(*adapter.io);
  }
  if (access == PciAccess::direct) set.add(PortRange{0xCF8, 0xCFF});
  return set;
}

// The fixed offsets hold because survey_pci keeps only names that matched the pattern in
// reachable_function.
std::string adapter_words(const SurveyedAdapter& adapter) {
  // "0000:BB:DD.F": bus and device as the program lists them.
  return "the adapter at bus " + adapter.name.substr(5, 2) + ", device " +
         adapter.name.substr(8, 2) + " (" + adapter.name + ")";
}

}  // namespace hw
