#include "harness/run_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "harness/sha256.hpp"
#include "host/quote.hpp"

namespace harness {
namespace {

// A value kept to one line of printable text.
std::string one_line(const std::string& value) {
  std::string text = value;
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return text;
}

void line(std::string& text, const char* key, const std::string& value) {
  text += key;
  text += ": ";
  text += one_line(value);
  text += "\n";
}

}  // namespace

void log_backup_files(const std::string& dir, const std::vector<std::filesystem::path>& files,
                      LogEntry& entry) {
  entry.backup = dir;
  for (const std::filesystem::path& file : files) {
    std::string why;
    const std::optional<FileDigest> digest = file_digest(file, why);
    entry.backup_files.emplace_back(file.string(),
                                    digest ? digest->sha256 : "unreadable (" + why + ")");
  }
}

std::string log_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[32] = "unknown";
  if (::localtime_r(&now, &local) != nullptr)
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string log_entry_text(const LogEntry& entry) {
  std::string text;
  line(text, "run", entry.when + (entry.simulated ? " SIMULATED PC" : ""));
  line(text, "pc",
       "vendor=" + entry.pc.vendor + " product=" + entry.pc.product + " serial=" + entry.pc.serial);
  for (const std::string& adapter : entry.adapters) line(text, "adapter", adapter);
  if (!entry.image.empty()) line(text, "image", entry.image);
  for (const LoggedProgramRun& run : entry.runs) {
    if (!run.chosen.empty()) line(text, "chosen", run.chosen);
    for (const std::string& attempt : run.attempts) line(text, "attempt", attempt);
    if (!run.verdict.empty()) line(text, "verdict", run.verdict);
  }
  line(text, "outcome", entry.outcome);
  if (!entry.reason.empty()) line(text, "reason", entry.reason);
  for (const std::string& failed : entry.failed) line(text, "failed", failed);
  line(text, "status", std::to_string(entry.status));
  if (!entry.backup.empty()) line(text, "backup", entry.backup);
  for (const auto& [path, sha256] : entry.backup_files)
    line(text, "backup-file", path + " sha256=" + sha256);
  text += "end\n";
  return text;
}

LogFile::LogFile(const std::filesystem::path& path, const std::vector<host::FileIdentity>& keep)
    : path_(path) {
  const std::string shown = host::quote_name(path.string());
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
  if (fd >= 0) {
    created_ = true;
  } else if (errno == EEXIST) {
    fd = ::open(path.c_str(), kFlags);
  }
  if (fd < 0) {
    const int error = errno;
    // A FIFO nobody reads, or a device without its driver, answers a non-blocking open so.
    const bool no_file = error == ENXIO || error == ENODEV;
    throw LogFailure("cannot open the log file " + shown + ": " +
                     (error == ELOOP ? "it is a symbolic link"
                      : no_file      ? "it is not a regular file"
                                     : std::strerror(error)));
  }
  fd_ = host::Descriptor(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    if (created_) ::unlink(path.c_str());
    throw LogFailure("cannot take " + shown + " as the log file: it is not a regular file");
  }
  if (std::find(keep.begin(), keep.end(), host::identity_of(fd)) != keep.end())
    throw LogFailure("cannot take " + shown + " as the log file: it is a file the run reads");
  // Back to blocking writes: a regular file never waits long, and a short write is not wanted.
  ::fcntl(fd, F_SETFL, O_APPEND);
}

void LogFile::discard() {
  if (created_) ::unlink(path_.c_str());
  created_ = false;
  fd_.reset();
}

std::string LogFile::append(const std::string& entry_text) {
  struct stat status {};
  if (::fstat(fd_.get(), &status) != 0) return std::strerror(errno);
  const std::string text = (status.st_size > 0 ? "\n" : "") + entry_text;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd_.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? std::strerror(errno) : "the file took nothing";
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd_.get()) != 0) return std::strerror(errno);
  if (created_) {
    // The new file's name is on the disk only once its folder is.
    std::filesystem::path folder = path_.parent_path();
    if (folder.empty()) folder = ".";
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return std::strerror(errno);
    const int synced = ::fsync(dir);
    const int error = errno;
    ::close(dir);
    if (synced != 0) return std::strerror(error);
    created_ = false;
  }
  return {};
}

void settle_outcome(LogEntry& entry, int status) {
  entry.status = status;
  const bool wrote = entry.outcome == kOutcomeWriteFailed || entry.outcome == kOutcomeWritten ||
                     entry.outcome == kOutcomeCleared;
  if (status == 2 && !wrote && entry.outcome != kOutcomeCouldNotRun) {
    entry.outcome = kOutcomeCouldNotRun;
    entry.reason = "stopped with an error of its own";
  }
  if (entry.outcome.empty()) entry.outcome = kOutcomeNothingWritten;
}

void RunLogger::write(int status, std::ostream& notes) {
  if (written_) return;
  written_ = true;
  if (file_ == nullptr) return;
  settle_outcome(entry_, status);
  if (const std::string why = file_->append(log_entry_text(entry_)); !why.empty())
    notes << "cannot write the log file " << host::quote_name(file_->path().string()) << ": " << why
          << "\n";
}

}  // namespace harness
