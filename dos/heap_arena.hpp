// The heap of ROMWRITE.EXE: first fit over one fixed region of the data segment, each block
// behind a header that holds its size and whether it is taken; free neighbours are joined as a
// later search passes them. The program takes its 32 KB image and a few small blocks (the
// command words, a file, a long line), so a plain list is all it needs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos {

class HeapArena {
 public:
  // Blocks are aligned as operator new promises.
  static constexpr std::size_t kAlign = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

  // The region [begin, begin + bytes); its start and length are rounded inwards to kAlign.
  HeapArena(void* begin, std::size_t bytes);

  // A block of at least `bytes` bytes, or null when no free block is long enough.
  void* allocate(std::size_t bytes);
  // Gives back a block that allocate returned; null is ignored.
  void release(void* block);

  // The bytes of the longest free block (for the size report and the tests).
  std::size_t largest_free() const;

 private:
  struct alignas(kAlign) Header {
    std::size_t size;  // the whole block, header included, a multiple of kAlign
    bool taken;
  };
  Header* first_ = nullptr;
  Header* end_ = nullptr;
};

}  // namespace dos
