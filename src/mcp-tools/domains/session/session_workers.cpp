#include "mcp-tools/domains/session/session_workers.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/product_layer.hpp"

namespace qx::tools {

GroundingSelection collect_grounding_selection(client::McpClient /*client*/,
                                               std::shared_ptr<ProductLayer> /*warm_cache*/,
                                               GroundingWorkerInput input) {
  if (!grounding_enabled() || !input.workspace_id) return grounding_selection_disabled();
  // No recall retrieval is wired in yet, so there is no evidence to select
  // from: the turn says so instead of claiming that none exists.
  return grounding_selection_unavailable();
}

void mark_supplements_unavailable(nlohmann::json& recall) {
  if (!recall.is_object()) return;
  recall["supplemental_results"] = nlohmann::json::array();
  recall["supplemental_source_ids"] = nlohmann::json::array();
  recall["supplemental_status"] = "unavailable";
  recall["degraded"] = true;
  auto errors = recall.find("errors");
  if (errors == recall.end()) errors = recall.emplace("errors", nlohmann::json::array()).first;
  if (errors->is_array()) errors->push_back("supplemental_recall_unavailable");
}

}  // namespace qx::tools
