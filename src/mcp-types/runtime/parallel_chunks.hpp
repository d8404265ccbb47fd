// Splitting a run of independent items over a few plain threads. Callers
// keep their results indexed by item, so the outcome does not depend on
// which thread handled what.
#pragma once

#include <cstddef>
#include <functional>

namespace qx::types {

// At most `cap` threads, fewer on a machine with fewer processors.
std::size_t bounded_thread_count(std::size_t cap = 4);

// Handles items [begin, end) on thread `thread` (0 is the caller's own);
// false asks the other threads to stop taking chunks.
using ChunkWork = std::function<bool(std::size_t begin, std::size_t end, std::size_t thread)>;

// Hands out [0, count) in chunks of `chunk` items, in ascending order, to
// the calling thread and up to `threads` - 1 more, and returns when all are
// done. Returns false when a chunk's work answered false. The first
// exception thrown by the work is rethrown here, after every thread ended.
bool run_in_chunks(std::size_t count, std::size_t chunk, std::size_t threads,
                   const ChunkWork& work);

}  // namespace qx::types
