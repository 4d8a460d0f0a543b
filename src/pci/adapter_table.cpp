/*
 * Keeps discovered adapters packed from slot 0 in the order they are added, with io_base alone
 * telling used slots from free ones. Slots are only ever freed all together, so the listing can
 * stop at the first free one and return its index as the count.
 */
#include "src/pci/adapter_table.hpp"

#include "src/image/image_identify.hpp"

namespace romwrite {

void reset_adapter_table(AdapterTable& table) {
  // The other fields keep stale values, which the listing never reads behind a free mark.
  for (AdapterEntry& entry : table) entry.io_base = kFreeSlot;
}

void add_adapter(AdapterTable& table, const AdapterEntry& entry) {
  for (AdapterEntry& slot : table) {
    // A scanned adapter cannot look free: the scan clears bit 0, so its io_base is at most 0xFFFE.
    if (slot.io_base != kFreeSlot) continue;
    slot = entry;
    return;
  }
}

std::uint16_t list_adapters(Platform& platform, const AdapterTable& table) {
  platform.print("\n\r");
  for (std::size_t slot = 0; slot < table.size(); ++slot) {
    const AdapterEntry& entry = table[slot];
    if (entry.io_base == kFreeSlot) return static_cast<std::uint16_t>(slot);
    const int number = static_cast<int>(slot + 1);
    if (entry.product == -1) {
      platform.print("Adapter No.%2d) -> Io:%04Xh; Bus:%02Xh; Dev:%02Xh; Prod:EMPTY\n", number,
                     unsigned{entry.io_base}, unsigned{entry.bus}, unsigned{entry.device});
    } else if (entry.product == 0) {
      platform.print("Adapter No.%2d) -> Io:%04Xh; Bus:%02Xh; Dev:%02Xh; Prod:UNKNOWN\n", number,
                     unsigned{entry.io_base}, unsigned{entry.bus}, unsigned{entry.device});
    } else {
      platform.print("Adapter No.%2d) -> Io:%04Xh; Bus:%02Xh; Dev:%02Xh; Prod:%s; Ver:%d\n", number,
                     unsigned{entry.io_base}, unsigned{entry.bus}, unsigned{entry.device},
                     product_display_name(entry.product).c_str(), int{entry.version});
    }
  }
  // Reached only when no slot is free: a full table gives 10.
  return static_cast<std::uint16_t>(table.size());
}

}  // namespace romwrite
