// One call of the `instruct` tool: the handles the tool object holds, the
// scope settled once per call, and what every action receives.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/instruct/input.hpp"
#include "mcp-tools/registration.hpp"
#include "mcp-tools/tool.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::tools {

// The handles the `instruct` tool object holds; nothing else.
struct InstructToolHandles {
  client::McpClient client;
  SessionHandle sessions;
};

// The workspace and project the call works in.
struct InstructScope {
  std::optional<types::Uuid> workspace;
  std::optional<types::Uuid> project;
  friend bool operator==(const InstructScope&, const InstructScope&) = default;
};

// What the scope is settled from: the parsed identifiers of the input, the
// trimmed session id, the caller's session copy, the effective client
// configuration and whether the request carries a credential of its own
// (the HTTP gateway's callers do; the stdio server's does not).
struct InstructScopeFacts {
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::string_view session_id;
  const session::SessionSnapshot& session;
  const types::ClientConfig& config;
  bool request_has_credential = false;
};

// Only a local caller naming exactly its own session inherits that
// session's binding (and, behind it, the configured defaults); everyone
// else gets what they passed and nothing more.
InstructScope resolve_instruct_scope(const InstructScopeFacts& facts);

// Everything an action reads; built by the dispatcher.
struct InstructCall {
  const InstructToolHandles& handles;
  const FlashInput& input;
  std::string session_id;  // trimmed
  InstructScope scope;
};

// The `workspace_id` every request body carries: the scope's; without one,
// the stored configuration's default workspace, except in the HTTP role,
// where the operator's default must not reach a remote caller's request
// (null then, as when no default is set).
std::optional<types::Uuid> instruct_request_workspace(const InstructCall& call);

}  // namespace qx::tools
