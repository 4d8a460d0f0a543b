// The romsim contract, with the built binary: standard output carries only the program's screen,
// keys come from a pipe, exit statuses 0, 1 and 2, chips saved after every run.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "host/console.hpp"
#include "romsim/lab_machine.hpp"
#include "romsim/trace.hpp"
#include "sim/machine.hpp"
#include "src/image/image_identify.hpp"
#include "support/scripted_platform.hpp"
#include "trace/trace_writer.hpp"

namespace {

namespace fs = std::filesystem;

// run_romsim fills one of these from a child process, and the tests compare it with fixed text,
// with files the run left in its folder, or with the same run made in-process. The two streams are
// kept apart because the tests check that the program's screen and romsim's own messages do not
// mix.
struct Outcome {
  // Death by a signal also leaves -1, so a test expecting status 1 after SIGINT proves that romsim
  // handled the signal and exited.
  int status = -1;  // the exit status, or -1 when romsim did not exit by itself
  std::string out;
  std::string err;
};

// Runs romsim with `args` in `cwd`, `input` on its standard input (closed afterwards, unless
// `interrupt_after` is given: then SIGINT goes to romsim once that text is on its standard
// output). Gives up after 60 seconds.
Outcome run_romsim(const std::vector<std::string>& args, const fs::path& cwd,
                   const std::string& input = {}, const std::string& interrupt_after = {}) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // A failed pipe gives the default Outcome, whose -1 matches no status a test expects.
  if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // The child must drop its copy of in_pipe[1] above all: while any write end is open, reading
    // standard input would wait instead of reporting the end of input.
    for (const int fd :
         {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      ::close(fd);
    // The folder changes before execv, so relative names in `args` are resolved in `cwd`. Status
    // 127 means that chdir or execv failed and romsim did not run.
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    // execv takes an array of char* that ends in a null pointer. The pointers refer to the strings
    // in `args`, which stay alive in the child's copy of memory until the exec.
    std::vector<char*> argv{const_cast<char*>(ROMSIM_BINARY)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(ROMSIM_BINARY, argv.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ::signal(SIGPIPE, SIG_IGN);
  // The input is written whole before any output is read, so it has to fit in the pipe's buffer;
  // the tests send a few keys at most. With SIGPIPE ignored, a child that has already exited makes
  // this write fail instead of ending the test program.
  if (!input.empty()) {
    [[maybe_unused]] const ssize_t written = ::write(in_pipe[1], input.data(), input.size());
  }
  // Closing the write end is what lets romsim see the end of input after the last key. With
  // `interrupt_after` it stays open, so that romsim blocks at the key wait until the signal comes.
  if (interrupt_after.empty()) ::close(in_pipe[1]);

  Outcome outcome;
  bool interrupted = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Both streams are polled together; draining one to its end first could leave romsim blocked on
  // a full pipe for the other.
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_streams = 2;
  while (open_streams > 0 && std::chrono::steady_clock::now() < deadline) {
    // The timeout of 100 ms brings the loop back to its deadline check even when romsim is silent.
    // A poll that fails, as one broken off by a signal does, is simply tried again.
    if (::poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // revents is also nonzero when the other side hangs up, so the read below runs once more and
      // returns 0 at the end of the stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll skips negative descriptors and sets their revents to 0, so a finished stream is not
        // read or counted down again.
        fds[i].fd = -1;
        --open_streams;
        continue;
      }
      (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<std::size_t>(n));
    }
    // The search covers the output gathered so far, so a prompt split over two reads is still
    // found. The flag keeps the signal to one, since the text stays in the buffer on later rounds.
    if (!interrupted && !interrupt_after.empty() &&
        outcome.out.find(interrupt_after) != std::string::npos) {
      ::kill(pid, SIGINT);
      interrupted = true;
    }
  }
  // Streams still open here mean the deadline passed. The kill keeps the waitpid below from
  // blocking, and the outcome keeps its status of -1.
  if (open_streams > 0) ::kill(pid, SIGKILL);
  for (const struct pollfd& p : fds)
    if (p.fd >= 0) ::close(p.fd);
  // Held open until now, so that an interrupted run cannot end through closed input instead of the
  // signal.
  if (!interrupt_after.empty()) ::close(in_pipe[1]);
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  if (WIFEXITED(wait_status)) outcome.status = WEXITSTATUS(wait_status);
  return outcome;
}

// A file that cannot be opened gives an empty vector, not an error, so comparing two missing files
// would succeed.
std::vector<std::uint8_t> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

// The product and version that the first 32 KB of a chip file hold.
std::pair<std::int16_t, std::int16_t> rom_of(const fs::path& chip_file) {
  const std::vector<std::uint8_t> bytes = read_all(chip_file);
  romwrite::ImageBuffer image{};
  // A file shorter than the image buffer is padded with 0xFF, the value of erased flash, and a
  // missing one reads as a blank chip. Of a longer file, std::min lets in just the part that fits
  // the buffer.
  image.fill(0xFF);
  std::copy_n(bytes.begin(), std::min(bytes.size(), image.size()), image.begin());
  return {romwrite::image_find_product(image), romwrite::image_find_version(image)};
}

// The screen the program gives on the lab machine, run in-process with the same words and keys.
std::string lab_screen(const std::vector<std::string>& words, const std::string& keys,
                       const fs::path& folder) {
  // Chip i of the lab is copied into chip i of the simulated machine before the run, so the
  // in-process program starts from the contents the binary's built-in lab has. `folder` is where
  // the program finds its image files, so it must match the folder of the run compared with.
  const romsim::LabMachine lab = romsim::make_lab_machine("lab/machine.toml");
  sim::Machine machine(lab.file.config);
  for (std::size_t i = 0; i < lab.chips.size(); ++i)
    std::copy(lab.chips[i].begin(), lab.chips[i].end(), machine.chip_contents(i).begin());
  return testing_support::run_program(machine, words, keys, folder).screen;
}

// GoogleTest builds a new fixture for each test, so each has its own temporary folder. lab() is
// just a path until make_lab or write_machine creates it; here() is its parent, where tests put
// files that must stay out of the lab.
class RomsimBinary : public ::testing::Test {
 protected:
  fs::path here() const { return folder_.path(); }
  fs::path lab() const { return folder_.path() / "lab"; }
  // A failed ASSERT in a helper returns from the helper alone; the calling test goes on and fails
  // again at its own checks.
  void make_lab() { ASSERT_EQ(run_romsim({"init", lab().string()}, here()).status, 0); }
  void write_machine(const std::string& text) {
    // The folder must exist before the stream opens the file. The unnamed stream is closed at the
    // end of its statement, so the text is on disk before romsim starts.
    fs::create_directories(lab());
    std::ofstream(lab() / "machine.toml") << text;
  }
  testing_support::TempFolder folder_;
};

TEST_F(RomsimBinary, UsageTextOnStdoutAloneAndStatusZero) {
  // Three words are more than the one filename the program accepts, which brings up its usage
  // text. The folder has no machine.toml, so the built-in lab is used.
  const Outcome o = run_romsim({"run", "a", "b", "c"}, here());
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, lab_screen({"a", "b", "c"}, "", here()));
  EXPECT_NE(o.out.find("Syntax : ROMWRITE [filename] \r\n"), std::string::npos) << o.out;
  EXPECT_NE(o.err.find("built-in lab machine"), std::string::npos)
      << o.err;                       // said on stderr, not stdout
  EXPECT_TRUE(fs::is_empty(here()));  // the built-in machine saves nothing
}

TEST_F(RomsimBinary, NoAdaptersGivesOneWithoutAKeyWait) {
  write_machine(
      "[bridge]\nmechanism = 1\nbios = \"present\"\n[[device]]\nbus = 0\nslot = 0\nvendor = "
      "0x8086\nid = 0x1237\n");
  // Standard input is closed at once, so a key wait would leave the message about ended input on
  // standard error; the empty string checked below shows that there was none.
  const Outcome o = run_romsim({"run", "-m", lab().string()}, here());
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.err, "");
  const std::string tail = "No KXT6630EZ on the PCI bus\r\n";
  // Without this check a shorter output would make the subtraction below wrap round and substr
  // throw.
  ASSERT_GE(o.out.size(), tail.size());
  EXPECT_EQ(o.out.substr(o.out.size() - tail.size()), tail);
}

TEST_F(RomsimBinary, InputEndingAtAKeyWaitGivesOneAndOneLineOnStderr) {
  make_lab();
  // No keys at all: the first wait meets the end of input. The screen up to that point must equal
  // the in-process one.
  const Outcome o = run_romsim({"run"}, lab());
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "romsim: input ended while waiting for a key\n");
  EXPECT_EQ(o.out, lab_screen({}, "", lab()));
}

// Without a machine.toml the run uses the built-in lab: a write there succeeds (status 0), the
// note says nothing is saved, and no file appears in the folder (no chip, no lock, no temporary).
TEST_F(RomsimBinary, WriteOnTheBuiltInLabSavesNothing) {
  make_lab();
  const fs::path bare = here() / "bare";
  fs::create_directory(bare);
  // The image file is the one thing taken from the lab, so the full directory listing below shows
  // anything the run adds.
  fs::copy_file(lab() / "BIOS.SYS", bare / "BIOS.SYS");
  const Outcome o = run_romsim({"run"}, bare, "1");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("Write successfully"), std::string::npos) << o.out;
  EXPECT_EQ(o.err,
            "romsim: no machine.toml here: using the built-in lab machine (nothing is saved)\n");
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(bare))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"BIOS.SYS"});
}

TEST_F(RomsimBinary, KeysFromAPipeWriteTheChipAndTheFileKeepsIt) {
  make_lab();
  // Pins the starting version: 110 here and 120 after the write show that the file changed because
  // of this run.
  ASSERT_EQ(rom_of(lab() / "adapter1.rom"), std::make_pair(std::int16_t{1}, std::int16_t{110}));
  const Outcome o = run_romsim({"run"}, lab(), "1");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_NE(o.out.find("Write successfully"), std::string::npos) << o.out;
  EXPECT_EQ(rom_of(lab() / "adapter1.rom"), std::make_pair(std::int16_t{1}, std::int16_t{120}));

  // The next run finds the new BIOS: the same version now needs a confirmation, and N aborts.
  const std::vector<std::uint8_t> written = read_all(lab() / "adapter1.rom");
  // After "--" the word is no longer read as an option of romsim but passed to the program. Key 1
  // picks the adapter and N refuses the confirmation.
  const Outcome again = run_romsim({"run", "-m", lab().string(), "--", "BIOS.SYS"}, lab(), "1Nx");
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.out.find("Prod:QRS-5810EK; Ver:120"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("Abort operation"), std::string::npos) << again.out;
  EXPECT_EQ(read_all(lab() / "adapter1.rom"), written);

  const Outcome shown = run_romsim({"show", "-m", lab().string()}, here());
  EXPECT_EQ(shown.status, 0);
  EXPECT_NE(shown.out.find("ROM QRS-5810EK, version 120, checksum right"), std::string::npos)
      << shown.out;
}

TEST_F(RomsimBinary, ChipsAreSavedAfterAFailedWrite) {
  // A stuck byte fails both verifications; everything else has been programmed all the same.
  write_machine(
      "[bridge]\nmechanism = 1\nbios = \"present\"\n[[adapter]]\nbus = 0\nslot = 6\nvendor = "
      "0x1D6E\nid = 0x5810\n"
      "io_base = 0xE400\nchip = \"AT29C010A\"\nrom = \"chip.rom\"\n"
      "[adapter.faults]\nstuck = [ { address = 0x0100, and = 0x00, or = 0xFF } ]\n");
  // The stamp 1.40 becomes version 140, which rom_of looks for below. chip.rom does not exist yet;
  // the run itself has to create it.
  ASSERT_EQ(
      run_romsim({"mkimage", "NEW.SYS", "--product", "KXT6630EK", "--stamp", "1.40"}, lab()).status,
      0);
  const Outcome o = run_romsim({"run", "-m", lab().string(), "NEW.SYS"}, lab(), "xx");
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_NE(o.out.find("Write failure"), std::string::npos) << o.out;
  // 0x20000 is 131072 bytes, the whole 128 KB chip and four times the 32 KB that rom_of reads, so
  // the file is not cut to the size of the image.
  EXPECT_EQ(fs::file_size(lab() / "chip.rom"), 0x20000u);
  EXPECT_EQ(rom_of(lab() / "chip.rom"), std::make_pair(std::int16_t{7}, std::int16_t{140}));
  EXPECT_FALSE(fs::exists(lab() / "chip.rom.tmp"));
}

// The verdict on the screen is on disk when it is printed: romsim is held in the write of the
// verdict (its standard output a pipe with room for exactly the screen before it) and killed
// there, as a power cut or kill -9 at once after the verdict would end it. The chip file holds
// the new BIOS all the same.
TEST_F(RomsimBinary, TheVerdictIsOnDiskWhenItIsPrinted) {
  make_lab();
  fs::copy(lab(), here() / "trial");
  const Outcome trial = run_romsim({"run"}, here() / "trial", "1");
  ASSERT_EQ(trial.status, 0) << trial.err;
  const std::string verdict = host::to_dos_text("\n\r\n\rWrite successfully\n");
  ASSERT_TRUE(trial.out.ends_with(verdict)) << trial.out;
  const std::string before = trial.out.substr(0, trial.out.size() - verdict.size());

  int out_pipe[2];
  ASSERT_EQ(::pipe(out_pipe), 0);
  const int room = ::fcntl(out_pipe[1], F_GETPIPE_SZ);
  ASSERT_GT(room, static_cast<int>(before.size()));
  // A write no longer than the pipe's atomic size waits whole for its room: not one byte of the
  // verdict gets in.
  ASSERT_LE(verdict.size(), static_cast<std::size_t>(PIPE_BUF));
  const std::string filler(static_cast<std::size_t>(room) - before.size(), '.');
  ASSERT_EQ(::write(out_pipe[1], filler.data(), filler.size()),
            static_cast<ssize_t>(filler.size()));

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int err = ::open((here() / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int keys[2];
    if (in < 0 || err < 0 || ::pipe(keys) != 0 || ::write(keys[1], "1", 1) != 1) ::_exit(127);
    ::close(keys[1]);
    ::dup2(keys[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err, 2);
    if (::chdir(lab().c_str()) != 0) ::_exit(127);
    ::execl(ROMSIM_BINARY, ROMSIM_BINARY, "run", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  // Waits (up to 60 s) until romsim is in a write to its standard output.
  const std::string in_write = std::to_string(SYS_write) + " 0x1 ";
  bool held = false;
  for (int i = 0; i < 6000 && !held; ++i) {
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    std::string line;
    std::getline(syscall, line);
    held = line.starts_with(in_write);
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  const std::vector<std::uint8_t> err = read_all(here() / "err.txt");
  ASSERT_TRUE(held) << std::string(err.begin(), err.end());
  std::string screen;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out_pipe[0], buffer, sizeof buffer)) > 0;)
    screen.append(buffer, static_cast<std::size_t>(n));
  ::close(out_pipe[0]);
  EXPECT_EQ(screen, filler + before);  // held in the verdict's write, nothing of it shown yet
  EXPECT_EQ(rom_of(lab() / "adapter1.rom"), std::make_pair(std::int16_t{1}, std::int16_t{120}));
  EXPECT_EQ(read_all(lab() / "adapter1.rom"), read_all(here() / "trial" / "adapter1.rom"));
}

TEST_F(RomsimBinary, InterruptAtAKeyWaitLeavesChipFilesWhole) {
  make_lab();
  const std::vector<std::uint8_t> before = read_all(lab() / "adapter1.rom");
  // No key is sent; SIGINT goes out once the adapter prompt has been seen, so the interrupt falls
  // at that wait and not during start-up.
  const Outcome o = run_romsim({"run"}, lab(), "", "or press ESC to quit");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("interrupted"), std::string::npos) << o.err;
  EXPECT_EQ(read_all(lab() / "adapter1.rom"), before);
}

TEST_F(RomsimBinary, RomsimsOwnErrorsGiveTwoAndNameTheFileAndLine) {
  write_machine(
      "[bridge]\nmechanism = 1\nbios = \"present\"\n\n[[device]]\nbus = 0\nslot = 40\nvendor = "
      "1\nid = 2\n");
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // `says` is searched for anywhere in standard error, so it can be a fragment. The init case
  // relies on write_machine having made the folder and its machine.toml already.
  const Case cases[] = {
      {{"run", "-m", lab().string()},
       (lab() / "machine.toml").string() + ":7: \"slot\" = 40 is out of range"},
      {{"show", "-m", lab().string()}, (lab() / "machine.toml").string() + ":7: "},
      {{"run", "--frobnicate"}, "romsim: "},
      {{"run", "-m", (here() / "nowhere").string()}, "nowhere"},
      {{"mkimage", "X.SYS", "--product", "KXT6630EK", "--stamp", "1.234"}, "X.YZ"},
      {{"init", lab().string()}, "already exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome o = run_romsim(c.args, here());
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    // rfind with position 0 tries the very start only, so this is a test for the prefix.
    EXPECT_EQ(o.err.rfind("romsim: ", 0), 0u) << o.err;
  }
}

TEST_F(RomsimBinary, UnreadableChipFileGivesTwo) {
  make_lab();
  fs::remove(lab() / "adapter2.rom");
  // A directory in place of the file cannot be read even by root, whereas removed read permission
  // would not stop a test run as root.
  fs::create_directory(lab() / "adapter2.rom");
  // Key 1 chooses the other adapter, yet the run fails with an empty screen: chip files are loaded
  // before the program starts, whichever adapter would be used.
  const Outcome o = run_romsim({"run"}, lab(), "1");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("machine.toml:"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("adapter2.rom"), std::string::npos) << o.err;
}

TEST_F(RomsimBinary, TraceHoldsEveryAccessAsOneLineOrARun) {
  write_machine(
      "[bridge]\nmechanism = 1\nbios = \"present\"\n[[adapter]]\nbus = 0\nslot = 6\nvendor = "
      "0x1D6E\nid = 0x6630\n"
      "io_base = 0xE400\nchip = \"AT29C256\"\nrom = \"chip.rom\"\n");
  ASSERT_EQ(run_romsim({"mkimage", "BIOS.SYS", "--product", "KXT6630EK", "--stamp", "1.40"}, lab())
                .status,
            0);
  const Outcome o =
      run_romsim({"run", "--plain-trace", "--trace", (here() / "trace.txt").string()}, lab(), "x");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");

  // Each line is rebuilt from its fields and must come out the same.
  std::ifstream in(here() / "trace.txt");
  std::string line;
  // The lowest time the next line may carry. "T=5 in8 0061 20 x3" covers times 5, 6 and 7, so the
  // line after it must be at 8 or later.
  std::uint64_t next_time = 0;
  std::size_t lines = 0, runs = 0;
  std::size_t bios_calls = 0;
  std::size_t pauses = 0;
  while (std::getline(in, line)) {
    if (line.find(" bios ") != std::string::npos) {  // a BIOS service call: no port access, no time
      unsigned long long time = 0;
      unsigned bus = 0, devfn = 0, reg = 0, value = 0;
      char carry[3] = {};
      // sscanf forgives missing zero padding, lower-case digits and trailing text; printing the
      // fields again and comparing whole lines does not.
      ASSERT_EQ(std::sscanf(line.c_str(), "T=%llu bios B10A %x %x %x -> %x %2s", &time, &bus,
                            &devfn, &reg, &value, carry),
                6)
          << line;
      char rebuilt[96];
      std::snprintf(rebuilt, sizeof rebuilt, "T=%llu bios B10A %02X %02X %04X -> %08X %s", time,
                    bus, devfn, reg, value, carry);
      ASSERT_EQ(line, rebuilt);
      ASSERT_TRUE(std::string(carry) == "CY" || std::string(carry) == "NC") << line;
      ASSERT_GE(time, next_time) << line;
      // A service call takes up no I/O cycle, so the next line may carry the same time; nothing is
      // added here, nor for a pause.
      next_time = time;
      ++bios_calls;
      continue;
    }
    if (line.find(" pause ") != std::string::npos) {  // a CPU pause: no port access
      unsigned long long time = 0;
      unsigned iterations = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "T=%llu pause %u", &time, &iterations), 2) << line;
      ASSERT_EQ(line, "T=" + std::to_string(time) + " pause " + std::to_string(iterations));
      ASSERT_GE(time, next_time) << line;
      next_time = time;
      ++pauses;
      continue;
    }
    // count starts at 1 because a line without the "x" suffix leaves it unset and still stands for
    // one access.
    unsigned long long time = 0, count = 1;
    char kind[4] = {};
    unsigned width = 0, port = 0, value = 0;
    // The letter set stops at the first digit, so "out32" splits into "out" and 32. The result is
    // 5 fields for a single access and 6 for a run.
    const int fields = std::sscanf(line.c_str(), "T=%llu %3[a-z]%u %x %x x%llu", &time, kind,
                                   &width, &port, &value, &count);
    ASSERT_GE(fields, 5) << line;
    ASSERT_TRUE(width == 8 || width == 16 || width == 32) << line;
    char rebuilt[96];
    // The value has one hex digit for every four bits of width: 2 for 8 bits, 4 for 16 and 8 for
    // 32.
    std::snprintf(rebuilt, sizeof rebuilt, "T=%llu %s%u %04X %0*X", time, kind, width, port,
                  static_cast<int>(width / 4), value);
    std::string expected = rebuilt;
    if (fields == 6) {
      expected += " x" + std::to_string(count);
      // A lone access must be written without a suffix, so "x1" is an error.
      EXPECT_GT(count, 1u) << line;
      ++runs;
    }
    ASSERT_EQ(line, expected);
    ASSERT_TRUE(std::string(kind) == "in" || std::string(kind) == "out") << line;
    ASSERT_GE(time, next_time) << line;  // a run stands for `count` accesses, one I/O cycle each
    next_time = time + count;
    ++lines;
  }
  // The loop accepts an empty or missing file, so these totals are what prove that each kind of
  // line was met.
  EXPECT_GT(lines, 1000u);
  EXPECT_GT(runs, 0u);
  EXPECT_GT(bios_calls, 0u);
  EXPECT_EQ(pauses, 1u);  // the read-back of the chip during the scan
}

}  // namespace

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The lines of a trace on standard error that are not romsim's own words.
std::string without_romsims_words(const std::string& text) {
  // Messages are recognised at the start of a line only. Blank lines are dropped too, and each
  // kept line gets a newline back, as getline removes it.
  std::istringstream in(text);
  std::string kept;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && !line.starts_with("romsim: ")) kept += line + "\n";
  return kept;
}

// The block form on standard error, expanded by romsim, is the plain form of the same run; what
// romsim says beside it stays in the stream and passes through.
TEST_F(RomsimBinary, TraceOnStandardErrorExpandsToThePlainTrace) {
  make_lab();
  // ESC answers the first key wait and a later one finds the input ended, hence status 1 and the
  // message looked for below. Both runs get the same key, so their traces can be compared.
  const Outcome plain = run_romsim(
      {"run", "--plain-trace", "--trace", (here() / "plain.txt").string()}, lab(), "\x1b");
  ASSERT_EQ(plain.status, 1) << plain.err;
  const Outcome o = run_romsim({"run", "--trace", "-"}, lab(), "\x1b");
  ASSERT_EQ(o.status, 1) << o.err.substr(0, 500);
  EXPECT_EQ(o.out, plain.out);  // the screen stays on standard output
  EXPECT_EQ(o.out.find("T="), std::string::npos);
  ASSERT_TRUE(o.err.starts_with("T=0 ")) << o.err.substr(0, 200);
  EXPECT_NE(o.err.find("\nrepeat "), std::string::npos);
  // Requires the block form to be less than a tenth of the plain size, so a writer that stopped
  // folding repeats would fail here even though it still expanded correctly.
  EXPECT_LT(o.err.size() * 10, fs::file_size(here() / "plain.txt"));

  std::ofstream(here() / "blocks.txt") << o.err;
  const Outcome expanded = run_romsim({"trace", "expand", "blocks.txt"}, here());
  EXPECT_EQ(expanded.status, 0) << expanded.err;
  EXPECT_EQ(expanded.err, "");
  EXPECT_NE(o.err.find("romsim: input ended"), std::string::npos);
  EXPECT_NE(expanded.out.find("romsim: input ended"), std::string::npos);
  // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not both traces in
  // full.
  EXPECT_TRUE(without_romsims_words(expanded.out) == read_text(here() / "plain.txt"))
      << expanded.out.size() << " bytes expanded, " << fs::file_size(here() / "plain.txt")
      << " plain";
}

// Interrupted at the adapter choice, the run ends with the whole trace of what it did.
TEST_F(RomsimBinary, InterruptedRunLeavesTheWholeTrace) {
  make_lab();
  const Outcome o =
      run_romsim({"run", "--plain-trace", "--trace", "t.txt"}, lab(), "", "or press ESC to quit");
  EXPECT_EQ(o.status, 1);
  const std::string text = read_text(lab() / "t.txt");
  ASSERT_FALSE(text.empty());
  // The last character shows that the interrupt did not cut the final line short.
  EXPECT_EQ(text.back(), '\n');
  // The same run in-process, up to the same key wait, traces the same.
  const romsim::LabMachine lab_machine = romsim::make_lab_machine("lab/machine.toml");
  sim::Machine machine(lab_machine.file.config);
  for (std::size_t i = 0; i < lab_machine.chips.size(); ++i)
    std::copy(lab_machine.chips[i].begin(), lab_machine.chips[i].end(),
              machine.chip_contents(i).begin());
  trace::StringTraceTarget expected;
  {
    // The writer and sink live in this inner block, so both are gone before expected.text is read.
    // The machine outlives them, which is why its sink is reset to null before the block ends.
    trace::TraceWriter writer(expected, trace::TraceForm::plain);
    romsim::TraceSink sink(writer);
    machine.set_access_sink(&sink);
    testing_support::run_program(machine, {}, "", lab());
    machine.set_access_sink(nullptr);
  }
  // Rules out agreement between two traces that both stopped early.
  EXPECT_GT(expected.text.size(), 10000u);
  EXPECT_TRUE(text == expected.text)
      << text.size() << " bytes traced, " << expected.text.size() << " in-process";
}

// A trace file that cannot take the trace (a file size limit of 0, as a full disk would give) is
// said with its reason, status 2, and the file the run made for it is not left behind.
TEST_F(RomsimBinary, ATraceThatCannotBeWrittenIsSaidWithItsReasonAndRemoved) {
  const std::string command = "set -o pipefail; cd " + here().string() +
                              " && (ulimit -f 0; trap '' XFSZ; printf '\\033' | exec " +
                              ROMSIM_BINARY + " run --trace t.txt) 2>&1 >/dev/null | cat >err.txt";
  const int status = std::system(("bash -c \"" + command + "\"").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);
  const std::string err = read_text(here() / "err.txt");
  EXPECT_NE(err.find(std::string("romsim: cannot write the trace file t.txt: ") +
                     std::strerror(EFBIG) + " (the file is removed"),
            std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(here() / "t.txt"));
}

TEST_F(RomsimBinary, TraceExpandNamesTheLineItCannotRead) {
  std::ofstream(here() / "bad.txt") << "T=0 in8 0061 20\nT=1 in8 0061 30\nrepeat 3 x2 +2 = = =\n";
  const Outcome o = run_romsim({"trace", "expand", "bad.txt"}, here());
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "T=0 in8 0061 20\nT=1 in8 0061 30\n");  // what came before it
  EXPECT_EQ(o.err, "romsim: bad.txt:3: a block of more lines than stand above it\n");
  EXPECT_EQ(run_romsim({"trace", "expand", "missing.txt"}, here()).status, 2);
  // A read error is status 2 with the system's reason, never an empty success.
  std::filesystem::create_directory(here() / "folder");
  const Outcome folder = run_romsim({"trace", "expand", "folder"}, here());
  EXPECT_EQ(folder.status, 2);
  EXPECT_EQ(folder.out, "");
  EXPECT_EQ(folder.err, "romsim: folder:1: cannot read the trace: Is a directory\n");
}

}  // namespace
