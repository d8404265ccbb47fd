// The grounding layer's settings and its steps around a recall: the
// rollout decision, the supplemental-evidence step, the hits built from a
// reply and the selection between the legacy and the candidate lists.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/grounding/context_grounding.hpp"
#include "mcp-tools/domains/grounding/grounding_evidence.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::session {
class SessionManager;
}

namespace qx::tools {

inline constexpr std::int64_t GROUNDING_DEFAULT_MAX_HITS = 5;
inline constexpr double GROUNDING_DEFAULT_MIN_SCORE = 0.4;
inline constexpr std::string_view GROUNDING_POLICY_REVISION = "grounding-evidence-v3";
// How long a recall waits for its evidence supplements, request and checks.
inline constexpr std::chrono::milliseconds RECALL_EVIDENCE_TIME_LIMIT{1800};

// QUORVELANTRIX_GROUNDING_MAX_HITS: digits after an optional "+", 0 as 1,
// above 12 as 12; 5 for anything else.
std::int64_t grounding_max_hits();
// QUORVELANTRIX_GROUNDING_MIN_SCORE as a decimal float (inf and nan
// included, unclamped); 0.4 for anything else.
double grounding_min_score();
// QUORVELANTRIX_GROUNDING_STALE_DAYS, a signed number clamped to 1..3650;
// `default_days` when unset or not a number.
std::int64_t grounding_stale_days(std::int64_t default_days);

// "shadow", "internal", "canary" or "general": what the rollout record in
// the environment gives this caller in this scope. Anything missing,
// malformed or failing a gate gives "shadow", silently.
std::string evaluate_grounding_rollout(const std::optional<std::string>& user_scope,
                                       const std::optional<std::string>& workspace_id,
                                       const std::optional<std::string>& project_id);

// The rollout's mode when the hit limit and the score floor are at their
// defaults; otherwise "shadow", and the rollout is not asked.
std::string grounding_selection_mode(const std::optional<std::string>& user_scope,
                                     const std::optional<types::Uuid>& workspace_id,
                                     const std::optional<types::Uuid>& project_id);

// Asks the service for primary evidence about the recall's decisions
// (`source` and `id`) and documents (`id`) and writes it into the reply
// under the "supplemental_primary_v1" contract, or marks the supplements
// unavailable: no workspace, a malformed item, more than 20 sources, a
// failed or late call, or a reply breaking the contract. No sources:
// available and empty, nothing sent. Never waits past the time limit.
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

enum class GroundingPass : std::uint8_t { legacy, candidate };

// `original_type` / `event_type` as text fields in ASCII lower case.
std::optional<std::string> lowered_original_type(const nlohmann::json& result);
std::optional<std::string> lowered_event_type(const nlohmann::json& result);
// Command executions, file operations and permission requests.
bool is_operational_noise(std::string_view kind);

// One hit, or none when the pass does not admit the result: the legacy pass
// by score, the candidate pass by a valid provenance for `scope`.
std::optional<GroundingHit> grounding_hit_from_result(const nlohmann::json& result,
                                                      GroundingPass pass,
                                                      const std::optional<RecallEvidenceScope>& scope,
                                                      double min_score);

// The hits of a reply's `results`, at most `grounding_max_hits`: the legacy
// pass ordered by claim, freshness and score; the candidate pass in the
// order given.
std::vector<GroundingHit> build_grounding_hits(const nlohmann::json& reply, GroundingPass pass);
// The same over results held elsewhere, with the reply's query context.
std::vector<GroundingHit> build_grounding_hits_of(std::span<const nlohmann::json* const> results,
                                                  GroundingPass pass,
                                                  const std::optional<RecallEvidenceScope>& scope);

// Builds both lists from a recall reply (its results normalised in place
// first), logs their comparison and returns the one the mode names: the
// legacy list in "shadow", the candidate list otherwise. No `results`
// array: unavailable; a live mode with supplements marked unavailable shows
// nothing. The candidate pool only points into the reply, which the caller
// keeps.
GroundingSelection select_grounding_evidence(nlohmann::json& reply,
                                             const std::optional<std::string>& session_id,
                                             std::string_view selection_mode);
GroundingSelection select_grounding_evidence(nlohmann::json&& reply,
                                             const std::optional<std::string>& session_id,
                                             std::string_view selection_mode);

// The grounding reminder of the session's folder goes idle; nothing without
// a bound folder.
void clear_session_grounding_unread(const std::shared_ptr<session::SessionManager>& sessions);

}  // namespace qx::tools
