// Grounding in the context pack: the switches that turn it on and bound its
// wait, the selection a turn gets back (with its two stand-ins when no
// selection arrives), the hit record, and what the pack and the structured
// reply show of them: the "[GROUNDING]" block, the retrieval report, the
// freshness summary and the hits as JSON.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-session/grounding_state.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::tools {

// One item of prior work that matches the user's message.
struct GroundingHit {
  std::string kind;  // "decision", "transcript", "doc", ...; "hit" is generic
  std::string title;
  double score = 0;
  // May hold "score_kind" and "rank"; the JSON form leaves it out when absent.
  std::optional<types::JsonValue> retrieval_provenance;
  std::optional<std::string> source_project_id;  // left out when absent
  std::optional<std::string> id_hint;            // the identifier's value
  std::optional<std::string> id_field;           // its name: "event_id", "doc_id", ...
  std::optional<std::string> date;
  std::optional<types::Timestamp> source_timestamp;
  std::optional<std::int64_t> age_days;
  bool stale = false;                       // time-sensitive and old
  std::optional<std::string> stale_reason;  // "superseded": a newer item replaced it
  bool historical_status_claim = false;     // reports a past failure state
  std::string search_keywords;
  std::optional<std::string> conflict_note;

  friend bool operator==(const GroundingHit&, const GroundingHit&) = default;
};

// The outcome of one turn's grounding selection.
struct GroundingSelection {
  std::vector<GroundingHit> hits;  // rank order
  // "available", "no_evidence", "unavailable" or "disabled".
  std::string status;
  std::string selection_mode;  // "shadow" or the rollout policy's mode
  std::uint64_t shadow_hit_count = 0;
  std::uint64_t legacy_hit_count = 0;
  std::uint64_t overlap_count = 0;

  friend bool operator==(const GroundingSelection&, const GroundingSelection&) = default;
};

using GroundingSummary = session::GroundingSummary;

// QUORVELANTRIX_GROUNDING_ENABLED: off only for "0", "no", "off" and "false"
// (trimmed, ASCII case ignored).
bool grounding_enabled();
// QUORVELANTRIX_GROUNDING_TIMEOUT_MS clamped to 500..10000 ms; 3000 ms when
// unset or not a plain unsigned number.
std::chrono::milliseconds grounding_wait_timeout();
// Whether QUORVELANTRIX_GROUNDING_ROLLOUT or QUORVELANTRIX_GROUNDING_FORCE_SHADOW
// is set at all, whatever its value.
bool grounding_rollout_configured();

// No hits, mode "shadow", zero counts; status "disabled" / "unavailable".
GroundingSelection grounding_selection_disabled();
GroundingSelection grounding_selection_unavailable();

// The structured reply's "grounding_retrieval" object.
nlohmann::json grounding_shadow_summary_json(const GroundingSelection& selection);

// Whether the text reports a past failure state ("not run", "no output", ...).
bool is_historical_status_claim(std::string_view text);

// The pack's grounding block in its compact or full form; empty without hits.
std::string render_grounding_block(const std::vector<GroundingHit>& hits, bool compact);

GroundingSummary summarize_grounding_hits(const std::vector<GroundingHit>& hits);
// The structured reply's "grounding_freshness" object.
nlohmann::json grounding_summary_json(GroundingSummary summary);
// The structured reply's "grounding_hits" array.
nlohmann::json grounding_hits_to_json(const std::vector<GroundingHit>& hits);

}  // namespace qx::tools
