// The built-in texts of the dialogue.
#pragma once

#include <array>

namespace romwrite {

// 0 copyright notice, 1 version text, 2 product name, 3 brand word (13 characters),
// 4 support telephone (15 characters).
inline constexpr std::array<const char*, 5> BrandingStrings{
    "(C) Copyright 1998 QUELM Corporation. All rights reserved.",
    "Version 1.20, April 17, 1998",
    "KXT6630EZ",
    "QUELM        ",
    "(800) 555-0199 ",
};

}  // namespace romwrite
