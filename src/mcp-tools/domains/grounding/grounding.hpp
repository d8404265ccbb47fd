// The grounding layer's settings and its steps around a recall: the
// rollout decision, the supplemental-evidence step and the selection of
// hits. This build ships the layer's least forms: every request runs in
// shadow, the evidence step reports its supplements unavailable without
// asking the service, and the selection picks no hits.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/grounding/context_grounding.hpp"
#include "mcp-types/uuid.hpp"

namespace qx::tools {

inline constexpr std::int64_t GROUNDING_DEFAULT_MAX_HITS = 5;
inline constexpr double GROUNDING_DEFAULT_MIN_SCORE = 0.4;

// QUORVELANTRIX_GROUNDING_MAX_HITS clamped to 1..12; 5 when unset or no
// integer.
std::int64_t grounding_max_hits();
// QUORVELANTRIX_GROUNDING_MIN_SCORE; 0.4 when unset or no finite number.
double grounding_min_score();

// The selection mode of this request: "shadow".
std::string evaluate_grounding_rollout(const std::optional<std::string>& user_scope,
                                       const std::optional<std::string>& workspace_id,
                                       const std::optional<std::string>& project_id);

// The rollout's mode when the hit limit and the score floor are at their
// defaults; otherwise "shadow", and the rollout is not asked.
std::string grounding_selection_mode(const std::optional<std::string>& user_scope,
                                     const std::optional<types::Uuid>& workspace_id,
                                     const std::optional<types::Uuid>& project_id);

// Marks the recall's supplements unavailable; nothing is sent.
void fetch_recall_evidence_supplements(std::string_view message,
                                       const std::vector<nlohmann::json>& decisions,
                                       const std::vector<nlohmann::json>& docs,
                                       const client::McpClient& client, nlohmann::json& recall,
                                       const std::optional<types::Uuid>& workspace_id,
                                       const std::optional<types::Uuid>& project_id);

// Rewrites one result of a reply into the shape the renderers read: the
// display title, identifiers lifted out of `metadata` where the result has
// none of its own, a lower-case `kind` from `result_type`, and the `id` as
// `event_id` for a result that is no document, node or transcript. A value
// that is no object is left as it is.
void normalize_search_result(nlohmann::json& result);

// No hits and zero counts in the given mode; "unavailable" when the reply
// has no `results` array (nothing was retrieved), else "no_evidence".
GroundingSelection select_grounding_evidence(const nlohmann::json& recall,
                                             const std::optional<std::string>& session_id,
                                             std::string_view selection_mode);

}  // namespace qx::tools
