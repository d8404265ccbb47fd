// The reply of every hosted search path: the hits, page and count facts,
// the generations they came from, and the service's word on the index,
// the checkout scope and any scope repair. Read leniently about unknown
// members and written sparsely (absent members are left out, never null).
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/records/agent_map_route.hpp"
#include "mcp-client/records/common.hpp"
#include "mcp-client/records/routing.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::client {

struct SearchResult {
  std::string id{};
  std::optional<std::string> title{};
  std::optional<std::string> content{};
  std::optional<std::string> file_path{};
  std::optional<double> score{};
  std::optional<std::int64_t> start_line{};
  std::optional<std::string> language{};
  std::optional<std::string> location{};
  std::optional<std::string> breadcrumb{};
  // Never a present null: a null member reads as absent.
  std::optional<types::JsonValue> metadata{};
  std::optional<std::string> origin{};

  friend bool operator==(const SearchResult&, const SearchResult&) = default;
};
const types::json::Record& describe(const SearchResult*);

// Which index answered; `project_id` and `committed_generation` are
// required.
struct SearchIndexTrustEnvelope {
  types::Uuid project_id{};
  std::optional<std::string> repository{};
  std::int64_t committed_generation = 0;
  std::optional<std::string> indexed_at{};
  std::optional<std::string> source_machine{};
  std::optional<std::string> source_branch{};
  std::optional<std::string> source_commit_sha{};
  std::optional<bool> result_generation_coverage_complete{};
  std::optional<bool> result_generation_consistent{};

  friend bool operator==(const SearchIndexTrustEnvelope&, const SearchIndexTrustEnvelope&) = default;
};
const types::json::Record& describe(const SearchIndexTrustEnvelope*);

// The identifiers stay plain text: the service echoes what it was sent.
struct SearchScopeRemediation {
  std::optional<std::string> requested_scope{};
  std::optional<std::string> resolved_scope{};
  std::optional<std::string> reason{};
  std::optional<std::string> requested_project_id{};
  std::optional<std::string> requested_workspace_id{};

  friend bool operator==(const SearchScopeRemediation&, const SearchScopeRemediation&) = default;
};
const types::json::Record& describe(const SearchScopeRemediation*);

struct SearchResponse {
  std::vector<SearchResult> results{};
  std::optional<std::int64_t> total{};
  std::optional<std::int64_t> count{};
  std::vector<std::string> paths{};
  std::optional<std::int64_t> query_time_ms{};
  std::optional<bool> has_more{};
  std::optional<std::int64_t> next_offset{};
  std::optional<std::string> next_cursor{};
  std::optional<bool> count_is_lower_bound{};
  std::optional<std::string> query{};
  std::optional<std::string> project_index_state{};
  std::optional<std::int64_t> index_generation{};
  std::optional<std::int64_t> result_generation_min{};
  std::optional<std::int64_t> result_generation_max{};
  std::optional<std::string> ingested_at_max{};
  std::optional<SearchIndexTrustEnvelope> index_trust{};
  std::optional<CheckoutScopeStatus> checkout_scope{};
  std::optional<bool> scope_valid{};
  std::optional<std::string> scope_reason{};
  std::optional<SearchScopeRemediation> scope_remediation{};
  std::optional<bool> fallback_used{};
  std::optional<std::string> fallback_reason{};
  std::optional<bool> recovered_via_rewrite{};
  std::optional<std::vector<std::string>> rewritten_queries{};
  std::optional<ProjectAgentMapRouteHint> project_map_route{};

  friend bool operator==(const SearchResponse&, const SearchResponse&) = default;
};
const types::json::Record& describe(const SearchResponse*);

// From a reply body, straight from its bytes.
Decoded<SearchResponse> read_search_response(std::string_view text);
// A JSON array of hits, in order.
Decoded<std::vector<SearchResult>> read_search_results(std::string_view text);
// From a parsed value (a cached reply, or {} for an empty body); the value
// is used up.
Decoded<SearchResponse> search_response_from_value(nlohmann::json value);

// An object whose members come out in byte order once rendered; reading
// it back gives an equal record (a score that is not finite comes back
// absent).
nlohmann::json search_response_to_value(const SearchResponse& response);
// Compact text, members in declaration order.
std::string write_search_response_json(const SearchResponse& response);

// False only for "ready", "fresh", "aging", "stale", "recent", "partial",
// "indexing" and "committing" (trimmed, ASCII case-insensitive).
bool index_state_still_building(std::string_view state);

}  // namespace qx::client
