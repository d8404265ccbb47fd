#include "mcp-types/runtime/huge_page_arena.hpp"

#include <jemalloc/jemalloc.h>
#include <sys/mman.h>

#include <cstdint>

// Present only when the release allocator is linked in.
#pragma weak mallctl

namespace qx::types {

namespace {

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

extent_hooks_t* default_extent_hooks = nullptr;
extent_hooks_t huge_page_hooks{};

// The allocator's own extent, with the kernel asked to back it with huge
// pages; every other hook stays the allocator's.
void* allocate_huge_page_extent(extent_hooks_t* hooks, void* new_addr, std::size_t size,
                                std::size_t alignment, bool* zero, bool* commit,
                                unsigned arena_index) {
  void* extent =
      default_extent_hooks->alloc(hooks, new_addr, size, alignment, zero, commit, arena_index);
  if (extent != nullptr && size >= kHugePageBytes) {
    // Advice only: where the kernel declines, the memory still works.
    (void)::madvise(extent, size, MADV_HUGEPAGE);
  }
  return extent;
}

constexpr unsigned kNoArena = ~0U;

unsigned create_huge_page_arena() {
  extent_hooks_t* defaults = nullptr;
  std::size_t size = sizeof defaults;
  if (::mallctl("arena.0.extent_hooks", &defaults, &size, nullptr, 0) != 0 ||
      defaults == nullptr || defaults->alloc == nullptr) {
    return kNoArena;
  }
  default_extent_hooks = defaults;
  huge_page_hooks = *defaults;
  huge_page_hooks.alloc = allocate_huge_page_extent;
  extent_hooks_t* hooks = &huge_page_hooks;
  unsigned index = kNoArena;
  size = sizeof index;
  if (::mallctl("arenas.create", &index, &size, &hooks, sizeof hooks) != 0) return kNoArena;
  return index;
}

unsigned huge_page_arena() {
  static const unsigned index = create_huge_page_arena();
  return index;
}

}  // namespace

HugePageArenaScope::HugePageArenaScope() {
  if (&::mallctl == nullptr) return;
  unsigned index = huge_page_arena();
  if (index == kNoArena) return;
  unsigned previous = kNone;
  std::size_t size = sizeof previous;
  if (::mallctl("thread.arena", &previous, &size, &index, sizeof index) == 0) {
    previous_arena_ = previous;
  }
}

HugePageArenaScope::~HugePageArenaScope() {
  if (!active()) return;
  (void)::mallctl("thread.arena", nullptr, nullptr, &previous_arena_, sizeof previous_arena_);
}

}  // namespace qx::types
