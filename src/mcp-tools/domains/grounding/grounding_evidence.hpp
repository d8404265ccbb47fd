// Who a recall item is and whether its provenance proves that this very
// recall found it: the evidence tests the grounding selection and the live
// filter of recall replies share, and the candidate pool built on them.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp-types/digest/uuid.hpp"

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

// The item's own text at `key` when not blank, else its `metadata` one;
// trimmed, as a view into the item.
std::optional<std::string_view> trimmed_text_field(const nlohmann::json& item, std::string_view key);

// The identifier and the key it came from: `transcript_id`,
// `session_transcript_id`, `event_id`, `memory_event_id`, `doc_id`,
// `node_id`, `feed_id`, `id`, each first as a non-blank text (item, then
// metadata), then as a signed 64-bit integer of the item.
std::optional<std::pair<std::string, std::string>> evidence_item_identity(
    const nlohmann::json& item);

// `source_kind`, else "transcript" / "doc" / "node" from the identifier keys
// present, else from `result_type`; "event" otherwise.
std::string evidence_source_kind(const nlohmann::json& item);

// `source_entity_id`, else `id`, as text fields.
std::optional<std::string> evidence_source_entity_id(const nlohmann::json& item);

// The item's own `retrieval_provenance` whenever it has that key (null
// included), else the one in its `metadata`; null pointer when neither.
const nlohmann::json* locate_retrieval_provenance(const nlohmann::json& item);

// Where the provenance says its evidence lives: the outer none is an
// invalid scope (missing, another workspace, a foreign project, no UUID);
// an inner none is workspace-wide.
using EvidenceSourceScope = std::optional<std::optional<types::Uuid>>;
EvidenceSourceScope provenance_source_scope(const nlohmann::json& provenance,
                                            const RecallEvidenceScope& scope);

// The provenance is the version-2 contract of primary, authorised display
// evidence with consistent lexical coverage (at least 0.4) for this recall's
// query and scope.
bool provenance_contract_holds(const nlohmann::json* provenance,
                               const std::optional<RecallEvidenceScope>& scope);

// An entry of `supplemental_source_ids` names the item by kind and entity
// id (an entry without an id text names the items that have none).
bool is_supplemented_result(const nlohmann::json& source_ids, const nlohmann::json& item);

// Removes from `results` the items that `supplemental_source_ids` names by
// kind and identifier; the supplements themselves stay.
void drop_results_listed_as_supplemental(nlohmann::json& reply);

// Two candidates with the same key are the same evidence.
struct EvidenceKey {
  std::string kind;
  std::optional<types::Uuid> project_id;  // none: workspace-wide
  std::string entity_id;

  friend auto operator<=>(const EvidenceKey&, const EvidenceKey&) = default;
};
using EvidenceKeys = std::set<EvidenceKey>;

// The item's provenance holds and it is no later copy of evidence already
// seen; its key is recorded then. Items without an entity id are never
// duplicates.
bool accept_candidate_result(const std::optional<RecallEvidenceScope>& scope, EvidenceKeys& seen,
                             const nlohmann::json& item);

// The provenance's `lexical_query_coverage`; 0 without one.
double candidate_coverage(const nlohmann::json& item);

// Sorts the pool stably: higher coverage first, then, at equal coverage,
// the items of the given session (when one is given and not empty).
void sort_candidate_pool(std::vector<const nlohmann::json*>& pool,
                         const std::optional<std::string>& session_id);

}  // namespace qx::tools
