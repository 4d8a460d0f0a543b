#include "romsim/failure.hpp"

#include "host/quote.hpp"

namespace romsim {

std::string at_line(const std::filesystem::path& file, std::uint32_t line,
                    const std::string& what) {
  // `what` may quote the file's own bytes: a NUL among them would end the message where it is
  // printed, so control bytes are shown as \xHH here.
  return host::quote_name(file.string()) + ":" + std::to_string(line) + ": " +
         host::printable_text(what);
}

}  // namespace romsim
