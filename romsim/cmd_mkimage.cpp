// romsim mkimage OUT --product NAME --version X.YZ: a well-formed 32 KB PCI expansion ROM.
#include <iostream>

#include "romsim/chip_files.hpp"
#include "romsim/commands.hpp"
#include "romsim/failure.hpp"
#include "romsim/output_target.hpp"
#include "src/image/image_identify.hpp"

namespace romsim {

CLI::App* setup_mkimage(CLI::App& app, MkimageOptions& options) {
  CLI::App* command = app.add_subcommand("mkimage", "Write a well-formed 32 KB PCI expansion ROM image");
  command->add_option("OUT", options.out, "the image file to write (a new file unless --force)")->required();
  command->add_flag("--force", options.force, "replace OUT when it exists (never a machine's own file)");
  command->add_option("--product", options.image.product, "the product name in the image's text")
      ->required()
      ->check([](const std::string& name) {
        return is_product_text(name) ? std::string() : std::string("1 to 64 printable characters");
      });
  command->add_option("--version", options.image.version, "the version stamp, X.YZ (for example 1.20)")
      ->required()
      ->check([](const std::string& version) {
        return is_version_text(version) ? std::string() : "\"" + version + "\" is not of the form X.YZ";
      });
  command->add_option("--vendor", options.image.vendor, "PCI vendor ID in the PCI data structure")
      ->capture_default_str();
  command->add_option("--device", options.image.device, "PCI device ID in the PCI data structure")
      ->capture_default_str();
  return command;
}

int run_mkimage(const MkimageOptions& options) {
  check_image_target(options.out, options.force);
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
