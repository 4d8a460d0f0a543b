/*
 * Finds, reads and saves the chip files named by a machine file's adapters. Reading, reserving and
 * saving share one path: the rom name is normalised, its folder is opened from the machine
 * folder's descriptor, and the last component is then used relative to that folder. read_chip_file
 * is where rom_name_problem is applied, so a name must have been through it before
 * reserve_chip_save or save_chip_file sees it. The folder helpers report failure through errno,
 * which their callers read straight afterwards.
 */
#include "romsim/chip_files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "host/quote.hpp"
#include "romsim/failure.hpp"

namespace romsim {
namespace fs = std::filesystem;
namespace {

std::string reason() { return std::strerror(errno); }

// Purely textual: "a/../b.bin" becomes "b.bin", so folder "a" need not exist. A name that passed
// rom_name_problem has no ".." left for open_chip_parent to walk.
fs::path normal_rom(const std::string& rom) { return fs::path(rom).lexically_normal(); }

// The folder that holds a chip file, opened component by component without following a link.
// An invalid descriptor with errno set when a component is missing or is not a plain folder.
Descriptor open_chip_parent(int folder_fd, const fs::path& rom) {
  // Works on a duplicate, so the caller's descriptor stays its own. For a plain "chip.bin" the
  // parent path is empty, the loop does nothing and the duplicate is the answer.
  Descriptor current(::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0));
  for (const fs::path& part : rom.parent_path()) {
    if (!current.valid()) break;
    // O_NOFOLLOW guards only the last component of a path, so opening "a/b" in one call would
    // still follow a link at "a". One component per call covers them all.
    current = Descriptor(
        ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return current;
}

std::string chip_folder_problem(const fs::path& shown) {
  // Both codes are needed: opening a link with O_DIRECTORY and O_NOFOLLOW together may give
  // ENOTDIR rather than ELOOP.
  if (errno == ELOOP || errno == ENOTDIR)
    return "a folder on the way to the chip file " + host::quote_name(shown.string()) +
           " is a symbolic link or not a folder";
  const bool missing = errno == ENOENT;
  return "cannot open the folder of the chip file " + host::quote_name(shown.string()) + ": " +
         reason() + (missing ? " (there was no old file)" : "");
}

}  // namespace

std::string rom_name_problem(const std::string& rom) {
  for (const char c : rom) {
    // Where char is signed, the byte 0xC3 of a UTF-8 name would be -61 and pass for a control
    // byte; unsigned it is 195 and is accepted.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char text[64];
      std::snprintf(text, sizeof text, "\"rom\" holds the control byte 0x%02X", byte);
      return text;
    }
  }
  const fs::path path(rom);
  if (path.is_absolute())
    return "\"rom\" must be a path inside the machine's folder, not an absolute path";
  const fs::path normal = path.lexically_normal();
  // Normalising leaves a ".." that cannot be cancelled at the front, so the first component
  // decides: "a/../../x" becomes "../x" and is refused, "a/../x" becomes "x" and passes.
  if (!normal.empty() && *normal.begin() == "..")
    return "\"rom\" must not climb out of the machine's folder with \"..\"";
  // Catches the empty name, "roms/" (empty file name) and "a/.." (normalised to ".").
  if (normal.filename().empty() || normal.filename() == "." || normal.filename() == "..")
    return "\"rom\" must name a file";
  return {};
}

Descriptor open_machine_folder(const MachineFile& file) {
  fs::path folder = file.path.parent_path();
  // A bare "machine.toml" has an empty parent path, which open() would refuse with ENOENT.
  if (folder.empty()) folder = ".";
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid())
    throw Failure("cannot open the machine's folder " + host::quote_name(folder.string()) + ": " +
                  reason());
  return fd;
}

ChipFile read_chip_file(const MachineFile& file, std::size_t adapter, int folder_fd,
                        const std::function<std::string(const FileIdentity&)>& check_identity) {
  const sim::AdapterConfig& config = file.config.adapters.at(adapter);
  const std::uint32_t line = file.rom_lines.at(adapter);
  const fs::path shown = file.chip_file(adapter);
  const auto fail = [&](const std::string& what) {
    return Failure(at_line(file.path, line, what));
  };

  if (const std::string problem = rom_name_problem(config.rom); !problem.empty())
    throw fail(problem);
  const fs::path rom = normal_rom(config.rom);
  const std::size_t size = sim::chip_size(config.chip);
  ChipFile chip;
  // Filled with FF at full size first, so both early returns for a missing folder or file already
  // hold a blank chip, with no identity set.
  chip.contents.assign(size, 0xFF);

  const Descriptor parent = open_chip_parent(folder_fd, rom);
  if (!parent.valid()) {
    if (errno == ENOENT) return chip;  // never written: a blank chip
    throw fail(chip_folder_problem(shown));
  }
  const OpenResult opened = open_regular_at(parent.get(), rom.filename(), false);
  if (!opened.fd.valid()) {
    if (opened.error == ENOENT) return chip;
    if (opened.error == ELOOP)
      throw fail("the chip file " + host::quote_name(shown.string()) +
                 " is a symbolic link; romsim replaces a chip file when it saves it, so \"rom\" "
                 "must name the file itself");
    throw fail("cannot read the chip file " + host::quote_name(shown.string()) + ": " +
               open_failure_text(opened));
  }
  // Taken from the open descriptor, not the name, so the identity checked belongs to the very file
  // whose bytes are read below.
  chip.identity = identity_of(opened.fd.get());
  if (check_identity) {
    if (const std::string problem = check_identity(*chip.identity); !problem.empty())
      throw fail(problem);
  }

  std::size_t done = 0;
  for (;;) {
    // One byte more than the chip holds is room enough to see that a file is too long.
    std::uint8_t extra = 0;
    std::uint8_t* into = done < size ? chip.contents.data() + done : &extra;
    // For a chip of 65536 bytes, an exact file brings done to 65536 and the one-byte read then
    // returns 0. A longer file fills `extra`, done becomes 65537 and the loop stops without
    // reading the rest.
    const ssize_t n = ::read(opened.fd.get(), into, done < size ? size - done : 1);
    // An interrupted read moved nothing, so the same place is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      throw fail("cannot read the chip file " + host::quote_name(shown.string()) + ": " + reason());
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    if (done > size) break;
  }
  if (done != size) {
    throw fail("the chip file " + host::quote_name(shown.string()) + " holds " +
               (done > size ? "more than " + std::to_string(size) : std::to_string(done)) +
               " bytes, but the chip " + std::string(sim::chip_model_name(config.chip)) +
               " holds " + std::to_string(size));
  }
  return chip;
}

std::vector<std::vector<std::uint8_t>> load_chip_files(const MachineFile& file) {
  const Descriptor folder = open_machine_folder(file);
  std::vector<std::vector<std::uint8_t>> chips;
  // One folder descriptor serves every chip, and the result keeps the adapters' order. A single
  // bad file throws and no partial list is returned.
  for (std::size_t i = 0; i < file.config.adapters.size(); ++i)
    chips.push_back(read_chip_file(file, i, folder.get()).contents);
  return chips;
}

void save_file_at(int dir_fd, const std::string& name, const fs::path& shown,
                  std::span<const std::uint8_t> contents, WriteFunction write,
                  FsyncFunction fsync) {
  try {
    host::save_file_at(dir_fd, name, shown, contents, write, fsync);
  } catch (const host::SaveFailure& failure) {
    // Only the text is carried over, so callers here need to catch one type.
    throw Failure(failure.what());
  }
}

void save_file_atomically(const fs::path& file, std::span<const std::uint8_t> contents,
                          WriteFunction write, FsyncFunction fsync) {
  try {
    host::save_file_atomically(file, contents, write, fsync);
  } catch (const host::SaveFailure& failure) {
    throw Failure(failure.what());
  }
}

host::ReservedSave reserve_chip_save(const MachineFile& file, std::size_t adapter, int folder_fd,
                                     std::span<const std::uint8_t> contents,
                                     std::int64_t older_than, std::vector<fs::path>& removed) {
  const fs::path rom = normal_rom(file.config.adapters.at(adapter).rom);
  const fs::path shown = file.chip_file(adapter);
  const auto fail = [&](const std::string& what) {
    return Failure(at_line(file.path, file.rom_lines.at(adapter), what));
  };
  const Descriptor parent = open_chip_parent(folder_fd, rom);
  if (!parent.valid()) {
    // A missing folder, a blank chip to read_chip_file, is an error here: saving does not create
    // folders.
    if (errno == ENOENT)
      throw fail("the folder of the chip file " +
                 host::quote_name(host::quote_name(shown.string())) +
                 " does not exist, so the chip could not be saved (nothing was run; make the "
                 "folder first)");
    throw fail(chip_folder_problem(shown));
  }
  const std::string name = rom.filename().string();
  // A listing of its own: a duplicate of the folder's descriptor would share one read position
  // with every other listing of that folder (each chip's), so the first would read it to its end
  // for all of them.
  const int own = ::openat(parent.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = own < 0 ? nullptr : ::fdopendir(own);
  // fdopendir takes the descriptor over only when it succeeds, and closedir then closes it.
  // Without a listing the cleanup is skipped and the reservation goes on.
  if (listing == nullptr && own >= 0) ::close(own);
  if (listing != nullptr) {
    // Names are gathered first and removed after closedir, so the folder does not change while it
    // is being read.
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(listing)) {
      struct stat info {};
      // Links are not followed and only regular files count. The comparison is strict: with
      // older_than 1000, a file changed at 999 goes and one changed at 1000 stays.
      if (host::is_temporary_of(entry->d_name, name) &&
          ::fstatat(parent.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(info.st_mode) && info.st_mtime < older_than)
        stale.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    // A temporary that cannot be removed is passed over and not reported in `removed`.
    for (const std::string& entry : stale)
      if (::unlinkat(parent.get(), entry.c_str(), 0) == 0)
        removed.push_back(shown.parent_path() / entry);
  }
  // A folder this user may not write: nothing can be reserved, and a save there fails honestly,
  // as in a machine folder that cannot be written; a run that changes nothing still runs.
  struct statvfs info {};
  // AT_EACCESS asks about the effective user, whose rights the save itself will have; the plain
  // call would ask about the real one.
  if ((::fstatvfs(parent.get(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0) ||
      ::faccessat(parent.get(), ".", W_OK, AT_EACCESS) != 0)
    return {};
  try {
    return host::ReservedSave::reserve(parent.get(), name, shown, contents);
  } catch (const host::SaveFailure& failure) {
    throw fail(failure.what());
  }
}

void save_chip_file(const MachineFile& file, std::size_t adapter, int folder_fd,
                    std::span<const std::uint8_t> contents, WriteFunction write,
                    FsyncFunction fsync) {
  const fs::path rom = normal_rom(file.config.adapters.at(adapter).rom);
  const fs::path shown = file.chip_file(adapter);
  // The folder is walked again at save time, so a component that has become a link since the chip
  // was read is refused here too.
  const Descriptor parent = open_chip_parent(folder_fd, rom);
  if (!parent.valid())
    throw Failure("cannot save " + host::quote_name(shown.string()) + ": " +
                  chip_folder_problem(shown));
  save_file_at(parent.get(), rom.filename().string(), shown, contents, write, fsync);
}

}  // namespace romsim
