#include "floppy/volume.hpp"

#include "floppy/bios.hpp"
#include "floppy/text.hpp"

namespace floppy {

namespace {

constexpr std::uint16_t kSectorBytes = 512;
// The cache holds one track of a 2.88 MB floppy; a longer track is read in parts.
constexpr std::uint16_t kCacheSectors = 36;
// FAT12 has at most 4084 clusters: 6129 bytes of FAT, 12 sectors.
constexpr std::uint16_t kMaxClusters = 4084;
constexpr std::uint16_t kFatBufferBytes = 12 * kSectorBytes;

struct Volume {
  std::uint8_t drive;
  std::uint8_t sectors_per_cluster;
  std::uint16_t reserved;
  std::uint8_t fats;
  std::uint16_t root_entries;
  std::uint32_t total_sectors;
  std::uint16_t sectors_per_fat;
  std::uint16_t sectors_per_track;
  std::uint16_t heads;
  std::uint32_t root_start;
  std::uint32_t data_start;
  std::uint16_t clusters;
};

Volume volume;
alignas(512) std::uint8_t cache[kCacheSectors * kSectorBytes];
std::uint32_t cache_first = 0;
std::uint16_t cache_count = 0;
std::uint8_t fat[kFatBufferBytes];
char fault[96];

void set_fault(const char* what, std::uint32_t number = 0xFFFFFFFF, const char* after = "") {
  TextBuffer text(fault, sizeof fault);
  text.add(what);
  if (number != 0xFFFFFFFF) text.add_number(number);
  text.add(after);
}

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(le16(p)) | static_cast<std::uint32_t>(le16(p + 2)) << 16;
}

// Reads sectors [first, first + count) of one track into the cache, in two reads where the
// cache crosses a 64 KB boundary of physical memory (the floppy's DMA cannot cross one). The
// cache is 512-aligned in a segment that starts at a multiple of 512 (0800h), so no sector of
// it straddles a boundary and each part holds at least one sector.
bool fill_cache(std::uint32_t first, std::uint16_t count) {
  cache_count = 0;
  const std::uint32_t track = first / volume.sectors_per_track;
  const auto cylinder = static_cast<std::uint16_t>(track / volume.heads);
  const auto head = static_cast<std::uint8_t>(track % volume.heads);
  auto sector = static_cast<std::uint8_t>(first % volume.sectors_per_track + 1);
  std::uint16_t done = 0;
  while (done < count) {
    const std::uint32_t at = kernel_linear(cache + done * kSectorBytes);
    std::uint16_t step = count - done;
    const std::uint32_t room = 0x10000 - (at & 0xFFFF);  // bytes before the next 64 KB boundary
    if (room < static_cast<std::uint32_t>(step) * kSectorBytes) step = room / kSectorBytes;
    if (!read_track_sectors(volume.drive, cylinder, head, sector, static_cast<std::uint8_t>(step),
                            cache + done * kSectorBytes)) {
      set_fault("The floppy cannot be read (sector ", first + done, ").");
      return false;
    }
    done += step;
    sector = static_cast<std::uint8_t>(sector + step);
  }
  cache_first = first;
  cache_count = count;
  return true;
}

// The sector `number` from the cache, reading the rest of its track when it is not there.
const std::uint8_t* sector_data(std::uint32_t number) {
  if (number >= volume.total_sectors) {
    set_fault("A sector past the disk's end was asked for (", number, ").");
    return nullptr;
  }
  if (cache_count == 0 || number < cache_first || number >= cache_first + cache_count) {
    // The whole track when it fits, so that its other sectors are cached too; else from here.
    const std::uint32_t track_start = number - number % volume.sectors_per_track;
    const std::uint32_t track_end = track_start + volume.sectors_per_track;
    std::uint32_t first = volume.sectors_per_track <= kCacheSectors ? track_start : number;
    std::uint32_t count = track_end - first;
    if (count > kCacheSectors) count = kCacheSectors;
    if (first + count > volume.total_sectors) count = volume.total_sectors - first;
    if (!fill_cache(first, static_cast<std::uint16_t>(count))) return nullptr;
  }
  return cache + (number - cache_first) * kSectorBytes;
}

std::uint16_t fat_entry(std::uint16_t cluster) {
  const std::uint32_t at = cluster + cluster / 2u;
  const std::uint16_t pair = le16(fat + at);
  return (cluster & 1) ? static_cast<std::uint16_t>(pair >> 4)
                       : static_cast<std::uint16_t>(pair & 0xFFF);
}

bool in_disk(std::uint16_t cluster) { return cluster >= 2 && cluster < volume.clusters + 2u; }
bool end_of_chain(std::uint16_t value) { return value >= 0xFF8; }

// Copies one FAT copy's first bytes (as many as the clusters need) into memory.
bool load_fat(std::uint8_t copy, std::uint16_t bytes) {
  const std::uint32_t first =
      volume.reserved + static_cast<std::uint32_t>(copy) * volume.sectors_per_fat;
  for (std::uint16_t done = 0; done < bytes; done += kSectorBytes) {
    const std::uint8_t* data = sector_data(first + done / kSectorBytes);
    if (data == nullptr) return false;
    const std::uint16_t step = bytes - done < kSectorBytes ? bytes - done : kSectorBytes;
    for (std::uint16_t i = 0; i < step; ++i) fat[done + i] = data[i];
  }
  return true;
}

}  // namespace

const char* last_fault() { return fault; }
void clear_fault() { fault[0] = '\0'; }

bool mount_volume(std::uint8_t drive) {
  clear_fault();
  cache_count = 0;
  volume = Volume{};
  volume.drive = drive;
  // Enough of a geometry to read sector 0 itself: one sector per track.
  volume.sectors_per_track = 1;
  volume.heads = 1;
  volume.total_sectors = 1;
  const std::uint8_t* boot = sector_data(0);
  if (boot == nullptr) return false;
  const std::uint16_t bytes_per_sector = le16(boot + 11);
  volume.sectors_per_cluster = boot[13];
  volume.reserved = le16(boot + 14);
  volume.fats = boot[16];
  volume.root_entries = le16(boot + 17);
  volume.total_sectors = le16(boot + 19);
  if (volume.total_sectors == 0) volume.total_sectors = le32(boot + 32);
  volume.sectors_per_fat = le16(boot + 22);
  volume.sectors_per_track = le16(boot + 24);
  volume.heads = le16(boot + 26);
  cache_count = 0;  // cached under the stand-in geometry
  const std::uint8_t spc = volume.sectors_per_cluster;
  if (bytes_per_sector != kSectorBytes || spc == 0 || (spc & (spc - 1)) != 0 ||
      volume.reserved == 0 || volume.fats == 0 || volume.fats > 2 || volume.root_entries == 0 ||
      volume.root_entries % 16 != 0 || volume.sectors_per_fat == 0 ||
      volume.sectors_per_track == 0 || volume.sectors_per_track > 63 || volume.heads == 0 ||
      volume.heads > 255) {
    set_fault("The floppy's boot sector does not describe a FAT file system of 512-byte sectors.");
    return false;
  }
  volume.root_start =
      volume.reserved + static_cast<std::uint32_t>(volume.fats) * volume.sectors_per_fat;
  volume.data_start = volume.root_start + volume.root_entries / 16u;
  if (volume.data_start >= volume.total_sectors) {
    set_fault("The floppy's boot sector leaves no room for data.");
    return false;
  }
  const std::uint32_t clusters = (volume.total_sectors - volume.data_start) / spc;
  if (clusters == 0 || clusters > kMaxClusters) {
    set_fault("The floppy is not FAT12 (", clusters, " clusters).");
    return false;
  }
  volume.clusters = static_cast<std::uint16_t>(clusters);
  const std::uint32_t fat_bytes = (clusters + 2) * 3 / 2 + 1;
  if (fat_bytes > static_cast<std::uint32_t>(volume.sectors_per_fat) * kSectorBytes) {
    set_fault("The floppy's FAT is smaller than its clusters need.");
    return false;
  }
  const auto bytes = static_cast<std::uint16_t>(fat_bytes);
  if (!load_fat(0, bytes) && !(volume.fats > 1 && load_fat(1, bytes))) return false;
  clear_fault();
  return true;
}

std::uint32_t cluster_bytes() {
  return static_cast<std::uint32_t>(volume.sectors_per_cluster) * kSectorBytes;
}

std::uint32_t free_bytes() {
  std::uint32_t free = 0;
  for (std::uint16_t c = 2; c < volume.clusters + 2u; ++c)
    if (fat_entry(c) == 0) ++free;
  return free * cluster_bytes();
}

int root_entry(std::uint16_t index, DirEntry& entry) {
  if (index >= volume.root_entries) return 0;
  const std::uint8_t* data = sector_data(volume.root_start + index / 16u);
  if (data == nullptr) return -1;
  const std::uint8_t* raw = data + (index % 16u) * 32;
  if (raw[0] == 0) return 0;
  for (int i = 0; i < 11; ++i) entry.name[i] = static_cast<char>(raw[i]);
  entry.attributes = raw[11];
  entry.first_cluster = le16(raw + 26);
  entry.size = le32(raw + 28);
  return 1;
}

int find_file(const char name[11], DirEntry& entry) {
  for (std::uint16_t index = 0;; ++index) {
    const int found = root_entry(index, entry);
    if (found <= 0) return found;
    if (static_cast<std::uint8_t>(entry.name[0]) == 0xE5) continue;
    if (entry.attributes & (kAttrVolumeLabel | kAttrDirectory)) continue;  // long names too
    bool same = true;
    for (int i = 0; i < 11; ++i) same = same && entry.name[i] == name[i];
    if (same) return 1;
  }
}

bool check_chain(const DirEntry& file) {
  const std::uint32_t per_cluster = cluster_bytes();
  const std::uint32_t needed = (file.size + per_cluster - 1) / per_cluster;
  if (needed > volume.clusters) {
    set_fault("A file is larger than the disk (", file.size, " bytes).");
    return false;
  }
  if (needed == 0) return true;
  // One bit per cluster: a chain that comes back to a cluster it has passed loops.
  std::uint8_t seen[(kMaxClusters + 2 + 7) / 8] = {};
  std::uint16_t cluster = file.first_cluster;
  for (std::uint32_t index = 0;; ++index) {
    if (!in_disk(cluster)) {
      set_fault("A file's cluster chain points outside the disk (cluster ", cluster, ").");
      return false;
    }
    const auto bit = static_cast<std::uint8_t>(1u << (cluster % 8));
    if (seen[cluster / 8] & bit) {
      set_fault("A file's cluster chain loops (at cluster ", cluster, ").");
      return false;
    }
    seen[cluster / 8] |= bit;
    const std::uint16_t next = fat_entry(cluster);
    if (index + 1 == needed) return true;  // what lies past the size is never read
    if (end_of_chain(next)) {
      set_fault("A file's cluster chain ends before its size (", file.size, " bytes).");
      return false;
    }
    cluster = next;
  }
}

void start_cursor(FileCursor& cursor, const DirEntry& file) {
  cursor.file = file;
  cursor.cluster_index = 0;
  cursor.cluster = file.first_cluster;
}

std::int32_t read_file(FileCursor& cursor, std::uint32_t position, std::uint32_t to,
                       std::uint32_t count) {
  if (position >= cursor.file.size) return 0;
  if (count > cursor.file.size - position) count = cursor.file.size - position;
  const std::uint32_t per_cluster = cluster_bytes();
  std::uint32_t done = 0;
  while (done < count) {
    const std::uint32_t at = position + done;
    const std::uint32_t index = at / per_cluster;
    if (index < cursor.cluster_index) start_cursor(cursor, cursor.file);
    // The chain was checked when the file was opened and the FAT does not change: each step
    // stays inside the disk and the walk ends within the file's clusters.
    while (cursor.cluster_index < index) {
      cursor.cluster = fat_entry(cursor.cluster);
      ++cursor.cluster_index;
    }
    const std::uint32_t within = at % per_cluster;
    const std::uint32_t number =
        volume.data_start +
        static_cast<std::uint32_t>(cursor.cluster - 2) * volume.sectors_per_cluster +
        within / kSectorBytes;
    const std::uint8_t* data = sector_data(number);
    if (data == nullptr) return -1;
    const std::uint32_t offset = within % kSectorBytes;
    std::uint32_t step = kSectorBytes - offset;
    if (step > count - done) step = count - done;
    copy_to_linear(to + done, data + offset, step);
    done += step;
  }
  return static_cast<std::int32_t>(done);
}

}  // namespace floppy
