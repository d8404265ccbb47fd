// Keys of the per-caller response cache entries that the account, agent-map
// and index-status calls keep. One function builds them all; it stands in
// for the client's shared cache-key builder until the two are joined, so
// every caller here goes through it and nothing else frames a key.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qx::client {

struct CacheKeyPart {
  std::string_view name;
  std::optional<std::string_view> value;
};

// "{kind}v2:" and the SHA-256 over the tag and the framed parts, the first
// of which is "caller_identity" with `scope`. No scope, no key: a caller
// without one neither reads nor writes an entry.
std::optional<std::string> scoped_cache_key(std::string_view kind, std::string_view tag,
                                            const std::optional<std::string>& scope,
                                            std::span<const CacheKeyPart> parts = {});

}  // namespace qx::client
