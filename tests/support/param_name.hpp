// The name of a parameterised test: the `name` field of its row, so every table names its own
// cases ("Type6", "AT49F010_OneCycle").
//
//   INSTANTIATE_TEST_SUITE_P(Parts, ChipReset, testing::ValuesIn(kRows), testing_support::ParamName());
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testing_support {

struct ParamName {
  template <class Row>
  std::string operator()(const testing::TestParamInfo<Row>& info) const {
    return std::string(info.param.name);
  }
};

}  // namespace testing_support
