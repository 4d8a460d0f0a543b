/*
 * Cuts the bracketed word out of the kernel's lockdown file and words the refusal around it.
 */
#include "hw/lockdown.hpp"

#include "hw/sysfs_file.hpp"

namespace hw {

std::optional<std::string> lockdown_mode(const std::filesystem::path& file) {
  const SysfsFileRead read = read_sysfs_file(file, 256);
  if (!read.ok) return std::nullopt;
  const std::size_t open = read.bytes.find('[');
  // The search starts at '[', so a stray ']' before it cannot make the length below wrap around.
  const std::size_t close = read.bytes.find(']', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  std::string mode = read.bytes.substr(open + 1, close - open - 1);
  if (mode.empty() || mode == "none") return std::nullopt;
  // Only a to z reach the message: "a-b" becomes "a?b".
  for (char& c : mode) {
    if (!(c >= 'a' && c <= 'z')) c = '?';
  }
  return mode;
}

std::string lockdown_message(const std::string& mode) {
  return "the kernel is locked down (" + mode +
         "), as under Secure Boot, and refuses port access even to root: switch Secure Boot "
         "off in the PC's firmware setup and run again; nothing was touched";
}

}  // namespace hw
