// Terminal bytes to PC key codes, and keys from a pipe.
#include <gtest/gtest.h>

#include <unistd.h>

#include "host/console.hpp"
#include "host/keyboard.hpp"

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
        KeyCase{"Letter", "y", {'y'}},
        KeyCase{"Enter", "\r", {13}},
        KeyCase{"LoneEsc", "\x1b", {27}},
        KeyCase{"Backspace", "\x7f", {8}},
        KeyCase{"Up", "\x1b[A", {0, 0x48}},
        KeyCase{"Down", "\x1b[B", {0, 0x50}},
        KeyCase{"Right", "\x1b[C", {0, 0x4D}},
        KeyCase{"Left", "\x1b[D", {0, 0x4B}},
        KeyCase{"ApplicationUp", "\x1bOA", {0, 0x48}},
        KeyCase{"Home", "\x1b[H", {0, 0x47}},
        KeyCase{"EndTilde", "\x1b[4~", {0, 0x4F}},
        KeyCase{"Insert", "\x1b[2~", {0, 0x52}},
        KeyCase{"Delete", "\x1b[3~", {0, 0x53}},
        KeyCase{"PageUp", "\x1b[5~", {0, 0x49}},
        KeyCase{"PageDown", "\x1b[6~", {0, 0x51}},
        KeyCase{"F1", "\x1bOP", {0, 0x3B}},
        KeyCase{"F4", "\x1bOS", {0, 0x3E}},
        KeyCase{"F1LinuxConsole", "\x1b[[A", {0, 0x3B}},
        KeyCase{"F5", "\x1b[15~", {0, 0x3F}},
        KeyCase{"F10", "\x1b[21~", {0, 0x44}},
        KeyCase{"F11", "\x1b[23~", {0, 0x85}},
        KeyCase{"F12", "\x1b[24~", {0, 0x86}},
        KeyCase{"CtrlUpIsUp", "\x1b[1;5A", {0, 0x48}},
        KeyCase{"UnknownSequenceAsBytes", "\x1b[99~", {27, '[', '9', '9', '~'}},
        KeyCase{"AltLetter", "\x1bx", {27, 'x'}},
        KeyCase{"TwoKeysTogether", "1\x1b[A2", {'1', 0, 0x48, '2'}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyboardFromPipe, EveryByteIsAKeyThenInputEnds) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string bytes = "\x1b[A\r\x00y";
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

TEST(DosText, EveryLineFeedGoesOutAsCarriageReturnLineFeed) {
  EXPECT_EQ(to_dos_text("a\nb\n\r"), "a\r\nb\r\n\r");
  EXPECT_EQ(to_dos_text("no end"), "no end");
}

}  // namespace
}  // namespace host
