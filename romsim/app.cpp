// Placeholder until the front end lands.
#include "romsim/app.hpp"

#include <cstdio>

namespace romsim {

int main_entry(int, char**) {
  std::fprintf(stderr, "romsim: not built yet\n");
  return 2;
}

}  // namespace romsim
