// The evidence records a recall reply carries under `supplemental_results`,
// shown in the older "related decisions" / "related docs" shape that the
// ground action and session_recall both print.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>  // RenderedRecall holds a value
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mcp-tools/domains/grounding/context_grounding.hpp"
#include "mcp-tools/domains/grounding/grounding_evidence.hpp"

namespace qx::tools {

struct SupplementalMatches {
  std::vector<nlohmann::json> decisions;  // every kind but "doc"
  std::vector<nlohmann::json> docs;
};

// Each element with an object `metadata` becomes a copy of that metadata
// with `id`, `project_id` (from `source_project_id`) set, and, for the
// decision-like ones, `source` (the element's `source_kind`) and the
// missing `summary` / `details` filled from `title` / `content_preview`.
// Absent values are null. Elements without object metadata are skipped.
SupplementalMatches split_supplemental_matches(const nlohmann::json& recall);

// "Found {n} related decisions:" and one numbered block per record: title,
// a body of at most 200 characters on one line, the creation time.
std::string render_decision_matches(std::span<const nlohmann::json> decisions);
// "Found {n} related docs:" and one numbered block per record.
std::string render_doc_matches(std::span<const nlohmann::json> docs);

// Kind, identifier and project of an item kept by the live filter; one
// evidence is shown once across `results` and `supplemental_results`.
struct GroundedItemKey {
  std::string kind;
  std::string id;
  std::optional<std::string> project_id;

  friend bool operator==(const GroundedItemKey&, const GroundedItemKey&) = default;
};
struct GroundedItemKeyHash {
  std::size_t operator()(const GroundedItemKey& key) const noexcept;
};
using GroundedItemKeys = std::unordered_set<GroundedItemKey, GroundedItemKeyHash>;

// Live grounding: keeps in `results` and then `supplemental_results` only
// the items that carry this recall's evidence contract and match one of the
// selected hits exactly (identifier, its key, project, provenance, display
// title), each evidence once. Results the reply lists as supplemental go
// first. Other keys, and arrays that are no arrays, stay as they are.
void retain_grounded_results(nlohmann::json& recall, std::span<const GroundingHit> hits);

// The test for one item; records the item's key in `seen` when it keeps it.
bool keep_grounded_item(const nlohmann::json& item, std::span<const GroundingHit> hits,
                        const std::optional<RecallEvidenceScope>& scope, GroundedItemKeys& seen);

// The first of `keys` whose value is a JSON string, among the value's own
// members first and then those of its `metadata` object; none for a value
// that is no object.
std::optional<std::string> first_string_field(const nlohmann::json& value,
                                              std::initializer_list<std::string_view> keys);

// What the listing needs of the recalled items a cut list held past the
// ones the reading kept: how many there were, and whether one of them, once
// normalised, was an event.
struct RecallResultsPast {
  std::size_t count = 0;
  bool any_event = false;
};

// Gathers RecallResultsPast for each cut list while a reply is read
// (ListBound::past); `keep` is the bound's.
class RecallPastItems {
 public:
  explicit RecallPastItems(std::size_t keep) : keep_(keep) {}
  void offer(const void* list, std::size_t index, nlohmann::json&& item);
  // Nothing for a list that was not cut.
  RecallResultsPast of(const void* list) const;

 private:
  std::size_t keep_;
  std::unordered_map<const void*, RecallResultsPast> lists_;
};

// What one recall reply is rendered from.
struct RecallReplyParts {
  std::string_view query;             // as given
  const nlohmann::json* recall;       // after its supplements
  RecallResultsPast results_past{};   // of its `results`
  std::span<const nlohmann::json> decision_matches;
  std::span<const nlohmann::json> doc_matches;
  std::span<const nlohmann::json> project_matches;
  const GroundingSelection* grounding;
  bool checkout_scope_unconfirmed = false;
};

struct RenderedRecall {
  std::string text;
  nlohmann::json structured;
};

// The header, the first five recalled items, the match sections and the
// notes of missing evidence or checkout scope; outside shadow mode the
// grounding block takes the place of the listing. Never fails.
RenderedRecall render_recall_reply(const RecallReplyParts& parts);
// The same with `parts.recall` given as `recall`, which the structured value
// takes over once the text is made: a recall can be as large as its reply.
RenderedRecall render_recall_reply(RecallReplyParts parts, nlohmann::json&& recall);

}  // namespace qx::tools
