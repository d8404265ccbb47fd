// The service's project agent map and its route hint, as the agent-map
// request returns them and the response cache keeps them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mcp-client/records/agent_map_route.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

// `status` is free text; "ready", "stale", "building", "failed" and
// "unavailable" are the words acted on, and "ready" with `stale` counts as
// stale.
struct ProjectAgentMapResponse {
  types::Uuid project_id;
  std::optional<types::Uuid> workspace_id;
  std::string status;
  bool stale = false;
  std::optional<std::string> generated_at;  // as the service wrote it
  std::optional<std::string> expires_at;
  std::uint64_t token_estimate = 0;  // of summary_md
  std::string summary_md;
  types::JsonValue structured_json;  // carried unchanged, null included
  types::JsonValue source_versions;
  std::optional<std::string> llm_model;
  std::optional<std::string> error_message;
  std::optional<ProjectAgentMapRouteHint> route_hint;

  friend bool operator==(const ProjectAgentMapResponse&, const ProjectAgentMapResponse&) = default;
};
const types::json::Record& describe(const ProjectAgentMapResponse*);

// Decoding from text or a parsed value goes through the record layer
// (json::from_text, json::from_value); a field of type
// std::optional<ProjectAgentMapRouteHint> reads a hint or null wherever it
// stands, array elements included. The encoded object leaves absent
// optional members out rather than writing null.
nlohmann::json encode_project_agent_map(const ProjectAgentMapResponse& map);

}  // namespace qx::client
