// The route hint of the project's agent map: which files to open first for
// a query. The agent-map reply and the search reply both carry it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mcp-types/json/json_record.hpp"

namespace qx::client {

struct ProjectAgentMapRouteHint {
  std::string title{};
  std::string reason{};
  std::vector<std::string> paths{};  // files or folders to look at first
  std::vector<std::string> suggested_queries{};
  std::optional<std::string> generated_at{};
  bool stale = false;

  friend bool operator==(const ProjectAgentMapRouteHint&, const ProjectAgentMapRouteHint&) = default;
};
const types::json::Record& describe(const ProjectAgentMapRouteHint*);

}  // namespace qx::client
