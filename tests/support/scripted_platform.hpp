// A platform for tests: a simulated machine for the ports, keys from a script, the screen
// captured as the terminal would receive it, files from a folder of the test's own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sim/machine.hpp"
#include "sim/machine_platform.hpp"

namespace testing_support {

class ScriptedPlatform : public sim::MachinePlatform {
 public:
  ScriptedPlatform(sim::Machine& machine, std::string script = {});

  void console_write(std::string_view text) override;
  int read_key() override;  // ends the run with status 1 when the script is used up
  void clear_screen() override;
  std::unique_ptr<romwrite::InputFile> open_file_rb(const std::string& name) override;
  std::unique_ptr<romwrite::ImageBuffer> allocate_image() override;
  void begin_write(const romwrite::ImageBuffer&) override { write_begun = true; }

  std::string screen;  // every byte written, after the CR LF conversion
  std::string keys;    // the key script, one byte per key code
  std::size_t keys_read = 0;
  bool input_ended = false;      // a key was wanted after the script ran out
  std::filesystem::path folder;  // relative file names are opened here
  std::vector<std::string> files_opened;
  bool refuse_memory = false;
  bool write_begun = false;
};

// A fresh folder under the system's temporary directory, removed with the object.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes a file in the folder and returns its path.
  std::filesystem::path write(const std::string& name,
                              const std::vector<std::uint8_t>& bytes) const;

 private:
  std::filesystem::path path_;
};

// One whole run of the program on a machine.
struct RunResult {
  int status = -1;
  std::string screen;
  std::size_t keys_read = 0;
  bool input_ended = false;
  bool write_begun = false;
  std::vector<std::string> files_opened;
};

// Runs ROMWRITE with the given words (word 0 is added) on the machine, keys from the script,
// files from the folder.
RunResult run_program(sim::Machine& machine, const std::vector<std::string>& words,
                      const std::string& keys = {}, const std::filesystem::path& folder = {});

}  // namespace testing_support
