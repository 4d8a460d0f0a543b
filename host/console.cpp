/*
 * Expands line feeds into a converted copy of the text, then loops on write until that copy is out
 * or an error ends it.
 */
#include "host/console.hpp"

#include <cerrno>
#include <unistd.h>

namespace host {

std::string to_dos_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (const char c : text) {
    // Input needs bare line feeds: CR LF would become CR CR LF.
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

void write_dos_text(int fd, std::string_view text) {
  const std::string out = to_dos_text(text);
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a closed or broken output: nothing more can be shown
    }
    // After a short write, the next pass sends only the rest.
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace host
