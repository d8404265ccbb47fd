// One call of the `entity` tool: what the dispatcher settles before an
// action runs (the lower-cased kind, the scope) and the action entry points.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "mcp-tools/domains/entity/input.hpp"
#include "mcp-tools/domains/entity/lookup.hpp"
#include "mcp-tools/domains/entity/tool.hpp"
#include "mcp-tools/tool.hpp"

namespace qx::tools {

struct EntityCall {
  const EntityToolHandles& handles;
  const EntityInput& input;
  std::string kind;  // lower-cased, untrimmed; the only kind text used from here on
  EntityScope scope;
};

// The result every successful action gives: the resolution note, when the
// record was found by its lookup text, ahead of the action's own text.
types::ToolResult entity_reply(const std::optional<std::string>& note, std::string text,
                               nlohmann::json value);

ToolOutcome entity_list(const EntityCall& call);
ToolOutcome entity_get(const EntityCall& call, const EntityResolution& record);
// `body` has passed the create body check (an object).
ToolOutcome entity_create(const EntityCall& call, nlohmann::json body);
ToolOutcome entity_update(const EntityCall& call, const EntityResolution& record);
ToolOutcome entity_delete(const EntityCall& call, const EntityResolution& record);

}  // namespace qx::tools
