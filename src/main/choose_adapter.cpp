/*
 * Asks which listed adapter to write and returns its table entry once the write is allowed. Each
 * pass of the loop prints the image line and a prompt, turns one key into a table index, and lets
 * apply_rules weigh the entry against the image's product and version. An approved entry is
 * returned at once, a doubtful one only after Y, and a refusal starts another pass. ESC or N ends
 * the run through end_after_key, which does not return.
 */
#include "src/main/choose_adapter.hpp"

#include "src/image/image_identify.hpp"

namespace romwrite {
namespace {

constexpr int kEsc = 27;

enum class Outcome { approved, confirm_newer, confirm_same, confirm_wrong_type, refused };

// The first rule that applies to the chosen entry decides.
Outcome apply_rules(const RunState& run, const AdapterEntry& entry, std::int16_t product,
                    std::int16_t version) {
  // Product 0 means an unknown product, so two zeros do not count as a match. For an image stamped
  // "Ver 1.20" version is 120: an entry at 130 gives confirm_newer, 120 gives confirm_same and 110
  // is approved. Force mode does not skip these two questions.
  if (product != 0 && entry.product == product) {
    if (entry.version > version) return Outcome::confirm_newer;
    if (entry.version == version) return Outcome::confirm_same;
    return Outcome::approved;
  }
  if (entry.product == -1) return Outcome::approved;
  // Clear mode arrives with product 0, so it never matches above; any entry whose product is not
  // -1 then needs a confirmation instead of being refused.
  if (run.force_mode || run.clear_mode) return Outcome::confirm_wrong_type;
  return Outcome::refused;
}

void print_image_line(RunState& run, std::int16_t product, std::int16_t version) {
  Platform& p = run.platform;
  if (run.clear_mode) {
    p.print("\n\rThe card will be cleared \n\r");
  } else if (product == 0) {
    p.print("\n\rThe BIOS %s is for UNKNOWN device; Ver: %d\n\r", run.image_file_name.c_str(),
            int{version});
  } else {
    p.print("\n\rThe BIOS %s is for %s; Ver: %d\n\r", run.image_file_name.c_str(),
            product_display_name(product).c_str(), int{version});
  }
}

// Keys until Y or N in either case; every other code is passed over.
void confirm(RunState& run, const char* question) {
  Platform& p = run.platform;
  p.print("%s", question);
  for (;;) {
    const int key = p.read_key();
    if (key == 'Y' || key == 'y') return;
    if (key == 'N' || key == 'n') {
      p.print("\nAbort operation\n");
      end_after_key(run);
    }
  }
}

}  // namespace

AdapterEntry choose_adapter(RunState& run, std::uint16_t count, std::int16_t product,
                            std::int16_t version) {
  Platform& p = run.platform;
  for (;;) {
    print_image_line(run, product, version);
    if (count == 1) {
      p.print("\n\rPress Any KEY to continue or press ESC to quit\n\r");
    } else {
      p.print(
          "\n\rPlease select the host adapter that will be programmed with the new BIOS \n\r"
          "(1 - %d ONLY) or press ESC to quit\n\r",
          int{count});
    }
    const int key = p.read_key();
    if (key == kEsc) {
      p.print("\nOperation abort\n");
      end_after_key(run);
    }
    // With one adapter every other key chooses it; with several the key is the digit.
    const int number = count == 1 ? 1 : key - '0';
    // Key '2' gives 50 - 48 = 2 and so index 1; a number outside 1 to count only repeats the
    // prompt.
    if (number < 1 || number > count) continue;

    const AdapterEntry entry = run.adapters[static_cast<std::size_t>(number - 1)];

    switch (apply_rules(run, entry, product, version)) {
      case Outcome::approved: return entry;
      case Outcome::confirm_newer:
        confirm(run,
                "\n\rThe bios currently installed on the host adapter is newer than what is about "
                "to be "
                "loaded. Are you SURE(Y/N)?");
        return entry;
      case Outcome::confirm_same:
        confirm(
            run,
            "\n\rThe bios currently installed on the host adapter is same as what is about to be "
            "loaded. Are you SURE(Y/N)?");
        return entry;
      case Outcome::confirm_wrong_type:
        confirm(run, "Warning -- You are upgrading to the wrong BIOS type. Are you sure(Y/N)?");
        return entry;
      case Outcome::refused:
        p.clear_screen();
        p.print(
            "The bios has not been loaded because the host adapter selected isn't the "
            "correctmodel. "
            "Select a different host adapter.\n\r");
        // The next pass uses count for its prompt and its range check, so it is taken afresh from
        // the table.
        count = list_adapters(p, run.adapters);
        break;
    }
  }
}

}  // namespace romwrite
