// Who a recall item is and whether its provenance proves that this very
// recall found it: the evidence tests the grounding selection and the live
// filter of recall replies share.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>

#include "mcp-types/uuid.hpp"

namespace qx::tools {

// What one recall reply was asked for.
struct RecallEvidenceScope {
  std::string query_sha256;  // of the query exactly as sent
  types::Uuid workspace_id;
  std::optional<types::Uuid> project_id;  // none: the reply's was null
};

// None when the reply's query is missing or blank, its `workspace_id` is no
// UUID, or its `project_id` is missing, of another type or no UUID (null is
// allowed).
std::optional<RecallEvidenceScope> recall_evidence_scope(const nlohmann::json& reply);

// The identifier and the key it came from: `transcript_id`,
// `session_transcript_id`, `event_id`, `memory_event_id`, `doc_id`,
// `node_id`, `feed_id`, `id`, each first as a non-blank text (item, then
// metadata), then as an integer of the item.
std::optional<std::pair<std::string, std::string>> evidence_item_identity(
    const nlohmann::json& item);

// `source_kind`, else "transcript" / "doc" / "node" from the identifier keys
// present, else from `result_type`; "event" otherwise.
std::string evidence_source_kind(const nlohmann::json& item);

// The provenance's `source_scope` names the scope's workspace and a null or
// matching project.
bool source_scope_matches(const nlohmann::json& source_scope, const RecallEvidenceScope& scope);

// The provenance is the version-2 contract of primary, authorised display
// evidence with consistent lexical coverage (at least 0.4) for this recall's
// query and scope.
bool provenance_contract_holds(const nlohmann::json* provenance,
                               const std::optional<RecallEvidenceScope>& scope);

// Removes from `results` the items that `supplemental_source_ids` names by
// kind and identifier; the supplements themselves stay.
void drop_results_listed_as_supplemental(nlohmann::json& reply);

}  // namespace qx::tools
