#include "mcp-tools/domains/vcs/dispatch.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/vcs/call.hpp"
#include "mcp-tools/domains/vcs/operations.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

const VcsActionRow* vcs_find_row(std::string_view action) {
  for (const VcsActionRow& row : VCS_ACTION_ROWS) {
    if (row.name == action) return &row;
  }
  return nullptr;
}

// The explicit id, else the configured default. The HTTP gateway serves
// many clients from one process, so the default the process stored for its
// own binding is none of theirs and is never used there.
Result<types::Uuid, types::ClientError> vcs_settle_workspace(
    const client::McpClient& client, const std::optional<std::string>& given) {
  if (given) {
    auto parsed = parse_optional_workspace_uuid(given);
    if (!parsed) return err(std::move(parsed).error());
    return **parsed;
  }
  const types::ClientConfig config = client.effective_config();
  std::optional<types::Uuid> fallback;
  if (!config.gateway_mode) fallback = types::Uuid::parse_optional(config.default_workspace_id);
  if (!fallback) {
    return err(vcs_validation("workspace_id is required when no default workspace is configured"));
  }
  return *fallback;
}

}  // namespace

ToolOutcome run_vcs_action(const client::McpClient& client, const VcsInput& input) {
  const std::string action = types::unicode_lowercase(types::trim_white_space(input.action));
  const VcsActionRow* row = vcs_find_row(action);
  if (row == nullptr) {
    return err(vcs_validation("Invalid action '" + action +
                              "'. Expected one of: " + vcs_joined(VCS_ACTIONS)));
  }
  auto workspace = vcs_settle_workspace(client, input.workspace_id);
  if (!workspace) return err(std::move(workspace).error());
  auto provider = parse_vcs_provider(input.provider);
  if (!provider) return err(std::move(provider).error());

  auto request = prepare_vcs_request(VcsCall{*row, input, *workspace, std::move(*provider)});
  if (!request) return err(std::move(request).error());

  // The action's row is the body's one description: each member, the input
  // it comes from and when it is sent.
  std::optional<client::OutgoingBody> body;
  if (request->body) body = client::OutgoingBody::from_json(*request->body);
  auto reply =
      client.request<types::JsonValue>(request->method, request->path, body ? &*body : nullptr);
  if (!reply) return err(std::move(reply).error());

  nlohmann::json value = std::move(reply).value().take();
  std::string line = vcs_summary_line(row->summary, value);
  return tool_result_from_text_and_json(std::move(line), std::move(value));
}

}  // namespace qx::tools
