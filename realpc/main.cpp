#include "host/standard_descriptors.hpp"
#include "realpc/app.hpp"

int main(int argc, char** argv) {
  // A file romwrite opens (the trace) must never be given descriptor 1 and get the screen.
  if (!host::open_missing_standard_descriptors()) return 2;
  return realpc::main_entry(argc, argv);
}
