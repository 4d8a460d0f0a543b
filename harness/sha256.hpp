// SHA-256 (FIPS 180-4) of a byte string, for the log's record of each image and backup file: a
// technician can tell from the log which file went into which card, and check a copy against it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace harness {

class Sha256 {
 public:
  Sha256();
  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything given; the object is spent afterwards.
  std::array<std::uint8_t, 32> finish();
  // The same as 64 lower-case hex digits.
  std::string finish_hex();

 private:
  void compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> block_{};
  std::size_t filled_ = 0;
  std::uint64_t total_bytes_ = 0;
};

// The digest as 64 lower-case hex digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// A regular file's size and digest.
struct FileDigest {
  std::uint64_t size = 0;
  std::string sha256;
};

// The digest of a regular file's whole contents, read without waiting on anything (a FIFO or a
// device is refused, not opened for a read that may never end); nothing when it cannot be read
// (`why` then says why).
std::optional<FileDigest> file_digest(const std::filesystem::path& file, std::string& why);

}  // namespace harness
