/*
 * A DOS executable is made ready in two stages, so that a bad file or bad words stop the run
 * before it starts. The constructor reads the file whole, parses it as an MZ image and stores that
 * image with the command tail and the DOS name. run then ties the stored parts to a platform
 * through a console and a session. A ProgramFault becomes a Failure in the first stage, but a note
 * and status 2 in the second.
 */
#include "romsim/dos_program.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <variant>

#include "dosrun/dos_names.hpp"
#include "dosrun/dos_session.hpp"
#include "dosrun/fault.hpp"
#include "host/quote.hpp"
#include "romsim/failure.hpp"

namespace romsim {
namespace {

// No DOS executable that fits in 640 KB is larger.
constexpr std::uintmax_t kLargestExecutable = 0x100000;

// The program's screen: its bytes are DOS text already.
class TerminalConsole final : public dosrun::DosConsole {
 public:
  explicit TerminalConsole(host::Terminal& terminal) : terminal_(terminal) {}
  void write_bytes(std::string_view bytes) override { terminal_.write_screen(bytes); }

 private:
  host::Terminal& terminal_;
};

std::vector<std::uint8_t> read_executable(const std::string& file) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error)
    throw Failure("cannot read the DOS executable " + host::quote_name(file) + ": " +
                  error.message());
  // The size is checked before a byte is read, so a huge file is never loaded.
  if (size > kLargestExecutable)
    throw Failure("the DOS executable " + host::quote_name(file) + " is " + std::to_string(size) +
                  " bytes, more than a DOS program of 640 KB can be");
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  // A file that cannot be opened leaves the stream failed with no bytes, and is refused here
  // instead of going on as an empty executable.
  if (!in.eof() && in.fail())
    throw Failure("cannot read the DOS executable " + host::quote_name(file));
  return bytes;
}

}  // namespace

DosProgram::DosProgram(const std::string& file, const std::vector<std::string>& words)
    : file_(file) {
  try {
    image_ = dosrun::parse_mz_image(read_executable(file));
  } catch (const dosrun::ProgramFault& fault) {
    throw Failure("the DOS executable " + host::quote_name(file) + ": " + fault.what());
  }
  const dosrun::CommandTail tail = dosrun::command_tail(words);
  if (!tail.refused.empty()) throw Failure("--dos: " + tail.refused);
  tail_ = tail.text;
  const auto dos = dosrun::dos_name(std::filesystem::path(file).filename().string());
  // When dos_name gives no string for the host's file name, the program still needs a name for its
  // environment and gets this fixed one.
  name_ = std::holds_alternative<std::string>(dos) ? std::get<std::string>(dos) : "ROMWRITE.EXE";
}

int DosProgram::run(TerminalPlatform& platform) const {
  TerminalConsole console(platform.terminal());
  dosrun::DosSession session(platform, console, ".");
  try {
    return session.run(image_, tail_, name_);
  } catch (const dosrun::ProgramFault& fault) {
    platform.terminal().note("the DOS program " + host::quote_name(file_) +
                             " failed: " + fault.what());
    return 2;
  }
}

}  // namespace romsim
