// The unattended answers to the program's prompts, and the verdict taken from its screen.
#include <gtest/gtest.h>

#include "harness/run_capture.hpp"

namespace run_capture_test {
namespace {

constexpr int kEsc = 27;

// Each prompt the program prints, and the key the unattended run answers, in order.
TEST(UnattendedAnswers, TheNumberOnceThenNeverAYes) {
  harness::RunCapture capture;
  capture.begin_program(3);
  const std::pair<const char*, int> steps[] = {
      {"(1 - 4 ONLY) or press ESC to quit\n\r", '3'},
      {"is newer than what is about to be loaded. Are you SURE(Y/N)?", 'N'},
      {"Warning -- You are upgrading to the wrong BIOS type. Are you sure(Y/N)?", 'N'},
      {"Select a different host adapter.\n\r(1 - 4 ONLY) or press ESC to quit\n\r", kEsc},
      {"Press Any KEY to continue...\n", kEsc},
  };
  for (const auto& [prompt, key] : steps) {
    SCOPED_TRACE(prompt);
    capture.on_screen(prompt);
    EXPECT_EQ(capture.answer_key(), key);
  }
  // Keys from the terminal when nothing is answered.
  capture.begin_program(0);
  capture.on_screen("(1 - 4 ONLY) or press ESC to quit\n\r");
  EXPECT_EQ(capture.answer_key(), std::nullopt);
}

TEST(UnattendedAnswers, TheVerdictIsTheLastLineBeforeTheClosingKey) {
  harness::RunCapture capture;
  capture.begin_program(0);
  capture.on_screen("\n\rRetry...\n\r\n\rWrite failure\n\n\r\n\rPress Any KEY to continue...\n");
  EXPECT_EQ(capture.verdict(), "Write failure");
  EXPECT_FALSE(capture.write_succeeded());  // no write began
  int told = 0;
  capture.begin_program(0);
  capture.on_verdict([&] { ++told; });
  capture.on_write_began();
  capture.on_screen("\n\r\n\rWrite successfully\n");  // before the write is explained: no verdict
  EXPECT_EQ(told, 0);
  capture.on_write_explained({}, 0xE400);
  capture.on_screen("\n\r\n\rWrite successfully\n");
  capture.on_screen("\n\r\n\rWrite successfully\n");
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(capture.write_succeeded());
}

}  // namespace
}  // namespace run_capture_test
