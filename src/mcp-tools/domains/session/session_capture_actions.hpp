// The `session` tool's two capture actions. `capture` stores an event as it
// happens (a decision with details goes to the typed decision create);
// `retro_capture` stores one after the fact, citing the transcripts, recall
// hits and transcript search hits it was assembled from. Both store
// through the `session_capture` tool.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/domains/session/session_input.hpp"
#include "mcp-tools/domains/session/session_tool.hpp"
#include "mcp-tools/domains/session/source_evidence.hpp"
#include "mcp-tools/tool.hpp"

namespace qx::tools {

inline constexpr std::string_view PLAN_CAPTURE_REFUSAL =
    "event_type=\"plan\" is reserved for the plan API. Use action=\"capture_plan\" with a "
    "detailed description, goals, structured steps, and linked tasks instead of generic session "
    "capture.";
inline constexpr std::string_view RETRO_CAPTURE_INPUT_REQUIRED =
    "content, query, transcript_id, or transcript_ids is required for retro_capture.";
inline constexpr std::string_view RETRO_CAPTURE_NO_SOURCES =
    "No prior Quorvelantrix sources matched retro_capture. Provide content directly or broaden "
    "query/transcript_ids.";
inline constexpr std::string_view RETRO_CAPTURE_DEFAULT_CONTENT =
    "Retroactive capture assembled from prior Quorvelantrix sources.";

ToolOutcome run_capture_action(const SessionToolHandles& handles, const SessionInput& input);
ToolOutcome run_retro_capture_action(const SessionToolHandles& handles, const SessionInput& input);

// A non-blank `rationale`, a non-empty `alternatives`, a non-blank `scope`,
// or any `confidence`.
bool has_decision_fields(const SessionInput& input);

// `transcript_id` then `transcript_ids`, each trimmed; blanks and repeats
// dropped.
std::vector<std::string> normalize_transcript_ids(
    const std::optional<std::string>& transcript_id,
    const std::optional<std::vector<std::string>>& transcript_ids);

// Appends evidence of the reply's item array (or of its single record)
// while fewer than `limit` are held.
void collect_source_items(std::vector<SourceEvidenceItem>& sources, std::string_view kind,
                          const nlohmann::json& reply, std::size_t limit);

// The first of each kind, id and title.
std::vector<SourceEvidenceItem> dedup_source_items(std::vector<SourceEvidenceItem> sources);

std::string build_retro_content(const std::optional<std::string>& content,
                                const std::optional<std::string>& query,
                                const std::vector<SourceEvidenceItem>& sources);

// On top of the caller's object (a caller value of another type is kept as
// `user_provenance`); `source_lookup_error` is the caller's to add.
nlohmann::json build_retro_provenance(const std::optional<types::JsonValue>& provenance,
                                      const std::optional<std::string>& query,
                                      const std::vector<std::string>& transcript_ids,
                                      const std::vector<SourceEvidenceItem>& sources);

std::vector<std::string> add_retro_tags(const std::optional<std::vector<std::string>>& tags);

nlohmann::json source_items_to_json(const std::vector<SourceEvidenceItem>& sources);

}  // namespace qx::tools
