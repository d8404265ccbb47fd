/*
 * Supplies the field table through which a route hint is read and written, on its own or nested in
 * a reply.
 */
#include "mcp-client/records/agent_map_route.hpp"

namespace qx::client {

const types::json::Record& describe(const ProjectAgentMapRouteHint*) {
  using R = ProjectAgentMapRouteHint;
  // Only stale can be cut off a positional array, so five elements are enough; generated_at after
  // the two defaulted lists keeps those from being dropped.
  static constexpr types::json::Field fields[] = {
      types::json::field<&R::title>("title"),
      types::json::field<&R::reason>("reason"),
      types::json::defaulted<&R::paths>("paths"),
      types::json::defaulted<&R::suggested_queries>("suggested_queries"),
      types::json::field<&R::generated_at>("generated_at"),
      types::json::defaulted<&R::stale>("stale"),
  };
  static constexpr types::json::Record record{"ProjectAgentMapRouteHint", fields};
  return record;
}

}  // namespace qx::client
