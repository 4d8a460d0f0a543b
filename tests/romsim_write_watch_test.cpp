// Why a write failed, as romsim tells it: whole runs of the program on a one-adapter machine whose
// chip has a fault, watched through the platform, with the line each failed attempt gets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/files.hpp"
#include "romsim/rom_image.hpp"
#include "romsim/write_watch.hpp"
#include "sim/machine.hpp"
#include "src/main/run.hpp"
#include "support/scripted_platform.hpp"

namespace romsim {
namespace {

namespace fs = std::filesystem;

// Keys from a script, the screen kept, files from a folder; the watch begins with the write.
class WatchedTestPlatform final : public WatchedMachinePlatform {
 public:
  // The machine and the watch go to the base class as references and must outlive the platform;
  // the keys and the folder are its own.
  WatchedTestPlatform(sim::Machine& machine, WriteWatch& watch, std::string keys, fs::path folder)
      : WatchedMachinePlatform(machine, watch),
        keys_(std::move(keys)),
        folder_(std::move(folder)) {}
  void console_write(std::string_view text) override { screen.append(text); }
  // When the script has run out the program is ended with status 1 instead of waiting. end_process
  // must not come back, because the next line would read past the last key. The cast keeps bytes
  // above 7Fh from turning negative.
  int read_key() override {
    if (next_ >= keys_.size()) end_process(1);
    return static_cast<unsigned char>(keys_[next_++]);
  }
  // Nothing is erased, so `screen` holds all that was written from the first line to the last and
  // can be searched after the run.
  void clear_screen() override {}
  // Names the program opens are looked up in the test's folder, so BIOS.SYS is the image written
  // there and not a file of the working directory.
  std::unique_ptr<romwrite::InputFile> open_file_rb(const std::string& name) override {
    return host::open_file_rb((folder_ / name).string());
  }
  // The program's request to hold stop signals is used as the mark that the write begins; accesses
  // made before it belong to no attempt.
  void hold_stop_signals() override { begin_write(); }

  std::string screen;

 private:
  std::string keys_;
  std::size_t next_ = 0;
  fs::path folder_;
};

// `written` and `attempts` are separate because a run can fail once and still succeed: the lost
// program gives one line and ends in success.
struct FailureCase {
  const char* name;
  sim::ChipModel chip;
  sim::ChipFaults faults;
  bool written;                       // the program ends in "Write successfully"
  std::vector<std::string> attempts;  // romsim's lines, in order
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.name; }

// A read gives (v & FF) | or_mask: the AND part keeps every bit, and the OR part forces its bits
// to 1. With 01h a byte programmed as 00 reads back as 01.
sim::ChipFaults stuck(std::uint32_t address, std::uint8_t or_mask) {
  sim::ChipFaults faults;
  faults.stuck.push_back(sim::StuckByte{address, 0xFF, or_mask});
  return faults;
}

sim::ChipFaults never_ready() {
  sim::ChipFaults faults;
  faults.never_ready = true;
  return faults;
}

// The chip loses this many programs and then works. One is enough to fail the first attempt and
// leave the second whole.
sim::ChipFaults dropped(std::uint32_t programs) {
  sim::ChipFaults faults;
  faults.drop_programs = programs;
  return faults;
}

// A factor on the chip's own times: 1.01 is one percent slower.
sim::ChipFaults slow(double factor) {
  sim::ChipFaults faults;
  faults.slow = factor;
  return faults;
}

// The address in a line is the byte the program was waiting for. A page is polled at its last
// byte: 7Fh with the 128-byte pages of the AT29C010A, 3Fh with the 64-byte pages of the AT29C256.
// While a chip is busy, bit 7 reads as the opposite of the data, so a page that never finishes
// gives 80 for a programmed 00, and an erase, which should end in FF, gives 3F with bit 7 low.
const FailureCase kFailureCases[] = {
    {"NoFault", sim::ChipModel::AT29C010A, {}, true, {}},
    {"StuckBitFailsVerificationTwice",
     sim::ChipModel::AT29C010A,
     stuck(0x1234, 0x01),
     false,
     {"attempt 1: the chip read back 01 at address 01234, where 00 was programmed",
      "attempt 2: the chip read back 01 at address 01234, where 00 was programmed"}},
    {"LostProgramIsCaughtAndTheRetryWrites",
     sim::ChipModel::AT29C010A,
     dropped(1),
     true,
     {"attempt 1: the wait for the programmed byte at address 0007F (00) gave up after 1000000 "
      "reads; the last read "
      "gave FF"}},
    {"PageThatNeverFinishes",
     sim::ChipModel::AT29C256,
     never_ready(),
     false,
     {"attempt 1: the wait for the programmed byte at address 0003F (00) gave up after 1000000 "
      "reads; the last read "
      "gave 80",
      "attempt 2: the wait for the programmed byte at address 0003F (00) gave up after 1000000 "
      "reads; the last read "
      "gave 80"}},
    {"SectorEraseThatNeverFinishes",
     sim::ChipModel::AM29F010,
     never_ready(),
     false,
     {"attempt 1: the wait for the end of the sector erase at address 00000 gave up after 30000000 "
      "reads; bit 7 never "
      "came up (the last read gave 3F)",
      "attempt 2: the wait for the end of the sector erase at address 00000 gave up after 30000000 "
      "reads; bit 7 never "
      "came up (the last read gave 3F)"}},
    {"ChipEraseOnePercentSlow",
     sim::ChipModel::AT49F010,
     slow(1.01),
     false,
     {"attempt 1: the wait for the programmed byte at address 00000 (55) gave up after 1000000 "
      "reads; the last read "
      "gave FF",
      "attempt 2: the wait for the programmed byte at address 00000 (55) gave up after 1000000 "
      "reads; the last read "
      "gave FF"}},
};

// The fixture holds nothing: each test builds its own machine, so no fault or chip content carries
// over.
class WriteFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WriteFailure, EachFailedAttemptIsNamed) {
  const FailureCase& c = GetParam();
  testing_support::TempFolder folder;
  const romwrite::ImageBuffer image = build_rom_image({"QRS-5810EK", "1.20", 0x1D6E, 0x5810});
  // The program is started without a file name, so the image has to lie under the name it opens by
  // itself.
  folder.write("BIOS.SYS", std::vector<std::uint8_t>(image.begin(), image.end()));

  sim::MachineConfig config;
  sim::AdapterConfig adapter;
  adapter.bus = 0;
  adapter.slot = 6;
  adapter.io_base = 0xE400;
  adapter.chip = c.chip;
  adapter.rom = "a.rom";
  adapter.faults = c.faults;
  // The adapter is copied into the configuration, so its chip and faults must be set before this
  // line.
  config.adapters.push_back(adapter);
  sim::Machine machine(config);

  WriteWatch watch;
  // "1" is the whole script. If the program asked for a second key, the run would end with status
  // 1.
  WatchedTestPlatform platform(machine, watch, "1", folder.path());
  const int status = romwrite::run_romwrite(platform, {"ROMWRITE"});
  // The watch is finished after the run and before its attempts are read, when no further access
  // can come.
  watch.finish();

  EXPECT_EQ(status, c.written ? 0 : 1) << platform.screen;
  // One of the two closing messages must be on the screen, so a run that stops early for another
  // reason does not pass as a failed write.
  EXPECT_EQ(
      platform.screen.find(c.written ? "Write successfully" : "Write failure") != std::string::npos,
      true)
      << platform.screen;
  // Number, order and wording must all agree. Without a fault the list must be empty.
  EXPECT_EQ(watch.failed_attempts(), c.attempts);
}

INSTANTIATE_TEST_SUITE_P(Faults, WriteFailure, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           return std::string(info.param.name);
                         });

// The lines reach standard error of "romsim run", after the program's screen.
TEST(WriteFailureOnStderr, RunNamesTheAttempts) {
  testing_support::TempFolder folder;
  // The second table header belongs to the adapter above it, which makes this the same stuck bit
  // as in the case table.
  std::ofstream(folder.path() / "machine.toml")
      << "[[adapter]]\nbus = 0\nslot = 6\nio_base = 0xE400\nchip = \"AT29C010A\"\nrom = \"a.rom\"\n"
         "[adapter.faults]\nstuck = [ { address = 0x1234, or = 0x01 } ]\n";
  const romwrite::ImageBuffer image = build_rom_image({"QRS-5810EK", "1.20", 0x1D6E, 0x5810});
  folder.write("BIOS.SYS", std::vector<std::uint8_t>(image.begin(), image.end()));
  const fs::path out = folder.path() / "out.txt";
  const fs::path err = folder.path() / "err.txt";
  // ROMSIM_BINARY must be a string literal, since it is joined to its neighbours when compiled.
  // The shell's status is that of the last command in the pipe, which is romsim and not printf.
  const std::string command = "cd '" + folder.path().string() +
                              "' && printf 1 | '" ROMSIM_BINARY "' run >'" + out.string() +
                              "' 2>'" + err.string() + "'";
  // system() returns a wait status and not the exit code, so only zero or not zero is tested.
  EXPECT_NE(std::system(command.c_str()), 0);
  std::stringstream said;
  said << std::ifstream(err).rdbuf();
  // Both lines are searched for as one piece, which also shows that nothing stands between them.
  EXPECT_NE(said.str().find("romsim: write attempt 1: the chip read back 01 at address 01234, "
                            "where 00 was programmed\n"
                            "romsim: write attempt 2: the chip read back 01 at address 01234"),
            std::string::npos)
      << said.str();
  std::stringstream screen;
  screen << std::ifstream(out).rdbuf();
  EXPECT_NE(screen.str().find("Write failure"), std::string::npos);
  EXPECT_EQ(screen.str().find("attempt"), std::string::npos) << "the screen stays the program's";
}

}  // namespace
}  // namespace romsim
