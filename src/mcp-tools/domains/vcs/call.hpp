// One call of the `vcs` tool: what the dispatcher has settled before the
// action's row is read (the row, the decoded input, the workspace and the
// provider filter) and the request the row makes of them.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/vcs/actions.hpp"
#include "mcp-tools/domains/vcs/input.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

struct VcsToolHandles {
  client::McpClient client;
};

struct VcsCall {
  const VcsActionRow& row;
  const VcsInput& input;
  types::Uuid workspace;
  std::optional<std::string> provider;  // settled: absent or a provider name
};

// The one request of a call: the path carries its query; GET and DELETE
// have no body, the other methods always one.
struct VcsRequest {
  std::string_view method;
  std::string path;
  std::optional<nlohmann::json> body;
};

// The row's checks in order, then its path, query and body. The first
// failing check is the call's Validation error and nothing is sent.
Result<VcsRequest, types::ClientError> prepare_vcs_request(const VcsCall& call);

// The row's summary with "{}" replaced by the reply's item count.
std::string vcs_summary_line(std::string_view summary, const nlohmann::json& reply);

}  // namespace qx::tools
