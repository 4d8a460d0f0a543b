#include "sim/flash_chip.hpp"

#include "sim/flash_chip_models.hpp"

namespace sim {

std::unique_ptr<FlashChip> make_flash_chip(const AdapterConfig& adapter) {
  FlashArray array(chip_size(adapter.chip), adapter.faults);
  switch (adapter.chip) {
    case ChipModel::SST29EE010:
    case ChipModel::W29EE011:
    case ChipModel::AT29C256:
    case ChipModel::AT29C512:
    case ChipModel::AT29C010A:
      return make_page_write_chip(adapter.chip, std::move(array));
    case ChipModel::AM29F010:
    case ChipModel::AT49F010:
      return make_byte_program_chip(adapter.chip, std::move(array));
    case ChipModel::unknown:
      return make_unknown_chip(std::move(array), adapter.manufacturer, adapter.device_code);
    case ChipModel::none:
      break;
  }
  return make_absent_chip(std::move(array));
}

}  // namespace sim
