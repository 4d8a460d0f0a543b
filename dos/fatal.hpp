// The end of ROMWRITE.EXE when its runtime cannot go on (no memory for a small block, a call the
// language's library makes where a native build would throw): one line on standard error, then
// exit status 3, which is what a DOS program's abnormal end has always given.
#pragma once

namespace dos {

[[noreturn]] void fatal(const char* reason);

}  // namespace dos
