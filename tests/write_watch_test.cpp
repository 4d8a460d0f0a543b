// Why a write failed and how far it came, as both front ends tell it: whole runs of the program
// on a one-adapter machine whose chip has a fault, watched through the platform as romsim's is
// (the machine counts the data reads) and as romwrite's is (each read shown to the watch), with
// the line each failed attempt gets and the progress of the phases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "harness/hex_text.hpp"
#include "harness/watched_platform.hpp"
#include "host/files.hpp"
#include "romsim/rom_image.hpp"
#include "romsim/write_watch.hpp"
#include "sim/machine.hpp"
#include "src/main/run.hpp"
#include "support/scripted_platform.hpp"

namespace harness {
namespace {

namespace fs = std::filesystem;

// Keys from a script, the screen kept, files from a folder; what the watch tells is kept too.
template <typename Base>
class WatchedTestPlatform final : public Watched<Base> {
 public:
  WatchedTestPlatform(sim::Machine& machine, std::string keys, fs::path folder)
      : Watched<Base>(machine), keys_(std::move(keys)), folder_(std::move(folder)) {
    // The base depends on the template parameter, so the call needs this-> for the name to be
    // found there.
    this->follow_progress();
  }
  void console_write(std::string_view text) override { screen.append(text); }
  int read_key() override {
    // A script that has run out ends the run with status 1. With the script "1", a second request
    // for a key does this, as the key wait after a failure verdict does. end_process must not
    // return here, because the next line would index past the script.
    if (next_ >= keys_.size()) this->end_process(1);
    // The cast keeps a byte above 0x7F from turning negative on its way to int.
    return static_cast<unsigned char>(keys_[next_++]);
  }
  void clear_screen() override {}
  std::unique_ptr<romwrite::InputFile> open_file_rb(const std::string& name) override {
    // Names are resolved against the test's folder, so the program finds BIOS.SYS there without a
    // change of working directory.
    return host::open_file_rb((folder_ / name).string());
  }

  std::string screen;
  std::vector<std::string> explained;
  int explanations = 0;
  std::string screen_when_explained;
  std::vector<WriteProgress> progress;

 protected:
  void on_write_explained(const std::vector<std::string>& failed_attempts) override {
    // The lines are replaced but the calls are counted, so a second telling shows in explanations
    // even if it brings the same lines. The screen is copied at this moment because later output
    // would hide whether the verdict was already there.
    explained = failed_attempts;
    ++explanations;
    screen_when_explained = screen;
  }
  void on_write_progress(const WriteProgress& step) override { progress.push_back(step); }

 private:
  std::string keys_;
  std::size_t next_ = 0;
  fs::path folder_;
};

// What one whole run told.
struct Told {
  int status = -1;
  std::string screen;
  std::vector<std::string> explained;
  int explanations = 0;
  std::string screen_when_explained;
  std::vector<WriteProgress> progress;
};

template <typename Base>
Told run_watched(sim::Machine& machine, const fs::path& folder,
                 const std::vector<std::string>& words = {"ROMWRITE"}) {
  // The single key "1" starts a write to a card that does not hold the image yet. A machine
  // already written would also ask for a confirmation, for which the script has no key, so callers
  // pass a fresh machine for each run.
  WatchedTestPlatform<Base> platform(machine, "1", folder);
  Told told;
  told.status = romwrite::run_romwrite(platform, words);
  // The platform ends with this function, so all it gathered is copied into the result.
  told.screen = platform.screen;
  told.explained = platform.explained;
  told.explanations = platform.explanations;
  told.screen_when_explained = platform.screen_when_explained;
  told.progress = platform.progress;
  return told;
}

// romsim's way (the machine counts) or romwrite's (every read shown).
Told run_watched(bool counted, sim::Machine& machine, const fs::path& folder,
                 const std::vector<std::string>& words = {"ROMWRITE"}) {
  // The explicit template argument selects the template above, so this overload does not call
  // itself.
  return counted ? run_watched<romsim::CountingMachinePlatform>(machine, folder, words)
                 : run_watched<sim::MachinePlatform>(machine, folder, words);
}

sim::MachineConfig one_adapter(sim::ChipModel chip, const sim::ChipFaults& faults = {}) {
  sim::MachineConfig config;
  sim::AdapterConfig adapter;
  adapter.bus = 0;
  adapter.slot = 6;
  // The adapter's ports start here: the data port that the last answer is checked against, 0xE45C,
  // is this base plus 0x5C.
  adapter.io_base = 0xE400;
  adapter.chip = chip;
  adapter.rom = "a.rom";
  adapter.faults = faults;
  config.adapters.push_back(adapter);
  return config;
}

void write_image(const testing_support::TempFolder& folder) {
  // The expected lines in kCases depend on the bytes of this image: 55 at 00000, and 00 at 0003F,
  // 0007F and 01234. The phase tests depend on its length of 32768 bytes. A change to the image
  // means going through both again.
  const romwrite::ImageBuffer image =
      romsim::build_rom_image({"QRS-5810EK", "1.20", 0x1D6E, 0x5810});
  folder.write("BIOS.SYS", std::vector<std::uint8_t>(image.begin(), image.end()));
}

struct FailureCase {
  const char* name;
  sim::ChipModel chip;
  sim::ChipFaults faults;
  bool written;                       // the program ends in "Write successfully"
  std::vector<std::string> attempts;  // romsim's lines, in order
};

// GoogleTest prints the parameter of a failed test through this, so a failure shows the case's
// name instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.name; }

sim::ChipFaults stuck(std::uint32_t address, std::uint8_t or_mask) {
  sim::ChipFaults faults;
  // The bits of or_mask always read as 1: with 0x01, a byte programmed as 00 reads back as 01. A
  // retry cannot cure that, so both attempts fail at the same address.
  faults.stuck.push_back(sim::StuckByte{address, 0xFF, or_mask});
  return faults;
}

sim::ChipFaults never_ready() {
  sim::ChipFaults faults;
  // Each wait then runs to its limit. The last read shows a chip still busy: 80 where 00 was
  // programmed has bit 7 inverted, and 3F during an erase has bit 7 clear.
  faults.never_ready = true;
  return faults;
}

sim::ChipFaults dropped(std::uint32_t programs) {
  sim::ChipFaults faults;
  // The count is used up as programs are lost. With 1, the first page of the first attempt is lost
  // and its wait reads FF, while the retry finds the chip working and succeeds.
  faults.drop_programs = programs;
  return faults;
}

sim::ChipFaults slow(double factor) {
  sim::ChipFaults faults;
  // A factor of 1.01 means one percent slower. The expected lines show this failing at the first
  // programmed byte, address 00000, and not in a wait for the erase.
  faults.slow = factor;
  return faults;
}

// attempts holds one line for each failed attempt, so a write that succeeds on the retry has one
// line and a clean write has none. In the page cases the address is the last byte of the first
// page: 0007F for a page of 128 bytes, 0003F for one of 64.
const FailureCase kCases[] = {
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

class WriteFailure : public ::testing::TestWithParam<std::tuple<FailureCase, bool>> {};

TEST_P(WriteFailure, EachFailedAttemptIsNamedAsTheWriteEnds) {
  const auto& [c, counted] = GetParam();
  testing_support::TempFolder folder;
  write_image(folder);
  // The machine is built anew for each test, so a fault that is used up, such as a dropped
  // program, starts at its full count.
  sim::Machine machine(one_adapter(c.chip, c.faults));

  const Told told = run_watched(counted, machine, folder.path());

  EXPECT_EQ(told.status, c.written ? 0 : 1) << told.screen;
  const char* verdict = c.written ? "Write successfully" : "Write failure";
  EXPECT_NE(told.screen.find(verdict), std::string::npos) << told.screen;
  // The same text is expected whichever way the reads are watched, so the number of reads and the
  // last answer must come out equal in both.
  EXPECT_EQ(told.explained, c.attempts);
  // Told once, as the write ends: before the verdict and its key wait.
  EXPECT_EQ(told.explanations, 1);
  EXPECT_EQ(told.screen_when_explained.find(verdict), std::string::npos);
}

// Six cases, each watched both ways, make twelve tests.
INSTANTIATE_TEST_SUITE_P(Faults, WriteFailure,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<FailureCase, bool>>& info) {
                           // The name must be unique and made of letters, digits or underscores,
                           // so the case names have no spaces. The first case gives NoFaultCounted
                           // and NoFaultEveryRead.
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Counted" : "EveryRead");
                         });

// The phases each method goes through, in order, with their first and last bytes done.
struct PhaseSpan {
  WritePhase phase;
  std::uint32_t first;
  std::uint32_t last;
  // EXPECT_EQ on vectors of spans needs this comparison.
  bool operator==(const PhaseSpan&) const = default;
};
std::ostream& operator<<(std::ostream& out, const PhaseSpan& span) {
  return out << progress_text(WriteProgress{span.phase, span.first}) << " .. " << span.last;
}

std::vector<PhaseSpan> spans(const std::vector<WriteProgress>& progress) {
  std::vector<PhaseSpan> out;
  for (const WriteProgress& step : progress) {
    // A phase that comes back later opens a new span. The steps erase 0, program 1, program 16384,
    // erase 16384 give three spans: erase 0 to 0, program 1 to 16384, erase 16384 to 16384.
    if (out.empty() || out.back().phase != step.phase) {
      out.push_back(PhaseSpan{step.phase, step.bytes_done, step.bytes_done});
    } else {
      // The comparison is strict, so telling the same count twice within a phase fails as well.
      EXPECT_GT(step.bytes_done, out.back().last) << "bytes done only grow within a phase";
      out.back().last = step.bytes_done;
    }
  }
  return out;
}

TEST(WriteProgressOfEachMethod, ErasesProgramsAndVerifiesToTheLastByte) {
  using P = WritePhase;
  // The 32768 bytes cover two sectors of 16384 on the AM29F010, and each is erased just before it
  // is programmed, so its second erase reports the 16384 bytes already done. The AT49F010 is
  // erased once as a whole, and the three page-written chips show no erase phase.
  const struct {
    sim::ChipModel chip;
    std::vector<PhaseSpan> spans;
  } cases[] = {
      {sim::ChipModel::AT29C010A, {{P::program, 1, 32768}, {P::verify, 1, 32768}}},
      {sim::ChipModel::AT29C256, {{P::program, 1, 32768}, {P::verify, 1, 32768}}},
      {sim::ChipModel::SST29EE010, {{P::program, 1, 32768}, {P::verify, 1, 32768}}},
      {sim::ChipModel::AM29F010,
       {{P::erase, 0, 0},
        {P::program, 1, 16384},
        {P::erase, 16384, 16384},
        {P::program, 16385, 32768},
        {P::verify, 1, 32768}}},
      {sim::ChipModel::AT49F010, {{P::erase, 0, 0}, {P::program, 1, 32768}, {P::verify, 1, 32768}}},
  };
  for (const auto& c : cases) {
    for (const bool counted : {true, false}) {
      SCOPED_TRACE(std::string(sim::chip_model_name(c.chip)) + (counted ? " counted" : ""));
      testing_support::TempFolder folder;
      write_image(folder);
      sim::Machine machine(one_adapter(c.chip));
      const Told told = run_watched(counted, machine, folder.path());
      ASSERT_EQ(told.status, 0) << told.screen;
      EXPECT_EQ(spans(told.progress), c.spans);
      // A step at most between two tellings.
      for (std::size_t i = 1; i < told.progress.size(); ++i) {
        // The count starts again when verification begins. Going from 32768 to 1, the unsigned
        // difference would wrap to 4294934529.
        if (told.progress[i].phase != told.progress[i - 1].phase) continue;
        // The spans compare just the ends of a phase; this bounds the gaps between them.
        EXPECT_LE(told.progress[i].bytes_done - told.progress[i - 1].bytes_done,
                  WriteWatch::kProgressStep);
      }
    }
  }
}

// The machine's count of data reads is every read, steady answers included, with the last answer.
TEST(MachineDataReads, CountEveryReadOfADataPort) {
  sim::Machine machine(one_adapter(sim::ChipModel::AT29C010A));
  testing_support::TempFolder folder;
  write_image(folder);
  // A whole write counted by the machine and by the platform gives the same reads.
  struct Counter final : public sim::MachinePlatform {
    using MachinePlatform::MachinePlatform;
    std::uint8_t port_in8(std::uint16_t port) override {
      // The base class does the read on the machine, so both sides count the same access, the
      // machine inside this call and the platform after it.
      const std::uint8_t value = MachinePlatform::port_in8(port);
      if ((port & 0xFF) == WriteWatch::kDataOffset) {
        ++reads;
        last = value;
      }
      return value;
    }
    void console_write(std::string_view) override {}
    // Every request is answered, so this run cannot end for want of a key.
    int read_key() override { return '1'; }
    void clear_screen() override {}
    std::unique_ptr<romwrite::InputFile> open_file_rb(const std::string& name) override {
      return host::open_file_rb((folder_path / name).string());
    }
    fs::path folder_path;
    std::uint64_t reads = 0;
    std::uint8_t last = 0;
  } platform(machine);
  platform.folder_path = folder.path();
  // Taking the reads also resets the count, as the last check of this test confirms, so anything
  // counted before the run is dropped here.
  static_cast<void>(machine.take_data_reads());
  ASSERT_EQ(romwrite::run_romwrite(platform, {"ROMWRITE"}), 0);
  const sim::DataReads taken = machine.take_data_reads();
  // Reading 32768 bytes back once would not reach this bound, so the equality below also covers
  // the long polling.
  EXPECT_GT(platform.reads, 100'000u) << "the polls of a page write";
  EXPECT_EQ(taken.count, platform.reads);
  EXPECT_EQ(taken.last, platform.last);
  EXPECT_EQ(taken.port, 0xE45C);
  EXPECT_EQ(machine.take_data_reads().count, 0u);
}

// The lines reach standard error of "romsim run" as the write ends, before the verdict, with no
// progress line followed (standard error a file): for an image and for a clear (/C), whose bytes
// are all FF.
TEST(WriteFailureOnStderr, RunNamesTheAttemptsBeforeTheVerdict) {
  struct Case {
    const char* words;
    const char* stuck;
    const char* lines;
  };
  const Case cases[] = {
      {"", "or = 0x01",
       "romsim: write attempt 1: the chip read back 01 at address 01234, where 00 was programmed\n"
       "romsim: write attempt 2: the chip read back 01 at address 01234"},
      {" /C", "and = 0xFE",
       "romsim: write attempt 1: the chip read back FE at address 01234, where FF was programmed\n"
       "romsim: write attempt 2: the chip read back FE at address 01234, where FF was "
       "programmed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    testing_support::TempFolder folder;
    std::ofstream(folder.path() / "machine.toml")
        << "[[adapter]]\nbus = 0\nslot = 6\nio_base = 0xE400\nchip = \"AT29C010A\"\nrom = "
           "\"a.rom\"\n[adapter.faults]\nstuck = [ { address = 0x1234, "
        << c.stuck << " } ]\n";
    write_image(folder);
    const fs::path out = folder.path() / "out.txt";
    const fs::path both = folder.path() / "both.txt";
    // The second run finds the image on the card and asks for the confirmation: y (a clear asks
    // for a key before it begins).
    const std::string run =
        "cd '" + folder.path().string() + "' && printf 1y | '" ROMSIM_BINARY "' run" + c.words;
    EXPECT_NE(std::system((run + " >'" + out.string() + "' 2>/dev/null").c_str()), 0);
    EXPECT_NE(std::system((run + " >'" + both.string() + "' 2>&1").c_str()), 0);
    std::stringstream said;
    said << std::ifstream(both).rdbuf();
    const std::size_t explained = said.str().find(c.lines);
    EXPECT_NE(explained, std::string::npos) << said.str();
    EXPECT_LT(explained, said.str().find("Write failure")) << said.str();
    EXPECT_EQ(said.str().find("do not switch off"), std::string::npos) << "no progress on a file";
    std::stringstream screen;
    screen << std::ifstream(out).rdbuf();
    EXPECT_NE(screen.str().find("Write failure"), std::string::npos);
    EXPECT_EQ(screen.str().find("attempt"), std::string::npos) << "the screen stays the program's";
  }
}

// The watch driven access by access, as a platform shows it a write: the window at E400, an
// image of zeros.
class WatchDriver {
 public:
  WatchDriver() { watch.begin(image); }
  void write(std::uint32_t at, std::uint8_t value) {
    address(at);
    watch.on_out(kBase | WriteWatch::kDataOffset, 8, value);
  }
  void address(std::uint32_t at) {
    watch.on_out(kBase | WriteWatch::kAddressHighOffset, 16, at >> 15);
    watch.on_out(kBase | WriteWatch::kAddressLowOffset, 16, at & 0x7FFF);
  }
  void reads(std::uint8_t last, std::uint64_t count) {
    watch.on_reads(kBase | WriteWatch::kDataOffset, last, count);
  }
  std::vector<std::string> end() {
    watch.end();
    return watch.failed_attempts();
  }

  static constexpr std::uint16_t kBase = 0xE400;
  romwrite::ImageBuffer image{};
  WriteWatch watch;
};

// A sector erase's wait is judged by bit 7 alone: a poll that gave up on 7F (bit 6 up, bit 7 not)
// failed, one that ended on BF (bit 7 up, bit 6 not) did not.
TEST(WriteWatchErase, TheSectorEraseWaitIsJudgedByBit7) {
  struct Case {
    std::uint8_t last;
    bool failed;
  };
  for (const Case c : {Case{0x3F, true}, Case{0x7F, true}, Case{0xBF, false}, Case{0xFF, false}}) {
    SCOPED_TRACE(static_cast<int>(c.last));
    WatchDriver d;
    d.write(0x5555, 0xAA);
    d.write(0x2AAA, 0x55);
    d.write(0x5555, romwrite::kCommandSetup);
    d.write(0x5555, 0xAA);
    d.write(0x2AAA, 0x55);
    d.write(0x0000, romwrite::kCommandSectorErase);
    d.reads(c.last, 30000000);
    const std::vector<std::string> failed = d.end();
    if (c.failed) {
      EXPECT_EQ(failed, std::vector<std::string>{
                            "attempt 1: the wait for the end of the sector erase at address 00000 "
                            "gave up after 30000000 reads; bit 7 never came up (the last read "
                            "gave " +
                            hex(c.last, 2) + ")"});
    } else {
      EXPECT_EQ(failed, std::vector<std::string>{});
    }
  }
}

// The program gives an attempt up at its first failure: what else reads wrong before it programs
// again belongs to that attempt and makes no second line; the next programming is attempt 2.
TEST(WriteWatchAttempts, OneLinePerAttemptWhateverFollowsItsFailure) {
  WatchDriver d;
  d.write(0x0000, 0x00);
  d.write(0x0001, 0x00);
  d.address(0x0000);
  d.reads(0x01, 1);
  d.address(0x0001);
  d.reads(0x02, 1);
  d.write(0x0000, 0x00);
  d.address(0x0000);
  d.reads(0x04, 1);
  EXPECT_EQ(d.end(),
            (std::vector<std::string>{
                "attempt 1: the chip read back 01 at address 00000, where 00 was programmed",
                "attempt 2: the chip read back 04 at address 00000, where 00 was programmed"}));
}

}  // namespace
}  // namespace harness
