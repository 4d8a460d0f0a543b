/*
 * Runs the whole program against a simulated machine and gathers what it did. run_program builds
 * one ScriptedPlatform per run, hands it to run_romwrite, then copies what the platform recorded
 * into a RunResult. TempFolder stands apart: it makes a directory that can serve as the folder
 * where relative names are opened.
 */
#include "support/scripted_platform.hpp"

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

#include "host/console.hpp"
#include "host/files.hpp"
#include "src/main/run.hpp"

namespace testing_support {

ScriptedPlatform::ScriptedPlatform(sim::Machine& machine, std::string script)
    : sim::MachinePlatform(machine), keys(std::move(script)) {}

void ScriptedPlatform::console_write(std::string_view text) { screen += host::to_dos_text(text); }

int ScriptedPlatform::read_key() {
  // input_ended has to be set before end_process, since the code relies on that call not coming
  // back: the read below would be past the end of the script.
  if (keys_read >= keys.size()) {
    input_ended = true;
    end_process(1);
  }
  // Going through unsigned char keeps codes from 0x80 up positive: byte 0xE0 gives 224 even where
  // char is signed.
  return static_cast<unsigned char>(keys[keys_read++]);
}

void ScriptedPlatform::clear_screen() { screen += host::kClearScreen; }

std::unique_ptr<romwrite::InputFile> ScriptedPlatform::open_file_rb(const std::string& name) {
  // Logged as the program gave it, before the folder is joined on and whether or not the open
  // succeeds.
  files_opened.push_back(name);
  const std::filesystem::path path(name);
  if (!folder.empty() && path.is_relative()) return host::open_file_rb((folder / path).string());
  return host::open_file_rb(name);
}

std::unique_ptr<romwrite::ImageBuffer> ScriptedPlatform::allocate_image() {
  if (refuse_memory) return nullptr;
  return Platform::allocate_image();
}

TempFolder::TempFolder() {
  static std::atomic<unsigned> counter{0};
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto candidate =
        base / ("romwrite-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // False means the directory already exists, so the loop tries the next number; other errors
    // throw.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
}

TempFolder::~TempFolder() {
  // The error_code overload reports a failed removal here instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempFolder::write(const std::string& name,
                                        const std::vector<std::uint8_t>& bytes) const {
  auto file = path_ / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file;
}

RunResult run_program(sim::Machine& machine, const std::vector<std::string>& words,
                      const std::string& keys, const std::filesystem::path& folder) {
  ScriptedPlatform platform(machine, keys);
  platform.folder = folder;
  std::vector<std::string> argv{"ROMWRITE"};
  argv.insert(argv.end(), words.begin(), words.end());
  RunResult result;
  result.status = romwrite::run_romwrite(platform, argv);
  result.screen = platform.screen;
  result.keys_read = platform.keys_read;
  result.input_ended = platform.input_ended;
  result.write_begun = platform.write_begun;
  result.files_opened = platform.files_opened;
  return result;
}

}  // namespace testing_support
