// Text broken into lines at its spaces for a screen of a given width: a word is never cut in two
// (one longer than the width stands alone on its line, past the edge).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The lines of `text` no wider than `width`, broken at spaces; runs of spaces between words
// become one. Empty text gives no line.
std::vector<std::string> wrap_words(std::string_view text, std::size_t width);

}  // namespace host
