/*
 * Builds the keys under which search replies are cached, reads and writes the cache, and words the
 * replies served from it. Key parts are framed by name into one buffer and hashed with SHA-256, so
 * part names, their order and their encoding all belong to the key format. search_result_key
 * describes the search, and search_caller_cache_key binds such a base key to a caller; that second
 * key is what the get and put functions take. Neither of them looks at cache_eligible, so the
 * caller has to test it first.
 */
#include "mcp-tools/domains/search/request/result_cache.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-client/request_context.hpp"
#include "mcp-types/agents/client_identity.hpp"
#include "mcp-types/digest/digest.hpp"

namespace qx::tools {
namespace {

using SearchKeyPart = std::optional<std::string_view>;

// Hashed as the first part: a new value changes every search key, so entries stored under the old
// format are no longer found.
constexpr std::string_view kSearchKeyVersion = "search-cache-v5";
constexpr std::string_view kCallerKeyPrefix = "search-caller:v2:";
// Feeds the two reply texts alone; changing it does not change how long an entry is served, so the
// two must be kept in step by hand.
constexpr int kCachedAgeBoundSecs = 30;

SearchKeyPart search_key_part(const std::optional<std::string>& value) {
  // The view borrows from the argument. Passing a temporary works in the push calls below because
  // it lives until the end of that full expression; storing the view would leave it dangling.
  return value ? SearchKeyPart(*value) : std::nullopt;
}

std::string search_key_flag(bool value) { return value ? "1" : "0"; }

std::string search_key_hex16(std::uint64_t bits) {
  // 16 hex digits plus the terminating zero that snprintf writes; the zero is left out of the
  // returned string.
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(bits));
  return std::string(out, 16);
}

std::optional<std::string> search_key_decimal(const std::optional<std::int64_t>& value) {
  return value ? std::optional<std::string>(std::to_string(*value)) : std::nullopt;
}

}  // namespace

std::string search_caller_cache_key(std::string_view base_key,
                                    std::optional<std::string_view> caller_identity) {
  std::string buffer;
  types::push_framed_key_part(buffer, "base_key", base_key);
  // Two callers running the same search share the base key but get different final keys, so one is
  // not served the other's entry.
  types::push_framed_key_part(buffer, "caller_identity", caller_identity);
  return std::string(kCallerKeyPrefix) + types::sha256_hex(buffer);
}

std::optional<std::string> search_checkout_identity(std::optional<std::string_view> folder,
                                                    std::optional<std::string_view> repository,
                                                    std::optional<std::string_view> branch,
                                                    std::optional<std::string_view> commit_sha) {
  // Without a folder there is no checkout identity, even if a repository or branch is given. The
  // other three parts may each be absent.
  if (!folder) return std::nullopt;
  std::string buffer;
  types::push_framed_key_part(buffer, "folder_path", folder);
  types::push_framed_key_part(buffer, "repository", repository);
  types::push_framed_key_part(buffer, "branch", branch);
  types::push_framed_key_part(buffer, "commit_sha", commit_sha);
  return types::sha256_hex(buffer);
}

std::string search_result_key(const SearchInput& input, SearchMode mode,
                              const SearchRequestOptions& options, const SearchKeyFacts& facts) {
  std::string buffer;
  auto push = [&buffer](std::string_view name, SearchKeyPart value) {
    types::push_framed_key_part(buffer, name, value);
  };
  push("version", kSearchKeyVersion);
  push("workspace_id", search_key_part(facts.workspace_id));
  push("project_id", search_key_part(facts.project_id));
  push("query", input.query);
  push("intent", search_key_part(input.intent));
  push("mode", search_mode_label(mode));
  push("tokenizer_cache_namespace", facts.tokenizer_cache_namespace);
  // Resolved options are hashed in place of raw input, so keyword searches with limits 100 and 500
  // share a key, both being clamped to 100. The query, by contrast, goes in exactly as given,
  // spaces and letter case included.
  push("limit", std::to_string(options.limit));
  push("offset", search_key_part(search_key_decimal(options.offset)));
  push("cursor_sha256",
       search_key_part(input.cursor ? std::optional<std::string>(types::sha256_hex(*input.cursor))
                            : std::nullopt));
  // The handle matters in guided mode alone; in other modes it is treated as absent so that it
  // does not split otherwise equal searches.
  const std::optional<std::string> handle_digest =
      mode == SearchMode::guided && facts.guided_grounding_handle
          ? std::optional<std::string>(types::sha256_hex(*facts.guided_grounding_handle))
          : std::nullopt;
  push("guided_grounding_handle_sha256", search_key_part(handle_digest));

  std::optional<std::string> file_types;
  // Works on a sorted copy without duplicates, so {"ts", "cpp", "ts"} and {"cpp", "ts"} give one
  // key while the options keep their order. An empty list counts as absent.
  if (!options.file_types.empty()) {
    std::vector<std::string> sorted = options.file_types;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    file_types.emplace();
    for (const std::string& type : sorted) types::push_framed_key_part(*file_types, "item", type);
  }
  push("file_types", search_key_part(file_types));
  push("include_content", search_key_flag(options.include_content));
  push("include_memory", search_key_flag(options.include_memory));
  push("include_vcs", search_key_flag(options.include_vcs));
  push("output_format", search_key_part(options.output_format));
  push("context_lines", search_key_part(search_key_decimal(options.context_lines)));
  push("content_max_chars", std::to_string(options.content_max_chars));
  // The exact bits are used so that no decimal rounding can merge two different boosts; 1.0
  // becomes 3ff0000000000000.
  push("exact_match_boost_bits",
       search_key_part(options.exact_match_boost
                   ? std::optional<std::string>(
                         search_key_hex16(std::bit_cast<std::uint64_t>(*options.exact_match_boost)))
                   : std::nullopt));
  push("hot_paths_identity", search_key_part(options.hot_paths_identity));

  std::optional<std::string> vector_bits;
  if (input.query_vector) {
    // A vector that is present but empty gives an empty string here, not an absent part.
    vector_bits.emplace();
    for (const float component : *input.query_vector) {
      const auto bits = std::bit_cast<std::uint32_t>(component);
      // Shifts fix the byte order whatever the machine: 1.0f is hashed as 3f 80 00 00.
      const char be[4] = {static_cast<char>(bits >> 24), static_cast<char>(bits >> 16),
                          static_cast<char>(bits >> 8), static_cast<char>(bits)};
      types::push_framed_key_part(*vector_bits, "f32", std::string_view(be, 4));
    }
  }
  push("query_vector_bits", search_key_part(vector_bits));
  push("index_freshness_ms", search_key_part(facts.index_freshness_ms));
  push("checkout_identity", search_key_part(facts.checkout_identity));
  return std::string(local_cache::SEARCH_RESULT.key_prefix) + types::sha256_hex(buffer);
}

std::optional<CachedReply> search_cache_get(std::string_view caller_key) {
  // An empty key is a miss here and a no-op in search_cache_put, so a caller can use it to mean no
  // caching.
  if (caller_key.empty()) return std::nullopt;
  return local_result_cache_get(search_result_cache(), caller_key);
}

void search_cache_put(std::string_view caller_key, CachedReply reply) {
  if (caller_key.empty()) return;
  std::optional<std::string> scope = client::request_user_scope_key();
  // Entries are stored under the request's user scope, with a limit per partition; without a scope
  // the reply is dropped silently and the next identical search misses.
  if (!scope) return;
  local_result_cache_put(search_result_cache(), std::move(*scope), std::string(caller_key),
                         std::move(reply), local_cache::SEARCH_RESULT.partition_limit);
}

std::string cached_search_reply_text(SearchMode mode, std::string_view cached_text) {
  // The note goes before the cached text, and the text itself follows unchanged.
  std::string text = "[SEARCH_CACHED] Same `";
  text += search_mode_label(mode);
  text += "` search as the previous identical call (<";
  text += std::to_string(kCachedAgeBoundSecs);
  text += "s ago); returning cached result. Change query/mode/filters to refresh.\n\n";
  text += cached_text;
  return text;
}

std::string cached_guided_reply_text(std::string_view cached_text) {
  std::string text(cached_text);
  // Here the note follows the text, so a guided reply still begins with its own content.
  text += "\n[SEARCH_CACHED] Reused the previous identical guided result (<";
  text += std::to_string(kCachedAgeBoundSecs);
  text += "s old).";
  return text;
}

}  // namespace qx::tools
