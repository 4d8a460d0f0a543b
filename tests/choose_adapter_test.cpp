// The adapter choice: prompts, keys, compatibility rules, confirmations and aborts.
#include <gtest/gtest.h>

#include "src/main/choose_adapter.hpp"
#include "support/param_name.hpp"
#include "support/scripted_platform.hpp"

namespace romwrite {
namespace {

// Drives choose_adapter with scripted key presses and checks what it leaves behind: the entry
// returned or the exit status, the exact screen text and the number of keys consumed. A test first
// fills the run's adapter table, then calls the fixture's choose(), which turns the ProcessEnd
// exception of an aborted run into a status. The screen and the key counter live in the platform
// and carry over from one call to the next, so a test that calls choose() again resets whichever
// of them it checks.
constexpr const char* kNewer =
    "\n\rThe bios currently installed on the host adapter is newer than what is about to be "
    "loaded. "
    "Are you SURE(Y/N)?";
constexpr const char* kSame =
    "\n\rThe bios currently installed on the host adapter is same as what is about to be loaded. "
    "Are you SURE(Y/N)?";
constexpr const char* kWrongType =
    "Warning -- You are upgrading to the wrong BIOS type. Are you sure(Y/N)?";
// Starts with the ANSI sequences that clear the screen and move the cursor home. The words are
// matched byte for byte, including the joined "correctmodel".
constexpr const char* kRefusal =
    "\x1b[2J\x1b[HThe bios has not been loaded because the host adapter selected isn't the "
    "correctmodel. "
    "Select a different host adapter.\n\r";
constexpr const char* kOnePrompt = "\n\rPress Any KEY to continue or press ESC to quit\n\r";

// Puts a carriage return before each newline, so "\n\r" becomes "\r\n\r". Text that already holds
// "\r\n" must not pass through here, or it would come out as "\r\r\n".
std::string dos(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

class ChooseAdapter : public ::testing::Test {
 protected:
  ChooseAdapter() : machine_(sim::MachineConfig{}), platform_(machine_), run_(platform_) {
    reset_adapter_table(run_.adapters);
    run_.image_file_name = "BIOS.SYS";
  }
  // Runs the choice; the status when it ended the run, -1 when it approved (the entry chosen is
  // then in chosen_).
  int choose(const std::string& keys, std::uint16_t count, std::int16_t product,
             std::int16_t version) {
    platform_.keys = keys;
    try {
      // The assignment happens only on a normal return; when ProcessEnd is thrown, chosen_ keeps
      // its earlier value.
      chosen_ = choose_adapter(run_, count, product, version);
    } catch (const ProcessEnd& end) {
      return end.status;
    }
    return -1;
  }

  // Members are initialised in declaration order, and platform_ is built from machine_ and run_
  // from platform_, so these three must stay in this order.
  sim::Machine machine_;
  testing_support::ScriptedPlatform platform_;
  RunState run_;
  AdapterEntry chosen_;  // what the last approved choice returned
};

struct RuleCase {
  const char* name;
  std::int16_t entry_product, entry_version, image_product, image_version;
  bool force, clear;
  const char* question;  // nullptr: approved at once; "refused": refused
};

class Rules : public ChooseAdapter, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(Rules, DecideBetweenWriteQuestionAndRefusal) {
  const RuleCase& c = GetParam();
  // The fields are I/O base, bus, device, product, version and chip type.
  add_adapter(run_.adapters, {0xE400, 0, 6, c.entry_product, c.entry_version, 5});
  run_.force_mode = c.force;
  run_.clear_mode = c.clear;
  // A std::string must not be built from a null pointer, so nullptr becomes the empty string,
  // which stands for approval without a question.
  const std::string question = c.question ? c.question : "";
  if (question == "refused") {
    // Refused after every key until ESC ends the run.
    EXPECT_EQ(choose("ab\x1bk", 1, c.image_product, c.image_version), 1);
    EXPECT_NE(platform_.screen.find(dos(kRefusal)), std::string::npos);
    EXPECT_NE(platform_.screen.find("\nOperation abort\r\nPress Any KEY to continue...\r\n"),
              std::string::npos);
    // Four keys: "a" and "b" each pick the only adapter and are refused, ESC aborts, and "k"
    // answers the final "Press Any KEY".
    EXPECT_EQ(platform_.keys_read, 4u);
    EXPECT_EQ(chosen_.io_base, kFreeSlot);  // an abort chooses nothing
    return;
  }
  if (question.empty()) {
    EXPECT_EQ(choose("x", 1, c.image_product, c.image_version), -1);
    EXPECT_EQ(platform_.screen.find("(Y/N)"), std::string::npos);
  } else {
    // "x" picks the adapter and "y" answers the question. The screen must end with the question
    // itself, so nothing is printed after the answer.
    EXPECT_EQ(choose("xy", 1, c.image_product, c.image_version), -1);
    EXPECT_TRUE(platform_.screen.ends_with(dos(question)));
  }
  EXPECT_EQ(chosen_.io_base, 0xE400);
  EXPECT_EQ(chosen_.chip_type, 5);
}

// Product -1 marks an empty ROM and 0 an unknown one. Two unknown products are equal numbers but
// still count as a mismatch. The signed rows fix the comparison as 16-bit signed: -1 on the
// adapter is older than 1, whereas unsigned it would be 65535 and raise the "newer" question.
// Clear mode asks the wrong-type question without force, except on an empty ROM.
INSTANTIATE_TEST_SUITE_P(
    Table, Rules,
    ::testing::Values(RuleCase{"NewerOnAdapter", 7, 121, 7, 120, false, false, kNewer},
                      RuleCase{"SameVersion", 7, 120, 7, 120, false, false, kSame},
                      RuleCase{"OlderOnAdapter", 7, 119, 7, 120, false, false, nullptr},
                      RuleCase{"SignedVersions", 7, -1, 7, 1, false, false, nullptr},
                      RuleCase{"SignedVersionsNewer", 7, 1, 7, -1, false, false, kNewer},
                      RuleCase{"EmptyTakesAnything", -1, 0, 3, 100, false, false, nullptr},
                      RuleCase{"EmptyWithForce", -1, 0, 3, 100, true, false, nullptr},
                      RuleCase{"EmptyInClearMode", -1, 0, 0, 0, false, true, nullptr},
                      RuleCase{"OtherProductRefused", 7, 100, 1, 100, false, false, "refused"},
                      RuleCase{"OtherProductForced", 7, 100, 1, 100, true, false, kWrongType},
                      RuleCase{"UnknownOnUnknownRefused", 0, 100, 0, 100, false, false, "refused"},
                      RuleCase{"UnknownOnUnknownForced", 0, 100, 0, 100, true, false, kWrongType},
                      RuleCase{"ClearModeOnKnownRom", 7, 100, 0, 0, false, true, kWrongType},
                      RuleCase{"ClearModeOnUnknownRom", 0, 0, 0, 0, false, true, kWrongType}),
    testing_support::ParamName());

TEST_F(ChooseAdapter, ImageLines) {
  // An empty ROM raises no question, so the screen holds just the image line and the prompt.
  add_adapter(run_.adapters, {0xE400, 0, 6, -1, 0, 5});
  choose("x", 1, 7, 130);
  EXPECT_EQ(platform_.screen,
            dos("\n\rThe BIOS BIOS.SYS is for KXT6630EK; Ver: 130\n\r") + dos(kOnePrompt));
  platform_.screen.clear();
  platform_.keys_read = 0;
  choose("x", 1, 0, -7);
  EXPECT_EQ(platform_.screen,
            dos("\n\rThe BIOS BIOS.SYS is for UNKNOWN device; Ver: -7\n\r") + dos(kOnePrompt));
  platform_.screen.clear();
  platform_.keys_read = 0;
  run_.clear_mode = true;
  choose("x", 1, 0, 0);
  EXPECT_EQ(platform_.screen, dos("\n\rThe card will be cleared \n\r") + dos(kOnePrompt));
}

TEST_F(ChooseAdapter, OneAdapterTakesAnyKeyButEsc) {
  add_adapter(run_.adapters, {0xE400, 0, 6, -1, 0, 5});
  EXPECT_EQ(choose("5", 1, 7, 120), -1);
  EXPECT_EQ(platform_.keys_read, 1u);
  platform_.keys_read = 0;
  // The 0 of an extended key chooses it; its scan code is left for the next read.
  EXPECT_EQ(choose(std::string("\0\x48", 2), 1, 7, 120), -1);
  EXPECT_EQ(platform_.keys_read, 1u);
}

TEST_F(ChooseAdapter, EscAborts) {
  add_adapter(run_.adapters, {0xE400, 0, 6, -1, 0, 5});
  // ESC ends the choice, and "q" is consumed by the "Press Any KEY" wait, which makes two keys
  // read.
  EXPECT_EQ(choose("\x1bq", 1, 7, 120), 1);
  EXPECT_TRUE(
      platform_.screen.ends_with("\r\nOperation abort\r\nPress Any KEY to continue...\r\n"));
  EXPECT_EQ(platform_.keys_read, 2u);
}

TEST_F(ChooseAdapter, SeveralAdaptersChooseByDigitAndColonForTen) {
  // Adapter number n gets I/O base 0x1000 + 0x100 * (n - 1), so the base returned tells which
  // number was chosen.
  for (int i = 0; i < 10; ++i)
    add_adapter(run_.adapters,
                {static_cast<std::uint16_t>(0x1000 + 0x100 * i), 0, static_cast<std::uint8_t>(i),
                 -1, 0, static_cast<std::int16_t>(1 + i % 7)});
  // "0", a letter, ";" and the 0 of an extended key only show the image line and prompt again.
  EXPECT_EQ(choose(std::string("0a;\0\x3b:", 6), 10, 7, 120), -1);
  // ":" follows "9" in ASCII, so ":" minus "0" is 10, and the tenth entry has base 0x1900. ";"
  // would be 11, beyond the count.
  EXPECT_EQ(chosen_.io_base, 0x1900);
  const std::string prompt =
      dos("\n\rPlease select the host adapter that will be programmed with the new BIOS \n\r(1 - "
          "10 ONLY) or press ESC "
          "to quit\n\r");
  const std::string pass = dos("\n\rThe BIOS BIOS.SYS is for KXT6630EK; Ver: 120\n\r") + prompt;
  std::string expected;
  // One pass per key: five that choose nothing, then the ":" that does. The full comparison also
  // shows that the adapter list isn't printed again between passes.
  for (int i = 0; i < 6; ++i) expected += pass;
  EXPECT_EQ(platform_.screen, expected);

  platform_.keys_read = 0;
  EXPECT_EQ(choose("3", 10, 7, 120), -1);
  EXPECT_EQ(chosen_.io_base, 0x1200);
}

TEST_F(ChooseAdapter, DigitBeyondTheCountPromptsAgain) {
  add_adapter(run_.adapters, {0xE400, 0, 6, -1, 0, 5});
  add_adapter(run_.adapters, {0xE800, 0, 7, -1, 0, 6});
  // "3" exceeds the count of 2 and is dropped; "2" then picks the second entry.
  EXPECT_EQ(choose("32", 2, 7, 120), -1);
  EXPECT_EQ(chosen_.io_base, 0xE800);
  EXPECT_EQ(platform_.keys_read, 2u);
}

TEST_F(ChooseAdapter, ConfirmationIgnoresEveryOtherKey) {
  // Product and version equal those of the image passed below, which forces the "same" question.
  add_adapter(run_.adapters, {0xE400, 0, 6, 7, 120, 5});
  for (const std::string answer : {"y", "Y"}) {
    SCOPED_TRACE(answer);
    platform_.keys_read = 0;
    // The explicit length 5 keeps the embedded zero byte, which would otherwise end the string.
    // With "x" before and the answer after, seven keys are read; ESC among them doesn't abort
    // here.
    EXPECT_EQ(choose("x" + std::string("\x1b\r5\0\x15", 5) + answer, 1, 7, 120), -1);
    EXPECT_EQ(platform_.keys_read, 7u);
  }
  for (const std::string answer : {"n", "N"}) {
    SCOPED_TRACE(answer);
    platform_.keys_read = 0;
    platform_.screen.clear();
    EXPECT_EQ(choose("x\x1b" + answer + "k", 1, 7, 120), 1);
    // Declining prints "Abort operation", while ESC at the adapter prompt prints "Operation
    // abort", so the wording shows which path ended the run.
    EXPECT_TRUE(
        platform_.screen.ends_with("?\r\nAbort operation\r\nPress Any KEY to continue...\r\n"));
    EXPECT_EQ(platform_.keys_read, 4u);
  }
}

TEST_F(ChooseAdapter, RefusalClearsTheScreenAndListsAgain) {
  // Product 1 doesn't match image product 7, so choosing "1" is refused; the second adapter is
  // empty and "2" is approved at once.
  add_adapter(run_.adapters, {0xE400, 0, 6, 1, 100, 5});
  add_adapter(run_.adapters, {0xE800, 1, 2, -1, 0, 6});
  EXPECT_EQ(choose("12", 2, 7, 120), -1);
  EXPECT_EQ(chosen_.io_base, 0xE800);
  const std::string list =
      dos("\n\rAdapter No. 1) -> Io:E400h; Bus:00h; Dev:06h; Prod:QRS-5810EK; Ver:100\n"
          "Adapter No. 2) -> Io:E800h; Bus:01h; Dev:02h; Prod:EMPTY\n");
  const std::size_t refusal = platform_.screen.find(dos(kRefusal));
  ASSERT_NE(refusal, std::string::npos);
  // The list has to start directly after the refusal text, so this finds the second listing and
  // not some earlier output.
  EXPECT_EQ(platform_.screen.substr(refusal + dos(kRefusal).size(), list.size()), list);
}

}  // namespace
}  // namespace romwrite
