#include "floppy/shell.hpp"

#include "floppy/bios.hpp"
#include "floppy/command_line.hpp"
#include "floppy/dos_files.hpp"
#include "floppy/program.hpp"
#include "floppy/text.hpp"
#include "floppy/volume.hpp"

namespace floppy {

namespace {

// The longest line: a tail of 126 bytes fits the prefix with its carriage return.
constexpr std::uint16_t kLineBytes = 126;

const char kHelp[] =
    "Commands:\r\n"
    "  ROMWRITE [filename | /C] [/F]  the BIOS flash loader: writes the file named\r\n"
    "                                 (BIOS.SYS when none is), or clears with /C\r\n"
    "  DIR                            the files on this floppy\r\n"
    "  CLS                            clear the screen\r\n"
    "  HELP                           this list\r\n"
    "Any other EXE on the floppy runs by its name. Copy BIOS image files onto this\r\n"
    "floppy from any PC; turn the PC off when you are done.\r\n";

bool same_word(const CommandLine& line, const char* word) {
  std::uint16_t i = 0;
  for (; word[i]; ++i)
    if (i >= line.word_length || upper(line.word[i]) != word[i]) return false;
  return i == line.word_length;
}

bool is_program(const DirEntry& entry) {
  return (entry.name[8] == 'E' && entry.name[9] == 'X' && entry.name[10] == 'E') ||
         (entry.name[8] == 'C' && entry.name[9] == 'O' && entry.name[10] == 'M');
}

// "BIOS    SYS" as BIOS.SYS.
void name_text(const DirEntry& entry, char out[13]) {
  int n = 0;
  for (int i = 0; i < 8 && entry.name[i] != ' '; ++i) out[n++] = entry.name[i];
  if (entry.name[8] != ' ') {
    out[n++] = '.';
    for (int i = 8; i < 11 && entry.name[i] != ' '; ++i) out[n++] = entry.name[i];
  }
  out[n] = '\0';
}

void write_padded_number(std::uint32_t value, int width) {
  char digits[12];
  TextBuffer text(digits, sizeof digits);
  text.add_number(value);
  int length = 0;
  while (digits[length]) ++length;
  for (int i = length; i < width; ++i) console_put(' ');
  console_write(digits);
}

// Calls `each` for every file of the root folder (no deleted entry, folder or label); false
// when the folder cannot be read (the fault then says why).
template <typename Each>
bool for_each_file(Each each) {
  DirEntry entry;
  for (std::uint16_t index = 0;; ++index) {
    const int found = root_entry(index, entry);
    if (found < 0) return false;
    if (found == 0) return true;
    if (static_cast<std::uint8_t>(entry.name[0]) == 0xE5) continue;
    if (entry.attributes & (kAttrVolumeLabel | kAttrDirectory)) continue;
    each(entry);
  }
}

void show_fault() {
  console_write(last_fault());
  console_write("\r\n");
  clear_fault();
}

void list_directory() {
  std::uint32_t files = 0;
  std::uint32_t bytes = 0;
  const bool read = for_each_file([&](const DirEntry& entry) {
    for (int i = 0; i < 8; ++i) console_put(entry.name[i]);
    console_put(' ');
    for (int i = 8; i < 11; ++i) console_put(entry.name[i]);
    write_padded_number(entry.size, 10);
    console_write("\r\n");
    ++files;
    bytes += entry.size;
  });
  if (!read) return show_fault();
  write_padded_number(files, 9);
  console_write(" file(s)");
  write_padded_number(bytes, 11);
  console_write(" bytes\r\n");
  write_padded_number(free_bytes(), 28);
  console_write(" bytes free\r\n");
}

// Reads a line from the keyboard into `line`, echoed: Backspace takes back one character, Esc
// the whole line, Enter ends it; a key past the line's room beeps.
std::uint16_t read_line(char* line) {
  std::uint16_t length = 0;
  for (;;) {
    const std::uint16_t key = read_key();
    const char c = static_cast<char>(key & 0xFF);
    if (c == '\r') {
      console_write("\r\n");
      return length;
    }
    if (c == '\b') {
      if (length > 0) {
        --length;
        console_write("\b \b");
      }
    } else if (c == 0x1B) {
      for (; length > 0; --length) console_write("\b \b");
    } else if (static_cast<std::uint8_t>(c) >= 0x20 && static_cast<std::uint8_t>(c) < 0x7F) {
      if (length < kLineBytes) {
        line[length++] = c;
        console_put(c);
      } else {
        console_put('\a');
      }
    }
  }
}

// The floppy read afresh, its FAT and folder too: the technician may have taken it to another
// PC to copy image files onto it since the last command, and a FAT held from before would
// lead a read of a new file into other files' clusters.
bool remount(std::uint8_t drive) {
  if (mount_volume(drive)) return true;
  show_fault();
  return false;
}

void run_command(const CommandLine& line, std::uint8_t drive) {
  if (same_word(line, "CLS")) return clear_screen();
  if (same_word(line, "HELP") || same_word(line, "?")) return console_write(kHelp);
  if (line.word_length == 2 && upper(line.word[0]) == 'A' && line.word[1] == ':') return;
  if (!remount(drive)) return;
  if (same_word(line, "DIR")) return list_directory();

  // A program: NAME or NAME.EXE.
  char name[11];
  if (dos_name(line.word, line.word_length, name) != 0 ||
      !(name[8] == ' ' || (name[8] == 'E' && name[9] == 'X' && name[10] == 'E'))) {
    console_write("Bad command or file name\r\n");
    return;
  }
  name[8] = 'E';
  name[9] = 'X';
  name[10] = 'E';
  DirEntry entry;
  const int found = find_file(name, entry);
  if (found < 0) return show_fault();
  if (found == 0) {
    console_write("Bad command or file name\r\n");
    return;
  }
  char shown[13];
  name_text(entry, shown);
  const RunResult result = run_program(entry, shown, line.tail, line.tail_length);
  // A read the program was refused because the floppy failed it: said here, after the program.
  if (result.started && *last_fault()) show_fault();
}

}  // namespace

void list_image_files() {
  console_write("Image files on this floppy:");
  int shown = 0;
  const bool read = for_each_file([&](const DirEntry& entry) {
    if (is_program(entry)) return;
    char name[13];
    name_text(entry, name);
    console_write("\r\n  ");
    int length = 0;
    for (; name[length]; ++length) console_put(name[length]);
    write_padded_number(entry.size, 12 - length + 10);  // the sizes in one column
    console_write(" bytes");
    ++shown;
  });
  if (!read) {
    console_write("\r\n");
    return show_fault();
  }
  if (shown == 0) console_write(" none yet: copy BIOS image files onto it from any PC.");
  console_write("\r\n");
}

void run_shell(std::uint8_t drive) {
  char line[kLineBytes];
  for (;;) {
    console_write("\r\nA:\\>");
    const std::uint16_t length = read_line(line);
    const CommandLine command = split_command(line, length);
    if (command.word_length == 0) continue;
    run_command(command, drive);
  }
}

}  // namespace floppy
