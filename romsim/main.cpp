#include "romsim/app.hpp"
#include "romsim/standard_descriptors.hpp"

int main(int argc, char** argv) {
  if (!romsim::open_missing_standard_descriptors()) return 2;
  return romsim::main_entry(argc, argv);
}
