// romsim mkimage OUT --product NAME --version X.YZ: a well-formed 32 KB PCI expansion ROM.
#include <iostream>

#include "host/quote.hpp"
#include "romsim/chip_files.hpp"
#include "romsim/commands.hpp"
#include "romsim/failure.hpp"
#include "romsim/image_target.hpp"
#include "src/image/image_identify.hpp"

namespace romsim {

int run_mkimage(const MkimageOptions& options) {
  // The folders of the machines around the image stay locked until it is written.
  const FolderLocks locks = check_image_target(options.out, options.force);
  const romwrite::ImageBuffer image = build_rom_image(options.image);
  save_file_atomically(options.out, image);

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
