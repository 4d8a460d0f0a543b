// The romwrite front end in-process, with a port double and a sysfs tree standing in for the PC:
// what it refuses before touching anything, and what --list and --trace give.
#include "realpc/app.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "src/pci/adapter_scan.hpp"
#include "support/pc_fixture.hpp"

namespace {

using testing_support::LoggedPorts;
using testing_support::PortCycle;
using testing_support::SysfsTree;

// Hands the accesses on to the test's double, which outlives the run; runs `on_first` before
// the first one.
class Forward final : public hw::PortBackend {
 public:
  // A Forward lives only as long as its run, while the log stays in the fixture's `ports`, where
  // the test reads it afterwards.
  Forward(LoggedPorts& ports, std::function<void()> on_first)
      : ports_(ports), on_first_(std::move(on_first)) {}
  std::uint8_t in8(std::uint16_t port) override {
    // The exchange empties on_first_ before the function is called, so it runs once. It hangs on
    // 8-bit reads alone; the other accesses pass straight through.
    if (on_first_) std::exchange(on_first_, nullptr)();
    return ports_.in8(port);
  }
  std::uint16_t in16(std::uint16_t port) override { return ports_.in16(port); }
  std::uint32_t in32(std::uint16_t port) override { return ports_.in32(port); }
  void out8(std::uint16_t port, std::uint8_t value) override { ports_.out8(port, value); }
  void out16(std::uint16_t port, std::uint16_t value) override { ports_.out16(port, value); }
  void out32(std::uint16_t port, std::uint32_t value) override { ports_.out32(port, value); }

 private:
  LoggedPorts& ports_;
  std::function<void()> on_first_;
};

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

class RomwriteApp : public ::testing::Test {
 protected:
  RomwriteApp() {
    tree.add(hw::PciAddress{0, 0, 0}, 0x8086, 0x1237);
    tree.add(kAdapter, romwrite::SupportedDevices[0].vendor, romwrite::SupportedDevices[0].device,
             0xE401);
  }
  Outcome run(const std::vector<std::string>& words, bool port_access = true) {
    const std::filesystem::path lockdown_file = tree.root().parent_path() / "lockdown";
    std::ofstream(lockdown_file, std::ios::trunc) << lockdown;
    granted.reset();
    realpc::RealPc pc{
        [&](const hw::PortSet& set, std::string& why) -> std::unique_ptr<hw::PortBackend> {
          granted = set;
          if (port_access) return std::make_unique<Forward>(ports, on_first_access);
          why = "no port access: ioperm(E400h-E4FFh): Operation not permitted";
          return nullptr;
        },
        tree.root(), lockdown_file, clock.function()};
    std::ostringstream out, err;
    std::streambuf* old_out = std::cout.rdbuf(out.rdbuf());
    std::streambuf* old_err = std::cerr.rdbuf(err.rdbuf());
    const int status = realpc::execute(words, pc);
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    return Outcome{status, out.str(), err.str()};
  }

  static constexpr hw::PciAddress kAdapter{0, 6, 0};
  SysfsTree tree;
  LoggedPorts ports;
  // The word in brackets is the mode in force, as in the kernel's own lockdown file.
  std::string lockdown = "[none] integrity confidentiality\n";
  std::optional<hw::PortSet> granted;  // what the run asked the kernel for
  std::function<void()> on_first_access;
  // Every read of port 61h half a period of the refresh toggle later: --list takes no time.
  testing_support::TestClock clock{std::chrono::nanoseconds(0), hw::kRefreshHalfPeriod};
};

TEST_F(RomwriteApp, WithoutPortAccessOneLineAndNothingTouched) {
  // The configuration space is compared before and after, because switching an adapter on would
  // change its command register even if no port were used.
  const std::vector<std::uint8_t> before = tree.config(kAdapter);
  const Outcome outcome = run({"--list"}, false);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err,
            "romwrite: no port access: ioperm(E400h-E4FFh): Operation not permitted\n");
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(tree.config(kAdapter), before);
}

TEST_F(RomwriteApp, UnderLockdownOneLineSaysToSwitchSecureBootOff) {
  // With the brackets on "integrity" the same refusal must be explained by the lockdown; the plain
  // ioperm line of the test above must not appear.
  lockdown = "none [integrity] confidentiality\n";
  const std::vector<std::uint8_t> before = tree.config(kAdapter);
  const Outcome outcome = run({"/C"}, false);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err,
            "romwrite: the kernel is locked down (integrity), as under Secure Boot, and refuses "
            "port access even to root: switch Secure Boot off in the PC's firmware setup and run "
            "again; nothing was touched\n");
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(tree.config(kAdapter), before);
}

TEST_F(RomwriteApp, AsksTheKernelForExactlyTheAdaptersRangesAndTheBridgeWithDirectAccess) {
  EXPECT_EQ(run({"--list"}).status, 0);
  ASSERT_TRUE(granted);
  // The BAR E401h becomes the 256 ports from E400h, and nothing beside them is asked for.
  EXPECT_EQ(granted->ranges(), (std::vector<hw::PortRange>{{0xE400, 0xE4FF}}));
  // Direct access adds the eight ports of the configuration mechanism, 0CF8h to 0CFFh. The status
  // is left unchecked, as only the set that was asked for matters here.
  run({"--pci", "direct", "--list"});
  ASSERT_TRUE(granted);
  EXPECT_EQ(granted->ranges(), (std::vector<hw::PortRange>{{0x0CF8, 0x0CFF}, {0xE400, 0xE4FF}}));
}

// A second adapter with a memory BAR, a bound adapter in another PCI domain: the run goes on
// without touching the one and without looking at the other.
TEST_F(RomwriteApp, AnAdapterWithAnUntrustworthyBarIsLeftOutWithANote) {
  const hw::PciAddress memory_bar{0, 9, 0};
  tree.add(memory_bar, romwrite::SupportedDevices[1].vendor, romwrite::SupportedDevices[1].device,
           0xFEBF0000);
  const std::filesystem::path other_domain = tree.root() / "0001:00:06.0";
  std::filesystem::copy(tree.folder(kAdapter), other_domain);
  tree.bind_driver(memory_bar, "kxtscsi");
  std::filesystem::create_directory_symlink(tree.folder(memory_bar) / "driver",
                                            other_domain / "driver");
  const std::vector<std::uint8_t> before = tree.config(memory_bar);
  const Outcome outcome = run({"--list"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err,
            "romwrite: the adapter at bus 00, device 09 (0000:00:09.0) is left out: its first BAR "
            "(FEBF0000h) is no I/O BAR\n");
  EXPECT_NE(outcome.out.find("\n00:09.0 1D6E:5820 left out: its first BAR (FEBF0000h) is no I/O "
                             "BAR\n"),
            std::string::npos)
      << outcome.out;
  EXPECT_EQ(tree.config(memory_bar), before);
  for (const PortCycle& cycle : ports.log) EXPECT_EQ(cycle.port & 0xFF00, 0xE400) << cycle.port;
}

TEST_F(RomwriteApp, AShortConfigFileIsAnErrorNamingTheDeviceBeforeAnyAccess) {
  // Eight bytes still hold the vendor and device numbers but not the BARs, and the 64-byte header
  // cannot be read whole.
  std::filesystem::resize_file(tree.folder(kAdapter) / "config", 8);
  const Outcome outcome = run({"--list"});
  EXPECT_EQ(outcome.status, 2);
  // rfind with position 0 can match only at the very start, so this tests a prefix.
  EXPECT_EQ(outcome.err.rfind("romwrite: cannot read the configuration header of the PCI device "
                              "0000:00:06.0 (",
                              0),
            0u)
      << outcome.err;
  EXPECT_NE(outcome.err.find("): it holds 8 bytes, not 64; nothing was touched\n"),
            std::string::npos)
      << outcome.err;
  // The kernel was not even asked, so the check comes before any request for ports.
  EXPECT_FALSE(granted);
  EXPECT_TRUE(ports.log.empty());
}

// The fence is the last line: a BAR that moves after the kernel was asked (here, once the run
// has begun) sends the program to ports outside the set, and the run ends there.
TEST_F(RomwriteApp, AnAccessOutsideTheFenceEndsTheRunWithStatusTwo) {
  const hw::PciAddress second{0, 7, 0};
  tree.add(second, romwrite::SupportedDevices[2].vendor, romwrite::SupportedDevices[2].device,
           0xD401);
  on_first_access = [&] {
    tree.add(second, romwrite::SupportedDevices[2].vendor, romwrite::SupportedDevices[2].device,
             0x0001);
  };
  const Outcome outcome = run({"--list"});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.err.find("romwrite: the program's in8 at port 0044h lies outside the ports "
                             "this run may use (D400h-D4FFh, E400h-E4FFh); it was not made\n"),
            std::string::npos)
      << outcome.err;
  for (const PortCycle& cycle : ports.log) EXPECT_NE(cycle.port, 0x0044);
}

TEST_F(RomwriteApp, AnAdapterADriverRunsIsRefusedBeforeAnyAccess) {
  tree.bind_driver(kAdapter, "kxtscsi");
  const std::vector<std::uint8_t> before = tree.config(kAdapter);
  // The refusal must not depend on what the run is for: listing, the /C run and a backup are all
  // turned down alike.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--list"}, std::vector<std::string>{"/C"},
        std::vector<std::string>{"--backup", "saved"}}) {
    SCOPED_TRACE(words.front());
    const Outcome outcome = run(words);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(
        outcome.err.find(
            "bus 00, device 06 (0000:00:06.0) is driven by the kernel driver kxtscsi; unbind it "
            "first: echo 0000:00:06.0 > "),
        std::string::npos)
        << outcome.err;
    EXPECT_TRUE(ports.log.empty());
    EXPECT_EQ(tree.config(kAdapter), before);
  }
}

TEST_F(RomwriteApp, ListShowsTheScanAndTheRefreshReportAndEnablesTheAdapterOnly) {
  ports.answers = {{0x61, 0x00}};  // the hardware's refresh bit, which is never read
  const Outcome outcome = run({"--list"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  std::istringstream lines(outcome.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "00:00.0 8086:1237");
  std::getline(lines, line);
  EXPECT_EQ(line,
            "00:06.0 1D6E:5810 Io:E400h Chip:not recognised (type 0); the program leaves it out");
  std::getline(lines, line);
  EXPECT_EQ(line, "no supported adapter on this PC");
  std::getline(lines, line);
  EXPECT_EQ(line.rfind("Port 61h refresh bit: toggles; the one-second refresh delay took ", 0), 0u)
      << line;
  EXPECT_EQ(tree.dword(kAdapter, 0x04), 7u);
  ASSERT_FALSE(ports.log.empty());
  for (const PortCycle& cycle : ports.log) EXPECT_EQ(cycle.port & 0xFF00, 0xE400) << cycle.port;
}

TEST_F(RomwriteApp, DirectAccessIsRefusedOnALatchThatKeepsItsReservedBits) {
  // The double gives back FF000000h from the address latch, reserved bits 24 to 30 included, where
  // a latch that mechanism 1 can use would return them as 0.
  ports.answers = {{0xCF8, 0xFF000000}};
  const std::string trace = (tree.root().parent_path() / "direct.trace").string();
  const Outcome outcome = run({"--pci", "direct", "--trace", trace, "--list"});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.err.rfind(
                "romwrite: --pci direct: the host bridge keeps the reserved bits of port 0CF8h", 0),
            0u)
      << outcome.err;
  // The whole log: write the pattern, read it back, set the latch to 0 again. Equality shows that
  // no configuration cycle and no adapter access came after the failed probe.
  const std::vector<PortCycle> probe{
      {true, 32, 0xCF8, 0xFF000000}, {false, 32, 0xCF8, 0xFF000000}, {true, 32, 0xCF8, 0}};
  EXPECT_EQ(ports.log, probe);
  // The trace must hold the probe although the run was refused, so it is written out on this way
  // of ending too.
  std::ifstream in(trace);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("out32 0CF8 FF000000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("in32 0CF8 FF000000\n"), std::string::npos) << text;
}

// romwrite's trace follows the rules of romsim's: no link followed, no FIFO opened (it would
// hang), never the image being written, never a file of other contents; all refused before any
// port is touched.
TEST_F(RomwriteApp, TraceTargetsThatAreNotAnEmptyFileOrAnEarlierTraceAreRefused) {
  const std::filesystem::path here = tree.root().parent_path();
  const auto write_text = [](const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  };
  // The sizes of the two images are checked again at the end, where a file opened for writing
  // would have come out shorter than 8000h.
  write_text(here / "BIOS.SYS", std::string(0x8000, '\x55'));
  write_text(here / "00-06.rom", std::string(0x8000, '\x66'));  // an earlier backup
  write_text(here / "other", "keep me");
  // The link leads to a file with text in it, so a trace that followed it would destroy "keep me".
  std::filesystem::create_symlink(here / "other", here / "link");
  ::mkfifo((here / "fifo").c_str(), 0644);
  struct Case {
    std::string target;
    std::string reason;
  };
  // Each target meets a different rule. 00-06.rom is not named on the command line, so only its
  // contents can give it away. NEW.SYS does not exist, so there is no file to compare and it has
  // to be recognised by its name among the run's images.
  const Case cases[] = {
      {"link", "it is a symbolic link"},
      {"BIOS.SYS", "it is a file the run reads"},
      {"00-06.rom", "it holds something other than a trace"},
      {"fifo", "it exists and is not a regular file"},
      {"NEW.SYS", "it is a file the run reads"},  // an image not there yet: never the trace
  };
  ::alarm(20);  // the FIFO must never block the open
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string target = (here / c.target).string();
    const Outcome outcome =
        run({"--trace", target, (here / "BIOS.SYS").string(), (here / "NEW.SYS").string()});
    EXPECT_EQ(outcome.status, 2);
    // The message must give the target and its own reason, so a refusal on some other ground does
    // not pass.
    EXPECT_NE(outcome.err.find("romwrite: cannot write the trace file " + target + ": " + c.reason),
              std::string::npos)
        << outcome.err;
    EXPECT_TRUE(ports.log.empty());
  }
  ::alarm(0);
  // Read by its own name and not through the link, to see the file the link points to.
  std::ifstream in(here / "other");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "keep me");
  EXPECT_EQ(std::filesystem::file_size(here / "BIOS.SYS"), 0x8000u);
  EXPECT_EQ(std::filesystem::file_size(here / "00-06.rom"), 0x8000u);
  // A refusal must not leave an empty file behind under the name of the image.
  EXPECT_FALSE(std::filesystem::exists(here / "NEW.SYS"));
}

// A trace file that cannot take the trace (here a file size limit of 0, as a full disk would
// give) is said with its reason, and the file the run made for it is not left behind empty.
TEST_F(RomwriteApp, ATraceThatCannotBeWrittenIsSaidWithItsReasonAndRemoved) {
  const std::filesystem::path trace = tree.root().parent_path() / "full.trace";
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  struct rlimit none = before;
  none.rlim_cur = 0;
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  const Outcome outcome = run({"--trace", trace.string(), "--list"});
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_NE(outcome.err.find("romwrite: cannot write the trace file " + trace.string() + ": " +
                             std::strerror(EFBIG) + " (the file is removed"),
            std::string::npos)
      << outcome.err;
  EXPECT_FALSE(std::filesystem::exists(trace));
}

// On the PC (here its stand-in) the log tells a run that found no adapter the program lists, and
// a run romwrite could not make, each in its own entry.
TEST_F(RomwriteApp, TheLogTellsNoAdapterAndARunThatCouldNotBeMade) {
  const std::filesystem::path log = tree.root().parent_path() / "LOG.TXT";
  EXPECT_EQ(run({"--log", log.string(), "/C"}).status, 1);
  EXPECT_EQ(run({"--log", log.string(), "/C"}, false).status, 2);
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t second = text.find("\n\nrun: ");
  ASSERT_NE(second, std::string::npos) << text;
  const std::string first = text.substr(0, second);
  EXPECT_EQ(first.find("SIMULATED"), std::string::npos) << first;
  EXPECT_NE(first.find("\nimage: /C (clear)\n"), std::string::npos) << first;
  EXPECT_NE(first.find("\nverdict: No KXT6630EZ on the PCI bus\noutcome: no-adapter\nreason: no "
                       "supported adapter on this PC\nstatus: 1\nend"),
            std::string::npos)
      << first;
  EXPECT_NE(text.find("\noutcome: could-not-run\nreason: no port access: ioperm(E400h-E4FFh): "
                      "Operation not permitted\nstatus: 2\nend\n",
                      second),
            std::string::npos)
      << text;
}

}  // namespace
