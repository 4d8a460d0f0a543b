// The run log and what it records: SHA-256 against published vectors, the PC's DMI identity from
// a folder of the kernel's form, the entry's text, and the file appended to and flushed, never
// one it must not write.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "harness/pc_identity.hpp"
#include "harness/run_log.hpp"
#include "harness/sha256.hpp"
#include "support/child_run.hpp"
#include "support/scripted_platform.hpp"

namespace run_log_test {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& file) { return testing_support::whole_file_text(file); }

// Goes through iterators, so the length comes from the string and each char becomes one unsigned
// byte for the digest.
std::vector<std::uint8_t> bytes_of(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(Sha256, PublishedVectorsAndTheBlockEdges) {
  // The 56-letter message is one byte past the edge: padding needs a marker byte and eight length
  // bytes, and 56 + 1 + 8 = 65 spills into a second block, where 55 + 1 + 8 = 64 just fits.
  const std::pair<std::string, std::string> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // The longest message whose length fits its last block, and one whole block.
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [message, digest] : cases) {
    // The size names the failing case, as the longest message would put a million characters into
    // the report.
    SCOPED_TRACE(message.size());
    EXPECT_EQ(harness::sha256_hex(bytes_of(message)), digest);
  }
  // Given in pieces that cross the blocks, the same digest.
  harness::Sha256 pieces;
  const std::string million(1000000, 'a');
  // 777 is 12 blocks of 64 plus 9 bytes, so successive pieces start at shifting offsets within a
  // block. After 1287 pieces 999999 bytes are taken, and substr cuts the last piece to the single
  // byte left.
  for (std::size_t at = 0; at < million.size(); at += 777) {
    const std::string part = million.substr(at, 777);
    pieces.update(bytes_of(part));
  }
  EXPECT_EQ(pieces.finish_hex(),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, AFileIsReadWholeAndAFifoIsRefusedWithoutWaiting) {
  testing_support::TempFolder folder;
  // The unnamed stream closes at the end of the statement, so the bytes are in the file before it
  // is read below.
  std::ofstream(folder.path() / "abc", std::ios::binary) << "abc";
  std::string why;
  const std::optional<harness::FileDigest> digest =
      harness::file_digest(folder.path() / "abc", why);
  ASSERT_TRUE(digest) << why;
  EXPECT_EQ(digest->size, 3u);
  EXPECT_EQ(digest->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here: a digest
  // that simply opened the path would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((folder.path() / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(harness::file_digest(folder.path() / "fifo", why));
  EXPECT_EQ(why, "not a regular file");
  EXPECT_FALSE(harness::file_digest(folder.path() / "missing", why));
  EXPECT_EQ(why, "No such file or directory");
}

TEST(PcIdentity, ReadsTheKernelsFilesAndSaysUnknownWhereOneIsMissing) {
  testing_support::TempFolder dmi;
  // The blanks on both sides and the newline must go, while the blank inside the name stays.
  std::ofstream(dmi.path() / "sys_vendor") << "  Maker Inc.  \n";
  // Just the first line counts as the value.
  std::ofstream(dmi.path() / "product_name") << "Desk 5\nsecond line\n";
  std::ofstream(dmi.path() / "board_serial") << "B-77\n";
  harness::PcIdentity pc = harness::read_pc_identity(dmi.path());
  EXPECT_EQ(pc.vendor, "Maker Inc.");
  EXPECT_EQ(pc.product, "Desk 5");
  EXPECT_EQ(pc.serial, "B-77");  // no product serial: the board's
  // With both serials present the product's wins over the board's, which is still in the folder.
  std::ofstream(dmi.path() / "product_serial") << "P-1\n";
  EXPECT_EQ(harness::read_pc_identity(dmi.path()).serial, "P-1");
  pc = harness::read_pc_identity(dmi.path() / "none");
  EXPECT_EQ(pc.vendor, "unknown");
  EXPECT_EQ(pc.product, "unknown");
  EXPECT_EQ(pc.serial, "unknown");
}

harness::LogEntry failed_write_entry() {
  harness::LogEntry entry;
  entry.when = "2027-01-04 06:12:33";
  entry.simulated = true;
  entry.pc = harness::PcIdentity{"Maker", "Desk", "S1"};
  entry.adapters = {"00:06 1D6E:5810 chip=AT29C010A product=QRS-5810EK version=110 checksum=right"};
  // The newline inside the name would start a line of its own in the log; the expected text has a
  // question mark in its place.
  entry.image = "NEW\nSYS 32768 bytes sha256=00";
  // One run holds the adapter chosen, its attempts in order and the verdict, which become the
  // chosen, attempt and verdict lines.
  entry.runs = {{"00:06 QRS-5810EK",
                 {"1 the chip read back 01", "2 the chip read back 01"},
                 "Write failure"}};
  entry.outcome = harness::kOutcomeWriteFailed;
  entry.failed = {"00:06 QRS-5810EK"};
  entry.status = 1;
  entry.backup = "B";
  entry.backup_files = {{"B/00-06.rom", "ab"}};
  return entry;
}

TEST(RunLog, TheEntryIsOneLinePerFieldAndNoNameForgesALine) {
  EXPECT_EQ(harness::log_entry_text(failed_write_entry()),
            "run: 2027-01-04 06:12:33 SIMULATED PC\n"
            "pc: vendor=Maker product=Desk serial=S1\n"
            "adapter: 00:06 1D6E:5810 chip=AT29C010A product=QRS-5810EK version=110 "
            "checksum=right\n"
            "image: NEW?SYS 32768 bytes sha256=00\n"
            "chosen: 00:06 QRS-5810EK\n"
            "attempt: 1 the chip read back 01\n"
            "attempt: 2 the chip read back 01\n"
            "verdict: Write failure\n"
            "outcome: write-failed\n"
            "failed: 00:06 QRS-5810EK\n"
            "status: 1\n"
            "backup: B\n"
            "backup-file: B/00-06.rom sha256=ab\n"
            "end\n");
}

TEST(RunLog, EntriesAreAppendedWithOneEmptyLineBetween) {
  testing_support::TempFolder folder;
  const fs::path log = folder.path() / "LOG.TXT";
  harness::LogEntry entry;
  entry.when = "W";
  entry.outcome = harness::kOutcomeNoAdapter;
  entry.reason = "no supported adapter on this PC";
  entry.status = 1;
  const std::string text = harness::log_entry_text(entry);
  for (int run = 0; run < 2; ++run) {
    // A fresh LogFile on each pass makes the second one meet a file that already has an entry, as
    // a later run would.
    harness::LogFile file(log, {});
    EXPECT_EQ(file.append(text), "");
  }
  EXPECT_EQ(text_of(log), text + "\n" + text);
  // The entry ends in one newline, so the empty line between two entries comes from the append and
  // not from the text.
  EXPECT_EQ(text.substr(text.size() - 4), "end\n");
}

TEST(RunLog, RefusesALinkAFifoAndAFileTheRunReads) {
  testing_support::TempFolder folder;
  const fs::path image = folder.path() / "BIOS.SYS";
  std::ofstream(image) << "image";
  // The link leads to the image, itself a refused file, yet the reason expected is the link: the
  // path is judged before what it points to.
  fs::create_symlink(image, folder.path() / "link");
  ASSERT_EQ(::mkfifo((folder.path() / "fifo").c_str(), 0600), 0);
  const std::pair<fs::path, std::string> cases[] = {
      {folder.path() / "link", "it is a symbolic link"},
      {folder.path() / "fifo", "it is not a regular file"},
      {image, "it is a file the run reads"},
      {folder.path() / "no-folder" / "LOG.TXT", "No such file or directory"},
  };
  for (const auto& [path, why] : cases) {
    SCOPED_TRACE(path.string());
    try {
      // The refusal comes from the constructor, before anything is appended. The image must exist
      // by now, since its identity is dereferenced unchecked.
      harness::LogFile file(path, {*host::identity_of(image)});
      ADD_FAILURE() << "taken";
    } catch (const harness::LogFailure& failure) {
      // Searches for the reason within the message, which may say more around it.
      EXPECT_NE(std::string(failure.what()).find(why), std::string::npos) << failure.what();
    }
  }
  // Neither the link to the image nor its own path may have truncated or extended it.
  EXPECT_EQ(text_of(image), "image");
}

}  // namespace
}  // namespace run_log_test
