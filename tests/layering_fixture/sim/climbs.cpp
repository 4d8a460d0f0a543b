#include "../romsim/app.hpp"
