// romsim mkimage OUT --product NAME --version X.YZ: a well-formed 32 KB PCI expansion ROM.
#include <cstdio>
#include <iostream>

#include "romsim/chip_files.hpp"
#include "romsim/commands.hpp"
#include "romsim/failure.hpp"
#include "src/image/image_identify.hpp"

namespace romsim {
namespace {

// The product names the program recognises, in the order it tries them.
std::string known_products() {
  std::string text;
  for (std::int16_t product = 1; product <= static_cast<std::int16_t>(romwrite::kProductCount); ++product)
    text += (text.empty() ? "" : ", ") + romwrite::product_display_name(product);
  return text;
}

std::string hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", unsigned{value});
  return text;
}

}  // namespace

CLI::App* setup_mkimage(CLI::App& app, MkimageOptions& options) {
  CLI::App* command = app.add_subcommand("mkimage", "Write a well-formed 32 KB PCI expansion ROM image");
  command->add_option("OUT", options.out, "the image file to write")->required();
  command->add_option("--product", options.image.product,
                      "the product name in the image's text; the program knows " + known_products() +
                          " (a name holding none of them reads as UNKNOWN)")
      ->required()
      ->check([](const std::string& name) {
        return is_product_text(name) ? std::string() : std::string("1 to 64 printable characters");
      });
  command->add_option("--version", options.image.version, "the version stamp: " + std::string(kVersionForms))
      ->required()
      ->check([](const std::string& version) {
        return is_version_text(version) ? std::string()
                                        : "\"" + version + "\" is not a version stamp: " + std::string(kVersionForms);
      });
  command->add_option("--vendor", options.image.vendor, "PCI vendor ID in the PCI data structure")
      ->default_str(hex4(options.image.vendor));
  command->add_option("--device", options.image.device, "PCI device ID in the PCI data structure")
      ->default_str(hex4(options.image.device));
  return command;
}

int run_mkimage(const MkimageOptions& options) {
  const romwrite::ImageBuffer image = build_rom_image(options.image);
  save_file_atomically(options.out, image);

  // Say how the program will take it when that is not simply the name given.
  const std::int16_t product = romwrite::image_find_product(image);
  if (product == 0)
    std::cerr << "romsim: note: \"" << options.image.product << "\" is no known product: the image reads as UNKNOWN\n";
  else if (romwrite::product_display_name(product) != options.image.product)
    std::cerr << "romsim: note: the image reads as product " << romwrite::product_display_name(product) << "\n";
  return 0;
}

}  // namespace romsim
