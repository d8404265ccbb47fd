#include "mcp-types/runtime/freed_memory.hpp"

#include <jemalloc/jemalloc.h>
#include <sys/types.h>

// Present only when the release allocator is linked in.
#pragma weak mallctl

namespace qx::types {

namespace {

// Freed pages go back a second after they were freed; pages the system
// may take lazily are not kept apart at all.
constexpr ssize_t kDirtyDecayMs = 1000;
constexpr ssize_t kMuzzyDecayMs = 0;

// Every arena there is, by the allocator's own index for all of them.
static_assert(MALLCTL_ARENAS_ALL == 4096);
#define QX_EVERY_ARENA "arena.4096."

bool set_decay(const char* name, ssize_t ms) {
  return ::mallctl(name, nullptr, nullptr, &ms, sizeof ms) == 0;
}

}  // namespace

bool return_freed_memory_promptly() {
  if (&::mallctl == nullptr) return false;
  // Arenas made from now on, then every arena there is.
  bool ok = set_decay("arenas.dirty_decay_ms", kDirtyDecayMs);
  ok = set_decay("arenas.muzzy_decay_ms", kMuzzyDecayMs) && ok;
  ok = set_decay(QX_EVERY_ARENA "dirty_decay_ms", kDirtyDecayMs) && ok;
  ok = set_decay(QX_EVERY_ARENA "muzzy_decay_ms", kMuzzyDecayMs) && ok;
  // A thread of the allocator's own purges on that schedule, so the memory
  // goes back also while no allocation passes by.
  bool on = true;
  ok = ::mallctl("background_thread", nullptr, nullptr, &on, sizeof on) == 0 && ok;
  return ok;
}

}  // namespace qx::types
