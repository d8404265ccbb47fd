// Which backslashes of a block of bytes begin an escape, from the block's
// mask of backslashes alone: the string readers undo a string's escapes 64
// bytes at a time, and a run of backslashes is pairs of escaped ones, a
// last one beginning the escape after them where the run is odd.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::types {

// In a block that begins past a whole escape, the first, third, ... of each
// run of backslashes: adding a run's first bit clears a run that begins at
// an even place, so the runs that are left begin at odd ones.
constexpr std::uint64_t escape_starts(std::uint64_t slashes) {
  constexpr std::uint64_t kEven = 0x5555555555555555u;
  const std::uint64_t run_starts = slashes & ~(slashes << 1);
  const std::uint64_t odd_runs = (slashes + (run_starts & kEven)) & slashes;
  return ((slashes & ~odd_runs) & kEven) | (odd_runs & ~kEven);
}

// The escapes a block of 64 reads: escape_starts, but an escape whose
// letter is the next block's is left to the next, which then begins at it
// (`length`: the bytes of this block read, 63 then).
struct BlockEscapes {
  std::uint64_t starts = 0;
  std::size_t length = 64;
};
constexpr BlockEscapes block_escapes(std::uint64_t slashes) {
  BlockEscapes out{escape_starts(slashes), 64};
  if ((out.starts >> 63) != 0) {
    out.starts &= ~(std::uint64_t{1} << 63);
    out.length = 63;
  }
  return out;
}

}  // namespace qx::types
