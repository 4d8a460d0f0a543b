#include <cstdint>
#include <toml++/toml.h>
