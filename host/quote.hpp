// Text from outside (file names, names given on the command line, messages that hold them) made
// safe to show on a terminal: a control byte can no longer move the cursor, set the window
// title or start an escape sequence.
#pragma once

#include <string>
#include <string_view>

namespace host {

// Every control byte (below 0x20, 0x7F, a C1 control written in UTF-8) and every byte that is
// not part of valid UTF-8 becomes \xHH; everything else is kept, UTF-8 letters included.
std::string quote_name(std::string_view name);

// The same for a whole message, whose line breaks and tabs are kept.
std::string printable_text(std::string_view text);

}  // namespace host
