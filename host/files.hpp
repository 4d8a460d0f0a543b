// Files opened for reading in untranslated mode.
#pragma once

#include <memory>
#include <string>

#include "src/platform/platform.hpp"

namespace host {

// The name is used exactly as given; null when the file cannot be opened.
std::unique_ptr<romwrite::InputFile> open_file_rb(const std::string& name);

}  // namespace host
