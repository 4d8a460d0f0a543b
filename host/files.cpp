#include "host/files.hpp"

#include <cstdio>

namespace host {
namespace {

class StdioFile final : public romwrite::InputFile {
 public:
  explicit StdioFile(std::FILE* file) : file_(file) {}
  ~StdioFile() override { std::fclose(file_); }
  StdioFile(const StdioFile&) = delete;
  StdioFile& operator=(const StdioFile&) = delete;
  int read_byte() override {
    const int c = std::fgetc(file_);
    return c == EOF ? -1 : c;
  }

 private:
  std::FILE* file_;
};

}  // namespace

std::unique_ptr<romwrite::InputFile> open_file_rb(const std::string& name) {
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) return nullptr;
  return std::make_unique<StdioFile>(file);
}

}  // namespace host
