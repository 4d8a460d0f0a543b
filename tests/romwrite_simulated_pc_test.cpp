// romwrite on a simulated PC (--simulated-pc DIR), run in a child of the test process through
// its library with its keys from a file, never as the binary and never on a port of this machine:
// the dialogue on a romsim machine folder and its chips saved, the log entry of each kind of
// outcome, --identify, and the unattended run on machines of mixed adapters.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>

#include "harness/sha256.hpp"
#include "realpc/app.hpp"
#include "romsim/app.hpp"
#include "support/child_run.hpp"
#include "support/scripted_platform.hpp"

namespace romwrite_simulated_pc_test {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& file) { return testing_support::whole_file_text(file); }
using Ran = testing_support::ChildRun;

// Gives each test its own folder with a machine folder, the PC's identity files and a path for the
// log. The chip files in the machine folder are the state that passes from one run to the next:
// romsim or machine() writes them, romwrite changes them in a child process, and chip() reads them
// back.
class SimulatedPc : public ::testing::Test {
 protected:
  // folder_ is declared last but is still constructed before this body runs, so the paths are
  // usable here. The three values come back in the log's pc line as vendor, product and serial.
  SimulatedPc() {
    fs::create_directories(pc());
    fs::create_directories(dmi());
    std::ofstream(dmi() / "sys_vendor") << "Maker\n";
    std::ofstream(dmi() / "product_name") << "Desk 5\n";
    std::ofstream(dmi() / "product_serial") << "SER-1\n";
  }
  fs::path top() const { return folder_.path(); }
  fs::path pc() const { return top() / "pc"; }
  fs::path dmi() const { return top() / "dmi"; }
  fs::path log() const { return top() / "LOG.TXT"; }

  // romwrite's front end with `words`, the keys `keys`, in the folder `cwd` (default: top()).
  // Any attempt to open this PC's ports ends the child with status 99.
  Ran romwrite(const std::vector<std::string>& words, const std::string& keys = "",
               const fs::path& cwd = {}) {
    // The library runs in a child, so a call that ends the process, such as the _exit below, costs
    // the test only a status. That status and the two output texts come back in the result.
    return testing_support::run_in_child(
        [&] {
          // Starts from the real PC's description and replaces what would reach this machine: the
          // ports, the device folder, which points to a path that is not created, and the identity
          // files.
          realpc::RealPc no_ports = realpc::this_pc();
          // _exit does not return, so the lambda needs no return value. It also skips destructors
          // and stream flushing, and the tests see 99 where they expect 0, 1 or 2.
          no_ports.open_ports = [](const hw::PortSet&,
                                   std::string&) -> std::unique_ptr<hw::PortBackend> {
            ::_exit(99);
          };
          no_ports.devices = top() / "no-sysfs";
          no_ports.dmi = dmi();
          return realpc::execute(words, no_ports);
        },
        cwd.empty() ? top() : cwd, keys, top());
  }
  static int romsim(const std::vector<std::string>& words) {
    // romsim runs inside the test process, so its output is caught by swapping the stream buffers.
    // They must be put back before out and err go out of scope, or std::cout and std::cerr would
    // be left pointing to destroyed buffers.
    std::ostringstream out, err;
    std::streambuf* old_out = std::cout.rdbuf(out.rdbuf());
    std::streambuf* old_err = std::cerr.rdbuf(err.rdbuf());
    const int status = romsim::execute(words);
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    return status;
  }
  // A 32 KB image of `product` at `stamp` into `file`.
  void image(const fs::path& file, const std::string& product, const std::string& stamp) {
    // A fatal assertion needs a function returning void, and it leaves only this helper: the
    // calling test goes on after a failure here.
    ASSERT_EQ(romsim({"mkimage", file.string(), "--product", product, "--stamp", stamp, "--force"}),
              0);
  }
  // A machine of 32 KB chips in pc(): one adapter per row, its ROM (empty: blank) and faults.
  struct Card {
    // Decides three things at once: the PCI slot, the I/O base and the file name. Slot 6 gives
    // 00:06, 0xC600 and slot6.rom.
    int slot;
    std::string rom_product;  // "": blank; "junk": a ROM of no known product
    std::string rom_stamp;
    // Lines of the machine file, copied as they are under [adapter.faults]; when empty, that table
    // is left out.
    std::string faults;
  };
  // The order of the rows is the order of the adapters: in the tests below, the row for slot 7
  // after the one for slot 6 is reported as adapter 2.
  void machine(const std::vector<Card>& cards) {
    // With no cards this bridge section is the whole machine, which is how the case without an
    // adapter is made.
    std::string text = "[bridge]\nmechanism = 1\nbios = \"present\"\n";
    for (const Card& card : cards) {
      const std::string rom = "slot" + std::to_string(card.slot) + ".rom";
      // Four hex digits and the ending zero fit with room to spare; slot 12 gives CC00.
      char io[8];
      std::snprintf(io, sizeof io, "%04X", 0xC000 + card.slot * 0x100);
      text += "[[adapter]]\nbus = 0\nslot = " + std::to_string(card.slot) + "\nio_base = 0x" + io +
              "\nchip = \"AT29C256\"\nrom = \"" + rom + "\"\n";
      if (!card.faults.empty()) text += "[adapter.faults]\n" + card.faults + "\n";
      // 32 KB of FF bytes with only the 55 AA signature of an option ROM at the start. It looks
      // like a ROM but names no product, and the unattended run reports it as UNKNOWN. A row with
      // an empty product gets no ROM file at all from here, though the machine file names one, and
      // is reported as EMPTY.
      if (card.rom_product == "junk") {
        std::string bytes(0x8000, '\xFF');
        bytes[0] = '\x55';
        bytes[1] = '\xAA';
        std::ofstream(pc() / rom, std::ios::binary) << bytes;
      } else if (!card.rom_product.empty()) {
        image(pc() / rom, card.rom_product, card.rom_stamp);
      }
    }
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a child process reads it.
    std::ofstream(pc() / "machine.toml") << text;
  }
  std::string chip(int slot) const {
    return read_all(pc() / ("slot" + std::to_string(slot) + ".rom"));
  }

 private:
  testing_support::TempFolder folder_;
};

// The lines of the last entry of the log with `key`.
std::vector<std::string> entry_lines(const std::string& log, const std::string& key) {
  // Looks for the newline as well, so the text run: inside a line cannot start an entry. The first
  // entry of a log has no newline before it; the search then finds nothing and the whole log is
  // that entry. Adding 1 steps over the newline.
  const std::size_t last = log.rfind("\nrun: ");
  const std::string entry = last == std::string::npos ? log : log.substr(last + 1);
  std::vector<std::string> found;
  std::istringstream lines(entry);
  // The colon and space are part of the match, so the key backup does not pick up backup-file
  // lines. The values come back in log order without the key: "outcome: written" gives "written".
  // A key that does not occur gives an empty list, which the tests use to check that a line is
  // absent.
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(key + ": ", 0) == 0) found.push_back(line.substr(key.size() + 2));
  return found;
}

// Follows one write from end to end: romsim makes the machine, the key 1 chooses the first
// adapter, and the chip file, the backup and the log are then compared with each other.
TEST_F(SimulatedPc, TheDialogueWritesTheChipFileAndTheLogTellsAllOfIt) {
  ASSERT_EQ(romsim({"init", pc().string()}), 0);
  const std::string before = read_all(pc() / "adapter1.rom");
  const Ran ran = romwrite({"--simulated-pc", pc().string(), "--log", log().string(), "--backup",
                            (top() / "backup").string(), (pc() / "BIOS.SYS").string()},
                           "1");
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find("Write successfully"), std::string::npos) << ran.out;
  EXPECT_NE(read_all(pc() / "adapter1.rom"), before);

  const std::string text = read_all(log());
  std::string why;
  // The digests are computed here from the files on disk, so the log's values are checked against
  // a separate reading and not against themselves.
  const std::string image_sha = harness::file_digest(pc() / "BIOS.SYS", why)->sha256;
  const std::string backup_sha = harness::file_digest(top() / "backup" / "00-06.rom", why)->sha256;
  // at(0) throws when the entry has no run line, so the test fails instead of reading past an
  // empty list. regex_match covers the whole value, so nothing may follow SIMULATED PC.
  EXPECT_TRUE(std::regex_match(entry_lines(text, "run").at(0),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d SIMULATED PC)")))
      << text;
  EXPECT_EQ(entry_lines(text, "pc"),
            std::vector<std::string>{"vendor=Maker product=Desk 5 serial=SER-1"});
  const std::vector<std::string> adapters = entry_lines(text, "adapter");
  ASSERT_EQ(adapters.size(), 4u) << text;
  // The adapter line tells what was found before the write, version 110, even though the chip
  // holds 120 by the time the log is read.
  EXPECT_EQ(adapters[0],
            "00:06 1D6E:5810 chip=AT29C010A product=QRS-5810EK version=110 checksum=right");
  EXPECT_EQ(
      entry_lines(text, "image"),
      std::vector<std::string>{(pc() / "BIOS.SYS").string() + " 32768 bytes sha256=" + image_sha});
  EXPECT_EQ(entry_lines(text, "chosen"), std::vector<std::string>{"00:06 QRS-5810EK"});
  EXPECT_EQ(entry_lines(text, "verdict"), std::vector<std::string>{"Write successfully"});
  EXPECT_EQ(entry_lines(text, "outcome"), std::vector<std::string>{"written"});
  EXPECT_EQ(entry_lines(text, "status"), std::vector<std::string>{"0"});
  EXPECT_EQ(entry_lines(text, "backup"), std::vector<std::string>{(top() / "backup").string()});
  const std::vector<std::string> files = entry_lines(text, "backup-file");
  ASSERT_EQ(files.size(), 4u) << text;  // every recognised chip
  EXPECT_EQ(files[0], (top() / "backup" / "00-06.rom").string() + " sha256=" + backup_sha);
  EXPECT_EQ(text.substr(text.size() - 4), "end\n");

  // The next run lists the new version.
  const Ran list = romwrite({"--simulated-pc", pc().string(), "--list"});
  // This run is a new process that shares only the machine folder with the first, so Ver:120 shows
  // that the write reached the chip's file.
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("Prod:QRS-5810EK Ver:120 Checksum:right Adapter No.1"), std::string::npos)
      << list.out;
}

TEST_F(SimulatedPc, EachOutcomeHasItsWordAndReason) {
  image(top() / "NEW.SYS", "QRS-5810EK", "1.20");
  // The three lists are compared with the log's lines whole, so an empty one demands that the
  // entry has no such line. attempts is the number of attempt lines.
  struct Case {
    const char* name;
    std::vector<Card> cards;
    std::vector<std::string> words;
    const char* keys;
    int status;
    std::vector<std::string> outcome, reason, failed;
    std::size_t attempts;
  };
  // With these masks the byte at 0x7000 comes out as (x & 0x00) | 0xA5 = 0xA5 whatever is written,
  // so a write to this chip cannot succeed unless the image holds A5 there.
  const std::string stuck = "stuck = [ { address = 0x7000, and = 0x00, or = 0xA5 } ]";
  // The keys are the whole dialogue of a case. In "1 " the first chooses the adapter and the space
  // answers the wait after the verdict. The failed write logs two attempts and names the card;
  // clearing logs none and ends with 0.
  const Case cases[] = {
      {"esc",
       {{6, "QRS-5810EK", "1.10", ""}},
       {"NEW.SYS"},
       "\x1b\x1b",
       1,
       {"nothing-written"},
       {"Operation abort"},
       {},
       0},
      {"no adapter",
       {},
       {"NEW.SYS"},
       "",
       1,
       {"no-adapter"},
       {"no supported adapter on this PC"},
       {},
       0},
      {"stuck bit",
       {{6, "QRS-5810EK", "1.10", stuck}},
       {"NEW.SYS"},
       "1 ",
       1,
       {"write-failed"},
       {},
       {"00:06 QRS-5810EK"},
       2},
      {"clear", {{6, "QRS-5810EK", "1.10", ""}}, {"/C"}, "1Y", 0, {"cleared"}, {}, {}, 0},
      {"image missing",
       {{6, "QRS-5810EK", "1.10", ""}},
       {"GONE.SYS"},
       "  ",
       1,
       {"nothing-written"},
       {"File GONE.SYS does not exist"},
       {},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the chips and the machine file of the case before, so no ROM is carried over. The
    // log lies outside this folder and is kept: the entries pile up and are counted at the end.
    fs::remove_all(pc());
    fs::create_directories(pc());
    machine(c.cards);
    // The closing -- ends romwrite's own options, so the words of the case go to the program
    // unchanged.
    std::vector<std::string> words{"--simulated-pc", pc().string(), "--log", log().string(), "--"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const Ran ran = romwrite(words, c.keys);
    EXPECT_EQ(ran.status, c.status) << ran.out << ran.err;
    const std::string text = read_all(log());
    EXPECT_EQ(entry_lines(text, "outcome"), c.outcome) << text;
    EXPECT_EQ(entry_lines(text, "reason"), c.reason) << text;
    EXPECT_EQ(entry_lines(text, "failed"), c.failed) << text;
    EXPECT_EQ(entry_lines(text, "attempt").size(), c.attempts) << text;
    EXPECT_EQ(entry_lines(text, "status"), std::vector<std::string>{std::to_string(c.status)});
  }
  // An error of romwrite's own: could-not-run, with its reason.
  const Ran ran = romwrite(
      {"--simulated-pc", (top() / "nothing-here").string(), "--log", log().string(), "NEW.SYS"});
  EXPECT_EQ(ran.status, 2);
  const std::string text = read_all(log());
  EXPECT_EQ(entry_lines(text, "outcome"), std::vector<std::string>{"could-not-run"});
  ASSERT_EQ(entry_lines(text, "reason").size(), 1u);
  // The reason in the log must also be in the message on standard error, so both tell the user the
  // same thing. The size check before it makes the index valid.
  EXPECT_NE(ran.err.find(entry_lines(text, "reason")[0]), std::string::npos) << ran.err;
  EXPECT_EQ(entry_lines(text, "status"), std::vector<std::string>{"2"});
  // Six entries, each ended, one empty line between each two.
  std::size_t entries = 0;
  // Five cases and the run that could not start make six. After the 4 characters of "end\n" the
  // next 6 must be "\nrun: ", or nothing at the end of the log; substr at exactly the end gives an
  // empty string and does not throw.
  for (std::size_t at = text.find("end\n"); at != std::string::npos;
       at = text.find("end\n", at + 1)) {
    ++entries;
    const std::string next = text.substr(at + 4, 6);
    EXPECT_TRUE(next.empty() || next == "\nrun: ") << next;
  }
  EXPECT_EQ(entries, 6u) << text;
  EXPECT_EQ(text.rfind("run: ", 0), 0u);
}

// A power cut right after the verdict of a failed write, as the program waits for its key: the
// entry is already on the disk, since it is written before the verdict reaches the screen.
TEST_F(SimulatedPc, TheEntryIsWrittenBeforeTheVerdictIsShown) {
  // The stuck byte makes the write fail, so the program shows its verdict and then waits for a
  // key, which is the moment to be caught.
  machine({{6, "QRS-5810EK", "1.10", "stuck = [ { address = 0x7000, and = 0x00, or = 0xA5 } ]"}});
  image(top() / "NEW.SYS", "QRS-5810EK", "1.20");
  // Two pipes stand in for the console: the child reads its keys from keys[0] and writes its
  // screen to screen[1], while the parent holds the other ends.
  int keys[2], screen[2];
  ASSERT_EQ(::pipe(keys), 0);
  ASSERT_EQ(::pipe(screen), 0);
  // The byte waits in the pipe until the child reads it. The parent keeps this end open until the
  // child is dead: closing it earlier would give the child an end of input where it should block
  // for the second key.
  ASSERT_EQ(::write(keys[1], "1", 1), 1);  // the adapter; the key after the verdict never comes
  // Text still buffered at the fork would be copied into the child and could come out a second
  // time, into the pipe.
  std::cout.flush();
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(keys[0], 0);
    ::dup2(screen[1], 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    // Descriptors 0, 1 and 2 now hold the copies, so the originals go. The child must also drop
    // its own keys[1], or it would be a writer of its own input.
    for (const int fd : {keys[0], keys[1], screen[0], screen[1], null}) ::close(fd);
    // NEW.SYS is given without a folder, so the child has to stand in top() to find it. The alarm
    // then ends a child that hangs, after 60 seconds.
    if (::chdir(top().c_str()) != 0) ::_exit(98);
    ::alarm(60);
    realpc::RealPc no_ports = realpc::this_pc();
    no_ports.open_ports = [](const hw::PortSet&, std::string&) -> std::unique_ptr<hw::PortBackend> {
      ::_exit(99);
    };
    no_ports.dmi = dmi();
    ::_exit(realpc::execute({"--simulated-pc", pc().string(), "--log", log().string(), "NEW.SYS"},
                            no_ports));
  }
  ::close(keys[0]);
  ::close(screen[1]);
  std::string shown;
  char buffer[4096];
  // The verdict may arrive in pieces, so the search runs over all the text gathered so far. If the
  // child ends early, by itself or by its alarm, the last writer of the pipe is gone, read returns
  // 0 and the loop stops; this depends on the parent having closed its own screen[1].
  while (shown.find("Write failure") == std::string::npos) {
    const ssize_t got = ::read(screen[0], buffer, sizeof buffer);
    if (got <= 0) break;
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  ::kill(child, SIGKILL);
  // SIGKILL gives the child no chance to write anything on its way out, and waiting for it makes
  // sure that it is gone before the log is read.
  int wait_status = 0;
  ::waitpid(child, &wait_status, 0);
  ::close(keys[1]);
  ::close(screen[0]);
  // Checked only after the child is reaped and the pipes are closed, so a failure here leaves no
  // process behind.
  ASSERT_NE(shown.find("Write failure"), std::string::npos) << shown;
  const std::string text = read_all(log());
  EXPECT_EQ(entry_lines(text, "outcome"), std::vector<std::string>{"write-failed"}) << text;
  EXPECT_EQ(entry_lines(text, "failed"), std::vector<std::string>{"00:06 QRS-5810EK"});
  // The entry already holds the final status and its end line, although the program never came to
  // return that status.
  EXPECT_EQ(entry_lines(text, "status"), std::vector<std::string>{"1"});
  EXPECT_EQ(text.substr(text.size() - 4), "end\n");
}

TEST_F(SimulatedPc, ALogThatCannotBeOpenedStopsTheRunBeforeAnything) {
  // Adapter, image and key are all good for a write, so an unchanged chip can only come from the
  // refusal of the log. The empty standard output shows that the dialogue did not begin either.
  machine({{6, "QRS-5810EK", "1.10", ""}});
  image(top() / "NEW.SYS", "QRS-5810EK", "1.20");
  const std::string before = chip(6);
  const Ran ran = romwrite(
      {"--simulated-pc", pc().string(), "--log", (top() / "none" / "LOG.TXT").string(), "NEW.SYS"},
      "1");
  EXPECT_EQ(ran.status, 2);
  EXPECT_NE(ran.err.find("cannot open the log file"), std::string::npos) << ran.err;
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(chip(6), before);
  // Nor may the log be one of the simulated PC's files.
  const Ran own = romwrite(
      {"--simulated-pc", pc().string(), "--log", (pc() / "machine.toml").string(), "NEW.SYS"}, "1");
  EXPECT_EQ(own.status, 2);
  EXPECT_EQ(chip(6), before);
  // The refusal comes before the first line of an entry is added, so the machine description stays
  // as it was.
  EXPECT_EQ(read_all(pc() / "machine.toml").find("run:"), std::string::npos);
}

TEST_F(SimulatedPc, IdentifySaysWhatTheProgramWouldRecognise) {
  image(top() / "NEW.SYS", "QRS-5810EK", "1.20");
  std::ofstream(top() / "SMALL.SYS", std::ios::binary) << std::string(58, '\x01');
  std::ofstream(top() / "BIG.SYS", std::ios::binary) << std::string(40000, '\xFF');
  // No simulated PC is named here, and an attempt to open ports would end the child with 99. The
  // status 0 shows that the files alone are looked at.
  const Ran ran = romwrite({"--identify", "NEW.SYS", "SMALL.SYS", "BIG.SYS"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out,
            "NEW.SYS: 32768 bytes, QRS-5810EK version 120\n"
            "SMALL.SYS: 58 bytes, not a ROM image\n"
            "BIG.SYS: 40000 bytes, not a ROM image\n");
  const Ran missing = romwrite({"--identify", "NEW.SYS", "GONE.SYS"});
  // One unreadable file makes the status 2, but the files before it are still reported and its own
  // line goes to standard output with the system's reason.
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out,
            "NEW.SYS: 32768 bytes, QRS-5810EK version 120\n"
            "GONE.SYS: cannot be read: No such file or directory\n");
}

TEST_F(SimulatedPc, AutoWritesOnlyOlderVersionsOfTheImagesProduct) {
  // Slots 6 to 12 become adapters 1 to 7, shown in hex as 00:06 to 00:0C. Against an image of
  // version 120, only slot 6 with 110 and slot 12 with 100 hold the same product in an older
  // version; the others are equal, newer, of another product, blank or unknown.
  machine({{6, "QRS-5810EK", "1.10", ""},
           {7, "QRS-5810EK", "1.20", ""},
           {8, "QRS-5810EK", "1.30", ""},
           {9, "KXT6630EK", "1.00", ""},
           {10, "", "", ""},
           {11, "junk", "", ""},
           {12, "QRS-5810EK", "1.00", ""}});
  image(top() / "NEW.SYS", "QRS-5810EK", "1.20");
  std::vector<std::string> before;
  // Slot 6 is stored at index 0, hence the slot - 6 in the comparisons below.
  for (int slot = 6; slot <= 12; ++slot) before.push_back(chip(slot));
  const Ran ran = romwrite({"--simulated-pc", pc().string(), "--log", log().string(), "--backup",
                            (top() / "backup").string(), "--auto", "NEW.SYS"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  for (int slot = 6; slot <= 12; ++slot) {
    SCOPED_TRACE(slot);
    const bool targeted = slot == 6 || slot == 12;
    if (targeted) {
      EXPECT_NE(chip(slot), before[static_cast<std::size_t>(slot - 6)]);
    } else {
      EXPECT_EQ(chip(slot), before[static_cast<std::size_t>(slot - 6)]);
    }
  }
  // Adapters that are passed over keep their number in the full list, and each is explained on
  // standard error.
  for (const char* reason :
       {"adapter 2 (00:07 QRS-5810EK) left untouched: it holds version 120 already",
        "adapter 3 (00:08 QRS-5810EK) left untouched: it holds version 130, newer than the "
        "image's 120",
        "adapter 4 (00:09 KXT6630EK) left untouched: its ROM is for KXT6630EK, the image for "
        "QRS-5810EK",
        "adapter 5 (00:0A EMPTY) left untouched: its ROM is EMPTY",
        "adapter 6 (00:0B UNKNOWN) left untouched: its ROM is UNKNOWN"})
    EXPECT_NE(ran.err.find(std::string("romwrite: ") + reason), std::string::npos) << reason << "\n"
                                                                                   << ran.err;
  const std::string text = read_all(log());
  // The two targets are written in adapter order, with one chosen line and one verdict line each,
  // but the entry has a single outcome for the whole run.
  EXPECT_EQ(entry_lines(text, "chosen"),
            (std::vector<std::string>{"00:06 QRS-5810EK", "00:0C QRS-5810EK"}));
  EXPECT_EQ(entry_lines(text, "verdict"),
            (std::vector<std::string>{"Write successfully", "Write successfully"}));
  EXPECT_EQ(entry_lines(text, "outcome"), std::vector<std::string>{"written"});
  // The backup covers all seven chips, including the blank one and those left untouched.
  EXPECT_EQ(entry_lines(text, "backup-file").size(), 7u);

  // Again: nothing older is left, so nothing is targeted, said, and status 0.
  const Ran again = romwrite({"--simulated-pc", pc().string(), "--log", log().string(), "--backup",
                              (top() / "backup2").string(), "--auto", "NEW.SYS"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("nothing written: no adapter holds an older version"), std::string::npos)
      << again.err;
  // The log is read again because the second run added its own entry, and entry_lines looks only
  // at the last one. Slots 6 and 12 now hold 120, which is not older than the image.
  EXPECT_EQ(entry_lines(read_all(log()), "outcome"), std::vector<std::string>{"nothing-written"});
}

TEST_F(SimulatedPc, AutoWithAFailedCardEndsWithStatusOneAndNamesIt) {
  const std::string stuck = "stuck = [ { address = 0x7000, and = 0x00, or = 0xA5 } ]";
  // The faulty card comes first, so a success on slot 7 proves that the run goes on after a
  // failure.
  machine({{6, "QRS-5810EK", "1.10", stuck}, {7, "QRS-5810EK", "1.10", ""}});
  image(top() / "NEW.SYS", "QRS-5810EK", "1.20");
  const Ran ran = romwrite({"--simulated-pc", pc().string(), "--log", log().string(), "--backup",
                            (top() / "backup").string(), "--auto", "NEW.SYS"});
  EXPECT_EQ(ran.status, 1) << ran.err;
  const std::string text = read_all(log());
  // One failed card decides the outcome and the status of the whole run, even though the other was
  // written.
  EXPECT_EQ(entry_lines(text, "outcome"), std::vector<std::string>{"write-failed"});
  EXPECT_EQ(entry_lines(text, "failed"), std::vector<std::string>{"00:06 QRS-5810EK"});
  EXPECT_EQ(entry_lines(text, "verdict"),
            (std::vector<std::string>{"Write failure", "Write successfully"}));
  // The same number as for a single stuck card in the outcome cases, so the card that succeeds
  // adds no attempt line.
  EXPECT_EQ(entry_lines(text, "attempt").size(), 2u) << text;
}

TEST_F(SimulatedPc, AutoRefusesWhatItsRuleDoesNotCover) {
  machine({{6, "QRS-5810EK", "1.10", ""}});
  image(top() / "NEW.SYS", "QRS-5810EK", "1.20");
  const std::string backup = (top() / "backup").string();
  // In turn: clearing in place of an image, a further word after the image, no image at all, and
  // no backup folder. The machine and the image would allow a write, so each refusal comes from
  // the words alone.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--auto", "--backup", backup, "/C"},
        std::vector<std::string>{"--auto", "--backup", backup, "NEW.SYS", "/F"},
        std::vector<std::string>{"--auto", "--backup", backup},
        std::vector<std::string>{"--auto", "NEW.SYS"}}) {
    std::vector<std::string> all{"--simulated-pc", pc().string()};
    all.insert(all.end(), words.begin(), words.end());
    const Ran ran = romwrite(all);
    EXPECT_EQ(ran.status, 2) << words.back();
    EXPECT_EQ(ran.out, "");
  }
  // No backup folder was made by the runs that named one, so the refusal comes before the first
  // chip is saved.
  EXPECT_FALSE(fs::exists(backup));
}

}  // namespace
}  // namespace romwrite_simulated_pc_test
