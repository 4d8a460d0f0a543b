/*
 * Builds the list of paths a backup into the folder may write, then tests each in two ways: by
 * name against the machine's own files, and by file identity against `keep`, which also finds a
 * kept file reached through another path.
 */
#include "romsim/backup_names.hpp"

#include <algorithm>
#include <filesystem>

#include "harness/backup.hpp"
#include "host/quote.hpp"
#include "romsim/failure.hpp"

namespace romsim {

void check_backup_names(const MachineFolder& folder, const std::string& backup_dir,
                        const std::vector<FileIdentity>& keep) {
  const std::filesystem::path dir(backup_dir);
  std::vector<std::filesystem::path> names;
  for (const sim::AdapterConfig& adapter : folder.file().config.adapters) {
    const std::string chip = harness::backup_file_name(adapter.bus, adapter.slot);
    names.push_back(dir / chip);
    names.push_back(dir / harness::kRehearsalFolder / chip);
  }
  names.push_back(dir / harness::kMachineFileName);
  for (const std::filesystem::path& name : names) {
    std::string what = folder.own_file_named(name);
    const std::optional<FileIdentity> identity = identity_of(name);
    // A kept file is looked for only when the name is not the machine's own; a path without an
    // identity cannot match one.
    if (what.empty() && identity && std::find(keep.begin(), keep.end(), *identity) != keep.end())
      what = "a file the run reads";
    if (!what.empty())
      throw Failure("cannot back up into " + host::quote_name(backup_dir) + ": its file " +
                    host::quote_name(name.string()) + " would be " + what +
                    " (nothing was run; give another backup folder)");
  }
}

}  // namespace romsim
