// romwrite's trace: the accesses carried out on the hardware (reads with the value returned), the
// port 61h reads the platform answers and the stand-in BIOS calls, in order, in the shared line
// format; the os-mode latch never appears.
#include "realpc/traced_ports.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

#include "realpc/app.hpp"
#include "sim/machine.hpp"
#include "support/machine_ports.hpp"
#include "support/machines.hpp"
#include "support/pc_fixture.hpp"
#include "support/scripted_platform.hpp"

namespace {

class QuietPlatform final : public realpc::TracedPcPlatform {
 public:
  using TracedPcPlatform::TracedPcPlatform;
  void console_write(std::string_view) override {}
  int read_key() override { end_process(1); }
  void clear_screen() override {}
  std::unique_ptr<romwrite::InputFile> open_file_rb(const std::string&) override { return nullptr; }
};

TEST(RomwriteTrace, HoldsTheHardwareAccessesAndTheStandInBiosCallsInOrder) {
  testing_support::SysfsTree tree;
  tree.add(hw::PciAddress{0, 6, 0}, 0x1D6E, 0x5810, 0xE401);
  testing_support::LoggedPorts ports;
  ports.answers = {{0x61, 0x10}, {0xE45C, 0xBF}};
  // Port 61h is answered by the platform: every read a half period of the toggle later.
  testing_support::TestClock clock{std::chrono::nanoseconds(0), hw::kRefreshHalfPeriod};
  trace::StringTraceTarget target;
  {
    trace::TraceWriter writer(target, trace::TraceForm::plain);
    realpc::TracedPorts traced(ports, writer);
    QuietPlatform platform(traced, hw::PciAccess::os, hw::SysfsConfig(tree.root()), &traced,
                           testing_support::open_limits(clock.function()));
    platform.port_out32(0xCF8, 0x80003000);  // the platform's own latch: no port access
    EXPECT_EQ(platform.port_in32(0xCFC), 0x58101D6Eu);
    EXPECT_EQ(platform.port_in8(0x61), 0x00);
    EXPECT_EQ(platform.port_in8(0x61), 0x10);
    platform.port_out16(0xE458, 0x5555);
    EXPECT_EQ(platform.port_in8(0xE45C), 0xBF);
    EXPECT_EQ(platform.bios_pci_read_config(0, 6 << 3, 0x10).value, 0x0000E401u);
    EXPECT_TRUE(platform.bios_pci_read_config(0, 7 << 3, 0x00).carry);
    writer.finish();
  }
  std::vector<std::string> lines;
  std::istringstream in(target.text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(std::regex_replace(line, std::regex("^T=[0-9]+ "), ""));
  const std::vector<std::string> expected{"in8 0061 00",
                                          "in8 0061 10",
                                          "out16 E458 5555",
                                          "in8 E45C BF",
                                          "bios B10A 00 30 0010 -> 0000E401 NC",
                                          "bios B10A 00 38 0000 -> FFFFFFFF CY"};
  EXPECT_EQ(lines, expected) << target.text;
  EXPECT_EQ(ports.log.size(), 2u);
}

// The trace is the program's traffic: a backup taken first (its configuration reads, the whole
// chip's read) stays out of it; only romwrite's look at the configuration latch comes before.
TEST(RomwriteTrace, LeavesTheBackupOut) {
  const sim::MachineConfig config = testing_support::one_adapter();
  const sim::AdapterConfig& adapter = config.adapters.front();
  sim::Machine machine(config);
  testing_support::SysfsTree tree;
  tree.add(hw::PciAddress{0, 6, 0}, adapter.vendor, adapter.id, 0xE401);
  testing_support::TestClock clock{std::chrono::nanoseconds(0), hw::kRefreshHalfPeriod};
  const realpc::RealPc pc{
      [&](const hw::PortSet&, std::string&) -> std::unique_ptr<hw::PortBackend> {
        return std::make_unique<testing_support::MachinePorts>(machine);
      },
      tree.root(), hw::kLockdownFile, clock.function()};
  testing_support::TempFolder folder;
  const std::filesystem::path file = folder.path() / "backup.trace";
  // The same with a log, whose look at the program's list is romwrite's own too.
  for (const bool logged : {false, true}) {
    SCOPED_TRACE(logged);
    std::vector<std::string> words{
        "--pci",       "direct",        "--trace",
        file.string(), "--backup-only", (folder.path() / (logged ? "bk2" : "bk")).string()};
    if (logged) words.insert(words.end(), {"--log", (folder.path() / "LOG.TXT").string()});
    std::ostringstream out, err;
    std::streambuf* old_out = std::cout.rdbuf(out.rdbuf());
    std::streambuf* old_err = std::cerr.rdbuf(err.rdbuf());
    const int status = realpc::execute(words, pc);
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    EXPECT_EQ(status, 0) << err.str();
    EXPECT_TRUE(std::filesystem::exists(folder.path() / (logged ? "bk2" : "bk") / "00-06.rom"))
        << err.str();
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(std::regex_replace(line, std::regex("^T=[0-9]+ "), ""));
    const std::vector<std::string> probe{"out32 0CF8 FF000000", "in32 0CF8 80000000",
                                         "out32 0CF8 00000000"};
    EXPECT_EQ(lines, probe);
  }
  std::ifstream log(folder.path() / "LOG.TXT");
  const std::string entry((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(entry.find("\nadapter: 00:06 1D6E:5810 chip=AT29C010A product=EMPTY"),
            std::string::npos)
      << entry;
}

}  // namespace
