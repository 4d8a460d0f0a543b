/*
 * Builds an adapter's chip model: the configured chip picks a part row, whose size sets the cell
 * array and whose family picks the model that receives it.
 */
#include "sim/flash_chip.hpp"

#include <stdexcept>
#include <string>

#include "sim/flash_chip_models.hpp"

namespace sim {

std::unique_ptr<FlashChip> make_flash_chip(const AdapterConfig& adapter,
                                           std::span<const std::uint8_t> contents) {
  // Must stay a reference to the row: ChipStateMachine holds on to it, so a local copy would
  // dangle.
  const ChipPart& part = chip_part(adapter.chip);
  FlashArray array(part.size_bytes, adapter.faults, contents);
  switch (part.family) {
    case ChipFamily::page_write: return make_page_write_chip(part, std::move(array));
    case ChipFamily::byte_program: return make_byte_program_chip(part, std::move(array));
    // The ID codes come from the adapter's configuration here, not from the part row.
    case ChipFamily::foreign_id:
      return make_foreign_id_chip(part, std::move(array),
                                  {adapter.manufacturer, adapter.device_code});
    case ChipFamily::absent: return make_absent_chip(std::move(array));
  }
  throw std::logic_error("chip part " + std::string(part.name) + " names no family");
}

}  // namespace sim
