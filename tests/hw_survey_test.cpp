// What the real PC's platform reads from sysfs before any port is touched: the supported adapters
// the program's scan can reach, whether each one's first BAR may be trusted (an I/O BAR whose
// range, as the kernel reports it, holds every port the program drives), the drivers bound to
// them, and the files that cannot be read.
#include "hw/pci_survey.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "hw/bound_drivers.hpp"
#include "hw/lockdown.hpp"
#include "hw/sysfs_file.hpp"
#include "src/main/run.hpp"
#include "src/pci/adapter_scan.hpp"
#include "support/pc_fixture.hpp"

namespace hw_survey_test {
namespace {

using hw::PciAddress;
using testing_support::SysfsTree;

const auto& kSupported = romwrite::SupportedDevices;
constexpr PciAddress kAdapter{0, 6, 0};

struct BarCase {
  const char* name;
  std::uint32_t bar0;  // as the configuration space holds it
  // The kernel's `resource` line for it: start, end, flags.
  std::uint64_t start, end, flags;
  const char* left_out;  // empty: the program may drive it
};

// The ports the program drives from BAR0 E401h: E444h (read as it enables the adapter) and
// E454h-E45Ch (control, address, data).
const BarCase kBarCases[] = {
    {"an I/O BAR of 256 ports", 0xE401, 0xE400, 0xE4FF, 0x40101, ""},
    {"an I/O BAR of 128 ports holding the window", 0xE401, 0xE400, 0xE47F, 0x40101, ""},
    {"BAR0 of 0", 0x0000, 0, 0, 0, "its first BAR (00000000h) is no I/O BAR"},
    {"BAR0 of 1", 0x0001, 0, 0, 0, "the kernel gives its first BAR no I/O range"},
    {"a memory BAR", 0xFEBF0000, 0xFEBF0000, 0xFEBF0FFF, 0x40200,
     "its first BAR (FEBF0000h) is no I/O BAR"},
    {"an I/O BAR the kernel reports as memory", 0xE401, 0xE400, 0xE4FF, 0x40200,
     "the kernel gives its first BAR no I/O range"},
    {"an I/O BAR the kernel left unassigned", 0xE401, 0xE400, 0xE4FF, 0x20040101,
     "the kernel gives its first BAR no I/O range"},
    {"an I/O BAR of 32 ports", 0xE401, 0xE400, 0xE41F, 0x40101,
     "its first BAR's I/O range E400h-E41Fh does not hold the ports the program drives (E444h, "
     "E454h-E45Ch)"},
    {"an I/O BAR at E480h (the window lies below it)", 0xE481, 0xE480, 0xE4FF, 0x40101,
     "its first BAR's I/O range E480h-E4FFh does not hold the ports the program drives (E4C4h, "
     "E454h-E45Ch)"},
    {"a BAR the kernel puts elsewhere", 0xE401, 0xD400, 0xD4FF, 0x40101,
     "its first BAR's I/O range D400h-D4FFh does not hold the ports the program drives (E444h, "
     "E454h-E45Ch)"},
};

class FirstBar : public ::testing::TestWithParam<BarCase> {};

// An adapter with an untrustworthy BAR is left out, out of the fence, and a whole run never
// touches it: no port, and no configuration write.
TEST_P(FirstBar, IsTrustedOnlyWhenItsIoRangeHoldsTheWindow) {
  const BarCase& c = GetParam();
  SysfsTree tree;
  tree.add(kAdapter, kSupported[0].vendor, kSupported[0].device, c.bar0);
  tree.set_resource(kAdapter, c.start, c.end, c.flags);
  const hw::PciSurvey survey = hw::survey_pci(tree.root());
  ASSERT_EQ(survey.adapters.size(), 1u);
  EXPECT_EQ(survey.adapters[0].left_out, c.left_out);
  const bool usable = std::string(c.left_out).empty();
  EXPECT_EQ(hw::run_ports(survey, hw::PciAccess::os).empty(), !usable);
  if (usable) return;

  hw::PcLimits limits;
  limits.ports = hw::run_ports(survey, hw::PciAccess::os);
  limits.hidden = {kAdapter};
  testing_support::LoggedPorts ports;
  const std::vector<std::uint8_t> before = tree.config(kAdapter);
  testing_support::CapturedPcPlatform platform(ports, hw::PciAccess::os,
                                               hw::SysfsConfig(tree.root()), limits);
  EXPECT_EQ(romwrite::run_romwrite(platform, {"ROMWRITE"}), 1);
  EXPECT_NE(platform.screen.find("No KXT6630EZ on the PCI bus"), std::string::npos);
  EXPECT_TRUE(ports.log.empty());
  EXPECT_EQ(tree.config(kAdapter), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, FirstBar, ::testing::ValuesIn(kBarCases),
                         [](const ::testing::TestParamInfo<BarCase>& info) {
                           std::string name;
                           for (const char ch : std::string(info.param.name))
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           return name;
                         });

// A configuration or resource file that cannot be read whole stops the run, naming the device;
// a FIFO is refused at once, not waited on.
TEST(Survey, AFileThatCannotBeReadWholeIsAnErrorNamingTheDevice) {
  struct Case {
    const char* name;
    PciAddress function;
    bool supported;
    const char* file;
    const char* make;  // "short", "fifo", "folder", "missing"
    const char* says;
  };
  const PciAddress other{0, 3, 0};
  for (const Case& c :
       {Case{"an 8-byte config", kAdapter, true, "config", "short",
             "cannot read the configuration header of the PCI device 0000:00:06.0"},
        Case{"a config of another device, short", other, false, "config", "short",
             "of the PCI device 0000:00:03.0"},
        Case{"a FIFO as config", kAdapter, true, "config", "fifo", "not a regular file"},
        Case{"a folder as config", kAdapter, true, "config", "folder", "not a regular file"},
        Case{"no config", kAdapter, true, "config", "missing", "No such file or directory"},
        Case{"a FIFO as resource", kAdapter, true, "resource", "fifo",
             "cannot read the resource list of the PCI device 0000:00:06.0"},
        Case{"no resource", kAdapter, true, "resource", "missing", "No such file or directory"}}) {
    SCOPED_TRACE(c.name);
    SysfsTree tree;
    if (c.supported)
      tree.add(c.function, kSupported[0].vendor, kSupported[0].device, 0xE401);
    else
      tree.add(c.function, 0x8086, 0x100E);
    const std::filesystem::path path = tree.folder(c.function) / c.file;
    const std::string make = c.make;
    if (make == "short") {
      std::filesystem::resize_file(path, 8);
    } else {
      std::filesystem::remove(path);
      if (make == "fifo") {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      }
      if (make == "folder") std::filesystem::create_directory(path);
    }
    try {
      hw::survey_pci(tree.root());
      ADD_FAILURE() << "no error";
    } catch (const hw::SurveyError& error) {
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
    }
  }
  SysfsTree tree;
  EXPECT_THROW(hw::survey_pci(tree.root() / "missing"), hw::SurveyError);
}

// The configuration access of a run does not wait on a FIFO either: it reads as absent.
TEST(Survey, ARunsConfigurationReadOfAFifoAnswersAsAbsent) {
  SysfsTree tree;
  tree.add(kAdapter, 0x8086, 0x100E);
  const std::filesystem::path config = tree.folder(kAdapter) / "config";
  std::filesystem::remove(config);
  ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
  const hw::SysfsConfig access(tree.root());
  EXPECT_FALSE(access.read(kAdapter, 0, 32).has_value());
  EXPECT_FALSE(access.write(kAdapter, 4, 16, 7));
}

// Only what the program's scan reaches counts: domain 0, buses 0-9, devices 0-21, function 0.
TEST(Survey, FunctionsTheScanNeverReachesAreNotLookedAt) {
  SysfsTree tree;
  const auto& id = kSupported[2];
  tree.add(kAdapter, id.vendor, id.device, 0xE401);
  for (const char* name : {"0001:00:06.0", "0000:0a:00.0", "0000:00:16.0", "0000:00:06.1"}) {
    const std::filesystem::path folder = tree.root() / name;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "config") << "short";  // would be an error if it were read
  }
  const hw::PciSurvey survey = hw::survey_pci(tree.root());
  ASSERT_EQ(survey.adapters.size(), 1u);
  EXPECT_EQ(survey.adapters[0].name, "0000:00:06.0");
  EXPECT_EQ(survey.adapters[0].id, static_cast<std::uint32_t>(id.device) << 16 | id.vendor);
}

TEST(BoundDrivers, OnlyAdaptersTheProgramMayDriveStopTheRun) {
  SysfsTree tree;
  const auto& first = kSupported[0];
  const auto& last = kSupported[3];
  tree.add(PciAddress{0, 6, 0}, first.vendor, first.device, 0xE401);
  tree.bind_driver(PciAddress{0, 6, 0}, "kxtscsi");
  tree.add(PciAddress{0, 7, 0}, last.vendor, last.device, 0xE801);  // supported, no driver
  tree.add(PciAddress{0, 3, 0}, 0x8086, 0x100E);
  tree.bind_driver(PciAddress{0, 3, 0}, "e1000");  // a driver, but not an adapter of ours
  tree.add(PciAddress{3, 0x15, 0}, last.vendor, last.device, 0xD001);
  tree.bind_driver(PciAddress{3, 0x15, 0}, "other");
  tree.add(PciAddress{0, 9, 0}, last.vendor, last.device, 0xFEBF0000);  // left out
  tree.bind_driver(PciAddress{0, 9, 0}, "kxtscsi");
  // Another PCI domain, which the program never reaches.
  const std::filesystem::path domain1 = tree.root() / "0001:00:06.0";
  std::filesystem::copy(tree.folder(PciAddress{0, 7, 0}), domain1);
  std::filesystem::create_directory_symlink(tree.root() / "0000:00:06.0" / "driver",
                                            domain1 / "driver");

  const std::vector<hw::SurveyedAdapter> bound = hw::bound_adapters(hw::survey_pci(tree.root()));
  ASSERT_EQ(bound.size(), 2u);
  EXPECT_EQ(bound[0].name, "0000:00:06.0");
  EXPECT_EQ(bound[0].driver, "kxtscsi");
  EXPECT_EQ(bound[1].name, "0000:03:15.0");
  EXPECT_EQ(hw::bound_adapter_message(tree.root(), bound[0]),
            "the adapter at bus 00, device 06 (0000:00:06.0) is driven by the kernel driver "
            "kxtscsi; unbind it first: echo 0000:00:06.0 > " +
                (tree.root() / "0000:00:06.0/driver/unbind").string());
}

TEST(Lockdown, TheBracketedModeIsInForceUnlessItIsNone) {
  testing_support::TempFolder folder;
  const std::filesystem::path file = folder.path() / "lockdown";
  struct Case {
    const char* text;
    std::optional<std::string> mode;
  };
  for (const Case& c : {Case{"[none] integrity confidentiality\n", std::nullopt},
                        Case{"none [integrity] confidentiality\n", "integrity"},
                        Case{"none integrity [confidentiality]\n", "confidentiality"},
                        Case{"", std::nullopt}, Case{"garbage", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    std::ofstream(file, std::ios::trunc) << c.text;
    EXPECT_EQ(hw::lockdown_mode(file), c.mode);
  }
  EXPECT_EQ(hw::lockdown_mode(folder.path() / "absent"), std::nullopt);
  std::filesystem::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(hw::lockdown_mode(file), std::nullopt);  // not waited on
}

}  // namespace
}  // namespace hw_survey_test
