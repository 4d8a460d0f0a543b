// What the TOML parser refused in a machine file, said in the file's own terms: a value without
// its quotes, a key or a table written twice (with the line of the first), a string left open,
// a line that is no table header and no key = value; never the parser's own words.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace romsim {

// The sentence for the parser's `description` of a fault at `line` (from 1) of `text`;
// `is_number_key` tells the keys whose values are numbers (a machine file's other keys take a
// string, true or false, or a factor).
std::string toml_error_text(std::string_view description, std::string_view text, std::uint32_t line,
                            const std::function<bool(std::string_view)>& is_number_key);

}  // namespace romsim
