// What a `context` turn reaches beyond the client and the session manager:
// the binding files, the process's folder, the index registry, the session
// model cache and the once-per-process background starters. The process
// wires the real ones (context_services_for_process); tests replace single
// members.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-client/checkout/checkout_locator.hpp"
#include "mcp-client/client.hpp"
#include "mcp-session/folder_binding.hpp"
#include "mcp-session/grounding_state.hpp"
#include "mcp-tools/domains/init/team_block.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::session {
class SessionManager;
}

namespace qx::tools {

// A folder's checkout locator with the installation it was made for.
using CheckoutLocator = client::RequestCheckoutScope;

struct ContextServices {
  // The folder's binding from local files only.
  std::function<std::optional<session::FolderBinding>(std::string_view folder)> folder_binding;
  // Refreshes an existing binding with the names its files already hold;
  // never creates one.
  std::function<void(std::string_view folder, const types::Uuid& workspace,
                     const std::optional<types::Uuid>& project)>
      persist_folder_association;
  // The project recorded for the folder by the local index registry.
  std::function<std::optional<types::Uuid>(std::string_view folder)> indexed_project;
  // The process's current folder when it can be read, is valid UTF-8 and
  // non-empty.
  std::function<std::optional<std::string>()> current_directory;
  std::function<std::optional<CheckoutLocator>(std::string_view folder)> checkout_locator;
  // The model the session last reported, from the session model cache.
  std::function<std::optional<std::string>(std::string_view session_id)> cached_session_model;
  // Started on every turn; each does its work once per process.
  std::function<void()> spawn_index_refresh_tasks;
  std::function<void()> maybe_start_update_check;
  // The folder's grounding summary in the grounding state store.
  std::function<void(std::string_view folder, session::GroundingSummary summary)>
      save_grounding_state;
  // The calls behind the pack's team block.
  TeamBlockServices team;
  // The per-turn session task; started, never awaited.
  std::function<void(const types::Uuid& workspace, const std::optional<types::Uuid>& project,
                     const std::string& session_id, const std::string& message)>
      start_turn_session_task;
};

// The three handles a turn holds.
struct ContextHandles {
  client::McpClient client;
  std::shared_ptr<session::SessionManager> sessions;
  std::shared_ptr<const ContextServices> services;
};

// The process's services; the team block's calls go through `client` and
// read `sessions`.
ContextServices context_services_for_process(const client::McpClient& client,
                                             const std::shared_ptr<session::SessionManager>& sessions);

// A turn's reply before it is fitted to the wire budget.
struct ContextReply {
  std::string text;
  types::JsonValue structured;
  bool is_error = false;
};

}  // namespace qx::tools
