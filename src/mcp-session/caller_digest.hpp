// What the session table hashes a caller key to, kept apart from the table
// so that the request scope can carry it without the table's header.
#pragma once

#include <cstdint>

namespace qx::session {

// The key's caller (the key without its session), which picks the shard
// and the caller's entry, and the key whole. Computed once for all the
// lookups of one request, and compared before the keys themselves, which
// still decide.
struct CallerDigest {
  std::uint64_t caller = 0;
  std::uint64_t entry = 0;
};

}  // namespace qx::session
