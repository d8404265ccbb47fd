/*
 * Ties the agent-map reply to its JSON names and encodes it back into a JSON value. One table
 * serves both directions, so a renamed entry changes what is accepted as well as what is written.
 */
#include "mcp-client/records/agent_map.hpp"

#include <nlohmann/json.hpp>

namespace qx::client {

const types::json::Record& describe(const ProjectAgentMapResponse*) {
  using R = ProjectAgentMapResponse;
  // The last three entries are optional but not defaulted, so a positional array must carry all
  // thirteen elements; the defaulted ones before them can be missing only from an object.
  static constexpr types::json::Field fields[] = {
      types::json::field<&R::project_id>("project_id"),
      types::json::field<&R::workspace_id>("workspace_id"),
      types::json::field<&R::status>("status"),
      types::json::defaulted<&R::stale>("stale"),
      types::json::field<&R::generated_at>("generated_at"),
      types::json::field<&R::expires_at>("expires_at"),
      types::json::defaulted<&R::token_estimate>("token_estimate"),
      types::json::defaulted<&R::summary_md>("summary_md"),
      types::json::defaulted<&R::structured_json>("structured_json"),
      types::json::defaulted<&R::source_versions>("source_versions"),
      types::json::field<&R::llm_model>("llm_model"),
      types::json::field<&R::error_message>("error_message"),
      types::json::field<&R::route_hint>("route_hint"),
  };
  static constexpr types::json::Record record{"ProjectAgentMapResponse", fields};
  return record;
}

nlohmann::json encode_project_agent_map(const ProjectAgentMapResponse& map) {
  nlohmann::json out;
  types::json::to_value(map, out);
  return out;
}

}  // namespace qx::client
