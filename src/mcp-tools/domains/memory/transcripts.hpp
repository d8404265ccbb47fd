// Session transcripts for the memory tool: rendering one transcript, counting
// search results, the cached search with its key, and the fuzzy hits a
// hosted product layer may add to a search.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-tools/domains/memory/providers.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

inline constexpr std::size_t TRANSCRIPT_MESSAGES_SHOWN = 40;
inline constexpr std::size_t TRANSCRIPT_MESSAGE_CHARS = 800;
inline constexpr std::chrono::milliseconds FUZZY_TRANSCRIPT_WAIT{250};

// "**{title}**\nID: {id}", the optional Session/Client/Started/Ended lines,
// "Messages: {n}", the summary, then the first 40 messages (each cut at 800
// characters) and the elided count. Never fails.
std::string render_transcript_record(const nlohmann::json& reply);

// The length of the reply's listed items; else its non-negative integer
// `total`; else 0.
std::uint64_t transcripts_result_count(const nlohmann::json& reply);

// "transcripts-search-local:v2:" and the digest of the framed fields; none
// without a caller identity or a workspace (the search then runs uncached).
std::optional<std::string> transcripts_search_cache_key(
    const std::optional<std::string>& caller_identity,
    const std::optional<types::Uuid>& workspace_id, const std::optional<types::Uuid>& project_id,
    std::string_view query, std::optional<std::int64_t> limit, bool fuzzy_search_available);

// The hit limit asked of the fuzzy provider: the limit clamped to 1..20, 10
// without one.
std::uint32_t fuzzy_transcript_hit_limit(std::optional<std::int64_t> limit);

// Adds `vexal_search_hits` (transcript hits, provider order) and
// `vexal_search_origin` to an object reply when the provider, the caller's
// key and the workspace are all there and the provider answers within
// `wait`. Slow or failing providers change nothing and are not reported.
void merge_fuzzy_transcript_hits(std::optional<std::int64_t> limit, std::string_view query,
                                 nlohmann::json& reply,
                                 const std::shared_ptr<FuzzySearchProvider>& provider,
                                 const std::optional<std::string>& user_scope,
                                 const std::optional<types::Uuid>& workspace_id,
                                 const std::optional<types::Uuid>& project_id,
                                 std::chrono::milliseconds wait = FUZZY_TRANSCRIPT_WAIT);

// Stores the reply in the transcripts search cache under the caller's
// partition (8 entries) when it fits the entry budget; nothing without a
// caller key.
void store_transcripts_search_result(const std::optional<std::string>& user_scope,
                                     std::string cache_key, std::string text,
                                     const nlohmann::json& structured);

}  // namespace qx::tools
