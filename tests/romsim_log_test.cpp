// romsim run's log entry, --identify and --auto, in a child of the test process through romsim's
// own run function (keys from a file, the PC's identity from a folder of the test's).
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <iterator>

#include "romsim/app.hpp"
#include "romsim/commands.hpp"
#include "support/child_run.hpp"
#include "support/scripted_platform.hpp"

namespace romsim_log_test {
namespace {

namespace fs = std::filesystem;

using testing_support::whole_file_text;
using RunResult = testing_support::ChildRun;

// Each test gets its own fixture, so each starts from a fresh temporary folder holding a lab
// machine made by romsim init and a small dmi folder. The tests fill in RunOptions, pass them to
// run() with the keys to press, then check the status, the captured output and the log or ROM
// files left on disk.
class RomsimLog : public ::testing::Test {
 protected:
  RomsimLog() {
    fs::create_directories(top() / "dmi");
    // Only the vendor is supplied, which is why the log's pc line is expected to read vendor=Maker
    // with product and serial unknown.
    std::ofstream(top() / "dmi" / "sys_vendor") << "Maker\n";
    romsim::execute({"init", lab().string()});
  }
  fs::path top() const { return folder_.path(); }
  fs::path lab() const { return top() / "lab"; }
  // The options come by value, so setting dmi_dir here leaves the caller's copy alone and a test
  // can use one set for several runs.
  RunResult run(romsim::RunOptions options, const std::string& keys = "") {
    options.dmi_dir = (top() / "dmi").string();
    return testing_support::run_in_child([&] { return romsim::run_run(options); }, lab(), keys,
                                         top());
  }

 private:
  testing_support::TempFolder folder_;
};

TEST_F(RomsimLog, TheEntryOfARunOnTheLabMachine) {
  romsim::RunOptions options;
  options.machine_dir = lab().string();
  options.log_file = (top() / "LOG.TXT").string();
  options.words = {"BIOS.SYS"};
  // Two Escape keys leave the program before it writes; the entry must still be logged, with
  // status 1.
  EXPECT_EQ(run(options, "\x1b\x1b").status, 1);
  const RunResult written = run(options, "1");
  EXPECT_EQ(written.status, 0) << written.err;
  const std::string log = whole_file_text(top() / "LOG.TXT");
  // Both runs log to the same file. The newline in the pattern passes over a heading at the very
  // start, so the match is the second entry's.
  const std::size_t second = log.find("\nrun: ");
  ASSERT_NE(second, std::string::npos) << log;
  const std::string first = log.substr(0, second);
  EXPECT_NE(first.find(" SIMULATED PC\npc: vendor=Maker product=unknown serial=unknown\n"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("\noutcome: nothing-written\nreason: Operation abort\nstatus: 1\nend\n"),
            std::string::npos)
      << first;
  // Adding 1 drops the matched newline, so this entry starts at its "run: " heading.
  const std::string last = log.substr(second + 1);
  EXPECT_NE(last.find("\nchosen: 00:06 QRS-5810EK\nverdict: Write successfully\noutcome: "
                      "written\nstatus: 0\nend\n"),
            std::string::npos)
      << last;
  EXPECT_NE(last.find("\nimage: BIOS.SYS 32768 bytes sha256="), std::string::npos) << last;
}

TEST_F(RomsimLog, AutoWritesTheOlderCardOnlyAndIdentifyNamesTheImages) {
  romsim::RunOptions options;
  options.machine_dir = lab().string();
  options.log_file = (top() / "LOG.TXT").string();
  options.backup_dir = (top() / "backup").string();
  options.automatic = true;
  options.words = {"BIOS.SYS"};
  // Taken before the run, to show afterwards that the other card's ROM is unchanged.
  const std::string others = whole_file_text(lab() / "adapter4.rom");
  // No keys are passed, so the choice of adapter has to come from the automatic option.
  const RunResult ran = run(options);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.err.find("romsim: adapter 4 (01:03 KXT6630EK) left untouched: its ROM is for "
                         "KXT6630EK, the image for QRS-5810EK"),
            std::string::npos)
      << ran.err;
  EXPECT_EQ(whole_file_text(lab() / "adapter4.rom"), others);
  const std::string log = whole_file_text(top() / "LOG.TXT");
  EXPECT_NE(log.find("\nchosen: 00:06 QRS-5810EK\nverdict: Write successfully\noutcome: written\n"),
            std::string::npos)
      << log;

  romsim::RunOptions identify;
  identify.identify = true;
  std::ofstream(lab() / "SMALL.SYS", std::ios::binary) << std::string(58, '\x01');
  identify.words = {"BIOS.SYS", "KXT6630.SYS", "SMALL.SYS", "GONE.SYS"};
  const RunResult named = run(identify);
  EXPECT_EQ(named.status, 2) << named.err;  // one file cannot be read
  // The whole output is compared: one line per name in the order given, with the unreadable file
  // reported among them.
  EXPECT_EQ(named.out,
            "BIOS.SYS: 32768 bytes, QRS-5810EK version 120\n"
            "KXT6630.SYS: 32768 bytes, KXT6630EK version 110\n"
            "SMALL.SYS: 58 bytes, not a ROM image\n"
            "GONE.SYS: cannot be read: No such file or directory\n");
}

}  // namespace
}  // namespace romsim_log_test
