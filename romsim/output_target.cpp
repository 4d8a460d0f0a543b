/*
 * Guards output files by comparing device and inode rather than names, so a hard link or another
 * spelling of a protected file is still recognised. open_trace_target gets the identities to
 * protect from its caller and returns the very descriptor it checked, so the file it empties is
 * the one it looked at. check_image_target gathers the identities itself from the folder of the
 * output and opens nothing for writing. Both refuse by throwing a Failure.
 */
#include "romsim/output_target.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "romsim/failure.hpp"
#include "romsim/machine_file.hpp"

namespace romsim {

namespace fs = std::filesystem;

namespace {

bool contains(const std::vector<FileIdentity>& files, const FileIdentity& file) {
  return std::find(files.begin(), files.end(), file) != files.end();
}

// A trace line begins "T=<digits> ".
bool starts_like_trace(const char* text, std::size_t size) {
  return size >= 3 && text[0] == 'T' && text[1] == '=' &&
         std::isdigit(static_cast<unsigned char>(text[2]));
}

}  // namespace

std::vector<FileIdentity> files_named_by(const std::vector<std::string>& words) {
  std::vector<FileIdentity> files;
  // Every word is tried as a file name, options included; a word that names no file drops out, so
  // nothing here needs to know which words are paths.
  std::vector<std::string> names = words;
  names.emplace_back("BIOS.SYS");
  for (const std::string& name : names) {
    // The system ends a path at its first NUL, so such a word could stand for a different file.
    if (name.empty() || name.find('\0') != std::string::npos) continue;
    if (const std::optional<FileIdentity> file = identity_of(fs::path(name)))
      files.push_back(*file);
  }
  return files;
}

std::vector<FileIdentity> machine_files_in(const fs::path& folder) {
  std::vector<FileIdentity> files;
  // The parent path of a bare name such as "out.img" is empty and means the working directory.
  const fs::path machine_path = (folder.empty() ? fs::path(".") : folder) / "machine.toml";
  const std::optional<FileIdentity> machine = identity_of(machine_path);
  if (!machine) return files;
  files.push_back(*machine);
  const OpenResult opened = open_regular_at(AT_FDCWD, machine_path, true);
  std::vector<std::uint8_t> bytes;
  // When reading or parsing fails from here on, the machine file itself stays protected.
  if (!opened.fd.valid() || !read_all(opened.fd.get(), bytes)) return files;
  try {
    const MachineFile file =
        parse_machine_text(std::string(bytes.begin(), bytes.end()), machine_path);
    for (std::size_t i = 0; i < file.config.adapters.size(); ++i)
      if (const std::optional<FileIdentity> chip = identity_of(file.chip_file(i)))
        files.push_back(*chip);
  } catch (const Failure&) {
    // A machine file that does not parse names no chip files that could be told apart.
  }
  return files;
}

bool same_place(const fs::path& a, const fs::path& b) {
  std::error_code error_a, error_b;
  // weakly_canonical resolves the part that exists and normalises the rest. An error gives false,
  // so false does not prove that the places differ.
  const fs::path first = fs::weakly_canonical(fs::absolute(a, error_a), error_a);
  const fs::path second = fs::weakly_canonical(fs::absolute(b, error_b), error_b);
  return !error_a && !error_b && first == second;
}

Descriptor open_trace_target(const std::string& name, const std::vector<FileIdentity>& keep) {
  const auto refuse = [&](const std::string& why) {
    return Failure("cannot write the trace file " + name + ": " + why);
  };
  // There is no O_TRUNC because the contents must survive until every check has passed. O_NOFOLLOW
  // makes a link in the last component fail with ELOOP, and O_NONBLOCK keeps the open from waiting
  // on a device.
  Descriptor fd(::open(name.c_str(),
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
  if (!fd.valid()) throw refuse(errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw refuse(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw refuse("it exists and is not a regular file");
  if (contains(keep, FileIdentity{info.st_dev, info.st_ino}))
    throw refuse("it is a file the run reads (the machine file, a chip file or an image file)");
  // A file just created is empty and passes. Otherwise the first three bytes decide: "T=1" is
  // accepted, "T=x" or a file of two bytes is not.
  if (info.st_size > 0) {
    char start[8];
    const ssize_t n = ::pread(fd.get(), start, sizeof start, 0);
    if (n < 0 || !starts_like_trace(start, static_cast<std::size_t>(n)))
      throw refuse(
          "it holds something other than a trace; romsim replaces only an empty file or an earlier "
          "trace");
  }
  // Only the open needed O_NONBLOCK; the other status flags are kept for the writes to come.
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (::ftruncate(fd.get(), 0) != 0 || status < 0 ||
      ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
    throw refuse(std::strerror(errno));
  return fd;
}

void check_image_target(const fs::path& out, bool force) {
  const auto refuse = [&](const std::string& why) {
    return Failure("will not write " + out.string() + ": " + why);
  };
  struct stat info {};
  // lstat sees a link itself, so even a dangling one counts as existing and is refused as not
  // regular.
  if (::lstat(out.c_str(), &info) != 0) {
    if (errno == ENOENT) return;
    throw refuse(std::strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) throw refuse("it exists and is not a regular file");
  // This comes before the look at force, so --force cannot replace a machine's file.
  if (contains(machine_files_in(out.parent_path()), FileIdentity{info.st_dev, info.st_ino}))
    throw refuse("it is a file of the machine in its folder (the machine file or a chip file)");
  if (!force) throw refuse("it already exists (--force replaces it)");
}

}  // namespace romsim
