// The keyed hash of in-memory tables (session shards, cache buckets).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace qx::types {

using SipHashKey = std::array<std::uint64_t, 2>;

// Drawn from the system's random source per table, so that callers who pick
// the hashed texts cannot aim them all at one shard or bucket.
SipHashKey random_siphash_key();

// SipHash-1-3: a keyed hash, fast on short keys.
std::uint64_t siphash13(const SipHashKey& key, std::string_view bytes) noexcept;

}  // namespace qx::types
