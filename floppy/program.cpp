/*
 * Loads an EXE from the floppy, runs it and cleans up after it. The header is checked against the
 * file and free memory before anything is written to the load area; then the image is read into
 * place, the rest of its block zeroed, relocations applied, and environment and prefix built in
 * kernel buffers and copied out. The program's memory range is published only while it runs, for
 * the DOS services to check buffers against. Each refusal prints its reason and returns a result
 * marked as not started.
 */
#include "floppy/program.hpp"

#include "floppy/bios.hpp"
#include "floppy/dos_files.hpp"
#include "floppy/text.hpp"

extern "C" std::uint16_t program_launch(std::uint32_t cs_ip, std::uint32_t ss_sp,
                                        std::uint32_t psp);

namespace floppy {

namespace {

// The MZ header's words.
struct ExeHeader {
  std::uint16_t signature, last_page_bytes, pages, relocations, header_paragraphs;
  std::uint16_t min_extra, max_extra, ss, sp, checksum, ip, cs, relocation_offset, overlay;
};

constexpr std::uint16_t kEnvironmentParagraphs = 4;
constexpr std::uint16_t kPspParagraphs = 16;

// Zero except while a program runs, so at other times no buffer of one byte or more lies within
// it.
ProgramMemory memory;

std::uint16_t word_at(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

void refuse(const char* name, const char* why) {
  console_write("Cannot run ");
  console_write(name);
  console_write(": ");
  console_write(why);
  console_write("\r\n");
}

// The vectors a program may take and DOS puts back when it ends: Ctrl-Break, the end address,
// Ctrl-C, critical errors.
constexpr std::uint8_t kKeptVectors[] = {0x1B, 0x22, 0x23, 0x24};

}  // namespace

const ProgramMemory& program_memory() { return memory; }

RunResult run_program(const DirEntry& file, const char* program_name, const char* tail,
                      std::uint16_t tail_length) {
  const RunResult not_started{false, 0};
  clear_fault();
  if (!check_chain(file)) {
    refuse(program_name, last_fault());
    return not_started;
  }
  FileCursor cursor;
  start_cursor(cursor, file);
  std::uint8_t raw[28];
  // Tested before the read, so that a short file is reported as such and not as a disk fault.
  if (file.size < sizeof raw) {
    refuse(program_name, "it is not a DOS executable (too short for an EXE header).");
    return not_started;
  }
  // read_file takes a linear address, so a buffer on the kernel's stack is passed through
  // kernel_linear; this relies on SS being the kernel's segment.
  if (read_file(cursor, 0, kernel_linear(raw), sizeof raw) !=
      static_cast<std::int32_t>(sizeof raw)) {
    refuse(program_name, last_fault());
    return not_started;
  }
  ExeHeader h;
  // The members stand in the order of the file's words, so one loop fills them; moving or adding
  // one would shift the fields after it.
  std::uint16_t* words = &h.signature;
  for (int i = 0; i < 14; ++i) words[i] = word_at(raw + 2 * i);
  // The signature is accepted in either byte order, MZ or ZM.
  if (h.signature != 0x5A4D && h.signature != 0x4D5A) {
    refuse(program_name, "it is not an EXE (no MZ header); only EXE programs run here.");
    return not_started;
  }
  if (h.pages == 0 || h.last_page_bytes > 511) {
    refuse(program_name, "its EXE header gives an impossible length.");
    return not_started;
  }
  // The page count includes a partly used last page, and 0 bytes in that page means it is full: 3
  // pages with 100 bytes in the last give 1536 - 412 = 1124.
  const std::uint32_t declared = static_cast<std::uint32_t>(h.pages) * 512 -
                                 (h.last_page_bytes ? 512u - h.last_page_bytes : 0u);
  const std::uint32_t header_bytes = static_cast<std::uint32_t>(h.header_paragraphs) * 16;
  // Keeps the subtraction for image_bytes from wrapping. A file longer than declared is accepted,
  // and the bytes past that length are not loaded as image.
  if (header_bytes < sizeof raw || header_bytes > declared || declared > file.size) {
    refuse(program_name, "the file is shorter than its EXE header says.");
    return not_started;
  }
  // Summed in 32 bits, so a large count cannot wrap round to a small offset and pass the test.
  const std::uint32_t table_end =
      h.relocation_offset + static_cast<std::uint32_t>(h.relocations) * 4;
  if (h.relocations != 0 && (h.relocation_offset < sizeof raw || table_end > file.size)) {
    refuse(program_name, "its relocation table lies outside the file.");
    return not_started;
  }
  const std::uint32_t image_bytes = declared - header_bytes;
  const std::uint32_t image_paragraphs = (image_bytes + 15) / 16;

  // The block: environment, prefix, image, then the extra paragraphs the header asks for
  // (at least the minimum, at most what the header allows and memory has).
  const std::uint16_t env_segment = static_cast<std::uint16_t>(kernel_segment() + 0x1000);
  // With the kernel at segment 1000h, the environment is at 2000h, the prefix at 2004h and the
  // image at 2014h.
  const std::uint16_t psp_segment = env_segment + kEnvironmentParagraphs;
  const std::uint16_t load_segment = psp_segment + kPspParagraphs;
  const std::uint16_t top = memory_top_segment();
  // Counted in paragraphs from the prefix, as needed and block are; the environment lies below it
  // and is in none of the three.
  const std::uint32_t available = top > psp_segment ? top - psp_segment : 0;
  const std::uint32_t needed = kPspParagraphs + image_paragraphs + h.min_extra;
  if (needed > available) {
    char why[64];
    TextBuffer text(why, sizeof why);
    text.add("it needs ");
    // Need is rounded up and free memory down, so the two figures never look as if the program
    // fits: 6401 paragraphs against 6400 read as 101 KB and 100 KB.
    text.add_number((needed + 63) / 64);
    text.add(" KB; ");
    text.add_number(available / 64);
    text.add(" KB are free.");
    refuse(program_name, why);
    return not_started;
  }
  std::uint32_t block = kPspParagraphs + image_paragraphs + h.max_extra;
  if (block > available) block = available;
  // Covers a header whose maximum is below its minimum; needed is already known to fit.
  if (block < needed) block = needed;
  const std::uint32_t load = linear(load_segment, 0);
  const std::uint32_t block_end = linear(psp_segment, 0) + block * 16;

  const std::uint32_t entry = static_cast<std::uint32_t>(h.cs) * 16 + h.ip;
  // SP 0 stands for the full 64 KB, as the first push wraps to FFFEh.
  const std::uint32_t stack_top = static_cast<std::uint32_t>(h.ss) * 16 + (h.sp ? h.sp : 0x10000u);
  // Entry is not wrapped at 1 MB, so a CS meant as negative, such as FFF0h, is refused here.
  if (entry >= image_bytes) {
    refuse(program_name, "its entry point lies outside its code.");
    return not_started;
  }
  if (load + stack_top > block_end) {
    refuse(program_name, "its stack lies outside its memory.");
    return not_started;
  }

  // From here on the load area is overwritten, but a refusal still leaves the interrupt vectors as
  // they were.
  if (read_file(cursor, header_bytes, load, image_bytes) !=
      static_cast<std::int32_t>(image_bytes)) {
    refuse(program_name, last_fault());
    return not_started;
  }
  // Gives the program zeros, not leftovers, in its extra memory and in the tail of the image's
  // last paragraph.
  fill_linear(load + image_bytes, 0, block_end - (load + image_bytes));
  std::uint8_t entries[64 * 4];
  // Relocations wait until the image is loaded, because each one patches a word in it. They are
  // read in batches of up to 64 to keep the buffer small: 150 entries take 64, 64 and 22.
  for (std::uint16_t done = 0; done < h.relocations;) {
    std::uint16_t step = h.relocations - done;
    if (step > 64) step = 64;
    const std::uint32_t from = h.relocation_offset + static_cast<std::uint32_t>(done) * 4;
    if (read_file(cursor, from, kernel_linear(entries), step * 4u) != step * 4) {
      refuse(program_name, last_fault());
      return not_started;
    }
    for (std::uint16_t i = 0; i < step; ++i) {
      // An entry is an offset, then a segment, both relative to the image: 0010h and 0002h give
      // 30h.
      const std::uint32_t at =
          word_at(entries + 4 * i) + static_cast<std::uint32_t>(word_at(entries + 4 * i + 2)) * 16;
      // Both bytes of the word must lie in the image.
      if (at + 2 > image_bytes) {
        refuse(program_name, "a relocation lies outside its image.");
        return not_started;
      }
      // The word holds a segment counted from the image's start, so 0005h becomes 2019h when the
      // load segment is 2014h.
      write_linear16(load + at,
                     static_cast<std::uint16_t>(read_linear16(load + at) + load_segment));
    }
    done += step;
  }

  // The environment: one variable, then the program's own path, as DOS 3 and later give it.
  std::uint8_t environment[kEnvironmentParagraphs * 16] = {};
  {
    TextBuffer text(reinterpret_cast<char*>(environment), sizeof environment);
    text.add("PATH=A:\\");
  }
  std::uint16_t at = 9 + 1;  // "PATH=A:\" and its NUL, then the NUL that ends the list
  // The word 1 counts the strings that follow; the path then starts at byte 12.
  environment[at++] = 1;
  environment[at++] = 0;
  {
    TextBuffer text(reinterpret_cast<char*>(environment + at),
                    static_cast<std::uint16_t>(sizeof environment - at));
    text.add("A:\\");
    text.add(program_name);
  }
  copy_to_linear(linear(env_segment, 0), environment, sizeof environment);

  // The prefix.
  std::uint8_t psp[256] = {};
  psp[0] = 0xCD;  // int 20h
  psp[1] = 0x20;
  const auto top_of_block = static_cast<std::uint16_t>(psp_segment + block);
  // The first segment past the block, from which a program can tell how much memory it has.
  psp[2] = static_cast<std::uint8_t>(top_of_block);
  psp[3] = static_cast<std::uint8_t>(top_of_block >> 8);
  for (int v = 0; v < 3; ++v) {  // int 22h, 23h, 24h as they are now
    const Vector vector = get_vector(static_cast<std::uint8_t>(0x22 + v));
    psp[0x0A + 4 * v] = static_cast<std::uint8_t>(vector.offset);
    psp[0x0B + 4 * v] = static_cast<std::uint8_t>(vector.offset >> 8);
    psp[0x0C + 4 * v] = static_cast<std::uint8_t>(vector.segment);
    psp[0x0D + 4 * v] = static_cast<std::uint8_t>(vector.segment >> 8);
  }
  psp[0x16] = static_cast<std::uint8_t>(psp_segment);  // its own parent: no shell above it
  psp[0x17] = static_cast<std::uint8_t>(psp_segment >> 8);
  // The handle table: handles 0 to 4 the standard devices, the other 15 unused.
  for (int handle = 0; handle < 20; ++handle)
    psp[0x18 + handle] = handle < 5 ? static_cast<std::uint8_t>(handle) : 0xFF;
  psp[0x2C] = static_cast<std::uint8_t>(env_segment);
  psp[0x2D] = static_cast<std::uint8_t>(env_segment >> 8);
  // The handle table's length and a far pointer to it, at offset 18h of this same prefix.
  psp[0x32] = 20;
  psp[0x34] = 0x18;
  psp[0x36] = static_cast<std::uint8_t>(psp_segment);
  psp[0x37] = static_cast<std::uint8_t>(psp_segment >> 8);
  psp[0x50] = 0xCD;  // int 21h, retf: DOS's far call entry
  psp[0x51] = 0x21;
  psp[0x52] = 0xCB;
  for (int i = 0; i < 11; ++i) psp[0x5D + i] = psp[0x6D + i] = ' ';  // two blank FCBs
  // Leaves room for the carriage return, which then lands at FFh, the prefix's last byte; the
  // count at 80h leaves it out.
  if (tail_length > 126) tail_length = 126;
  psp[0x80] = static_cast<std::uint8_t>(tail_length);
  for (std::uint16_t i = 0; i < tail_length; ++i)
    psp[0x81 + i] = static_cast<std::uint8_t>(tail[i]);
  psp[0x81 + tail_length] = '\r';
  copy_to_linear(linear(psp_segment, 0), psp, sizeof psp);

  Vector kept[sizeof kKeptVectors];
  // The array's elements are single bytes, so its sizeof is also the number of vectors.
  for (unsigned i = 0; i < sizeof kKeptVectors; ++i) kept[i] = get_vector(kKeptVectors[i]);
  // Must be set before the launch, since the program's DOS reads are checked against it.
  memory = {linear(env_segment, 0), block_end};

  const auto cs = static_cast<std::uint16_t>(load_segment + h.cs);
  const auto ss = static_cast<std::uint16_t>(load_segment + h.ss);
  // Segment in the high half, offset in the low. SP goes over as the header has it, 0 included.
  const std::uint16_t status =
      program_launch(static_cast<std::uint32_t>(cs) << 16 | h.ip,
                     static_cast<std::uint32_t>(ss) << 16 | h.sp, psp_segment);

  for (unsigned i = 0; i < sizeof kKeptVectors; ++i) set_vector(kKeptVectors[i], kept[i]);
  // Frees the slots of files the program left open, so the next one finds the whole table empty.
  close_all_files();
  memory = {0, 0};
  return {true, static_cast<std::uint8_t>(status)};
}

}  // namespace floppy
