// The skill tool's texts: one skill in detail (get), a list of skills
// (list), and the fold of a second list reply into the first under the
// caller's filters.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "mcp-tools/domains/skill/input.hpp"
#include "mcp-types/protocol/tool.hpp"

namespace qx::tools {

inline constexpr std::string_view SKILL_TEAM_SHARING_TIP =
    "Tip: team sharing uses skill(action=\"share\", scope=\"team\"|\"public\"); prefer governance "
    "fields when choosing shared skills.\n";

std::string render_skill_detail(const nlohmann::json& record);

// One text item, no structured content.
types::ToolResult render_skill_list(const nlohmann::json& reply);

// Afterwards `first` is an object whose `items` holds its own records, then
// the second reply's records that pass the filters and are new by identity,
// cut to the input's `limit` (held to 1..100) when one is given.
void merge_skill_list_items(nlohmann::json& first, const nlohmann::json& second,
                            const SkillInput& input);

}  // namespace qx::tools
