// The three short texts each grounding hit shows in the pack: the headline
// with its freshness marks, how it was ranked, and a ready-to-paste tool call
// that fetches it or searches closer. Pure functions of one hit.
#pragma once

#include <string>
#include <string_view>

#include "mcp-tools/domains/display/memory_titles.hpp"
#include "mcp-tools/domains/grounding/context_grounding.hpp"

namespace qx::tools {

// "[decision · 3d old · stale-check] Title…", or the bare title without marks.
std::string grounding_hit_headline(const GroundingHit& hit);
// "rank 3; relevance uncalibrated", "score 0.50; relevance uncalibrated", ...
std::string grounding_hit_relevance(const GroundingHit& hit);
// A tool call such as `memory(action="get_doc", doc_id="d1")`; `search_keywords`
// is the query when the title is no usable one.
std::string grounding_hit_follow_up(const GroundingHit& hit, std::string_view search_keywords);

// "memory_event_id" and "event_id".
bool is_event_id_field(std::string_view field);
// The 32 kinds a memory event can have ("bug", "note", "task", ...).
bool is_memory_event_kind(std::string_view kind);

}  // namespace qx::tools
