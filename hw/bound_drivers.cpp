/*
 * Filters a finished survey down to the adapters that are not left out and have a kernel driver,
 * in survey order, and builds for one of them the line with the command that detaches it.
 */
#include "hw/bound_drivers.hpp"

namespace hw {

std::vector<SurveyedAdapter> bound_adapters(const PciSurvey& survey) {
  std::vector<SurveyedAdapter> bound;
  for (const SurveyedAdapter& adapter : survey.adapters) {
    if (adapter.left_out.empty() && !adapter.driver.empty()) bound.push_back(adapter);
  }
  return bound;
}

std::string bound_adapter_message(const std::filesystem::path& devices_root,
                                  const SurveyedAdapter& adapter) {
  return adapter_words(adapter) + " is driven by the kernel driver " + adapter.driver +
         "; unbind it first: echo " + adapter.name + " > " +
         (devices_root / adapter.name / "driver" / "unbind").string();
}

}  // namespace hw
