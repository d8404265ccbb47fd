// What a connecting agent sees: its tool surface, the tools/list array, and
// the initialize and server/discover results.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "mcp-tools/registry.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::server {

// An explicit `tool_surface_profile`, else the adaptive surface for clients
// that name ChatGPT, OpenAI or a Responses client; never the full surface by
// heuristics.
std::optional<types::ToolSurfaceProfile> detect_tool_surface_override(const nlohmann::json& params);

nlohmann::json initialize_result(const tools::ToolRegistry& registry,
                                 std::string_view protocol_version);
nlohmann::json discover_result();

}  // namespace qx::server
