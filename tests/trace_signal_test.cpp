// A stop signal that ends the run leaves the trace whole: everything traced so far, ending on a
// whole line, whether the signal comes between accesses or while the writer is at work.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/stop_signals.hpp"
#include "support/scripted_platform.hpp"
#include "trace/trace_writer.hpp"

namespace {

// Runs `body` in a child with standard error closed off; its exit status, or -1.
template <typename Body>
int in_child(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Accesses that make long runs, a toggling poll and lines of their own, `count` of them.
void feed(trace::TraceWriter& writer, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t phase = i / 1000 % 3;
    if (phase == 0)
      writer.port(i, false, 8, 0x61, (i / 15) % 2 ? 0x30 : 0x20);
    else if (phase == 1)
      writer.port(i, false, 8, 0xE45C, i % 2 ? 0x3F : 0x7F);
    else
      writer.port(i, true, 16, static_cast<std::uint16_t>(i), static_cast<std::uint32_t>(i * 7));
  }
}

std::string trace_of(trace::TraceForm form, std::uint64_t count) {
  trace::StringTraceTarget target;
  {
    trace::TraceWriter writer(target, form);
    feed(writer, count);
  }
  return target.text;
}

TEST(TraceOnStopSignal, BetweenAccessesEverythingTracedIsWritten) {
  for (const trace::TraceForm form : {trace::TraceForm::plain, trace::TraceForm::blocks}) {
    SCOPED_TRACE(form == trace::TraceForm::plain ? "plain" : "blocks");
    testing_support::TempFolder folder;
    const auto file = folder.path() / "trace.txt";
    const int status = in_child([&] {
      host::install_stop_signal_handlers("romsim");
      trace::FdTraceTarget target(file.string());
      trace::TraceWriter writer(target, form);
      writer.end_with_stop_signals();
      feed(writer, 20000);
      ::raise(SIGINT);
      ::_exit(0);  // not reached
    });
    EXPECT_EQ(status, 1);
    const std::string text = read_text(file);
    const std::string expected = trace_of(form, 20000);
    EXPECT_TRUE(text == expected) << text.size() << " bytes; expected " << expected.size();
  }
}

// Raises the signal while the writer hands lines on (with signals blocked), so that it arrives
// inside the writer.
class InterruptingTarget final : public trace::TraceTarget {
 public:
  explicit InterruptingTarget(trace::TraceTarget& target) : target_(target) {}
  bool put(const char* data, std::size_t size) override {
    if (!raised_) {
      raised_ = true;
      ::raise(SIGTERM);
    }
    return target_.put(data, size);
  }

 private:
  trace::TraceTarget& target_;
  bool raised_ = false;
};

// One line per access.
void feed_lines(trace::TraceWriter& writer, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i)
    writer.port(i, true, 16, static_cast<std::uint16_t>(i), static_cast<std::uint32_t>(i * 7));
}

TEST(TraceOnStopSignal, InsideTheWriterItWaitsUntilTheTraceIsWhole) {
  testing_support::TempFolder folder;
  const auto file = folder.path() / "trace.txt";
  constexpr std::uint64_t kAccesses = 20000;
  const int status = in_child([&] {
    host::install_stop_signal_handlers("romsim");
    trace::FdTraceTarget fd_target(file.string());
    InterruptingTarget target(fd_target);
    trace::TraceWriter writer(target, trace::TraceForm::plain);
    writer.end_with_stop_signals();
    feed_lines(writer, kAccesses);
    ::_exit(0);  // not reached: the first hand-over of lines brings the signal
  });
  EXPECT_EQ(status, 1);

  // The buffer is handed on when the next line might not fit; the signal then waits for the
  // line held back and for the access being taken in, which is the line after it.
  trace::StringTraceTarget all;
  {
    trace::TraceWriter writer(all, trace::TraceForm::plain);
    feed_lines(writer, kAccesses);
  }
  std::size_t before_flush = 0;
  while (trace::TraceBuffer::kSize - before_flush >= trace::kMaxTraceLine)
    before_flush = all.text.find('\n', before_flush) + 1;
  std::size_t end = before_flush;
  for (int line = 0; line < 2; ++line) end = all.text.find('\n', end) + 1;
  const std::string text = read_text(file);
  const std::string expected = all.text.substr(0, end);
  EXPECT_TRUE(text == expected) << text.size() << " bytes, ending "
                                << text.substr(text.size() - std::min<std::size_t>(text.size(), 60))
                                << "; expected " << expected.size() << ", ending "
                                << expected.substr(expected.size() - 60);
}

}  // namespace

namespace {

// A file that cannot take the whole trace (here a size limit; a full disk is the same) keeps the
// whole lines that fit, and the writer says it failed.
TEST(TraceFile, CutShortEndsOnAWholeLine) {
  testing_support::TempFolder folder;
  const auto file = folder.path() / "trace.txt";
  constexpr rlim_t kLimit = 100001;
  const int status = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {kLimit, kLimit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    trace::FdTraceTarget target(file.string());
    trace::TraceWriter writer(target, trace::TraceForm::plain);
    feed_lines(writer, 20000);
    ::_exit(writer.finish() ? 0 : 3);
  });
  EXPECT_EQ(status, 3);
  trace::StringTraceTarget all;
  {
    trace::TraceWriter writer(all, trace::TraceForm::plain);
    feed_lines(writer, 20000);
  }
  const std::string text = read_text(file);
  ASSERT_FALSE(text.empty());
  EXPECT_LE(text.size(), kLimit);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_TRUE(all.text.starts_with(text));
}

}  // namespace
