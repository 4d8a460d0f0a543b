#include "host/output_target.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "host/quote.hpp"

namespace host {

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

// A failed fstat gives the pair 0, 0 here, while the path overload gives nullopt.
FileIdentity identity_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return {};
  return {info.st_dev, info.st_ino};
}

std::optional<FileIdentity> identity_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

std::vector<FileIdentity> files_named_by(const std::vector<std::string>& words) {
  std::vector<FileIdentity> files;
  std::vector<std::string> names = words;
  names.emplace_back("BIOS.SYS");
  for (const std::string& name : names) {
    // An embedded NUL would end the name early in c_str() and identify some other file.
    if (name.empty() || name.find('\0') != std::string::npos) continue;
    if (const std::optional<FileIdentity> file = identity_of(fs::path(name)))
      files.push_back(*file);
  }
  return files;
}

bool same_place(const fs::path& a, const fs::path& b) {
  std::error_code error_a, error_b;
  // weakly_canonical resolves links in the part of the path that exists and only normalizes the
  // rest, so ./new.img and new.img match before either exists.
  const fs::path first = fs::weakly_canonical(fs::absolute(a, error_a), error_a);
  const fs::path second = fs::weakly_canonical(fs::absolute(b, error_b), error_b);
  return !error_a && !error_b && first == second;
}

std::vector<std::string> image_names_in(const std::vector<std::string>& words) {
  std::vector<std::string> names;
  for (const std::string& word : words)
    if (!word.empty() && word.find('\0') == std::string::npos) names.push_back(word);
  names.emplace_back("BIOS.SYS");
  return names;
}

Descriptor open_trace_target(const std::string& name, const std::vector<FileIdentity>& keep,
                             const std::vector<std::string>& keep_names, bool* created) {
  const auto refuse = [&](const std::string& why) {
    return TargetRefused("cannot write the trace file " + quote_name(name) + ": " + why);
  };
  for (const std::string& image : keep_names)
    if (same_place(name, image)) throw refuse("it is a file the run reads (an image file)");
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  Descriptor fd(::open(name.c_str(), kFlags | O_CREAT | O_EXCL, 0644));
  const bool made = fd.valid();
  if (!made && errno == EEXIST) fd = Descriptor(::open(name.c_str(), kFlags));
  if (!fd.valid()) throw refuse(errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
  if (created != nullptr) *created = made;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw refuse(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw refuse("it exists and is not a regular file");
  if (contains(keep, FileIdentity{info.st_dev, info.st_ino}))
    throw refuse("it is a file the run reads (the machine file, a chip file or an image file)");
  if (info.st_size > 0) {
    char start[8];
    const ssize_t n = ::pread(fd.get(), start, sizeof start, 0);
    if (n < 0 || !starts_like_trace(start, static_cast<std::size_t>(n)))
      throw refuse(
          "it holds something other than a trace; only an empty file or an earlier trace is "
          "replaced");
  }
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (::ftruncate(fd.get(), 0) != 0 || status < 0 ||
      ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
    throw refuse(std::strerror(errno));
  return fd;
}

std::string trace_write_failure(const std::string& name, int error,
                                const std::optional<FileIdentity>& made) {
  std::string text = "cannot write the trace file " + quote_name(name) + ": " +
                     (error != 0 ? std::strerror(error) : "it took no more");
  if (made && identity_of(fs::path(name)) == *made && ::unlink(name.c_str()) == 0)
    text += " (the file is removed: it would not hold the whole trace)";
  return text;
}

}  // namespace host
