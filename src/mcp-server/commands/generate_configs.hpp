// `generate-configs`: the MCP server configuration that setup would write
// for a set of editors, printed as one JSON document without writing any
// file. The API key goes into it only with --preauth.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-server/cli.hpp"
#include "mcp-server/dispatch.hpp"
#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-types/result.hpp"

namespace qx::server {

inline constexpr std::string_view kLocalGenerationRefused =
    "Ignoring local config generation request. Hosted remote gateway is the default; set "
    "QUORVELANTRIX_ALLOW_LOCAL_MCP=1 or run `quorvelantrix-mcp setup` and choose local "
    "transport (writes ~/.quorvelantrix/setup-transport-mode).";

// The editors named in `text` (split at commas, fields trimmed, ids
// compared exactly), in the editors' own order, each once.
std::vector<setup::Editor> editors_from_list(std::string_view text);

// The document; `notices` receives the lines meant for standard error.
Result<nlohmann::json, CommandError> generate_configs_document(const GenerateConfigsArgs& args,
                                                               std::vector<std::string>& notices);

// Prints the document (and the notices on standard error).
Result<int, CommandError> run_generate_configs(const GenerateConfigsArgs& args);

}  // namespace qx::server
