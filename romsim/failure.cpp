/*
 * Composes error texts that name a place, quoting the file name but not the message.
 */
#include "romsim/failure.hpp"

#include "host/quote.hpp"

namespace romsim {

std::string at_line(const std::filesystem::path& file, std::uint32_t line,
                    const std::string& what) {
  return host::quote_name(file.string()) + ":" + std::to_string(line) + ": " + what;
}

}  // namespace romsim
