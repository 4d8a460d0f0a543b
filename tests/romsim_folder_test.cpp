// A machine folder under concurrent runs and hostile files: one run at a time, only changed chips
// saved, chip names that stay inside the folder and name one file each, nothing opened that
// could block or lead elsewhere, and the files romsim writes never replacing what they must not.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <utime.h>

#include "host/files.hpp"
#include "romsim/app.hpp"
#include "romsim/failure.hpp"
#include "romsim/lab_machine.hpp"
#include "romsim/machine_folder.hpp"
#include "support/scripted_platform.hpp"

namespace romsim {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened reads as an empty string, not as an error. Tests that need to tell
// missing from empty check for existence as well.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the contents and closes the file at the end of the statement, so a process started next
// sees all of it.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A romsim process with its standard input from a file and its output into files; SIGALRM ends
// it should it hang.
struct Child {
  pid_t pid = -1;
  // Paths, not open files: the child writes them and finish reads them once it has ended.
  fs::path out, err;
};

struct Outcome {
  int status = -1;  // -1 when romsim did not exit by itself
  std::string out, err;
};

// Starts the romsim binary and returns without waiting, so that two runs can overlap; each Child
// must be given to finish once. When the tests run as root, read_only_user makes the child give up
// its group first and then its user, since after setuid it could no longer change the group.
Child start_romsim(const std::vector<std::string>& args, const fs::path& cwd,
                   const std::string& input, const fs::path& scratch, bool close_stdout = false,
                   bool read_only_user = false) {
  // Numbers the files of each start, as in in0, out0 and err0, so that runs sharing a scratch
  // folder don't overwrite each other's input or output.
  static int serial = 0;
  const std::string tag = std::to_string(serial++);
  Child child{-1, scratch / ("out" + tag), scratch / ("err" + tag)};
  const fs::path in = scratch / ("in" + tag);
  // Written before the fork, so the child can't open it half filled.
  write_text(in, input);
  child.pid = ::fork();
  if (child.pid == 0) {
    // The three files are opened while the child still has the test's own rights and working
    // folder. After the change of user below it might no longer be able to create files in
    // scratch.
    const int in_fd = ::open(in.c_str(), O_RDONLY);
    const int out_fd = ::open(child.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = ::open(child.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    // The copies on 0, 1 and 2 remain. Leaving the originals open would hand romsim extra
    // descriptors and change which number its next open gets.
    for (const int fd : {in_fd, out_fd, err_fd}) ::close(fd);
    // Makes 1 the lowest free descriptor, so the next file opened in the process would receive it
    // unless romsim guards against that.
    if (close_stdout) ::close(1);
    // A user who may read the folder but not write it: "nobody" when the tests run as root.
    if (read_only_user && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(126);
    // The child leaves by _exit, never by returning, or it would go on running the test program as
    // a second copy. The alarm below is set after the fork because a child doesn't inherit one,
    // while exec does keep it.
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::alarm(30);
    // execv takes pointers to non-const char but doesn't write through them. The strings belong to
    // args, which stays alive in the child until the exec.
    std::vector<char*> argv{const_cast<char*>(ROMSIM_BINARY)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(ROMSIM_BINARY, argv.data());
    ::_exit(127);
  }
  return child;
}

// Waits first and reads the files after that, so the output is complete. A child ended by a
// signal, the alarm's included, keeps status -1, which none of the expected statuses equals.
Outcome finish(const Child& child) {
  int wait_status = 0;
  ::waitpid(child.pid, &wait_status, 0);
  Outcome outcome;
  if (WIFEXITED(wait_status)) outcome.status = WEXITSTATUS(wait_status);
  outcome.out = read_text(child.out);
  outcome.err = read_text(child.err);
  return outcome;
}

// The lab and the scratch folder are siblings, so the input and output files of a run never appear
// when a test lists the lab. The lab itself isn't created here.
class Folder : public ::testing::Test {
 protected:
  Folder() { fs::create_directory(scratch()); }
  fs::path lab() const { return top_.path() / "lab"; }
  fs::path scratch() const { return top_.path() / "scratch"; }
  // Runs romsim to its end, in the lab unless told otherwise. That folder must exist, or the child
  // exits with 127 before romsim starts.
  Outcome romsim(const std::vector<std::string>& args, const std::string& input = {},
                 const fs::path& cwd = {}) {
    return finish(start_romsim(args, cwd.empty() ? lab() : cwd, input, scratch()));
  }
  // Runs from the top folder because the lab may not exist yet. ASSERT_EQ leaves this helper
  // alone, not the test that called it.
  void make_lab(const fs::path& where) {
    ASSERT_EQ(romsim({"init", where.string()}, {}, top_.path()).status, 0);
  }
  // A machine of two 32 KB chips in a.rom and `second_rom`, the chip files filled with 0x11 and 0x22.
  void make_two_chip_machine(const std::string& second_rom = "\"b.rom\"") {
    fs::create_directories(lab());
    write_text(lab() / "machine.toml",
               "[bridge]\nmechanism = 1\nbios = \"present\"\n"
               "[[adapter]]\nbus = 0\nslot = 6\nvendor = 0x1D6E\nid = 0x5810\nio_base = "
               "0xE400\nchip = \"AT29C256\"\n"
               "rom = \"a.rom\"\n"
               "[[adapter]]\nbus = 0\nslot = 7\nvendor = 0x1D6E\nid = 0x5810\nio_base = "
               "0xE800\nchip = \"AT29C256\"\n"
               "rom = " +
                   second_rom + "\n");
    // 0x8000 bytes is the 32 KB size of the chip named above. b.rom is written even if second_rom
    // names another file, because some cases link to it or check that it is kept.
    write_text(lab() / "a.rom", std::string(0x8000, '\x11'));
    write_text(lab() / "b.rom", std::string(0x8000, '\x22'));
  }
  // Tells whether a file was replaced. A save renames a new file into place, so the inode changes
  // even if the bytes are equal, while a file left alone keeps its number. A path that can't be
  // examined gives 0.
  static ino_t inode_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  }
  testing_support::TempFolder top_;
};

TEST_F(Folder, TwoRunsAtOnceBothKeepTheirWrite) {
  // Each run alone, for the chip files it should leave.
  const fs::path alone = top_.path() / "alone";
  // These two runs go one after the other in a folder of their own. Their chip files are the
  // reference for what each concurrent run should leave.
  make_lab(alone);
  ASSERT_EQ(romsim({"run"}, "1", alone).status, 0);
  ASSERT_EQ(romsim({"run", "KXT6630.SYS"}, "4", alone).status, 0);
  const LabMachine names = make_lab_machine(lab() / "machine.toml");
  // The keys count from 1 and the list from 0: key 1 writes adapters[0] and key 4 writes
  // adapters[3].
  const std::string first = names.file.config.adapters[0].rom,
                    fourth = names.file.config.adapters[3].rom;

  // How the two runs interleave is up to the scheduler, so the race is tried four times, each on a
  // fresh lab.
  for (int trial = 0; trial < 4; ++trial) {
    SCOPED_TRACE(trial);
    fs::remove_all(lab());
    make_lab(lab());
    const std::string fresh_first = read_text(lab() / first),
                      fresh_fourth = read_text(lab() / fourth);
    // Both are started before either is waited for. They write different chips, so a run that
    // saved what it had loaded before the other finished would show up as a lost write.
    const Child a = start_romsim({"run"}, lab(), "1", scratch());
    const Child b = start_romsim({"run", "KXT6630.SYS"}, lab(), "4", scratch());
    const Outcome oa = finish(a), ob = finish(b);
    // Each run either wrote its chip and kept the write, or waited its moment, found the folder
    // in use and changed nothing (a slow machine can make a run outlast the other's wait). A
    // status 0 whose write is gone is the fault.
    const struct {
      const Outcome& outcome;
      const std::string& rom;
      const std::string& fresh;
    } runs[] = {{oa, first, fresh_first}, {ob, fourth, fresh_fourth}};
    for (const auto& run : runs) {
      const std::string now = read_text(lab() / run.rom);
      if (run.outcome.status == 2) {
        EXPECT_NE(run.outcome.err.find("is in use by"), std::string::npos) << run.outcome.err;
        // Compared inside EXPECT_TRUE so that a failure prints the short message instead of two
        // whole chip images.
        EXPECT_TRUE(now == run.fresh)
            << run.rom << " changed by a run that found the folder in use";
      } else {
        EXPECT_EQ(run.outcome.status, 0) << run.outcome.err;
        EXPECT_TRUE(now == read_text(alone / run.rom)) << run.rom << " lost its write";
      }
    }
    // Waiting is fine and one refusal is fine, but two would mean that each run kept the other
    // out.
    EXPECT_FALSE(oa.status == 2 && ob.status == 2) << "one of the two runs must get the folder";
    for (const fs::directory_entry& entry : fs::directory_iterator(lab()))
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
}

TEST_F(Folder, FolderThatCannotBeWrittenServesRunsThatWriteNothing) {
  make_lab(lab());
  // Root ignores permission bits, so they are changed for an ordinary user only. Under root the
  // child becomes another user instead, through the last argument of start_romsim.
  if (::geteuid() != 0) fs::permissions(lab(), fs::perms(0555));
  const std::string before = read_text(lab() / "adapter1.rom");
  const Outcome listed = finish(start_romsim({"run"}, lab(), "\x1b", scratch(), false, true));
  EXPECT_EQ(listed.status, 1) << listed.err;
  // The lack of write access is a warning, not a refusal: the run goes on and ends with status 1,
  // as a run left with Esc does.
  EXPECT_NE(
      listed.err.find("cannot be written: a run that changes a chip will not be able to save it"),
      std::string::npos)
      << listed.err;
  // The run did without the lock instead of failing because it couldn't create the lock file.
  EXPECT_FALSE(fs::exists(lab() / kLockFileName));

  // A write still runs, and its save fails honestly.
  const Outcome written = finish(start_romsim({"run"}, lab(), "1", scratch(), false, true));
  // The simulated write succeeds on the screen, since it touches the chip in memory. The failure
  // comes afterwards, when the chip is saved, and must show in the status and on standard error.
  EXPECT_NE(written.out.find("Write successfully"), std::string::npos) << written.out;
  EXPECT_EQ(written.status, 2) << written.err;
  EXPECT_NE(written.err.find("cannot save"), std::string::npos) << written.err;
  EXPECT_TRUE(read_text(lab() / "adapter1.rom") == before);
  // Gives the write permission back, as the entries of a folder can't be deleted without it when
  // the temporary folder is cleaned up.
  if (::geteuid() != 0) fs::permissions(lab(), fs::perms(0755));
}

TEST_F(Folder, SecondRunNamesTheHolderAndTouchesNothing) {
  make_two_chip_machine();
  std::ostringstream notes;
  // Holds the folder until close. Both opens happen in one process, so the lock must exclude a
  // second open there too; a POSIX record lock, which belongs to the whole process, would not.
  MachineFolder first = MachineFolder::open(lab().string(), FolderUse::run, notes);
  const std::string before = read_text(lab() / "a.rom");
  FolderHooks hooks;
  // A short wait, so that the refusal comes after a tenth of a second.
  hooks.lock_wait = std::chrono::milliseconds(100);
  try {
    MachineFolder::open(lab().string(), FolderUse::run, notes, hooks);
    ADD_FAILURE() << "a second run took a held folder";
  } catch (const Failure& failure) {
    // The holder is this very process, hence its own process number in the message.
    EXPECT_NE(std::string(failure.what()).find("in use by process " + std::to_string(::getpid())),
              std::string::npos)
        << failure.what();
  }
  // Reading the machine needs no lock.
  EXPECT_NO_THROW(MachineFolder::open(lab().string(), FolderUse::read, notes));
  first.close();
  // The hooks keep the short wait, so this also shows that close gave up the lock at once.
  EXPECT_NO_THROW(MachineFolder::open(lab().string(), FolderUse::run, notes, hooks));
  EXPECT_EQ(read_text(lab() / "a.rom"), before);
  EXPECT_EQ(notes.str(), "");
}

TEST_F(Folder, OnlyChangedChipsAreSaved) {
  make_two_chip_machine();
  const ino_t a = inode_of(lab() / "a.rom"), b = inode_of(lab() / "b.rom");
  std::ostringstream notes;
  MachineFolder folder = MachineFolder::open(lab().string(), FolderUse::run, notes);
  sim::Machine machine(folder.file().config);
  folder.load_into(machine);
  // save_changes returns one message for each chip it couldn't save, so empty means success.
  // Nothing was changed here, and both inodes must stay the same.
  EXPECT_TRUE(folder.save_changes(machine).empty());
  EXPECT_EQ(inode_of(lab() / "a.rom"), a);
  EXPECT_EQ(inode_of(lab() / "b.rom"), b);

  // One byte out of 32768 differs from the 0x22 that was loaded. That is enough to have this chip
  // saved, and it must not carry the other chip along.
  machine.chip_contents(1)[5] = 0x00;
  EXPECT_TRUE(folder.save_changes(machine).empty());
  EXPECT_EQ(inode_of(lab() / "a.rom"), a);
  EXPECT_NE(inode_of(lab() / "b.rom"), b);
  std::string expected(0x8000, '\x22');
  expected[5] = '\0';
  EXPECT_EQ(read_text(lab() / "b.rom"), expected);
}

TEST_F(Folder, RunEndedAtEscReplacesNoFile) {
  make_lab(lab());
  // Remembers each file of the fresh lab with its inode. Files that the run adds, such as its lock
  // file, aren't in the list and don't matter here.
  std::vector<std::pair<fs::path, ino_t>> before;
  for (const fs::directory_entry& entry : fs::directory_iterator(lab()))
    before.emplace_back(entry.path(), inode_of(entry.path()));
  const Outcome o = romsim({"run"}, "\x1b");
  EXPECT_EQ(o.status, 1) << o.err;
  for (const auto& [path, inode] : before) EXPECT_EQ(inode_of(path), inode) << path;
}

// A second rom that is not a file of its own inside the folder; the refusal is at its line, 19.
TEST_F(Folder, RomThatIsNotAFileOfItsOwnIsRefusedAtItsLine) {
  struct Case {
    const char* name;
    std::string rom;  // as written in the machine file
    // Runs after the two-chip machine has been written, so it can link to a.rom or b.rom or add
    // the odd file.
    std::function<void(const fs::path& lab)> prepare;
    std::string reason;
  };
  const auto nothing = [](const fs::path&) {};
  // Some cases lead to a file that belongs to something else, such as the other chip, the machine
  // file or the lock. Others lead out of the folder, pass through a link, or name something that
  // isn't a regular file. Saving to any of them could destroy or miss the wrong file, so opening
  // must fail before the run.
  const Case cases[] = {
      {"hidden NUL", "\"a.rom\\u0000x\"", nothing, "control byte 0x00"},
      {"hard link", "\"c.rom\"",
       [](const fs::path& l) { fs::create_hard_link(l / "a.rom", l / "c.rom"); },
       "same file as the chip file of line 11"},
      {"machine file", "\"machine.toml\"", nothing, "same file as the machine file"},
      {"lock file", "\"machine.lock\"", nothing, "same file as the folder's lock file"},
      {"absolute", "\"" + (lab() / "a.rom").string() + "\"", nothing, "absolute path"},
      {"climbing", "\"../lab/a.rom\"", nothing, "climb out"},
      {"symbolic link", "\"c.rom\"",
       [](const fs::path& l) { fs::create_symlink("b.rom", l / "c.rom"); }, "is a symbolic link"},
      {"link on the way", "\"sub/b.rom\"",
       [](const fs::path& l) { fs::create_directory_symlink(".", l / "sub"); },
       "symbolic link or not a folder"},
      {"FIFO", "\"c.rom\"", [](const fs::path& l) { ::mkfifo((l / "c.rom").c_str(), 0644); },
       "not a regular file"},
      {"folder", "\"c.rom\"", [](const fs::path& l) { fs::create_directory(l / "c.rom"); },
       "not a regular file"},
  };
  ::alarm(20);  // a FIFO must never block the open
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty place, so a link or FIFO made by the case before can't affect
    // it.
    fs::remove_all(lab());
    make_two_chip_machine(c.rom);
    c.prepare(lab());
    const std::string b_before = read_text(lab() / "b.rom");
    std::ostringstream notes;
    try {
      MachineFolder::open(lab().string(), FolderUse::run, notes);
      ADD_FAILURE() << "accepted";
    } catch (const Failure& failure) {
      const std::string what = failure.what();
      EXPECT_NE(what.find("machine.toml:19: "), std::string::npos) << what;
      EXPECT_NE(what.find(c.reason), std::string::npos) << what;
    }
    EXPECT_EQ(read_text(lab() / "b.rom"), b_before);
  }
  ::alarm(0);
}

TEST_F(Folder, NoRoomForTheChipsStopsTheRunBeforeItStarts) {
  make_two_chip_machine();
  std::ostringstream notes;
  FolderHooks hooks;
  // Stands in for the question of how much room the file system has. Two chips of 32768 bytes need
  // 65536, and this answers with half of that.
  hooks.free_bytes = [](int) { return std::optional<std::uint64_t>(0x8000); };
  try {
    MachineFolder::open(lab().string(), FolderUse::run, notes, hooks);
    ADD_FAILURE() << "accepted";
  } catch (const Failure& failure) {
    EXPECT_NE(
        std::string(failure.what()).find("32768 bytes free, but saving its chips may need 65536"),
        std::string::npos)
        << failure.what();
  }
  // Exactly 65536 bytes are enough: the check must refuse less than the need, not an equal amount.
  hooks.free_bytes = [](int) { return std::optional<std::uint64_t>(0x10000); };
  EXPECT_NO_THROW(MachineFolder::open(lab().string(), FolderUse::run, notes, hooks));
}

TEST_F(Folder, SaveThatFailsIsStatusTwoWithOldFileAndNoTemporary) {
  make_two_chip_machine();
  std::ostringstream notes;
  FolderHooks hooks;
  // Opening the folder below still works with this writer; the error first shows when the chips
  // are saved.
  hooks.write = [](int, const void*, std::size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  MachineFolder folder = MachineFolder::open(lab().string(), FolderUse::run, notes, hooks);
  sim::Machine machine(folder.file().config);
  folder.load_into(machine);
  std::fill(machine.chip_contents(0).begin(), machine.chip_contents(0).end(), 0x33);
  std::fill(machine.chip_contents(1).begin(), machine.chip_contents(1).end(), 0x44);
  const std::vector<std::string> failures = folder.save_changes(machine);
  // One message per chip, in the order of the machine file. The first failure must not keep the
  // second chip from being tried.
  ASSERT_EQ(failures.size(), 2u);  // every changed chip is tried
  EXPECT_NE(failures[0].find("a.rom"), std::string::npos) << failures[0];
  EXPECT_EQ(read_text(lab() / "a.rom"), std::string(0x8000, '\x11'));
  EXPECT_EQ(read_text(lab() / "b.rom"), std::string(0x8000, '\x22'));
  // The folder is still open here, so the temporaries went with the failed saves and not with
  // close.
  for (const fs::directory_entry& entry : fs::directory_iterator(lab()))
    EXPECT_NE(entry.path().extension(), ".tmp");
}

TEST_F(Folder, FsyncThatFailsLeavesTheOldFileAndNoTemporary) {
  make_two_chip_machine();
  std::ostringstream notes;
  FolderHooks hooks;
  // The bytes are written without trouble, but the disk won't confirm them. Such a save must count
  // as failed, because the rename would otherwise put unconfirmed data in place of a good file.
  hooks.fsync = [](int) {
    errno = EIO;
    return -1;
  };
  MachineFolder folder = MachineFolder::open(lab().string(), FolderUse::run, notes, hooks);
  sim::Machine machine(folder.file().config);
  folder.load_into(machine);
  std::fill(machine.chip_contents(0).begin(), machine.chip_contents(0).end(), 0x33);
  const std::vector<std::string> failures = folder.save_changes(machine);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("a.rom"), std::string::npos) << failures[0];
  // The second chip wasn't changed, so its reserved temporary stays until the folder is closed.
  // Closing first lets the loop below expect none at all.
  folder.close();
  EXPECT_EQ(read_text(lab() / "a.rom"), std::string(0x8000, '\x11'));
  for (const fs::directory_entry& entry : fs::directory_iterator(lab()))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

// The lock file is checked before a byte is written into it: a hard link there to a chip file
// (or to anything else) is refused, and the file it names keeps its contents.
TEST_F(Folder, HardLinkAtTheLockFileIsRefusedAndItsTargetKept) {
  make_lab(lab());
  const std::string before = read_text(lab() / "adapter1.rom");
  // The lock file's name now leads to the same inode as the chip file, so anything written to the
  // lock would land in the chip.
  fs::create_hard_link(lab() / "adapter1.rom", lab() / kLockFileName);
  const Outcome o = romsim({"run"}, "\x1b");
  EXPECT_EQ(o.status, 2) << o.err;
  EXPECT_NE(o.err.find("has another name (a hard link"), std::string::npos) << o.err;
  EXPECT_TRUE(read_text(lab() / "adapter1.rom") == before);
  // The same for init --force, which takes the lock too.
  EXPECT_EQ(romsim({"init", "--force", lab().string()}, {}, top_.path()).status, 2);
  EXPECT_TRUE(read_text(lab() / "adapter1.rom") == before);
}

// The room for every chip is taken before the run: each chip's temporary is there, full size,
// while the run goes on, and the save is that very file renamed into place.
TEST_F(Folder, RoomForTheChipsIsTakenBeforeTheRun) {
  make_two_chip_machine();
  std::ostringstream notes;
  MachineFolder folder = MachineFolder::open(lab().string(), FolderUse::run, notes);
  std::vector<fs::path> temporaries;
  for (const fs::directory_entry& entry : fs::directory_iterator(lab()))
    if (entry.path().extension() == ".tmp") temporaries.push_back(entry.path());
  // One for each chip, though nothing has been changed yet. The count relies on the fresh folder
  // having no other .tmp file.
  ASSERT_EQ(temporaries.size(), 2u);
  for (const fs::path& temporary : temporaries) EXPECT_EQ(fs::file_size(temporary), 0x8000u);
  // A directory listing has no fixed order, so the first chip's temporary is recognised by its
  // name, which starts with the chip file's own name and a dot.
  const fs::path a_temporary =
      temporaries[0].filename().string().starts_with("a.rom.") ? temporaries[0] : temporaries[1];
  const ino_t reserved = inode_of(a_temporary);
  sim::Machine machine(folder.file().config);
  folder.load_into(machine);
  machine.chip_contents(0)[0] = 0x00;
  EXPECT_TRUE(folder.save_changes(machine).empty());
  folder.close();
  // The same inode proves that the reserved file itself was renamed. A new file written at save
  // time could have found the disk full.
  EXPECT_EQ(inode_of(lab() / "a.rom"), reserved);
  std::string expected(0x8000, '\x11');
  expected[0] = '\0';
  EXPECT_EQ(read_text(lab() / "a.rom"), expected);
  // This chip wasn't changed, so its temporary was never renamed; close removed it, as the loop
  // below confirms.
  EXPECT_EQ(read_text(lab() / "b.rom"), std::string(0x8000, '\x22'));
  for (const fs::directory_entry& entry : fs::directory_iterator(lab()))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
}

// A trace that fills the file system during the run cannot take the chips' room: on a small
// file system of its own (a tmpfs in a mount namespace; skipped where none can be made) a run
// whose screen says the write succeeded has saved it.
TEST_F(Folder, TraceFillingTheDiskCannotLoseAWriteCalledSuccessful) {
  const fs::path small = top_.path() / "small";
  fs::create_directory(small);
  // The reports go outside the small file system: they must not fail when it is full, and the
  // parent couldn't see into a mount that exists in the child's namespace alone.
  const fs::path report = scratch() / "report";
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Mounts are made private before the tmpfs is added, or it could spread to the rest of the
    // system. Status 77 tells the parent that the set-up isn't permitted here, which is a skip and
    // not a failure.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", small.c_str(), "tmpfs", 0, "size=1200k") != 0)
      ::_exit(77);
    // The script makes a lab, records the checksum of the first chip, runs a write with an
    // untruncated trace into the same file system, and then reports whether the checksum is the
    // same or changed.
    const std::string script = "cd '" + small.string() +
                               "' && '" ROMSIM_BINARY
                               "' init lab 2>/dev/null && cd lab && "
                               "cksum <adapter1.rom >'" +
                               report.string() +
                               ".before' && rm -f KXT6630.SYS && "
                               "printf 1 | '" ROMSIM_BINARY "' run --plain-trace --trace t.txt >'" +
                               report.string() + ".out' 2>'" + report.string() +
                               ".err'; "
                               "if cksum <adapter1.rom | cmp -s - '" +
                               report.string() +
                               ".before'; then echo same; "
                               "else echo changed; fi >'" +
                               report.string() + ".chip'";
    ::alarm(60);
    ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int wait_status = 0;
  ::waitpid(pid, &wait_status, 0);
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 77)
    GTEST_SKIP() << "no tmpfs of our own can be made here";
  const std::string out = read_text(report.string() + ".out");
  const std::string err = read_text(report.string() + ".err");
  const std::string chip = read_text(report.string() + ".chip");
  // How far the run gets depends on the room left, so two endings are right: the write was
  // reported and the chip file changed, or the run never started and the chip file is the same. If
  // the script broke down earlier, the report is empty and matches neither.
  if (out.find("Write successfully") != std::string::npos) {
    EXPECT_EQ(chip, "changed\n") << err;
    EXPECT_EQ(err.find("cannot save"), std::string::npos) << err;
  } else {
    EXPECT_EQ(chip, "same\n") << err;
    EXPECT_NE(err.find("nothing was run"), std::string::npos) << err;
  }
}

// Temporaries of a save cut short by kill -9 are removed by the next run, which holds the lock;
// a file of another pattern, or one newer than the run, is left alone.
TEST_F(Folder, TemporariesOfAKilledSaveAreRemovedByTheNextRun) {
  make_two_chip_machine();
  // Every chip's, in the one folder the chips share.
  const fs::path stale[] = {lab() / "a.rom.0123abcd.tmp", lab() / "b.rom.4567cdef.tmp"};
  const fs::path other = lab() / "a.rom.mine.tmp";
  for (const fs::path& file : stale) write_text(file, "left over");
  write_text(other, "a file of the user's");
  // Files just written would count as newer than the run and be spared. The user's file gets the
  // same old time, so its name is the one thing that can save it.
  const struct utimbuf old_time { 1000000000, 1000000000 };
  for (const fs::path& file : stale) ::utime(file.c_str(), &old_time);
  ::utime(other.c_str(), &old_time);
  std::ostringstream notes;
  MachineFolder folder = MachineFolder::open(lab().string(), FolderUse::run, notes);
  for (const fs::path& file : stale) {
    EXPECT_FALSE(fs::exists(file)) << file;
    // A removal is never silent: the note gives the full path of each file.
    EXPECT_NE(notes.str().find("removed " + file.string()), std::string::npos) << notes.str();
  }
  EXPECT_TRUE(fs::exists(other));
}

// show names such a temporary (and touches nothing: it holds no lock).
TEST_F(Folder, ShowNamesTheTemporariesOfAKilledSave) {
  make_two_chip_machine();
  // Written a moment ago and still listed, so show doesn't apply the age limit that a removal
  // does.
  write_text(lab() / "b.rom.89abcdef.tmp", "left over");
  const Outcome o = romsim({"show"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("leftover: b.rom.89abcdef.tmp (the temporary file of a save"),
            std::string::npos)
      << o.out;
  EXPECT_TRUE(fs::exists(lab() / "b.rom.89abcdef.tmp"));
}

TEST_F(Folder, MachineFileOrImageThatIsNoRegularFileNeverBlocks) {
  ::alarm(20);
  fs::create_directories(lab());
  ::mkfifo((lab() / "machine.toml").c_str(), 0644);
  const Outcome show = romsim({"show"});
  EXPECT_EQ(show.status, 2);
  // The file is refused for its kind. Opening a FIFO for reading normally waits for a writer, and
  // none ever comes here, so a blocked open would run into the alarm.
  EXPECT_NE(show.err.find("machine.toml: cannot read the machine file: it is not a regular file"),
            std::string::npos)
      << show.err;

  ::mkfifo((scratch() / "FIFO.SYS").c_str(), 0644);
  fs::create_directory(scratch() / "DIR.SYS");
  for (const std::string name : {"FIFO.SYS", "DIR.SYS", "/dev/null"}) {
    SCOPED_TRACE(name);
    // Joining a path with an absolute one yields the absolute one, so the third name is really
    // /dev/null and not something under scratch.
    EXPECT_EQ(host::open_file_rb((scratch() / name).string()), nullptr);
    const Outcome run = romsim({"run", name}, {}, scratch());
    // Such a name is treated like a missing image: the program says so on its own screen and ends
    // with 1, rather than romsim refusing with 2.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.out.find("File " + name + " does not exist"), std::string::npos) << run.out;
  }
  ::alarm(0);
}

TEST_F(Folder, TraceReplacesOnlyAnEmptyFileOrAnEarlierTrace) {
  make_lab(lab());
  struct Case {
    const char* target;
    std::function<void(const fs::path& lab)> prepare;
    bool accepted;
  };
  // The cases share one lab, and what one leaves behind is there for the next: "link" points to
  // empty.txt, which by then holds a trace. The link must be refused all the same, whatever it
  // leads to.
  const Case cases[] = {
      {"new.txt", [](const fs::path&) {}, true},
      {"empty.txt", [](const fs::path& l) { write_text(l / "empty.txt", ""); }, true},
      {"earlier.txt",
       [](const fs::path& l) { write_text(l / "earlier.txt", "T=0 out32 0CF8 80000000\n"); }, true},
      {"notes.txt", [](const fs::path& l) { write_text(l / "notes.txt", "my notes\n"); }, false},
      {"machine.toml", [](const fs::path&) {}, false},
      {"adapter1.rom", [](const fs::path&) {}, false},
      {"BIOS.SYS", [](const fs::path&) {}, false},
      {"KXT6630.SYS", [](const fs::path&) {}, false},  // the image the words name
      {"fifo", [](const fs::path& l) { ::mkfifo((l / "fifo").c_str(), 0644); }, false},
      {"folder", [](const fs::path& l) { fs::create_directory(l / "folder"); }, false},
      {"link", [](const fs::path& l) { fs::create_symlink("empty.txt", l / "link"); }, false},
      {"adapter3.rom", [](const fs::path& l) { fs::remove(l / "adapter3.rom"); },
       false},  // a chip file not made yet
  };
  ::alarm(60);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    c.prepare(lab());
    const fs::path target = lab() / c.target;
    // symlink_status looks at the link itself, where a plain exists would follow it.
    const bool existed = fs::exists(fs::symlink_status(target));
    // Read only if it is a regular file, because reading the FIFO would block the test.
    const std::string before =
        fs::is_regular_file(fs::symlink_status(target)) ? read_text(target) : "";
    const Outcome o = romsim({"run", "--trace", c.target, "KXT6630.SYS"}, "\x1b");
    if (c.accepted) {
      // Status 1 is the normal end of a run left with Esc, so the trace didn't get in its way.
      EXPECT_EQ(o.status, 1) << o.err;
      EXPECT_EQ(read_text(target).rfind("T=0 ", 0), 0u);
    } else {
      EXPECT_EQ(o.status, 2);
      EXPECT_NE(o.err.find("romsim: cannot write the trace file " + std::string(c.target) + ": "),
                std::string::npos)
          << o.err;
      // An empty screen shows that the refusal came before the program was started.
      EXPECT_EQ(o.out, "");
      // Matters most for adapter3.rom, which is missing at that point: a refused trace must not
      // create it, or the next run would load the trace as a chip.
      EXPECT_EQ(fs::exists(fs::symlink_status(target)), existed);
      if (fs::is_regular_file(fs::symlink_status(target))) {
        EXPECT_EQ(read_text(target), before);
      }
    }
  }
  ::alarm(0);
  testing::internal::CaptureStdout();
  execute({"run", "--help"});
  EXPECT_NE(testing::internal::GetCapturedStdout().find("--trace FILE"), std::string::npos);
}

TEST_F(Folder, MkimageReplacesOnlyAnImageAndOnlyWithForce) {
  make_lab(lab());
  ::mkfifo((lab() / "fifo").c_str(), 0644);
  // The link leads to a real image, which --force may replace when named directly. It must be
  // refused for being a link.
  fs::create_symlink("BIOS.SYS", lab() / "link");
  struct Case {
    const char* target;
    bool force;
    int status;
  };
  // BIOS.SYS appears twice, first without --force and then with it, so the refusal is tested on
  // the untouched image. The machine file, a chip file, the FIFO and the link are refused despite
  // --force.
  const Case cases[] = {
      {"new.sys", false, 0},     {"BIOS.SYS", false, 2},    {"BIOS.SYS", true, 0},
      {"machine.toml", true, 2}, {"adapter2.rom", true, 2}, {"fifo", true, 2},
      {"link", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + (c.force ? " --force" : ""));
    const fs::path target = lab() / c.target;
    const std::string before =
        fs::is_regular_file(fs::symlink_status(target)) ? read_text(target) : "";
    std::vector<std::string> words{"mkimage",   target.string(), "--product",
                                   "KXT6630EK", "--stamp",       "1.50"};
    if (c.force) words.emplace_back("--force");
    testing::internal::CaptureStderr();
    EXPECT_EQ(execute(words), c.status);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.status == 0) {
      // An image is always one full 32768 bytes, which also shows that the old file was replaced
      // as a whole.
      EXPECT_EQ(read_text(target).size(), 0x8000u) << err;
    } else {
      EXPECT_NE(err.find("will not write " + target.string()), std::string::npos) << err;
      if (!before.empty()) {
        EXPECT_EQ(read_text(target), before);
      }
    }
  }
  // A rename would have put a regular file in place of either, so their kind is checked apart from
  // their contents.
  EXPECT_TRUE(fs::is_fifo(lab() / "fifo"));
  EXPECT_TRUE(fs::is_symlink(lab() / "link"));
}

// mkimage refuses every file of a machine whose folder holds the image, in a sub-folder too, and
// the lock file; init --force waits for a run that holds the folder, then gives up.
TEST_F(Folder, MkimageAndInitLeaveAMachinesFilesAndAHeldFolderAlone) {
  make_lab(lab());
  fs::create_directory(lab() / "chips");
  // Moves a chip into a sub-folder and then edits the machine file to match. A search limited to
  // the folder of mkimage's target would find no machine.toml there and miss that the file belongs
  // to one.
  fs::rename(lab() / "adapter4.rom", lab() / "chips" / "adapter4.rom");
  std::string text = read_text(lab() / "machine.toml");
  const std::size_t at = text.find("\"adapter4.rom\"");
  ASSERT_NE(at, std::string::npos);
  // 14 is the length of "adapter4.rom" with its two quotes.
  text.replace(at, 14, "\"chips/adapter4.rom\"");
  write_text(lab() / "machine.toml", text);
  write_text(lab() / kLockFileName, "");
  const std::string chip = read_text(lab() / "chips" / "adapter4.rom");
  const auto mkimage = [&](const fs::path& target) {
    testing::internal::CaptureStderr();
    // The status is kept first, since the order in which a call's arguments are evaluated isn't
    // fixed and the captured text must be fetched after the command has run.
    const int status = execute(
        {"mkimage", target.string(), "--product", "KXT6630EK", "--stamp", "1.50", "--force"});
    return std::make_pair(status, testing::internal::GetCapturedStderr());
  };
  // The last target reaches adapter2.rom through "chips/..", so files must be compared by what
  // they are and not by how the path is spelled.
  for (const fs::path& target : {lab() / "chips" / "adapter4.rom", lab() / kLockFileName,
                                 lab() / "chips" / ".." / "adapter2.rom"}) {
    SCOPED_TRACE(target);
    const auto [status, err] = mkimage(target);
    EXPECT_EQ(status, 2);
    EXPECT_NE(err.find("will not write"), std::string::npos) << err;
  }
  EXPECT_EQ(read_text(lab() / "chips" / "adapter4.rom"), chip);
  EXPECT_EQ(read_text(lab() / kLockFileName), "");
  // Another name in the same sub-folder is accepted: the refusal is for the machine's files, not
  // for the folder around them.
  EXPECT_EQ(mkimage(lab() / "chips" / "other.sys").first, 0);

  std::ostringstream notes;
  MachineFolder held = MachineFolder::open(lab().string(), FolderUse::run, notes);
  testing::internal::CaptureStderr();
  // Even --force doesn't override the lock, since rewriting the chip files under a run would be
  // undone or mixed up by its save.
  EXPECT_EQ(execute({"init", "--force", lab().string()}), 2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("is in use by process"), std::string::npos) << err;
  EXPECT_EQ(read_text(lab() / "chips" / "adapter4.rom"), chip);
  EXPECT_TRUE(read_text(lab() / "machine.toml") == text);
}

// A backup file never lands on a file of the machine: here the second adapter's chip file,
// not made yet, has the name the backup gives that adapter.
TEST_F(Folder, BackupNeverNamesAFileOfTheMachine) {
  // A backup file is named after the bus and slot of its adapter, so the second adapter, on bus 0
  // slot 7, gets 00-07.rom. With "." as the backup folder that is the very path of its chip file.
  make_two_chip_machine("\"00-07.rom\"");
  const Outcome o = romsim({"run", "--backup", "."}, "\x1b");
  EXPECT_EQ(o.status, 2) << o.err;
  EXPECT_NE(o.err.find("would be the chip file of adapter 2"), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(lab() / "00-07.rom"));
  // The first adapter's name was free, yet nothing was written for it either: all names are
  // checked before the first backup file is made.
  EXPECT_FALSE(fs::exists(lab() / "00-06.rom"));
  // In a folder of its own the same file name is harmless, so the run goes through and ends at
  // Esc.
  const Outcome other = romsim({"run", "--backup", "saved"}, "\x1b");
  EXPECT_EQ(other.status, 1) << other.err;
  EXPECT_TRUE(fs::exists(lab() / "saved" / "00-06.rom"));
}

// A trace into a pipe nobody reads blocks the run, but a stop signal still ends it: status 1,
// the chips as they were (the write had not begun), no temporary left, the folder free again.
TEST_F(Folder, StopSignalEndsARunWhoseTraceNobodyReads) {
  make_lab(lab());
  const std::string before = read_text(lab() / "adapter1.rom");
  write_text(scratch() / "keys", "1");
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    int errors[2];
    ASSERT_EQ(::pipe(errors), 0);
    const pid_t pid = ::fork();
    // The child's screen goes to /dev/null and its standard error into the pipe, which is where
    // "--trace -" sends the trace. It isn't started through start_romsim because that helper
    // writes to files, which never block.
    if (pid == 0) {
      const int in = ::open((scratch() / "keys").c_str(), O_RDONLY);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(in, 0);
      ::dup2(null, 1);
      ::dup2(errors[1], 2);
      ::close(errors[0]);
      if (::chdir(lab().c_str()) != 0) ::_exit(127);
      ::alarm(30);
      ::execl(ROMSIM_BINARY, ROMSIM_BINARY, "run", "--plain-trace", "--trace", "-",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(errors[1]);
    // The parent keeps the read end open without reading. If it were closed, the child's writes
    // would fail or raise SIGPIPE instead of blocking.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the pipe is full by now
    ::kill(pid, sig);
    int wait_status = 0;
    bool ended = false;
    // Polls up to 100 times with 50 ms between, 5 seconds in all, so a run that ignores the signal
    // fails the test instead of hanging it.
    for (int i = 0; i < 100 && !ended; ++i) {
      ended = ::waitpid(pid, &wait_status, WNOHANG) == pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Cleans up after a failure, so no run is left holding the folder for the next signal's turn.
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wait_status, 0);
    }
    ::close(errors[0]);
    EXPECT_TRUE(ended) << "the run still held the folder 5 s after the signal";
    // Both ways of ending are accepted: leaving with status 1 after handling the signal, or dying
    // from that same signal.
    EXPECT_TRUE((WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 1) ||
                (WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == sig))
        << wait_status;
    EXPECT_TRUE(read_text(lab() / "adapter1.rom") == before);
    for (const fs::directory_entry& entry : fs::directory_iterator(lab()))
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
  // A new run must get the folder within a tenth of a second, which shows that the stopped ones
  // left no lock behind.
  std::ostringstream notes;
  FolderHooks hooks;
  hooks.lock_wait = std::chrono::milliseconds(100);
  EXPECT_NO_THROW(MachineFolder::open(lab().string(), FolderUse::run, notes, hooks));
}

// Names from outside never bring a control byte or a line of their own onto standard error: a
// machine-file key with a line feed in it, a backup folder whose name asks the terminal for its
// cursor position.
TEST_F(Folder, NamesInMessagesAreQuotedLineFeedsIncluded) {
  fs::create_directories(lab());
  // The file holds a backslash and an n, which TOML turns into a real line feed inside the key.
  // Printed as it is, the key would start a second line that looks like a message from romsim.
  write_text(lab() / "machine.toml", "\"x\\nromsim: forged line\" = 1\n");
  const Outcome show = romsim({"show"});
  EXPECT_EQ(show.status, 2);
  // One message, one line feed: the one at its end. The key's own must appear as the four
  // characters \x0A.
  EXPECT_EQ(std::count(show.err.begin(), show.err.end(), '\n'), 1) << show.err;
  EXPECT_NE(show.err.find("x\\x0Aromsim: forged line"), std::string::npos) << show.err;

  fs::remove_all(lab());
  make_lab(lab());
  const Outcome backup = romsim({"run", "--backup", "saved\x1b[6n"}, "\x1b");
  EXPECT_EQ(backup.status, 1) << backup.err;
  EXPECT_NE(backup.err.find("saved\\x1B[6n/"), std::string::npos) << backup.err;
  // The escape byte must not occur in raw form anywhere. The check above shows just that the
  // quoted form is there too.
  EXPECT_EQ(backup.err.find('\x1b'), std::string::npos) << backup.err;
}

TEST_F(Folder, ClosedStandardOutputDoesNotSendTheScreenIntoTheTrace) {
  make_lab(lab());
  // The last argument closes the child's standard output. If the trace file then took over
  // descriptor 1, the program's screen would be written into the trace.
  const Outcome o = finish(
      start_romsim({"run", "--plain-trace", "--trace", "t.txt"}, lab(), "\x1b", scratch(), true));
  EXPECT_EQ(o.status, 1) << o.err;
  std::istringstream trace(read_text(lab() / "t.txt"));
  std::size_t lines = 0;
  // Each trace line begins with its time as "T=", so a piece of the screen would stand out as a
  // line that doesn't.
  for (std::string line; std::getline(trace, line); ++lines)
    ASSERT_EQ(line.rfind("T=", 0), 0u) << line;
  // An empty trace would pass the loop without a single check.
  EXPECT_GT(lines, 0u);
}

}  // namespace
}  // namespace romsim
