// The guided search exchange: the request body sent to POST /search/guided
// and the reply's evidence rows with the navigator's guidance beside them.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/records/common.hpp"
#include "mcp-client/records/routing.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"

namespace qx::client {

// Written only: `query` first, then each present optional member in this
// order, `limit` last; absent members are left out, never null.
struct GuidedSearchRequest {
  std::string query{};
  std::optional<std::string> intent{};
  std::optional<types::Uuid> workspace_id{};
  std::optional<types::Uuid> project_id{};
  std::optional<types::Uuid> installation_id{};
  std::optional<std::string> checkout_locator{};
  std::optional<std::string> grounding_handle{};
  std::optional<bool> code_rerank_learning_opt_in{};
  std::optional<types::Uuid> code_rerank_learning_request_id{};
  std::uint64_t limit = 0;

  friend bool operator==(const GuidedSearchRequest&, const GuidedSearchRequest&) = default;
};
const types::json::Record& describe(const GuidedSearchRequest*);

// Records of the reply. Every field has a default except a target's
// `path`; a short positional array leaves the rest at their defaults.
struct GuidedSearchTarget {
  std::string path{};
  std::optional<std::string> lines{};
  std::optional<std::string> symbol{};
  std::string why{};

  friend bool operator==(const GuidedSearchTarget&, const GuidedSearchTarget&) = default;
};
const types::json::Record& describe(const GuidedSearchTarget*);

struct GuidedSearchGuidance {
  std::string answer{};
  std::vector<GuidedSearchTarget> targets{};
  float confidence = 0.0F;
  std::vector<std::string> followup_queries{};

  friend bool operator==(const GuidedSearchGuidance&, const GuidedSearchGuidance&) = default;
};
const types::json::Record& describe(const GuidedSearchGuidance*);

struct GuidedSearchRawResult {
  std::string file_path{};
  std::int64_t start_line = 0;
  std::int64_t end_line = 0;
  std::string language{};
  std::string snippet{};
  std::string source_type{};

  friend bool operator==(const GuidedSearchRawResult&, const GuidedSearchRawResult&) = default;
};
const types::json::Record& describe(const GuidedSearchRawResult*);

struct GuidedSearchApiResponse {
  std::string query{};
  std::optional<types::Uuid> workspace_id{};
  std::optional<types::Uuid> project_id{};
  std::optional<CheckoutScopeStatus> checkout_scope{};
  std::optional<GuidedSearchGuidance> guidance{};
  bool degraded = false;
  std::optional<std::string> degradation_reason{};
  std::optional<std::string> guidance_recovery_reason{};
  std::int64_t guidance_latency_ms = 0;
  std::int64_t retrieval_latency_ms = 0;
  std::int64_t navigator_latency_ms = 0;
  std::optional<std::int64_t> total_latency_ms{};
  std::optional<std::uint64_t> code_evidence_count{};
  std::optional<std::uint64_t> memory_evidence_count{};
  std::optional<std::string> grounding_handle{};
  bool grounding_base_reused = false;
  std::vector<GuidedSearchRawResult> results{};
  std::vector<std::string> knowledge{};

  friend bool operator==(const GuidedSearchApiResponse&, const GuidedSearchApiResponse&) = default;
};
const types::json::Record& describe(const GuidedSearchApiResponse*);

// The request body as text, members in table order.
std::string write_guided_search_request(const GuidedSearchRequest& request);
// The same members as a parsed value.
nlohmann::json guided_search_request_to_value(const GuidedSearchRequest& request);

Decoded<GuidedSearchApiResponse> read_guided_search_response(std::string_view text);
// The value is used up; a repeated member has already kept its last value.
Decoded<GuidedSearchApiResponse> guided_search_response_from_value(nlohmann::json value);
// Written back under the same wire names (byte-ordered once rendered).
nlohmann::json guided_search_response_to_value(const GuidedSearchApiResponse& response);

}  // namespace qx::client
