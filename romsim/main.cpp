#include "host/standard_descriptors.hpp"
#include "romsim/app.hpp"

// Stops with status 2 before romsim's own entry when standard descriptors cannot be opened.
int main(int argc, char** argv) {
  if (!host::open_missing_standard_descriptors()) return 2;
  return romsim::main_entry(argc, argv);
}
