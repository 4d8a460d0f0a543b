// The parts of ROMWRITE.EXE's runtime that are plain C++, built for the host here: the
// formatting (against the host C library's), the heap and the command tail's words.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dos/command_tail.hpp"
#include "dos/format.hpp"
#include "dos/heap_arena.hpp"

namespace dos_runtime_test {
namespace {

// Returns the count and the text as one string, so a single comparison covers both: 11 characters
// into a size of 5 give "11:Ver:". The buffer holds one byte more than the formatter is told of,
// and that byte must still be '#' afterwards. With size 0 no terminator is written, so strlen must
// not run.
std::string dos_format(std::size_t size, const char* format, ...) {
  std::vector<char> out(size + 1, '#');
  va_list args;
  va_start(args, format);
  const int length = dos::format_text(out.data(), size, format, args);
  va_end(args);
  return std::to_string(length) + ":" +
         std::string(out.data(), size == 0 ? 0 : std::strlen(out.data())) +
         (out[size] == '#' ? "" : "<past the end>");
}

// Builds its string exactly as dos_format does, so a difference can only come from the formatter;
// change the two together.
std::string host_format(std::size_t size, const char* format, ...) {
  std::vector<char> out(size + 1, '#');
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(out.data(), size, format, args);
  va_end(args);
  return std::to_string(length) + ":" +
         std::string(out.data(), size == 0 ? 0 : std::strlen(out.data())) +
         (out[size] == '#' ? "" : "<past the end>");
}

// The arguments are expanded into both calls and so evaluated twice; they must have no side
// effects.
#define SAME_AS_HOST(size, ...) \
  EXPECT_EQ(dos_format(size, __VA_ARGS__), host_format(size, __VA_ARGS__))

TEST(DosFormat, TheProgramsLinesAsTheCLibraryWritesThem) {
  SAME_AS_HOST(200, "Adapter No.%2d) -> Io:%04Xh; Bus:%02Xh; Dev:%02Xh; Prod:%s; Ver:%d\n", 1,
               0xE400, 0, 6, "QRS-5810EK", 110);
  SAME_AS_HOST(200, "Adapter No.%2d) -> Io:%04Xh; Bus:%02Xh; Dev:%02Xh; Prod:UNKNOWN\n", 10, 0x0D40,
               0x1F, 0x15);
  SAME_AS_HOST(200, "\n\rThe BIOS %s is for %s; Ver: %d\n\r", "BIOS.SYS", "KXT6630EK", -32768);
  SAME_AS_HOST(200, "File %s does not exist\n", "");
  // A width is a minimum, so 0x1FF under %02X stays 1FF. INT_MIN has no positive counterpart in an
  // int, which breaks a plain negation.
  SAME_AS_HOST(200, "%02X|%04X|%2d|%d", 0x1FF, 0xABCDE, 123, INT_MIN);
}

TEST(DosFormat, FlagsWidthsPrecisionsAndLengthsAsTheCLibrary) {
  SAME_AS_HOST(100, "[%5d|%-5d|%05d|%+d|% d|%-+6d]", 42, 42, -42, 7, 7, 7);
  // A precision sets the least number of digits and cancels the 0 flag: %08.3d of 7 is padded with
  // spaces to "     007". Zero with precision 0 prints no digits at all.
  SAME_AS_HOST(100, "[%.3d|%.0d|%8.3d|%08.3d|%.0x]", 7, 0, -7, 7, 0u);
  // A negative width passed for * means left-justified: -6 with 3 gives "3" and five spaces.
  SAME_AS_HOST(100, "[%*d|%-*d|%*d|%.*d]", 6, 1, 6, 2, -6, 3, 4, 5);
  SAME_AS_HOST(100, "[%x|%X|%o|%u|%lu|%zu]", 0xBEEFu, 0xBEEFu, 8u, 4294967295u, 4294967295ul,
               std::size_t{12});
  // The length modifier narrows the value first: 70000 becomes 4464 as a short, and 200 becomes
  // -56 as a signed char.
  SAME_AS_HOST(100, "[%hd|%hu|%hhd|%hhx|%ld]", 70000, 70000, 200, 0x1FF, -123456789l);
  SAME_AS_HOST(100, "[%s|%8s|%-8s|%.2s|%6.3s]", "abc", "abc", "abc", "abc", "abcdef");
  SAME_AS_HOST(100, "[%c|%3c|%-3c|%%]", 'x', 'y', 'z');
}

TEST(DosFormat, StopsAtTheRoomGivenAndCountsTheWholeText) {
  // The text "Ver:110 QRS" has 11 characters, so 12 is the first size that holds it with its
  // terminator, 11 loses the last letter and 1 leaves only the terminator.
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{11}, std::size_t{12}}) {
    SCOPED_TRACE(size);
    SAME_AS_HOST(size, "Ver:%d %s", 110, "QRS");
  }
}

TEST(DosFormat, AConversionItDoesNotKnowIsCopiedAsWritten) {
  // Compared with fixed text, not with the host, because C leaves unknown conversions undefined.
  EXPECT_EQ(dos_format(40, "a%qb%-3yc"), "9:a%qb%-3yc");
  EXPECT_EQ(dos_format(40, "end%"), "4:end%");
}

#undef SAME_AS_HOST

// A region of the heap's own, with guard bytes either side that no block may touch.
class DosHeap : public ::testing::Test {
 protected:
  static constexpr std::size_t kGuard = 64;
  explicit DosHeap(std::size_t bytes = 40 * 1024)
      : memory_(bytes + 2 * kGuard, 0xA5), heap_(memory_.data() + kGuard, bytes) {}

  void expect_guards_intact() const {
    for (std::size_t i = 0; i < kGuard; ++i) {
      ASSERT_EQ(memory_[i], 0xA5) << i;
      ASSERT_EQ(memory_[memory_.size() - 1 - i], 0xA5) << i;
    }
  }
  // A block may end exactly where the rear guard begins, hence <= for its end.
  bool inside(const void* block, std::size_t bytes) const {
    const auto* p = static_cast<const unsigned char*>(block);
    return p >= memory_.data() + kGuard && p + bytes <= memory_.data() + memory_.size() - kGuard;
  }

  // Must stay declared before heap_, whose initializer takes a pointer into this storage.
  std::vector<unsigned char> memory_;
  dos::HeapArena heap_;
};

TEST_F(DosHeap, GivesTheImageAndSmallBlocksAlignedApartAndInside) {
  std::vector<std::pair<unsigned char*, std::size_t>> blocks;
  // The 0 is deliberate: an empty request must also get an aligned, non-null block.
  for (const std::size_t bytes : {std::size_t{0x8000}, std::size_t{1}, std::size_t{0},
                                  std::size_t{24}, std::size_t{256}, std::size_t{17}}) {
    auto* block = static_cast<unsigned char*>(heap_.allocate(bytes));
    ASSERT_NE(block, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % dos::HeapArena::kAlign, 0u);
    EXPECT_TRUE(inside(block, bytes));
    blocks.emplace_back(block, bytes);
  }
  // Each filled with its own byte: none overlaps another or the blocks' headers.
  for (std::size_t i = 0; i < blocks.size(); ++i)
    std::memset(blocks[i].first, static_cast<int>(i + 1), blocks[i].second);
  // Read back only after every block is filled, so a later fill that ran into an earlier block
  // shows up.
  for (std::size_t i = 0; i < blocks.size(); ++i)
    for (std::size_t k = 0; k < blocks[i].second; ++k) ASSERT_EQ(blocks[i].first[k], i + 1);
  for (auto& block : blocks) heap_.release(block.first);
  expect_guards_intact();
}

TEST_F(DosHeap, ReleasedNeighboursJoinAndTheWholeRegionComesBack) {
  const std::size_t whole = heap_.largest_free();
  EXPECT_GT(whole, 40u * 1024 - 64);
  void* a = heap_.allocate(10000);
  void* b = heap_.allocate(10000);
  void* c = heap_.allocate(10000);
  ASSERT_TRUE(a && b && c);
  // Three blocks of 10000 leave at most 10960 of the 40960 bytes.
  EXPECT_EQ(heap_.allocate(0x8000), nullptr);  // no room left for 32 KB
  heap_.release(a);
  heap_.release(b);
  void* joined = heap_.allocate(20000);  // only a and b together hold it
  EXPECT_EQ(joined, a);
  heap_.release(joined);
  heap_.release(c);
  heap_.release(nullptr);
  // Equality with the first figure shows that no header or padding was lost, and that releasing
  // null changed nothing.
  EXPECT_EQ(heap_.largest_free(), whole);
  EXPECT_NE(heap_.allocate(whole), nullptr);
  expect_guards_intact();
}

TEST_F(DosHeap, RefusesWhatDoesNotFitWithoutOverflowing) {
  // Adding a header and rounding up would wrap sizes this large round to a small number that seems
  // to fit.
  EXPECT_EQ(heap_.allocate(SIZE_MAX), nullptr);
  EXPECT_EQ(heap_.allocate(SIZE_MAX - 8), nullptr);
  EXPECT_EQ(heap_.allocate(heap_.largest_free() + 1), nullptr);
  // 1000 bytes take 1024 with the header and the alignment: 40 of them fill the 40 KB.
  int given = 0;
  while (given < 1000 && heap_.allocate(1000) != nullptr) ++given;
  EXPECT_EQ(given, 40);
  EXPECT_EQ(heap_.largest_free(), 0u);
  EXPECT_EQ(heap_.allocate(1), nullptr);
  expect_guards_intact();

  // A region this small must yield an empty heap, not a free size that wraps below zero.
  unsigned char tiny[8];
  dos::HeapArena none(tiny, sizeof tiny);
  EXPECT_EQ(none.allocate(1), nullptr);
  EXPECT_EQ(none.largest_free(), 0u);
}

// Lays out the tail as DOS does, with the length in byte 0 and the text from byte 1. The length is
// given separately so that it can disagree with the text.
dos::CommandTail tail_of(int length_byte, const std::string& text) {
  dos::CommandTail tail{};
  tail.fill('Z');  // what lies past the tail's end must not become a word
  tail[0] = static_cast<char>(length_byte);
  for (std::size_t i = 0; i < text.size() && i + 1 < tail.size(); ++i) tail[i + 1] = text[i];
  return tail;
}

TEST(DosCommandTail, WordsAsCommandComLeavesThem) {
  struct Case {
    int length;
    std::string text;
    std::vector<std::string> words;
  };
  // The program's name always comes first. The length may leave out the carriage return (6 for " A
  // B C") or count it (17 in the next row).
  const std::vector<Case> cases = {
      {0, "\r", {"ROMWRITE"}},
      {6, " A B C\r", {"ROMWRITE", "A", "B", "C"}},
      {17, " new.sys \t /f  \t\r", {"ROMWRITE", "new.sys", "/f"}},
      {3, " /C", {"ROMWRITE", "/C"}},                  // no carriage return: the length ends it
      {8, " BIOS.SYS /F\r", {"ROMWRITE", "BIOS.SY"}},  // a length shorter than the text
      {12, " X\r Y Z\r", {"ROMWRITE", "X"}},           // a carriage return before the length's end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dos::command_words(tail_of(c.length, c.text)), c.words);
  }
}

TEST(DosCommandTail, ALengthPastThePrefixReadsNoFurther) {
  // There is no carriage return and the length claims 255, so only the tail's own size can end the
  // word after its 127 letters.
  const std::string text(127, 'A');
  const std::vector<std::string> words = dos::command_words(tail_of(255, text));
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[1], text);
}

}  // namespace
}  // namespace dos_runtime_test
