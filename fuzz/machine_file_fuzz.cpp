// Machine file text to machine: any bytes either give a machine that can be built or a Failure
// naming a line of the file; nothing else may happen (no crash, no undefined behaviour, no other
// exception).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "romsim/failure.hpp"
#include "romsim/machine_file.hpp"
#include "sim/machine.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  romsim::MachineFile file;
  try {
    file = romsim::parse_machine_text(text, "fuzz/machine.toml");
  } catch (const romsim::Failure& failure) {
    // Every refusal names the file and a line.
    if (std::string_view(failure.what()).rfind("fuzz/machine.toml:", 0) != 0) std::abort();
    return 0;
  }
  if (file.rom_lines.size() != file.config.adapters.size()) std::abort();
  // What the reader accepts, the machine is built from.
  sim::Machine machine(file.config);
  for (std::size_t i = 0; i < machine.adapter_count(); ++i)
    if (machine.chip_contents(i).size() != sim::chip_size(file.config.adapters[i].chip))
      std::abort();
  return 0;
}
