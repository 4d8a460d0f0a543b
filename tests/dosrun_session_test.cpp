// The DOS emulator host with a small program of the tests' own (tests/dos_probe/probe.S): the MZ
// loader, DOS's file names, the command tail, each service the program uses, and the faults that
// end a run.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <iterator>
#include <variant>

#include "dosrun/dos_names.hpp"
#include "dosrun/dos_session.hpp"
#include "dosrun/fault.hpp"
#include "dosrun/mz_image.hpp"
#include "host/files.hpp"
#include "support/mz_file.hpp"
#include "support/scripted_platform.hpp"

namespace dosrun_session_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes probe_module() {
  std::ifstream in(DOS_PROBE_MODULE, std::ios::binary);
  return Bytes{std::istreambuf_iterator<char>(in), {}};
}

using Header = testing_support::MzHeader;

Bytes executable(const Bytes& module, const Header& header = {}) {
  return testing_support::mz_file(module, header);
}

// A word of an MZ header, for the tests that spoil one.
void put16(Bytes& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Every call of the platform's, in order, as a line; ports answer from a table.
class LoggedPlatform final : public romwrite::Platform, public dosrun::DosConsole {
 public:
  std::vector<std::string> log;
  std::string screen;
  std::deque<int> keys;
  std::map<std::uint16_t, std::uint32_t> answers;

  std::uint8_t port_in8(std::uint16_t port) override {
    return static_cast<std::uint8_t>(in(8, port));
  }
  std::uint16_t port_in16(std::uint16_t port) override {
    return static_cast<std::uint16_t>(in(16, port));
  }
  std::uint32_t port_in32(std::uint16_t port) override { return in(32, port); }
  void port_out8(std::uint16_t port, std::uint8_t value) override { out(8, port, value); }
  void port_out16(std::uint16_t port, std::uint16_t value) override { out(16, port, value); }
  void port_out32(std::uint16_t port, std::uint32_t value) override { out(32, port, value); }
  bool wait_refresh_level(bool high, std::uint32_t limit) override {
    log.push_back("wait " + std::to_string(high) + " " + std::to_string(limit));
    return true;
  }
  void cpu_pause(std::uint32_t iterations) override {
    log.push_back("pause " + std::to_string(iterations));
  }
  romwrite::BiosDword bios_pci_read_config(std::uint8_t bus, std::uint8_t device_function,
                                           std::uint16_t reg) override {
    log.push_back("bios " + std::to_string(bus) + " " + std::to_string(device_function) + " " +
                  std::to_string(reg));
    return {0x58101D6E, false};
  }
  void console_write(std::string_view text) override { screen += text; }
  void write_bytes(std::string_view bytes) override { screen += bytes; }
  int read_key() override {
    if (keys.empty()) end_process(1);
    const int key = keys.front();
    keys.pop_front();
    return key;
  }
  void clear_screen() override { screen += "<clear>"; }
  std::unique_ptr<romwrite::InputFile> open_file_rb(const std::string& name) override {
    log.push_back("open " + std::filesystem::path(name).filename().string());
    return host::open_file_rb(name);
  }
  void begin_write(const romwrite::ImageBuffer& image) override {
    log.push_back("begin_write " + std::to_string(image[0]));
  }
  void end_write() override { log.push_back("end_write"); }

 protected:
  void on_process_end(int status) override { log.push_back("end " + std::to_string(status)); }

 private:
  std::uint32_t in(int width, std::uint16_t port) {
    log.push_back("in" + std::to_string(width) + " " + std::to_string(port));
    const auto found = answers.find(port);
    return found == answers.end() ? 0xFFFFFFFF : found->second;
  }
  void out(int width, std::uint16_t port, std::uint32_t value) {
    log.push_back("out" + std::to_string(width) + " " + std::to_string(port) + " " +
                  std::to_string(value));
  }
};

struct Ran {
  int status = -1;
  std::string fault;  // the fault's sentence; empty when the program ended
};

Ran run_probe(LoggedPlatform& platform, const std::vector<std::string>& words,
              const std::filesystem::path& folder = ".", const Header& header = {}) {
  const dosrun::MzImage image = dosrun::parse_mz_image(executable(probe_module(), header));
  dosrun::DosSession session(platform, platform, folder);
  try {
    return {session.run(image, dosrun::command_tail(words).text, "PROBE.EXE"), {}};
  } catch (const dosrun::ProgramFault& fault) {
    return {-1, fault.what()};
  }
}

TEST(DosExecutable, RefusesWhatIsNoExecutableOrPointsOutsideIt) {
  const Bytes module(100, 0x90);
  Bytes short_file = executable(module);
  short_file.resize(short_file.size() - 10);
  Bytes not_mz = executable(module);
  not_mz[0] = 'X';
  Bytes big_header = executable(module);
  put16(big_header, 0x08, 0x100);
  const struct {
    const char* name;
    Bytes file;
    const char* says;
  } cases[] = {
      {"not MZ", not_mz, "does not begin with an MZ header"},
      {"tiny", Bytes{'M', 'Z', 0}, "does not begin with an MZ header"},
      {"short", short_file, "shorter than the"},
      {"header past the end", big_header, "header size"},
      {"relocation past the module", executable(module, {.relocations = {{99, 0}}}),
       "relocation 1 of the executable points outside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      dosrun::parse_mz_image(c.file);
      ADD_FAILURE() << "accepted";
    } catch (const dosrun::ProgramFault& fault) {
      EXPECT_NE(std::string(fault.what()).find(c.says), std::string::npos) << fault.what();
    }
  }
}

TEST(DosExecutable, ModuleAndRelocationsAsTheHeaderSays) {
  Bytes module(1000, 0);
  put16(module, 0x10 * 3 + 4, 0x0011);  // the word at 0003:0004
  const dosrun::MzImage image = dosrun::parse_mz_image(
      executable(module, {.min_extra = 5, .max_extra = 9, .relocations = {{4, 3}}}));
  EXPECT_EQ(image.module.size(), 1000u);
  ASSERT_EQ(image.relocations.size(), 1u);
  EXPECT_EQ(image.relocations[0].offset, 4);
  EXPECT_EQ(image.relocations[0].segment, 3);
  EXPECT_EQ(image.min_extra_paragraphs, 5);
  EXPECT_EQ(image.max_extra_paragraphs, 9);
  EXPECT_EQ(image.sp, 0xFFFE);
}

TEST(DosNames, ReadAsDosReadsThem) {
  const struct {
    const char* given;
    std::variant<std::string, dosrun::DosNameError> read;
  } cases[] = {
      {"bios.sys", "BIOS.SYS"},
      {"BIOS.SYS", "BIOS.SYS"},
      {"longfilename.text", "LONGFILE.TEX"},
      {"NOEXT", "NOEXT"},
      {"a_b-c~1.$$$", "A_B-C~1.$$$"},
      {"a.b.c", dosrun::DosNameError::file_not_found},
      {"*.SYS", dosrun::DosNameError::file_not_found},
      {"", dosrun::DosNameError::file_not_found},
      {".SYS", dosrun::DosNameError::file_not_found},
      {"A B.SYS", dosrun::DosNameError::file_not_found},
      {"LAB\\BIOS.SYS", dosrun::DosNameError::path_not_found},
      {"lab/BIOS.SYS", dosrun::DosNameError::path_not_found},
      {"C:BIOS.SYS", dosrun::DosNameError::path_not_found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(dosrun::dos_name(c.given), c.read);
  }
}

TEST(DosNames, FoundInTheFolderWhateverTheirCase) {
  testing_support::TempFolder folder;
  for (const char* name : {"Bios.Sys", "x.rom", "X.ROM", "y.rom", "Y.Rom", "longfilename.sys"})
    folder.write(name, {1});
  const auto found = [&](const std::string& name) {
    return dosrun::find_dos_file(folder.path(), name).filename().string();
  };
  EXPECT_EQ(found("BIOS.SYS"), "Bios.Sys");
  EXPECT_EQ(found("X.ROM"), "X.ROM");    // the capitals' spelling among several
  EXPECT_EQ(found("Y.ROM"), "");         // several, none in capitals: none taken
  EXPECT_EQ(found("LONGFILE.SYS"), "");  // a long host name is no DOS name
  EXPECT_EQ(found("MISSING.SYS"), "");
}

TEST(DosCommandTail, WordsASpaceEachOrRefused) {
  EXPECT_EQ(dosrun::command_tail({}).text, "");
  EXPECT_EQ(dosrun::command_tail({"BIOS.SYS", "/F"}).text, " BIOS.SYS /F");
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{""}, {"A B"}, {"A\tB"}, {"A\rB"}, {std::string(126, 'A')}}) {
    SCOPED_TRACE(words.front());
    EXPECT_FALSE(dosrun::command_tail(words).refused.empty());
  }
  EXPECT_TRUE(dosrun::command_tail({std::string(125, 'A')}).refused.empty());
}

TEST(DosSession, ServicesAnsweredFromThePlatform) {
  testing_support::TempFolder folder;
  folder.write("Image.Sys", {'A', 'B', 'C'});
  const struct {
    const char* name;
    std::vector<std::string> words;
    std::deque<int> keys;
    int status;
    std::string screen;
    std::vector<std::string> log;
  } cases[] = {
      {"console", {"h"}, {}, 0, "hello\r\n", {"end 0"}},
      {"tail", {"c", "BIOS.SYS", "/F"}, {}, 0, "\x0E c BIOS.SYS /F\r", {"end 0"}},
      {"file in any case", {"f", "image.SYS"}, {}, 0, "ABC", {"open Image.Sys", "end 0"}},
      {"missing file", {"f", "NONE.SYS"}, {}, 2, "", {"end 2"}},
      {"path", {"f", "x\\image.sys"}, {}, 3, "", {"end 3"}},
      {"keys, one extended", {"k"}, {'1', 0, 0x48}, 0, std::string("1\0\0\x48", 4), {"end 0"}},
      {"input ends", {"k"}, {'1'}, 1, std::string("1\0", 2), {"end 1"}},
      {"screen clear", {"v"}, {}, 0, "<clear>", {"end 0"}},
      {"ports",
       {"p"},
       {},
       0,
       std::string("\x6E\x1D\x10\x58\x02\xE4\x44", 7),
       {"out32 3320 2147495936", "in32 3324", "out16 58456 4660", "in16 58370", "out8 58452 86",
        "in8 58436", "end 0"}},
      {"PCI BIOS", {"b"}, {}, 0, "\x6E\x1D\x10\x58", {"bios 0 48 8", "end 0"}},
      {"private call",
       {"w"},
       {},
       1,
       "\xFF\x53\x52",
       {"begin_write 170", "end_write", "pause 1234", "wait 1 100", "end 1"}},
      {"vectors", {"x"}, {}, 0, "\x78\x56\x34\x12", {"end 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedPlatform platform;
    platform.keys = c.keys;
    platform.answers = {{0x0CFC, 0x58101D6E}, {0xE402, 0xE402}, {0xE444, 0x44}};
    const Ran ran = run_probe(platform, c.words, folder.path());
    EXPECT_EQ(ran.fault, "");
    EXPECT_EQ(ran.status, c.status);
    EXPECT_EQ(platform.screen, c.screen);
    EXPECT_EQ(platform.log, c.log);
  }
}

TEST(DosSession, FaultsEndTheRunWithASentence) {
  const struct {
    const char* word;
    const char* says;
    Header header;
  } cases[] = {
      // The block reaches past DS:FFFFh, so only the segment's limit stops the read.
      {"r",
       "read 1 byte at ",
       {.min_extra = 0x3000, .max_extra = 0x3000, .sp = 0xFFFE, .relocations = {}}},
      {"r", "outside its memory", {}},
      {"s", "int 21h AH=40h's text gives 32 bytes", {}},
      {"u", "instruction the processor refuses", {}},
      {"l", "blocks of instructions with no port access and no call", {}},
      {"i", "called int 99h", {}},
      {"d", "called int 21h AH=99h", {}},
      {"z", "division by zero", {}},
      {"j", "jumped to 00400h", {}},
      {"e", "ended a write it had not begun", {}},
      {"g", "began a write at CS:IP", {}},
      {"o", "while its write was under way", {}},
      {"q", "", {}},  // no such command: the probe ends with status 9, no fault
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    LoggedPlatform platform;
    const Ran ran = run_probe(platform, {c.word}, ".", c.header);
    if (*c.says == '\0') {
      EXPECT_EQ(ran.status, 9);
      continue;
    }
    EXPECT_NE(ran.fault.find(c.says), std::string::npos) << ran.fault;
    // The run ended without a process end; a write it began was ended for it.
    const std::vector<std::string> ended =
        c.word == std::string("g") ? std::vector<std::string>{"begin_write 0", "end_write"}
        : c.word == std::string("o")
            ? std::vector<std::string>{"begin_write 0", "end 0", "end_write"}
            : std::vector<std::string>{};
    EXPECT_EQ(platform.log, ended);
  }
}

TEST(DosSession, TooLittleMemoryIsAFault) {
  LoggedPlatform platform;
  const Ran ran =
      run_probe(platform, {"h"}, ".",
                {.min_extra = 0xA000, .max_extra = 0xA000, .sp = 0xFFFE, .relocations = {}});
  EXPECT_NE(ran.fault.find("more than the"), std::string::npos) << ran.fault;
}

}  // namespace
}  // namespace dosrun_session_test
