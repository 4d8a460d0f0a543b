#include "src/main/command_line.hpp"

namespace romwrite {
namespace {

// Only the first two characters of an option word count: "/" and the letter in either case.
bool is_option(const std::string& word, char letter) {
  return word.size() >= 2 && word[0] == '/' &&
         (word[1] == letter || word[1] == static_cast<char>(letter - 'A' + 'a'));
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& words,
                               const std::string& default_file) {
  CommandLine line;
  line.image_file_name = default_file;
  if (words.size() > 3) {
    line.usage = true;
    return line;
  }
  if (words.size() == 3 && is_option(words[2], 'F')) line.force_mode = true;
  if (words.size() >= 2) {
    if (is_option(words[1], 'C'))
      line.clear_mode = true;
    else
      line.image_file_name = words[1];
  }
  return line;
}

}  // namespace romwrite
