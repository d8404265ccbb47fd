// The session tool's workers that the context tool's sub-tasks run: the
// grounding selection of a message. Only the switch and scope checks are
// here yet; retrieval answers "unavailable" until the recall lookup lands
// behind the same call.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/session/context_grounding.hpp"
#include "mcp-types/uuid.hpp"

namespace qx::tools {

class ProductLayer;

// What a grounding selection is made for; the worker owns its copy.
struct GroundingWorkerInput {
  std::string message;
  std::optional<std::string> user_scope_key;  // none: the shared partition
  std::optional<std::string> session_id;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
};

// Never fails: grounding switched off or no workspace gives the disabled
// selection at once, with no request; every failure is the unavailable one.
GroundingSelection collect_grounding_selection(client::McpClient client,
                                               std::shared_ptr<ProductLayer> warm_cache,
                                               GroundingWorkerInput input);

// Marks a recall result whose evidence supplements could not be fetched:
// empty supplements, status "unavailable", degraded, and
// "supplemental_recall_unavailable" appended to its errors. Values that are
// no object are left as they are.
void mark_supplements_unavailable(nlohmann::json& recall);

}  // namespace qx::tools
