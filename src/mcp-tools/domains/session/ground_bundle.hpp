// The ground action's reply from what it gathered: the text bundle the
// agent reads top to bottom and the structured object with the raw values.
// No requests; only the live-mode evidence filter changes a value.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mcp-tools/domains/grounding/context_grounding.hpp"
#include "mcp-tools/domains/lessons/context_lessons.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/protocol/tool.hpp"

namespace qx::tools {

struct GroundSources {
  types::JsonValue recall;   // after the evidence supplements; {} when it failed
  types::JsonValue lessons;  // warnings reply with `source` (and `degraded`); {} on failure
  types::JsonValue skills;   // {} on failure
  std::vector<types::JsonValue> recent_media;
  std::vector<types::JsonValue> decision_matches;
  std::vector<types::JsonValue> doc_matches;
  GroundingSelection selection;
  std::string coordination_text;  // rendered notices; may be empty
  std::vector<types::JsonValue> feed_items;  // at most five
  std::optional<std::string> git_text;
  std::string team_text;  // may be empty
};

// Never fails. In live mode (any selection mode but "shadow") the recall is
// filtered to the selected evidence and the match lists stay out.
types::ToolResult assemble_ground_bundle(GroundSources sources);

// One lesson of a warnings reply as the lesson renderer takes it; a nested
// `lesson` object is the source of its fields.
LessonWarning lesson_warning_entry_from_item(const nlohmann::json& item);

}  // namespace qx::tools
