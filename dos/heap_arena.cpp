#include "dos/heap_arena.hpp"

namespace dos {
namespace {

std::uintptr_t round_up(std::uintptr_t value, std::size_t align) {
  return (value + align - 1) / align * align;
}

}  // namespace

HeapArena::HeapArena(void* begin, std::size_t bytes) {
  const auto start = reinterpret_cast<std::uintptr_t>(begin);
  const std::uintptr_t first = round_up(start, kAlign);
  const std::uintptr_t end = (start + bytes) / kAlign * kAlign;
  if (end <= first || end - first < 2 * sizeof(Header)) return;  // no room for one block
  first_ = reinterpret_cast<Header*>(first);
  end_ = reinterpret_cast<Header*>(end);
  first_->size = end - first;
  first_->taken = false;
}

void* HeapArena::allocate(std::size_t bytes) {
  if (first_ == nullptr || bytes > static_cast<std::size_t>(reinterpret_cast<char*>(end_) -
                                                            reinterpret_cast<char*>(first_)))
    return nullptr;
  const std::size_t need = sizeof(Header) + round_up(bytes == 0 ? 1 : bytes, kAlign);
  for (Header* block = first_; block != end_;
       block = reinterpret_cast<Header*>(reinterpret_cast<char*>(block) + block->size)) {
    if (block->taken) continue;
    // Join the free blocks that follow this one.
    for (;;) {
      auto* next = reinterpret_cast<Header*>(reinterpret_cast<char*>(block) + block->size);
      if (next == end_ || next->taken) break;
      block->size += next->size;
    }
    if (block->size < need) continue;
    if (block->size - need >= 2 * sizeof(Header)) {  // split: the rest stays a free block
      auto* rest = reinterpret_cast<Header*>(reinterpret_cast<char*>(block) + need);
      rest->size = block->size - need;
      rest->taken = false;
      block->size = need;
    }
    block->taken = true;
    return block + 1;
  }
  return nullptr;
}

void HeapArena::release(void* block) {
  if (block == nullptr) return;
  (static_cast<Header*>(block) - 1)->taken = false;
}

std::size_t HeapArena::largest_free() const {
  std::size_t largest = 0;
  std::size_t run = 0;
  for (const Header* block = first_; block != end_;
       block =
           reinterpret_cast<const Header*>(reinterpret_cast<const char*>(block) + block->size)) {
    run = block->taken ? 0 : run + block->size;
    if (run > largest) largest = run;
  }
  return largest < sizeof(Header) ? 0 : largest - sizeof(Header);
}

}  // namespace dos
