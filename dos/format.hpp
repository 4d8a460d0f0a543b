// printf-style formatting for ROMWRITE.EXE, which has no C library: the conversions d, i, u, x,
// X, o, c, s and %%, with the flags '-', '0', '+' and ' ', a width and a precision (each also
// as '*'), and the length modifiers hh, h, l and z. What vsnprintf does with those, it does: at
// most size - 1 characters and a terminating NUL go to `out`, and the result is the length the
// whole text has. A conversion it does not know is copied as written.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace dos {

int format_text(char* out, std::size_t size, const char* format, va_list args);

}  // namespace dos
