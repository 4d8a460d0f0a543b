// The boot floppy's DOS: file names by DOS's rules and the prompt's split of a typed line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "floppy/command_line.hpp"
#include "floppy/dos_name.hpp"

namespace floppy::dos_floppy_names_test {
namespace {

struct NameRow {
  const char* typed;
  std::uint16_t error;
  const char* entry;  // the folder entry's 11 bytes, when the name is accepted
};

const NameRow kNameRows[] = {
    {"BIOS.SYS", 0, "BIOS    SYS"},
    {"bios.sys", 0, "BIOS    SYS"},
    {"A:\\Bios.Sys", 0, "BIOS    SYS"},
    {"a:/BIOS.SYS", 0, "BIOS    SYS"},
    {"A:BIOS", 0, "BIOS       "},
    {"ROMWRITE.EXE", 0, "ROMWRITEEXE"},
    {"KXT6630.SY", 0, "KXT6630 SY "},
    {"X.", 0, "X          "},
    {"12345678.123", 0, "12345678123"},
    {"123456789.SYS", kErrorFileNotFound, nullptr},  // the name longer than its 8 bytes
    {"BIOS.SYSX", kErrorFileNotFound, nullptr},      // the extension longer than its 3
    {"BIOS.S.S", kErrorFileNotFound, nullptr},       // a second dot
    {".SYS", kErrorFileNotFound, nullptr},
    {"", kErrorFileNotFound, nullptr},
    {"A:", kErrorFileNotFound, nullptr},
    {"BI OS.SYS", kErrorFileNotFound, nullptr},
    {"BIOS*.SYS", kErrorFileNotFound, nullptr},
    {"BIOS?.SYS", kErrorFileNotFound, nullptr},
    {"B:BIOS.SYS", kErrorPathNotFound, nullptr},  // the floppy is the only drive
    {"A:\\IMAGES\\BIOS.SYS", kErrorPathNotFound, nullptr},
    {"IMAGES/BIOS.SYS", kErrorPathNotFound, nullptr},
};

TEST(FloppyDosName, NamesAsTheirFolderEntriesOrRefused) {
  for (const NameRow& row : kNameRows) {
    SCOPED_TRACE(row.typed);
    char entry[11];
    std::memset(entry, '#', sizeof entry);
    const std::uint16_t error =
        dos_name(row.typed, static_cast<std::uint16_t>(std::strlen(row.typed)), entry);
    EXPECT_EQ(error, row.error);
    if (row.entry != nullptr) {
      EXPECT_EQ(std::string(entry, 11), row.entry);
    }
  }
}

TEST(FloppyDosName, ReadsNoFurtherThanTheLengthGiven) {
  // The name's bytes past the length are not part of it (a buffer the caller did not end).
  const char typed[] = "BIOS.SYSGARBAGE";
  char entry[11];
  EXPECT_EQ(dos_name(typed, 8, entry), 0);
  EXPECT_EQ(std::string(entry, 11), "BIOS    SYS");
}

struct SplitRow {
  const char* typed;
  const char* word;
  const char* tail;
};

const SplitRow kSplitRows[] = {
    {"ROMWRITE BIOS.SYS", "ROMWRITE", " BIOS.SYS"},
    {"  romwrite  /C /F ", "romwrite", "  /C /F "},
    {"ROMWRITE/C", "ROMWRITE", "/C"},
    {"\tDIR", "DIR", ""},
    {"ROMWRITE", "ROMWRITE", ""},
    {"   ", "", ""},
    {"", "", ""},
};

TEST(FloppyCommandLine, TheCommandWordAndTheTailAsTyped) {
  for (const SplitRow& row : kSplitRows) {
    SCOPED_TRACE(row.typed);
    const CommandLine line =
        split_command(row.typed, static_cast<std::uint16_t>(std::strlen(row.typed)));
    EXPECT_EQ(std::string(line.word, line.word_length), row.word);
    EXPECT_EQ(std::string(line.tail, line.tail_length), row.tail);
  }
}

}  // namespace
}  // namespace floppy::dos_floppy_names_test
