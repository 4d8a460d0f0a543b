#include "src/main/run.hpp"

#include "src/flash/flash_write.hpp"
#include "src/image/image_buffer.hpp"
#include "src/image/image_identify.hpp"
#include "src/image/image_load.hpp"
#include "src/image/image_prepare.hpp"
#include "src/main/branding.hpp"
#include "src/main/choose_adapter.hpp"
#include "src/main/command_line.hpp"
#include "src/main/run_state.hpp"
#include "src/pci/adapter_scan.hpp"

namespace romwrite {

void end_after_key(RunState& run) {
  run.platform.print("Press Any KEY to continue...\n");
  run.platform.read_key();
  run.platform.end_process(1);
}

namespace {

// Programs the prepared image into the chosen adapter: two attempts, then the verdict.
[[noreturn]] void write_phase(RunState& run, const AdapterEntry& adapter) {
  Platform& p = run.platform;
  ImageBuffer& image = *run.image;
  // The device ID goes in before the checksum, which has to cover it. On the blank image of clear
  // mode the pointer at 0x18 reads 0xFFFF, so adding 6 wraps to offset 5 and the ID fills bytes 5
  // and 6.
  image_patch_device_id(p, adapter.io_base, image);
  if (!run.clear_mode) image_fix_checksum(image);

  p.begin_write(image);
  if (flash_write_image(p, adapter.io_base, image, adapter.chip_type) != 0) {
    p.print("\n\rRetry...");
    // The second attempt programs and verifies again from address 0, and end_write follows the
    // last attempt on both paths.
    if (flash_write_image(p, adapter.io_base, image, adapter.chip_type) != 0) {
      p.end_write();
      p.print("\n\r\n\rWrite failure\n");
      p.print("\n\r\n\rPress Any KEY to continue...\n");
      p.read_key();
      p.end_process(1);
    }
  }
  p.end_write();
  p.print("\n\r\n\rWrite successfully\n");
  p.end_process(0);
}

[[noreturn]] void run_steps(RunState& run, const std::vector<std::string>& words) {
  Platform& p = run.platform;
  p.print("\n%s BIOS loader %s\n", BrandingStrings[2], BrandingStrings[1]);
  p.print("%s\n\n", BrandingStrings[0]);

  const CommandLine line = parse_command_line(words, kDefaultImageFileName);
  if (line.usage) {
    p.print("Syntax : ROMWRITE [filename] \n");
    p.end_process(0);
  }
  run.clear_mode = line.clear_mode;
  run.force_mode = line.force_mode;
  run.image_file_name = line.image_file_name;

  if (image_alloc(p, run.image) != 0) {
    p.print("Allocate memory error\n");
    end_after_key(run);
  }
  reset_adapter_table(run.adapters);
  pci_detect_mechanism(p, run.pci_mechanism);
  scan_adapters(p, run.pci_mechanism, *run.image, run.adapters);
  const std::uint16_t count = list_adapters(p, run.adapters);
  if (count == 0) {
    p.print("No %s on the PCI bus\n", BrandingStrings[2]);
    p.end_process(1);
  }

  // The scan was handed this same buffer, so it is blanked again here: a short file leaves the
  // bytes behind its end as they were, and clear mode programs the buffer without loading a file.
  image_fill_blank(*run.image);
  std::int16_t product = 0;
  std::int16_t version = 0;
  if (!run.clear_mode) {
    if (image_load_file(p, run.image_file_name, *run.image) != 0) end_after_key(run);
    product = image_find_product(*run.image);
    if (product == -1) {
      p.print("\nUnrecognized BIOS file\n");
      end_after_key(run);
    }
    // An image whose device-ID field lies outside the 32 KB cannot be fitted to any card.
    if (!image_device_id_fits(*run.image)) {
      p.print("\nInvalid PCI data structure pointer in BIOS file\n");
      end_after_key(run);
    }
    version = image_find_version(*run.image);
  }

  const AdapterEntry adapter = choose_adapter(run, count, product, version);
  write_phase(run, adapter);
}

}  // namespace

int run_romwrite(Platform& platform, const std::vector<std::string>& words) {
  RunState run(platform);
#if defined(__cpp_exceptions)
  try {
    run_steps(run, words);
  } catch (const ProcessEnd& end) {
    return end.status;
  }
#else
  run_steps(run, words);  // ends the process through Platform::end_process
#endif
}

}  // namespace romwrite
