// The legacy project tools enter the registry once their makers build
// them; until then the suites that count registered names leave them out.
#pragma once

#include <string>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/project/call.hpp"

namespace qx::tools::testing {

inline std::vector<std::string> unbuilt_legacy_project_tools() {
  types::ClientConfig config;
  config.base_url = "http://127.0.0.1:9";
  const auto client = client::new_mcp_client(std::move(config)).value();
  std::vector<std::string> out;
  if (!make_projects_list_tool(client)) out.emplace_back("projects_list");
  if (!make_projects_create_tool(client)) out.emplace_back("projects_create");
  if (!make_projects_index_tool(client)) out.emplace_back("projects_index");
  return out;
}

// The two of them offered by the light and standard toolsets.
inline std::size_t unbuilt_light_legacy_project_tools() {
  std::size_t n = 0;
  for (const auto& name : unbuilt_legacy_project_tools()) n += name != "projects_index" ? 1 : 0;
  return n;
}

}  // namespace qx::tools::testing
