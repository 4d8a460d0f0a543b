// What reaches the screen: the PC's glyphs on a terminal, the exact bytes elsewhere, and names
// from outside quoted in romsim's own messages.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <string>

#include "host/console.hpp"
#include "host/quote.hpp"
#include "host/terminal.hpp"
#include "support/param_name.hpp"
#include "support/pseudo_terminal.hpp"

namespace host {
namespace {

struct TextCase {
  const char* name;
  std::string in;
  std::string out;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ScreenGlyphs : public ::testing::TestWithParam<TextCase> {};

TEST_P(ScreenGlyphs, AsAPcScreenShowsThem) {
  EXPECT_EQ(to_screen_glyphs(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScreenGlyphs,
    ::testing::Values(
        TextCase{"Ascii", "File BIOS.SYS does not exist", "File BIOS.SYS does not exist"},
        TextCase{"LineControlsKeepTheirEffect", "\r\n\b\a\t", "\r\n\b\a\t"},
        TextCase{"TitleSequence", "\x1b]0;owned\a", "\xe2\x86\x90]0;owned\a"},
        TextCase{"Csi", "\x1b[2J", "\xe2\x86\x90[2J"}, TextCase{"Nul", std::string("\0", 1), " "},
        TextCase{"Smiley", "\x01", "\xe2\x98\xba"},
        TextCase{"FormFeedAndVerticalTab", "\x0c\x0b", "\xe2\x99\x80\xe2\x99\x82"},
        TextCase{"Delete", "\x7f", "\xe2\x8c\x82"}, TextCase{"FirstHigh", "\x80", "\xc3\x87"},
        TextCase{"C1Csi", "\x9b", "\xc2\xa2"},
        TextCase{"BoxDrawing", "\xc9\xcd\xbb", "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97"},
        TextCase{"Blocks", "\xb0\xdb", "\xe2\x96\x91\xe2\x96\x88"},
        TextCase{"LastHigh", "\xff", "\xc2\xa0"},
        TextCase{"Utf8NameShowsAsDosWould", "\xc3\xa9", "\xe2\x94\x9c\xe2\x8c\x90"}),
    testing_support::ParamName());

// The whole PC character set, byte by byte: the glyph a PC's screen shows for each, in UTF-8; the
// five controls with a screen effect stay controls, and NUL shows as a blank.
std::string utf8_of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

TEST(ScreenGlyphs, EveryByteAsCodePage437ShowsIt) {
  // Rows of 16, from 0x00; the controls that act (BEL, BS, TAB, LF, CR) as themselves.
  static constexpr char32_t kTable[256 + 1] =
      U" ☺☻♥♦♣♠\a\b\t\n♂♀\r♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
      U" !\"#$%&'()*+,-./0123456789:;<=>?"
      U"@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
      U"`abcdefghijklmnopqrstuvwxyz{|}~⌂"
      U"ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
      U"áíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
      U"└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
      U"αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(to_screen_glyphs(std::string(1, static_cast<char>(b))), utf8_of(kTable[b]));
  }
}

// Whatever the program prints, a terminal receives no control but the five with a screen effect.
TEST(ScreenGlyphs, NoByteReachesTheTerminalAsAControl) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string shown = to_screen_glyphs(std::string(1, static_cast<char>(b)));
    ASSERT_FALSE(shown.empty());
    if (shown.size() == 1) {
      const auto c = static_cast<unsigned char>(shown[0]);
      EXPECT_TRUE((c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n' || c == '\b' || c == '\a' ||
                  c == '\t');
    } else {
      // One UTF-8 character of two or three bytes, none of them a C1 control.
      EXPECT_EQ(quote_name(shown), shown);
      EXPECT_EQ(shown.size(), (static_cast<unsigned char>(shown[0]) >= 0xE0) ? 3u : 2u);
    }
  }
}

class QuotedName : public ::testing::TestWithParam<TextCase> {};

TEST_P(QuotedName, LeavesNoControlByte) { EXPECT_EQ(quote_name(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Table, QuotedName,
    ::testing::Values(TextCase{"Plain", "lab/chip1.rom", "lab/chip1.rom"},
                      TextCase{"TitleSequence", "chip\x1b]0;owned\a.rom",
                               "chip\\x1B]0;owned\\x07.rom"},
                      TextCase{"LineBreak", "a\nb\tc", "a\\x0Ab\\x09c"},
                      TextCase{"Delete", "a\x7f", "a\\x7F"},
                      TextCase{"Utf8Kept", "r\xc3\xa9sum\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                               "r\xc3\xa9sum\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
                      TextCase{"LoneHighByte", "\xe9.rom", "\\xE9.rom"},
                      TextCase{"C1ControlInUtf8",
                               "\xc2\x9b"
                               "2J",
                               "\\xC2\\x9B2J"},
                      TextCase{"Overlong", "\xc0\xaf", "\\xC0\\xAF"},
                      TextCase{"Surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
                      TextCase{"BeyondUnicode", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
                      TextCase{"CutShort", "\xe2\x82", "\\xE2\\x82"}),
    testing_support::ParamName());

TEST(PrintableText, KeepsTheMessagesLineBreaks) {
  EXPECT_EQ(printable_text("first\n\tsecond \x1b[31m"), "first\n\tsecond \\x1B[31m");
}

std::string read_available(int fd) {
  std::string out;
  char buffer[256];
  struct pollfd p {
    fd, POLLIN, 0
  };
  while (::poll(&p, 1, 200) > 0) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

TEST(TerminalScreen, GlyphsOnATerminalExactBytesInAPipe) {
  const std::string text = "File \x1b]0;x\a\x80 does not exist\n";

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  Terminal(std::string("test"), -1, pipe_fds[1]).write(text);
  ::close(pipe_fds[1]);
  EXPECT_EQ(read_available(pipe_fds[0]), "File \x1b]0;x\a\x80 does not exist\r\n");
  ::close(pipe_fds[0]);

  const testing_support::PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  Terminal(std::string("test"), -1, pty.terminal()).write(text);
  // The terminal's own output processing may add a CR before the LF.
  const std::string shown = read_available(pty.master());
  EXPECT_EQ(shown.substr(0, shown.find('\r')), "File \xe2\x86\x90]0;x\a\xc3\x87 does not exist");
}

}  // namespace
}  // namespace host
