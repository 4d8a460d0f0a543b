#include "dosrun/dos_names.hpp"

#include <string_view>
#include <system_error>
#include <vector>

namespace dosrun {
namespace {

// The characters DOS allows in a name beside letters, digits and the bytes from 80h up.
constexpr std::string_view kPunctuation = "!#$%&'()-@^_`{}~";

bool allowed_character(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b >= 0x80 ||
         kPunctuation.find(c) != std::string_view::npos;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// A host name that is an 8.3 name as it stands (nothing to cut), in capitals; empty if it is not.
std::string as_short_name(const std::string& host_name) {
  const std::size_t dot = host_name.find('.');
  const std::string_view base = std::string_view(host_name).substr(0, dot);
  const std::string_view ext =
      dot == std::string::npos ? std::string_view() : std::string_view(host_name).substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return {};
  if (dot != std::string::npos && ext.empty()) return {};
  for (const char c : base)
    if (!allowed_character(c)) return {};
  for (const char c : ext)
    if (!allowed_character(c)) return {};
  return upper(host_name);
}

}  // namespace

std::variant<std::string, DosNameError> dos_name(const std::string& given) {
  if (given.find_first_of(":\\/") != std::string::npos) return DosNameError::path_not_found;
  const std::size_t dot = given.find('.');
  std::string_view base = std::string_view(given).substr(0, dot);
  std::string_view ext =
      dot == std::string::npos ? std::string_view() : std::string_view(given).substr(dot + 1);
  if (base.empty() || ext.find('.') != std::string_view::npos) return DosNameError::file_not_found;
  for (const char c : base)
    if (!allowed_character(c)) return DosNameError::file_not_found;
  for (const char c : ext)
    if (!allowed_character(c)) return DosNameError::file_not_found;
  base = base.substr(0, 8);
  ext = ext.substr(0, 3);
  std::string name = upper(base);
  if (!ext.empty()) name += "." + upper(ext);
  return name;
}

std::filesystem::path find_dos_file(const std::filesystem::path& folder, const std::string& name) {
  std::error_code error;
  std::vector<std::filesystem::path> matches;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string host_name = entry->path().filename().string();
    if (as_short_name(host_name) != name) continue;
    if (host_name == name) return entry->path();
    matches.push_back(entry->path());
  }
  return matches.size() == 1 ? matches.front() : std::filesystem::path();
}

}  // namespace dosrun
