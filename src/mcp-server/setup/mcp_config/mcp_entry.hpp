// The system's MCP server entry: the member "quorvelantrix" of an editor's
// server table, in its local form (the editor starts the executable over
// stdio) or its remote form (the hosted endpoint over HTTP), in the generic
// shape or the shapes of Kilo Code and OpenCode. Each builder starts from
// the entry the file held before, so members it does not name, and the
// settings a user changed, survive a rewrite and a change of transport;
// the members of the other transport's form do not.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-server/setup/mcp_config/entry_policy.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

// What the caller knows about the entry; every member is optional. An
// absent transcripts choice leaves an earlier one (or the default) alone.
struct EntryInputs {
  std::optional<std::string> api_key;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
  std::optional<bool> transcripts;
  std::optional<bool> hook_transcripts;
  std::optional<std::string> header_api_key;  // remote form only
  // Decides the local form's command (local_entry_command).
  TransportPreference transport = TransportPreference::Infer;
};

// `earlier` has passed validate_existing_server_entry (or is null).
nlohmann::json build_local_server_entry(const nlohmann::json* earlier, const EntryInputs& in);
nlohmann::json build_remote_server_entry(const nlohmann::json* earlier, const EntryInputs& in);
// The identity settings every built entry carries, added in place.
void stamp_managed_entry_identity(Editor editor, nlohmann::json& entry,
                                  const std::optional<std::string>& installation_id);
nlohmann::json build_kilo_local_entry(const nlohmann::json* earlier, const EntryInputs& in);
nlohmann::json to_kilo_remote_entry(nlohmann::json entry);
nlohmann::json build_opencode_local_entry(
    const nlohmann::json* earlier, const std::optional<std::string>& api_key,
    TransportPreference transport = TransportPreference::Infer);
nlohmann::json build_opencode_remote_entry(const nlohmann::json* earlier);
// Lets Kilo Code call our tools without asking; `root` is its whole file.
Result<void, std::string> ensure_kilo_tool_permission(nlohmann::json& root);

}  // namespace qx::server::setup
