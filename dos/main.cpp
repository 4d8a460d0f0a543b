// ROMWRITE.EXE's main: start.S calls dos_main with the data segment set up.
#include "dos/command_tail.hpp"
#include "dos/dos_platform.hpp"
#include "dos/fatal.hpp"
#include "src/main/run.hpp"

extern "C" {
extern char dos_command_tail[128];  // start.S: bytes 80h to FFh of the program segment prefix
using Constructor = void (*)();
extern Constructor __init_array_start[];  // the linker script
extern Constructor __init_array_end[];

[[noreturn]] void dos_main();
}

void dos_main() {
  for (Constructor* constructor = __init_array_start; constructor != __init_array_end;
       ++constructor)
    (*constructor)();
  dos::CommandTail tail;
  for (std::size_t i = 0; i < tail.size(); ++i) tail[i] = dos_command_tail[i];
  dos::DosPlatform platform;
  // The run ends the process through the platform; it returns only if that failed.
  (void)romwrite::run_romwrite(platform, dos::command_words(tail));
  dos::fatal("the run did not end the process");
}
