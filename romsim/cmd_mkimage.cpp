// romsim mkimage OUT --product NAME --stamp X.YZ: a well-formed 32 KB PCI expansion ROM.
#include <cctype>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "harness/hex_text.hpp"
#include "host/quote.hpp"
#include "romsim/chip_files.hpp"
#include "romsim/commands.hpp"
#include "romsim/failure.hpp"
#include "romsim/image_target.hpp"
#include "src/image/image_identify.hpp"

namespace romsim {
namespace {

// The product names the program recognises, in the order it tries them. Appended in place: built
// as "" + name, g++ 12's link-time optimisation warned of a copy it could not bound.
std::string known_products() {
  std::string text;
  for (std::int16_t product = 1; product <= static_cast<std::int16_t>(romwrite::kProductCount);
       ++product)
    text.append(text.empty() ? "" : ", ").append(romwrite::product_display_name(product));
  return text;
}

// A PCI ID as a user writes it: 0x and hex digits, or decimal digits; 0 to 0xFFFF.
std::optional<std::uint16_t> pci_id(const std::string& text) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : hex && std::isxdigit(static_cast<unsigned char>(c))
                          ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                          : -1;
    if (digit < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
  }
  if (value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

void add_pci_id(Subcommand& command, const std::string& name, std::uint16_t& into,
                const std::string& what) {
  command
      .add_option_function(
          name, [&into](const std::string& text) { into = *pci_id(text); }, what)
      .check([](const std::string& text) {
        return pci_id(text)
                   ? std::string()
                   : "\"" + text +
                         "\" is not a PCI ID: 0x0000 to 0xFFFF, in hex (0x1D6E) or decimal";
      })
      .type_name("ID")
      .default_str("0x" + harness::hex(into, 4));
}

}  // namespace

Subcommand mkimage_command() {
  auto options = std::make_shared<MkimageOptions>();
  Subcommand command("mkimage", "Write a well-formed 32 KB PCI expansion ROM image");
  command.add_option("OUT", options->out, "the image file to write (a new file unless --force)")
      .required();
  command.add_flag("--force", options->force,
                   "replace OUT when it exists (never a machine's own file)");
  command
      .add_option("--product", options->image.product,
                  "the product name in the image's text; the program knows " + known_products() +
                      " (a name holding none of them reads as UNKNOWN)")
      .type_name("NAME")
      .required()
      .check([](const std::string& name) {
        return is_product_text(name)
                   ? std::string()
                   : "\"" + name + "\" is not a product name: 1 to 64 printable characters";
      });
  // The stamp is not named --version: that is romsim's own version.
  command
      .add_option(
          "--stamp", options->image.version,
          "the version stamp \"Ver X.YZ\" in the image's text: " + std::string(kVersionForms))
      .type_name("X.YZ")
      .required()
      .check([](const std::string& version) {
        return is_version_text(version)
                   ? std::string()
                   : "\"" + version + "\" is not a version stamp: " + std::string(kVersionForms);
      });
  add_pci_id(command, "--vendor", options->image.vendor, "PCI vendor ID in the PCI data structure");
  add_pci_id(command, "--device", options->image.device, "PCI device ID in the PCI data structure");
  command.callback<MkimageOptions>(options,
                                   [](const MkimageOptions& given) { return run_mkimage(given); });
  return command;
}

int run_mkimage(const MkimageOptions& options) { return run_mkimage(options, ::write); }

int run_mkimage(const MkimageOptions& options, host::WriteFunction write) {
  // The folders of the machines around the image stay locked until it is written.
  const FolderLocks locks = check_image_target(options.out, options.force);
  const romwrite::ImageBuffer image = build_rom_image(options.image);
  save_file_atomically(options.out, image, write);

  // Say how the program will take it when that is not simply the name given.
  const std::int16_t product = romwrite::image_find_product(image);
  if (product == 0)
    std::cerr << "romsim: note: \"" << host::quote_name(options.image.product)
              << "\" is no known product: the image reads as UNKNOWN\n";
  else if (romwrite::product_display_name(product) != options.image.product)
    std::cerr << "romsim: note: the image reads as product "
              << romwrite::product_display_name(product) << "\n";
  return 0;
}

}  // namespace romsim
