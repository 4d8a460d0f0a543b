#include "src/platform/platform.hpp"
#include <vector>
