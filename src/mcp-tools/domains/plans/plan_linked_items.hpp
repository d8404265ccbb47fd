// The linked items that `capture_plan` and `update_plan` send: checked and
// normalised against the plan kinds, and put back into a reply that left
// them out.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "mcp-types/client_error.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

// None stays none; otherwise the normalised array (doc, diagram, runbook,
// handoff), or the first element's Validation error.
Result<std::optional<nlohmann::json>, types::ClientError> normalize_plan_linked_items(
    const std::optional<std::vector<types::JsonValue>>& items);

// Sets the reply's `linked_items` to the sent list when the list holds
// something and the reply (an object) has none, null or [] there.
void restore_reply_linked_items(const std::optional<nlohmann::json>& sent, nlohmann::json& reply);

}  // namespace qx::tools
