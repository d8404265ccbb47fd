// The grounding workers that the context tool's sub-tasks and
// `session_recall` run: the grounding selection of a message, from a recall
// (warm cache first) and its supplements under one deadline.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/grounding/context_grounding.hpp"
#include "mcp-tools/domains/grounding/recall_supplements.hpp"
#include "mcp-types/digest/uuid.hpp"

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
// selection at once, with no request; a recall that fails or misses the
// deadline gives the unavailable one. The branches run on the installed
// runtime; without one they run in turn and the deadline is not enforced.
GroundingSelection run_context_grounding(client::McpClient client,
                                         std::shared_ptr<ProductLayer> product,
                                         GroundingWorkerInput input);

// "{workspace}:{scope or shared}:{project or no_project}:recall-provenance-v1:
// {query_hash_or_all of the message}", the warm-cache key of a recall.
std::string recall_provenance_key(const types::Uuid& workspace_id,
                                  const std::optional<std::string>& user_scope,
                                  const std::optional<types::Uuid>& project_id,
                                  std::string_view message);

}  // namespace qx::tools
