// The machine file's bytes are looked at before the TOML parser sees them: what would exhaust its
// stack or reach its unsafe paths (a byte above 0x7F outside a comment) is refused at its line,
// and what a real file holds passes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "romsim/failure.hpp"
#include "romsim/machine_file.hpp"
#include "romsim/machine_text_check.hpp"
#include "support/scripted_platform.hpp"

namespace romsim {
namespace {

const std::string kBridge = "[bridge]\nmechanism = 1\nbios = \"present\"\n";

// Joins count one-letter parts with dots: parts(3) gives "a.a.a". The result is 2 * count - 1
// bytes long, so 40000 parts make 79,999 bytes, far over the line cap.
std::string parts(std::size_t count) {
  std::string key = "a";
  for (std::size_t i = 1; i < count; ++i) key += ".a";
  return key;
}

// An empty result means the text was accepted. Only Failure is caught, so an exception of another
// type leaves this helper and fails the calling test.
std::string failure_of(const std::string& text) {
  try {
    parse_machine_text(text, "m.toml");
  } catch (const Failure& failure) {
    return failure.what();
  }
  return "";
}

TEST(MachineText, RefusesWhatTheParserCannotTakeAtItsLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string failure;  // the start of the message
  };
  const Case cases[] = {
      {"dotted key of 40,000 parts", kBridge + parts(40000) + " = 1\n",
       "m.toml:4: the line is longer than 4096 bytes"},
      {"table header of 40,000 parts", kBridge + "[" + parts(40000) + "]\n",
       "m.toml:4: the line is longer than 4096 bytes"},
      {"long string", kBridge + "x = \"" + std::string(5000, 'x') + "\"\n",
       "m.toml:4: the line is longer"},
      {"letter as a key", kBridge + "\xC3\xA9 = 1\n", "m.toml:4: the byte 0xC3 outside a comment"},
      {"letter after a value", "[bridge]\nmechanism = 1\xC3\xA9\n", "m.toml:2: the byte 0xC3"},
      {"after a string on its line", kBridge + "x = \"a\\\"b\" \xE2\x80\x83\n",
       "m.toml:4: the byte 0xE2"},
      {"after a multi-line string", kBridge + "x = \"\"\"a\n\"b\"\"\"\"\xC3\xA9\n",
       "m.toml:5: the byte 0xC3"},
      {"after a literal one", kBridge + "x = '''a\n''''' \xC3\xA9 = 1\n",
       "m.toml:5: the byte 0xC3"},
      {"in quotes right after a number", kBridge + "x = 0x581\"caf\xC3\xA9.rom\"\n",
       "m.toml:4: the byte 0xC3"},
      {"in quotes right after a string", kBridge + "x = \"a\"'\xC3\xA9'\n",
       "m.toml:4: the byte 0xC3"},
      {"in quotes inside a bad value", "[bridge]\nmechanism = 1ya.'''a\xC3\xA9'''\n",
       "m.toml:2: the byte 0xC3"},
      {"in a quoted part of a dotted key", kBridge + "a.\"\xC3\xA9\" = 1\n",
       "m.toml:4: the byte 0xC3"},
      {"in a quoted table header", kBridge + "[\"\"\"\"\xC3\xA9\"]\n", "m.toml:4: the byte 0xC3"},
      {"comment sign in a quoted key", "'#'\xCF\xA7 = 1\n", "m.toml:1: the byte 0xCF"},
      {"after a bad value and a quote", "ec=0+\x1a\"p=\"chi\xEF\xB5\xBF\"\n",
       "m.toml:1: the byte 0xEF"},
      {"after a backslash in a multi-line string", kBridge + "x = \"\"\"\\\xC3\xA9\"\"\"\n",
       "m.toml:4: the byte 0xC3"},
      {"after a line-ending backslash", kBridge + "x = \"\"\"a\\  \n\n  \xC3\xA9\"\"\"\n",
       "m.toml:6: the byte 0xC3"},
      {"after a bad value and a second \"=\"", "ec=0rs=\"h\xEF\xBB\xBE\"\n",
       "m.toml:1: the byte 0xEF"},
      {"after an unclosed string's line", kBridge + "x = \"a\n\xC3\xA9 = 1\n",
       "m.toml:5: the byte 0xC3"},
      // The parser reads a bad array element on to its end, through its quotes.
      {"in quotes in an array's next line", "c = [\n5=\"\xEF\xB4\xBFm'''\n",
       "m.toml:2: the byte 0xEF"},
      {"in a string value", kBridge + "x = \"caf\xC3\xA9\"\n", "m.toml:4: the byte 0xC3"},
      {"escaped in a string", kBridge + "x = \"a\\\xC3\xA9\"\n", "m.toml:4: the byte 0xC3"},
      {"in a multi-line literal", kBridge + "x = '''\n\xC3\xA9'''\n", "m.toml:5: the byte 0xC3"},
      // The parser's dates and times assume more than they check; its look for a time of day
      // after a date even reads on past a lone digit into a comment.
      {"a date, a blank, a digit and a comment", "e=8888-\0018-08 1#bd\xF3\x8C\x8B\x8A\n",
       "m.toml:1: a date or a time of day"},
      {"a date, a blank and a digit", kBridge + "mechanism = 1979-05-27 0\n",
       "m.toml:4: a date or a time of day"},
      {"a date and a time in an array", "a = [1979-0_5-27T07:00:00,1]\n", "m.toml:1: a date or"},
      {"a date with a letter and a colon", "e=8888-07-08t:", "m.toml:1: a date or"},
      {"a time of day", kBridge + "x = 07:32\n", "m.toml:4: a date or"},
      // Past a header's brackets the parser assumes a key.
      {"a header without a name", kBridge + "[|]\n", "m.toml:4: a table header is written"},
      {"an array header without a name", kBridge + "[[ {x} ]]\n", "m.toml:4: a table header"},
      // Past "[" or "," in an array the parser assumes a value begins.
      {"a brace as an array's value", "e=[}\n", "m.toml:1: \"}\" after \"[\" or \",\" closes"},
      {"the same after a comma and a comment", kBridge + "x = [ 1, # one\n  }\n",
       "m.toml:5: \"}\" after"},
      {"not UTF-8 in a comment", kBridge + "# caf\xE9\n", "m.toml:4: the byte 0xE9 in a comment"},
      {"cut short in a comment", kBridge + "# \xE2\x80", "m.toml:4: the byte 0xE2 in a comment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string failure = failure_of(c.text);
    EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure) << failure;
  }
}

// The line cap at its edge: 4096 bytes pass, 4097 are refused at that line, wherever it stands.
TEST(MachineText, LineOfExactly4097BytesIsRefusedAtItsLine) {
  // The two leading characters and 4094 more make 4096 bytes, so the newline is not counted
  // against the cap.
  const std::string longest = "# " + std::string(4094, 'x') + "\n";
  const std::string one_more = "# " + std::string(4095, 'x') + "\n";
  EXPECT_EQ(failure_of(kBridge + longest), "");
  EXPECT_EQ(failure_of(kBridge + one_more + "x = 1\n"),
            "m.toml:4: the line is longer than 4096 bytes");
  EXPECT_EQ(failure_of(kBridge + longest + one_more).substr(0, 9), "m.toml:5:");
}

// Bounds that keep a hostile machine file cheap: its size is looked at before a byte is read,
// and an adapter takes a bounded number of stuck bytes.
TEST(MachineText, OversizedFileAndTooManyStuckEntriesAreRefused) {
  testing_support::TempFolder folder;
  // One byte over the limit, and all newlines, so that no line is long enough to meet the line cap
  // instead.
  const std::filesystem::path big = folder.write(
      "machine.toml",
      std::vector<std::uint8_t>(kMachineFileLimit + 1, static_cast<std::uint8_t>('\n')));
  try {
    read_machine_file(big);
    // Without this, a file that was read successfully would pass unnoticed, since the only other
    // check sits in the handler.
    ADD_FAILURE() << "read";
  } catch (const Failure& failure) {
    EXPECT_NE(std::string(failure.what()).find("larger than 1048576 bytes"), std::string::npos)
        << failure.what();
  }
  const auto machine_with = [](int entries) {
    std::string text =
        "[[adapter]]\nbus = 0\nslot = 6\nio_base = 0xE400\nchip = \"AT29C256\"\nrom = "
        "\"a.rom\"\n[adapter.faults]\nstuck = [\n";
    for (int i = 0; i < entries; ++i)
      text += "  { address = " + std::to_string(i) + ", and = 0xFE },\n";
    return text + "]\n";
  };
  EXPECT_EQ(failure_of(machine_with(256)), "");
  EXPECT_EQ(failure_of(machine_with(257)),
            "m.toml:8: \"stuck\" holds 257 entries; an adapter takes at most 256");
}

// What a real file holds passes: comments in any UTF-8, the letters the parser's tables mishandle
// (U+00E9, U+FD3F, U+3001) among them; a string with such a letter as an escape; a factor with a
// negative exponent; the stuck entries' table in an array on lines of its own.
TEST(MachineText, WhatARealFileHoldsPasses) {
  const std::string text =
      "# caf\xC3\xA9 lab \xE2\x80\x94 machine \xEF\xB4\xBF \xE3\x80\x81 \xF0\x9F\x98\x80\n" +
      kBridge +
      "[[adapter]] # \xC3\xA9\n"
      "bus = 0\nslot = 6\nvendor = 0x1D6E\nid = 0x5810\nio_base = 0xE400\nchip = \"AT29C256\"\n"
      "rom = \"caf\\u00E9 \\\" .rom\" #\xEF\xB4\xBF\n"
      "[adapter.faults]\nslow = 25e-1\nstuck = [ # two\n  { address = 0x0100, and = 0xFE },\n"
      "  {address=1,or=1}, ]\n"
      "[[device]]\nbus = 0\nslot = 0\nvendor = 0x8086\nid = 0x1237\n"
      "# " +
      std::string(kMachineLineLimit - 2, '-') + "\n";
  EXPECT_EQ(failure_of(text), "");
  EXPECT_EQ(parse_machine_text(text, "m.toml").config.adapters.at(0).rom, "caf\xC3\xA9 \" .rom");
}

// A message that quotes the file's line shows a NUL byte in it, and goes on past it.
TEST(MachineText, NulByteIsShownInTheMessage) {
  const std::string failure = failure_of(kBridge + "5 = x\"" + std::string(1, '\0') + "z\"\n");
  EXPECT_EQ(failure.substr(0, 24), "m.toml:4: \"5\" = x\"\\x00z\"") << failure;
  EXPECT_NE(failure.find("cannot be read"), std::string::npos) << failure;
}

}  // namespace
}  // namespace romsim
