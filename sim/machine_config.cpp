#include "sim/machine_config.hpp"

#include <array>

namespace sim {
namespace {

struct ModelRow {
  ChipModel model;
  std::string_view name;
  std::uint32_t size;
  int type_code;
};

constexpr std::array<ModelRow, 9> kModels{{
    {ChipModel::SST29EE010, "SST29EE010", 0x20000, 1},
    {ChipModel::W29EE011, "W29EE011", 0x20000, 2},
    {ChipModel::AT29C256, "AT29C256", 0x8000, 3},
    {ChipModel::AT29C512, "AT29C512", 0x10000, 4},
    {ChipModel::AT29C010A, "AT29C010A", 0x20000, 5},
    {ChipModel::AM29F010, "AM29F010", 0x20000, 6},
    {ChipModel::AT49F010, "AT49F010", 0x20000, 7},
    {ChipModel::none, "none", 0x20000, 0},
    {ChipModel::unknown, "unknown", 0x20000, 0},
}};

const ModelRow& row_of(ChipModel model) {
  for (const auto& row : kModels)
    if (row.model == model) return row;
  return kModels.back();
}

}  // namespace

std::optional<ChipModel> chip_model_by_name(std::string_view name) {
  for (const auto& row : kModels)
    if (row.name == name) return row.model;
  return std::nullopt;
}

std::vector<ChipModel> chip_models() {
  std::vector<ChipModel> models;
  for (const auto& row : kModels) models.push_back(row.model);
  return models;
}

std::string_view chip_model_name(ChipModel model) { return row_of(model).name; }
std::uint32_t chip_size(ChipModel model) { return row_of(model).size; }
int chip_type_code(ChipModel model) { return row_of(model).type_code; }

}  // namespace sim
