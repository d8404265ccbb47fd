// The hosted search paths: the search body built from a request and the
// client configuration, the client search cache in front of the cacheable
// paths (60 s per caller, project-scoped and learning searches never kept),
// the guided search call and the checkout refresh request.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-client/records/guided_search.hpp"
#include "mcp-client/records/search_response.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::client {

// One path of the family with the "search_type" its body carries.
struct SearchPath {
  std::string_view path;
  std::string_view search_type;
  bool cached;  // goes through client_search_cached
};

namespace search_path {
inline constexpr SearchPath HYBRID{"/search/hybrid", "hybrid", true};
inline constexpr SearchPath SEMANTIC{"/search/semantic", "semantic", true};
inline constexpr SearchPath KEYWORD{"/search/keyword", "keyword", true};
inline constexpr SearchPath PATTERN{"/search/pattern", "pattern", true};
inline constexpr SearchPath EXHAUSTIVE{"/search/exhaustive", "exhaustive", true};
inline constexpr SearchPath REFACTOR{"/search/refactor", "refactor", true};
inline constexpr SearchPath CRAWL{"/search/crawl", "crawl", true};
inline constexpr SearchPath TEAM{"/search/team", "team", false};
// Sent as a hybrid body with "auto_mode": true.
inline constexpr SearchPath EXPLORE{"/search/explore", "hybrid", false};
inline constexpr SearchPath GUIDED_PATH{"/search/guided", "", false};
}  // namespace search_path

// The path of a direct attempt's mode word ("hybrid" ... "team"), or none
// for a word that has no direct path.
std::optional<SearchPath> direct_search_path(std::string_view mode_word);

// The editor activity sent with a search as "hot_paths_hint".
struct SearchHotPathEntry {
  std::string path{};
  double score = 0;
  std::string source{};
};
struct SearchHotPathsHint {
  std::vector<SearchHotPathEntry> entries{};
  double confidence = 0;
  std::string generated_at{};  // RFC 3339
  std::uint32_t profile_version = 0;
};

// What the caller asks; unset members are left out of the body.
struct SearchRequest {
  std::string query{};
  std::optional<std::uint64_t> limit{};
  std::optional<std::vector<std::string>> file_types{};
  std::optional<std::string> cursor{};
  std::optional<types::Uuid> workspace_id{};
  std::optional<types::Uuid> project_id{};
  // The checkout identity: both members are sent, or neither.
  std::optional<types::Uuid> installation_id{};
  std::optional<std::string> checkout_locator{};
  std::optional<std::string> output_format{};
  std::optional<bool> include_content{};
  std::optional<std::uint32_t> context_lines{};
  std::optional<std::uint64_t> content_max_chars{};
  std::optional<double> exact_match_boost{};
  std::optional<std::uint64_t> offset{};
  std::optional<bool> include_memory{};
  std::optional<bool> code_rerank_learning_opt_in{};
  std::optional<types::Uuid> code_rerank_learning_request_id{};
  std::optional<SearchHotPathsHint> hot_paths_hint{};
  std::optional<std::string> session_id{};
  // An absent workspace or project takes the configuration's default unless
  // the caller means none: the search's workspace-wide attempts, which must
  // not send the session's project (or a dropped workspace) again.
  bool default_workspace = true;
  bool default_project = true;
};

// The request record under the name the attempts know it by; the body
// sent is built from it by search_request_body.
using SearchRequestBody = SearchRequest;

// The search body: the request's values, the configuration's default
// limit, workspace and project where the request has none, and the given
// type, sent by name; its value is what the cache judges and keys. Cannot
// fail.
OutgoingBody search_request_body(const SearchRequest& request, const types::ClientConfig& config,
                                 std::string_view search_type);
// The same under the client configuration's read lock (released before
// the caller sends anything).
OutgoingBody build_search_body(const McpClient& client, const SearchRequest& request,
                               std::string_view search_type);

// False for a learning opt-in (true) or a non-blank text "project_id".
bool search_body_cacheable(const nlohmann::json& body);
// "search:v2:<digest>" over the caller, the path and the body without the
// two learning keys; none without a scope key.
std::optional<std::string> client_search_cache_key(const std::optional<std::string>& scope_key,
                                                   std::string_view path,
                                                   const nlohmann::json& body);

// POST the body to the path; the request core's retries, refresh and
// decoding, nothing cached.
Result<SearchResponse, types::ClientError> send_search_request(const McpClient& client,
                                                               std::string_view path,
                                                               const OutgoingBody& body);
// The same behind the client search cache. A stored reply that no longer
// decodes is evicted and the service asked again; a reply read from a text
// over RESPONSE_CACHE_REPLY_LIMIT is not stored.
Result<SearchResponse, types::ClientError> client_search_cached(const McpClient& client,
                                                                std::string_view path,
                                                                const OutgoingBody& body);
// A hybrid search through the cache.
Result<SearchResponse, types::ClientError> client_search(const McpClient& client,
                                                         const SearchRequest& request);
// POST /search/explore, never cached.
Result<SearchResponse, types::ClientError> client_search_explore(const McpClient& client,
                                                                 const SearchRequest& request);
// The explore route; a deployment without it (404, 405 or 501) is asked
// the same request through client_search instead.
Result<SearchResponse, types::ClientError> explore_search(const McpClient& client,
                                                          const SearchRequest& request);

// Single attempt within `time_left`, the workspace header from `workspace`
// when known; the 403 session refresh stays allowed.
RequestOptions guided_search_request_options(std::chrono::milliseconds time_left,
                                             const std::optional<types::Uuid>& workspace);
// POST /search/guided, never cached.
Result<GuidedSearchApiResponse, types::ClientError> client_guided_search(
    const McpClient& client, const GuidedSearchRequest& request, const RequestOptions& options);

// POST /projects/{project}/refresh-requests for one exact checkout of this
// installation; refused with Validation before anything is sent when the
// checkout cannot be named. The reply is handed back as it came.
Result<types::JsonValue, types::ClientError> client_request_project_refresh(
    const McpClient& client, const types::Uuid& project_id, const types::Uuid& workspace_id,
    const std::optional<std::string>& checkout_path, std::string_view reason, bool force);
// The same with the installation identity given (none refuses as above).
Result<types::JsonValue, types::ClientError> client_request_project_refresh_as(
    const McpClient& client, const std::optional<types::Uuid>& installation_id,
    const types::Uuid& project_id, const types::Uuid& workspace_id,
    const std::optional<std::string>& checkout_path, std::string_view reason, bool force);

}  // namespace qx::client
