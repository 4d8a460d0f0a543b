// Ctrl-C (int 23h) and Ctrl-Break (int 1Bh) held: both vectors pointed at an IRET, and put back.
// DOS restores int 23h from the program segment prefix when a program ends, but not int 1Bh,
// which would be left pointing into memory DOS has taken back: every way out of the process
// puts them back first (the platform's end and the runtime's fatal end alike).
#pragma once

namespace dos {

void hold_breaks();     // does nothing when they are held already
void release_breaks();  // does nothing when they are not held

}  // namespace dos
