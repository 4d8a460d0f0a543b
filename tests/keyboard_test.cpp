// Terminal bytes to PC key codes, and keys from a pipe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "host/console.hpp"
#include "host/keyboard.hpp"
#include "support/param_name.hpp"
#include "support/pseudo_terminal.hpp"

namespace host {
namespace {

struct KeyCase {
  const char* name;
  std::string bytes;
  std::deque<int> codes;
};

class DecodeTerminalKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(DecodeTerminalKeys, GivesPcKeyCodes) {
  EXPECT_EQ(decode_terminal_keys(GetParam().bytes), GetParam().codes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeTerminalKeys,
    ::testing::Values(
        KeyCase{"Letter", "y", {'y'}}, KeyCase{"Enter", "\r", {13}},
        KeyCase{"LoneEsc", "\x1b", {27}}, KeyCase{"Backspace", "\x7f", {8}},
        KeyCase{"Up", "\x1b[A", {0, 0x48}}, KeyCase{"Down", "\x1b[B", {0, 0x50}},
        KeyCase{"Right", "\x1b[C", {0, 0x4D}}, KeyCase{"Left", "\x1b[D", {0, 0x4B}},
        KeyCase{"ApplicationUp", "\x1bOA", {0, 0x48}}, KeyCase{"Home", "\x1b[H", {0, 0x47}},
        KeyCase{"EndTilde", "\x1b[4~", {0, 0x4F}}, KeyCase{"Insert", "\x1b[2~", {0, 0x52}},
        KeyCase{"Delete", "\x1b[3~", {0, 0x53}}, KeyCase{"PageUp", "\x1b[5~", {0, 0x49}},
        KeyCase{"PageDown", "\x1b[6~", {0, 0x51}}, KeyCase{"F1", "\x1bOP", {0, 0x3B}},
        KeyCase{"F4", "\x1bOS", {0, 0x3E}}, KeyCase{"F1LinuxConsole", "\x1b[[A", {0, 0x3B}},
        KeyCase{"F5", "\x1b[15~", {0, 0x3F}}, KeyCase{"F6", "\x1b[17~", {0, 0x40}},
        KeyCase{"F7", "\x1b[18~", {0, 0x41}}, KeyCase{"F8", "\x1b[19~", {0, 0x42}},
        KeyCase{"F9", "\x1b[20~", {0, 0x43}}, KeyCase{"F10", "\x1b[21~", {0, 0x44}},
        KeyCase{"F11", "\x1b[23~", {0, 0x85}}, KeyCase{"F12", "\x1b[24~", {0, 0x86}},
        KeyCase{"AltLetter", "\x1bx", {27, 'x'}},
        KeyCase{"TwoKeysTogether", "1\x1b[A2", {'1', 0, 0x48, '2'}},
        // Keys held with Shift, Ctrl or Alt give the PC's own codes for the combination.
        KeyCase{"ShiftTab", "\x1b[Z", {0, 0x0F}}, KeyCase{"ShiftUpIsUp", "\x1b[1;2A", {0, 0x48}},
        KeyCase{"CtrlUp", "\x1b[1;5A", {0, 0x8D}}, KeyCase{"CtrlDown", "\x1b[1;5B", {0, 0x91}},
        KeyCase{"CtrlRight", "\x1b[1;5C", {0, 0x74}}, KeyCase{"CtrlLeft", "\x1b[1;5D", {0, 0x73}},
        KeyCase{"CtrlHome", "\x1b[1;5H", {0, 0x77}}, KeyCase{"CtrlEnd", "\x1b[1;5F", {0, 0x75}},
        KeyCase{"AltDown", "\x1b[1;3B", {0, 0xA0}},
        KeyCase{"CtrlAltUpTakesAlt", "\x1b[1;7A", {0, 0x98}},
        KeyCase{"ShiftF1", "\x1b[1;2P", {0, 0x54}},
        KeyCase{"CtrlF1Application", "\x1bO5P", {0, 0x5E}},
        KeyCase{"CtrlF5", "\x1b[15;5~", {0, 0x62}}, KeyCase{"AltF12", "\x1b[24;3~", {0, 0x8C}},
        KeyCase{"CtrlPageUp", "\x1b[5;5~", {0, 0x84}},
        KeyCase{"ShiftDelete", "\x1b[3;2~", {0, 0x53}},
        // xterm's modifyOtherKeys and the CSI u form report a character key with its modifiers.
        KeyCase{"ModifyOtherKeysCtrlEnter", "\x1b[27;5;13~", {0x0A}},
        KeyCase{"ModifyOtherKeysShiftEnter", "\x1b[27;2;13~", {13}},
        KeyCase{"ModifyOtherKeysCtrlA", "\x1b[27;5;97~", {1}},
        KeyCase{"ModifyOtherKeysAltX", "\x1b[27;3;120~", {0, 0x2D}},
        KeyCase{"ModifyOtherKeysCtrlTab", "\x1b[27;5;9~", {0, 0x94}},
        KeyCase{"ModifyOtherKeysShiftTab", "\x1b[27;2;9~", {0, 0x0F}},
        KeyCase{"CsiUShiftTab", "\x1b[9;2u", {0, 0x0F}}, KeyCase{"CsiUCtrlC", "\x1b[99;5u", {3}},
        KeyCase{"CsiUEscape", "\x1b[27u", {27}},
        // A sequence that names no PC key gives nothing, never an ESC that would abort a prompt.
        KeyCase{"UnknownSequenceDropped", "\x1b[99~", {}},
        KeyCase{"UnknownFinalDropped", "\x1b[1;5x", {}},
        KeyCase{"PrivateReplyDropped", "\x1b[?1;2c", {}},
        KeyCase{"PasteMarkerDropped", "\x1b[200~", {}},
        KeyCase{"UnknownModifiedCharacterDropped", "\x1b[27;5;1234~", {}},
        KeyCase{"CutShortDropped", "\x1b[1;5", {}}, KeyCase{"UnknownThenKey", "\x1b[99~y", {'y'}},
        KeyCase{"StrayByteEndsASequence", "\x1b[1\r", {13}},
        KeyCase{"HugeParameterDropped", "\x1b[99999999999999999999~", {}}),
    testing_support::ParamName());

// Whether a read must wait a moment for the rest of a sequence.
TEST(EndsInsideEscapeSequence, OnlyWhileTheFinalByteIsMissing) {
  struct Case {
    std::string bytes;
    bool inside;
  };
  const Case cases[] = {
      {"y", false},         {"\x1b", true},        {"\x1b[", true},       {"\x1b[1;5", true},
      {"\x1b[1;5A", false}, {"\x1bO", true},       {"\x1bOA", false},     {"\x1b[[", true},
      {"\x1b[[A", false},   {"\x1bx", false},      {"\x1b[A\x1b[", true}, {"\x1b[27;5;13", true},
      {"\x1b[?1;2", true},  {"\x1b[?1;2c", false}, {"a\x1b", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(ends_inside_escape_sequence(c.bytes), c.inside);
  }
}

TEST(KeyboardFromPipe, EveryByteIsAKeyThenInputEnds) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string bytes("\x1b[A\r\x00y", 6);
  ASSERT_EQ(::write(fds[1], bytes.data(), 6), 6);
  ::close(fds[1]);
  Keyboard keyboard(fds[0]);
  EXPECT_FALSE(keyboard.is_terminal());
  std::vector<int> codes;
  while (auto code = keyboard.read_key()) codes.push_back(*code);
  EXPECT_EQ(codes, (std::vector<int>{27, '[', 'A', 13, 0, 'y'}));
  EXPECT_FALSE(keyboard.read_key().has_value());  // still ended: no wait on a closed input
  ::close(fds[0]);
}

// A pseudo-terminal stands in for the technician's terminal.
class KeyboardOnTerminal : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty_.ok()); }
  // Types the bytes once the keyboard has put the terminal in its key mode, as a technician
  // pressing a key at the prompt would.
  std::thread type_at_prompt(const std::string& bytes) {
    return std::thread([this, bytes] {
      for (int i = 0; i < 5000; ++i) {
        struct termios now {};
        if (::tcgetattr(master_, &now) == 0 && (now.c_lflag & ECHO) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      [[maybe_unused]] const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    });
  }
  // Types the pieces with a pause between them, as a slow terminal or a second key press would.
  std::thread type_at_prompt(const std::vector<std::string>& pieces, int pause_ms) {
    return std::thread([this, pieces, pause_ms] {
      for (const std::string& piece : pieces) {
        type_at_prompt(piece).join();
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      }
    });
  }
  std::optional<int> key_typed(Keyboard& keyboard, const std::string& bytes) {
    std::thread typist = type_at_prompt(bytes);
    const auto key = keyboard.read_key();
    typist.join();
    return key;
  }
  testing_support::PseudoTerminal pty_;
  const int master_ = pty_.master();
  const int slave_ = pty_.terminal();
};

TEST_F(KeyboardOnTerminal, DecodesKeysWithoutEchoAndRestoresTheSettings) {
  struct termios before {};
  ASSERT_EQ(::tcgetattr(slave_, &before), 0);
  Keyboard keyboard(slave_);
  ASSERT_TRUE(keyboard.is_terminal());

  EXPECT_EQ(key_typed(keyboard, "\x1b[B"), 0);
  EXPECT_EQ(keyboard.read_key(), 0x50);
  EXPECT_EQ(key_typed(keyboard, "\x1b"), 27);  // a lone ESC, once the gap has passed
  EXPECT_EQ(key_typed(keyboard, "\r"), 13);

  struct termios after {};
  ASSERT_EQ(::tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  // Nothing typed was echoed back to the terminal.
  const int flags = ::fcntl(master_, F_GETFL);
  ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
  char echoed[16];
  EXPECT_LE(::read(master_, echoed, sizeof echoed), 0);
}

TEST_F(KeyboardOnTerminal, GathersASequenceSentInPieces) {
  Keyboard keyboard(slave_);
  std::thread typist = type_at_prompt({"\x1b[1;", "5A"}, 5);
  EXPECT_EQ(keyboard.read_key(), 0);
  EXPECT_EQ(keyboard.read_key(), 0x8D);
  typist.join();
}

// End over a slow line: ESC [ now, 4 ~ a tenth of a second later, is End and never the keys 4
// and ~ (which would choose adapter 4 at the adapter prompt).
TEST_F(KeyboardOnTerminal, SequenceSplitOverASlowLineIsStillOneKey) {
  Keyboard keyboard(slave_);
  std::thread typist = type_at_prompt({"\x1b[", "4~", "y"}, 100);
  EXPECT_EQ(keyboard.read_key(), 0);
  EXPECT_EQ(keyboard.read_key(), 0x4F);
  EXPECT_EQ(keyboard.read_key(), 'y');
  typist.join();
}

// A sequence whose end never comes is dropped whole once the bound has passed.
TEST_F(KeyboardOnTerminal, UnfinishedSequenceIsDroppedWhole) {
  Keyboard keyboard(slave_);
  std::thread typist = type_at_prompt({"\x1b[1;5", "y"}, 800);
  EXPECT_EQ(keyboard.read_key(), 'y');
  typist.join();
}

TEST_F(KeyboardOnTerminal, DropsAnUnknownSequenceAndWaitsForTheNextKey) {
  Keyboard keyboard(slave_);
  std::thread typist = type_at_prompt({"\x1b[99~", "y"}, 100);
  EXPECT_EQ(keyboard.read_key(), 'y');
  typist.join();
}

TEST(DosText, EveryLineFeedGoesOutAsCarriageReturnLineFeed) {
  EXPECT_EQ(to_dos_text("a\nb\n\r"), "a\r\nb\r\n\r");
  EXPECT_EQ(to_dos_text("no end"), "no end");
}

}  // namespace
}  // namespace host
