// operator new and delete on the heap of the data segment, between .bss and the stack.
#include <cstddef>
#include <new>

#include "dos/fatal.hpp"
#include "dos/heap_arena.hpp"

extern "C" char __heap_start[];  // both from the linker script
extern "C" char dos_heap_end[];

namespace {

dos::HeapArena& heap() {
  static dos::HeapArena arena(__heap_start, static_cast<std::size_t>(dos_heap_end - __heap_start));
  return arena;
}

}  // namespace

void* operator new(std::size_t bytes) {
  void* block = heap().allocate(bytes);
  if (block == nullptr) dos::fatal("out of memory");
  return block;
}
void* operator new[](std::size_t bytes) { return operator new(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return heap().allocate(bytes);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return heap().allocate(bytes);
}
void operator delete(void* block) noexcept { heap().release(block); }
void operator delete[](void* block) noexcept { heap().release(block); }
void operator delete(void* block, std::size_t) noexcept { heap().release(block); }
void operator delete[](void* block, std::size_t) noexcept { heap().release(block); }
