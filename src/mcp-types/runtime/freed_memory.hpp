// A long-running server's freed memory goes back to the system within
// about a second, also while nothing allocates. The release allocator
// otherwise keeps what was freed for ten seconds, and returns it only as
// later allocations pass by: after a burst of connections closes, a
// gateway left idle held what the burst took. Short processes (hooks, the
// CLI) never call it and keep the allocator's defaults.
//
// Only the release allocator has these settings; elsewhere (glibc's
// malloc in the sanitizer builds and tests) it does nothing.
#pragma once

namespace qx::types {

// True when the allocator took the settings.
bool return_freed_memory_promptly();

}  // namespace qx::types
