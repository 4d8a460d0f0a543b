// The boot floppy's FAT12 file system, read only: its boot sector's parameters, the first FAT
// copy held in memory (the second where the first cannot be read), the root folder's entries
// and the files' cluster chains, with every sector read through a cache of one track.
#pragma once

#include <cstdint>

namespace floppy {

// An entry of the root folder, the name as its 11 bytes (8 + 3, space-padded, upper case).
struct DirEntry {
  char name[11];
  std::uint8_t attributes;
  std::uint16_t first_cluster;
  std::uint32_t size;
};

constexpr std::uint8_t kAttrVolumeLabel = 0x08;
constexpr std::uint8_t kAttrDirectory = 0x10;
constexpr std::uint8_t kAttrLongName = 0x0F;

// What went wrong last, as a sentence for the prompt to show; empty when nothing did.
const char* last_fault();
void clear_fault();

// Reads the boot sector and the FAT; on failure the fault says why.
[[nodiscard]] bool mount_volume(std::uint8_t drive);

std::uint32_t cluster_bytes();
// Bytes free in the data area (clusters marked free in the FAT).
std::uint32_t free_bytes();

// The root folder's entry `index`: 1 found, 0 the folder's end (or an unused entry marks it),
// -1 the sector cannot be read. Deleted entries come back too (name[0] == E5h).
int root_entry(std::uint16_t index, DirEntry& entry);
// The root folder's file (no folder, no volume label) whose 11-byte name is `name`: 1 found,
// 0 not there, -1 the folder cannot be read (the fault says why).
[[nodiscard]] int find_file(const char name[11], DirEntry& entry);

// Checks a file's chain: every cluster inside the disk, no loop, as many clusters as its size
// needs and its end marked. False with the fault set otherwise.
[[nodiscard]] bool check_chain(const DirEntry& file);

// A position in a checked file: the chain followed once, forward, as reads go on.
struct FileCursor {
  DirEntry file;
  std::uint32_t cluster_index;  // the index within the chain of `cluster`
  std::uint16_t cluster;
};
void start_cursor(FileCursor& cursor, const DirEntry& file);

// Copies `count` bytes of the file from `position` to linear memory; fewer at the end of the
// file. -1 when a sector cannot be read (the fault says which).
std::int32_t read_file(FileCursor& cursor, std::uint32_t position, std::uint32_t to,
                       std::uint32_t count);

}  // namespace floppy
