// A whole run of the program in-process on a machine the input describes: its adapters, chips,
// chip contents and faults, the image files, the command-line words and the keys. Whatever the
// input, the run ends with status 0 or 1, changes at most the chip it chose, and says "Write
// successfully" only when that chip reads back as the image prepared for its adapter.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.hpp"
#include "romsim/rom_image.hpp"
#include "sim/chip_parts.hpp"
#include "sim/machine.hpp"
#include "sim/machine_platform.hpp"
#include "src/image/image_buffer.hpp"
#include "src/image/image_identify.hpp"
#include "src/image/image_prepare.hpp"
#include "src/main/command_line.hpp"
#include "src/main/run.hpp"
#include "src/pci/adapter_scan.hpp"

namespace {

using fuzzing::FuzzInput;

// The chips, adapter IDs and product names come from the tables the simulator and the program
// keep, so that a new row there is fuzzed without a change here.
sim::ChipModel pick_chip(FuzzInput& in) {
  const std::span<const sim::ChipPart> parts = sim::chip_parts();  // none and unknown included
  return parts[in.pick(parts.size())].model;
}

// A device ID the first supported vendor does not make: the one adapter the scan must pass over.
constexpr romwrite::SupportedDevice kUnsupported{romwrite::SupportedDevices[0].vendor, 0x1234};
static_assert(std::none_of(romwrite::SupportedDevices.begin(), romwrite::SupportedDevices.end(),
                           [](const romwrite::SupportedDevice& row) {
                             return row.vendor == kUnsupported.vendor &&
                                    row.device == kUnsupported.device;
                           }));

romwrite::SupportedDevice pick_identity(FuzzInput& in) {
  const std::size_t row = in.pick(romwrite::SupportedDevices.size() + 1);
  return row < romwrite::SupportedDevices.size() ? romwrite::SupportedDevices[row] : kUnsupported;
}

// A product the program knows, or one it does not.
std::string pick_product(FuzzInput& in) {
  const std::size_t row = in.pick(romwrite::kProductCount + 1);
  if (row == romwrite::kProductCount) return "NOBODY";
  return romwrite::product_display_name(static_cast<std::int16_t>(row + 1));
}

const char* const kVersions[] = {"1.00", "1.10", "1.20", "2.01", "0.99"};

std::vector<std::uint8_t> bytes_of(const romwrite::ImageBuffer& image) {
  return {image.begin(), image.end()};
}

// An image file: a well-formed image of some product, perhaps damaged, or raw bytes.
std::vector<std::uint8_t> make_image_file(FuzzInput& in) {
  if (in.chance(64)) return in.bytes(0x8100);
  romsim::RomImageFields fields;
  fields.product = pick_product(in);
  fields.version = kVersions[in.pick(std::size(kVersions))];
  std::vector<std::uint8_t> file = bytes_of(romsim::build_rom_image(fields));
  for (std::size_t n = in.pick(4); n > 0; --n) file[in.word() % file.size()] = in.byte();
  if (in.chance(16)) file.resize(in.word() % (file.size() + 1));
  return file;
}

sim::MachineConfig make_machine(FuzzInput& in) {
  sim::MachineConfig config;
  config.mechanism = in.chance(200) ? 1 : 2;
  const std::size_t bios = in.pick(8);
  config.bios = bios < 6    ? sim::BiosMode::present
                : bios == 6 ? sim::BiosMode::absent
                            : sim::BiosMode::ones;
  const std::size_t adapters = 1 + in.pick(4);
  for (std::size_t i = 0; i < adapters; ++i) {
    sim::AdapterConfig adapter;
    adapter.bus = static_cast<std::uint8_t>(in.pick(2));
    adapter.slot = static_cast<std::uint8_t>(4 + i);
    const romwrite::SupportedDevice identity = pick_identity(in);
    adapter.vendor = identity.vendor;
    adapter.id = identity.device;
    adapter.io_base = static_cast<std::uint16_t>(0xE000 + 0x400 * i + (in.byte() & 0xFF));
    adapter.chip = pick_chip(in);
    adapter.rom = "chip" + std::to_string(i) + ".rom";
    adapter.manufacturer = in.byte();
    adapter.device_code = in.byte();
    if (in.chance(48)) {
      const std::uint32_t size = sim::chip_size(adapter.chip);
      for (std::size_t n = 1 + in.pick(3); n > 0 && size > 0; --n)
        adapter.faults.stuck.push_back({in.word() % size, in.byte(), in.byte()});
    }
    if (in.chance(48)) adapter.faults.drop_programs = static_cast<std::uint32_t>(in.pick(4));
    if (in.chance(8)) adapter.faults.never_ready = true;
    config.adapters.push_back(adapter);
  }
  return config;
}

class MemoryFile final : public romwrite::InputFile {
 public:
  explicit MemoryFile(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  int read_byte() override { return at_ < bytes_.size() ? bytes_[at_++] : -1; }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

// The machine's ports, keys from the input (the run ends with 1 when they are used up), files
// from memory, the screen kept.
class FuzzPlatform final : public sim::MachinePlatform {
 public:
  FuzzPlatform(sim::Machine& machine, std::string keys,
               const std::map<std::string, std::vector<std::uint8_t>>& files)
      : sim::MachinePlatform(machine), keys_(std::move(keys)), files_(files) {}
  void console_write(std::string_view text) override { screen.append(text); }
  int read_key() override {
    if (++keys_asked_ > 64 || next_ >= keys_.size()) end_process(1);
    return static_cast<unsigned char>(keys_[next_++]);
  }
  void clear_screen() override {}
  std::unique_ptr<romwrite::InputFile> open_file_rb(const std::string& name) override {
    const auto file = files_.find(name);
    return file == files_.end() ? nullptr : std::make_unique<MemoryFile>(file->second);
  }
  std::string screen;

 private:
  std::string keys_;
  std::size_t next_ = 0;
  std::size_t keys_asked_ = 0;
  const std::map<std::string, std::vector<std::uint8_t>>& files_;
};

// The device ID register of one adapter, for preparing the image the way the program does.
class DeviceIdPort final : public sim::MachinePlatform {
 public:
  DeviceIdPort(sim::Machine& machine, std::uint16_t id) : sim::MachinePlatform(machine), id_(id) {}
  std::uint16_t port_in16(std::uint16_t) override { return id_; }
  void console_write(std::string_view) override {}
  int read_key() override { std::abort(); }
  void clear_screen() override {}
  std::unique_ptr<romwrite::InputFile> open_file_rb(const std::string&) override { return nullptr; }

 private:
  std::uint16_t id_;
};

// What the chip's first 32 KB read as, through its stuck bytes.
std::vector<std::uint8_t> as_read(std::vector<std::uint8_t> bytes,
                                  const sim::AdapterConfig& adapter) {
  for (const sim::StuckByte& stuck : adapter.faults.stuck)
    if (stuck.address < bytes.size())
      bytes[stuck.address] =
          static_cast<std::uint8_t>((bytes[stuck.address] & stuck.and_mask) | stuck.or_mask);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const sim::MachineConfig config = make_machine(in);
  sim::Machine machine(config);
  for (std::size_t i = 0; i < machine.adapter_count(); ++i) {
    const std::span<std::uint8_t> chip = machine.chip_contents(i);
    std::vector<std::uint8_t> contents;
    switch (in.pick(3)) {
      case 0: contents = make_image_file(in); break;
      case 1: contents = in.bytes(256); break;
      default: break;  // blank
    }
    std::copy_n(contents.begin(), std::min(contents.size(), chip.size()), chip.begin());
  }
  std::map<std::string, std::vector<std::uint8_t>> files;
  files["BIOS.SYS"] = make_image_file(in);
  files["OTHER.SYS"] = make_image_file(in);

  std::vector<std::string> words{"ROMWRITE"};
  const char* const kWords[] = {"OTHER.SYS", "/C",          "/F",       "/c",
                                "/f",        "MISSING.SYS", "BIOS.SYS", "/X"};
  for (std::size_t n = in.pick(4); n > 0; --n)
    words.emplace_back(kWords[in.pick(std::size(kWords))]);

  std::vector<std::vector<std::uint8_t>> before;
  for (std::size_t i = 0; i < machine.adapter_count(); ++i)
    before.emplace_back(machine.chip_contents(i).begin(), machine.chip_contents(i).end());

  FuzzPlatform platform(machine, in.rest(), files);
  const int status = romwrite::run_romwrite(platform, words);
  if (status != 0 && status != 1) std::abort();

  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < machine.adapter_count(); ++i) {
    const std::span<const std::uint8_t> now = machine.chip_contents(i);
    if (!std::equal(now.begin(), now.end(), before[i].begin(), before[i].end()))
      changed.push_back(i);
  }
  if (changed.size() > 1) std::abort();
  const bool success = platform.screen.find("Write successfully") != std::string::npos;
  if (success != (status == 0 && platform.screen.find("Syntax") == std::string::npos)) std::abort();
  if (!success) return 0;

  // The image as the program prepares it: the file (or nothing, to clear) over a blank buffer,
  // the adapter's device ID, the checksum unless clearing.
  const romwrite::CommandLine line = romwrite::parse_command_line(words, "BIOS.SYS");
  const bool clear = line.clear_mode;
  const std::string& name = line.image_file_name;
  const auto holds_prepared = [&](std::size_t i) {
    if (machine.chip_contents(i).size() < romwrite::kImageSize) return false;
    romwrite::ImageBuffer image;
    romwrite::image_fill_blank(image);
    if (!clear) {
      const std::vector<std::uint8_t>& file = files.at(name);
      std::copy_n(file.begin(), std::min(file.size(), image.size()), image.begin());
    }
    DeviceIdPort port(machine, config.adapters[i].id);
    romwrite::image_patch_device_id(port, config.adapters[i].io_base, image);
    if (!clear) romwrite::image_fix_checksum(image);
    const std::span<const std::uint8_t> now = machine.chip_contents(i);
    const std::vector<std::uint8_t> chip(
        now.begin(), now.begin() + static_cast<std::ptrdiff_t>(romwrite::kImageSize));
    return as_read(chip, config.adapters[i]) == as_read(bytes_of(image), config.adapters[i]);
  };
  if (!changed.empty()) {
    if (!holds_prepared(changed[0])) std::abort();
  } else {
    bool any = false;
    for (std::size_t i = 0; i < machine.adapter_count(); ++i) any = any || holds_prepared(i);
    if (!any) std::abort();
  }
  return 0;
}
