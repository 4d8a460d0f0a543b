/*
 * Digests an image file, loads it into a blank image buffer, searches that buffer for a product
 * and version, and turns the result into one line of text. The readable flag steers what follows:
 * while it is false the line shows why instead, and rom, product and version are filled only after
 * a load that went through. The listing for several files repeats these two steps for each, so one
 * unreadable file does not stop the rest.
 */
#include "harness/image_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "harness/adapter_survey.hpp"
#include "harness/sha256.hpp"
#include "src/image/image_buffer.hpp"
#include "src/image/image_identify.hpp"
#include "src/image/image_load.hpp"

namespace harness {

ImageIdentity identify_image_file(const std::filesystem::path& file) {
  ImageIdentity identity;
  const std::optional<FileDigest> digest = file_digest(file, identity.why);
  if (!digest) return identity;
  identity.size = digest->size;
  identity.sha256 = digest->sha256;
  // Above the 32 KB image size only an exact chip size is loaded: 65536 bytes goes on, 65537 does
  // not.
  const bool whole_chip =
      std::find(std::begin(romwrite::kWholeChipSizes), std::end(romwrite::kWholeChipSizes),
                identity.size) != std::end(romwrite::kWholeChipSizes);
  if (identity.size > romwrite::kImageSize && !whole_chip) {
    identity.readable = true;  // the program refuses it: longer than 32 KB and no chip's copy
    return identity;
  }
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the S_ISREG test below then
  // refuses it.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    identity.why = std::strerror(errno);
    return identity;
  }
  const auto image = std::make_unique<romwrite::ImageBuffer>();
  romwrite::image_fill_blank(*image);
  std::size_t got = 0;
  struct stat status {};
  bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  // Ends at a full buffer or at end of file; after a shorter file the rest keeps its blank fill.
  while (ok && got < image->size()) {
    const ssize_t n = ::read(fd, image->data() + got, image->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      identity.why = std::strerror(errno);
      ok = false;
    }
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!ok) {
    if (identity.why.empty()) identity.why = "not a regular file";
    return identity;
  }
  identity.readable = true;
  identity.product = romwrite::image_find_product(*image);
  identity.version = romwrite::image_find_version(*image);
  // Only -1 means that no product was found; product 0 still counts as a ROM image.
  identity.rom = identity.product != -1;
  return identity;
}

std::string identity_line(const std::string& name, const ImageIdentity& identity) {
  if (!identity.readable) return name + ": cannot be read: " + identity.why;
  std::string line = name + ": " + std::to_string(identity.size) + " bytes, ";
  if (!identity.rom) return line + "not a ROM image";
  return line + product_text(identity.product) + " version " + std::to_string(identity.version);
}

int identify_files(const std::vector<std::string>& files, std::ostream& out) {
  int status = 0;
  for (const std::string& file : files) {
    const ImageIdentity identity = identify_image_file(file);
    if (!identity.readable) status = 2;
    out << identity_line(file, identity) << "\n";
  }
  // Flushed before the test, so that a failed write of buffered lines also gives status 2.
  out.flush();
  return out ? status : 2;
}

}  // namespace harness
