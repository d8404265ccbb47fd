// Large parsed trees (a hook payload of tens of MB becomes a few hundred MB
// of small nodes) spend much of their time in page faults. While a scope is
// alive, the calling thread allocates from an arena whose memory the kernel
// backs with transparent huge pages, so the tree costs a fault per 2 MB
// instead of one per 4 KB. Small processes never open a scope and keep
// their small footprint.
//
// Only the release allocator has arenas; elsewhere (the sanitizer builds,
// tests) a scope does nothing.
#pragma once

#include <cstddef>

namespace qx::types {

// Inputs at least this large are worth a huge-page arena.
inline constexpr std::size_t kHugePageArenaThreshold = std::size_t{8} << 20;

class HugePageArenaScope {
 public:
  HugePageArenaScope();
  ~HugePageArenaScope();
  HugePageArenaScope(const HugePageArenaScope&) = delete;
  HugePageArenaScope& operator=(const HugePageArenaScope&) = delete;

  // Whether this thread's allocations go to the huge-page arena now.
  bool active() const { return previous_arena_ != kNone; }

 private:
  static constexpr unsigned kNone = ~0U;
  unsigned previous_arena_ = kNone;
};

}  // namespace qx::types
