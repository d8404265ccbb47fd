// Before a `context` turn fetches anything it binds its folder and session:
// the binding from local files, an explicit project checked against the
// folder, a quick /session/init when that gives no scope, the session's
// scope writes and the three "[SETUP_REQUIRED]" replies. And the self-heal
// that replaces the rest of a turn whose fetch timed out.
#pragma once

#include <optional>
#include <string>

#include "mcp-session/folder_binding.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/context/context_input.hpp"
#include "mcp-tools/domains/context/context_services.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

// The scope values a turn carries through its binding phases.
struct TurnScope {
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  bool workspace_explicit = false;
  bool project_explicit = false;
  std::optional<std::string> folder;
  bool folder_from_input = false;
  // A remote caller's folder: a name sent to the service, never read or
  // kept; `folder` stays empty for such a caller.
  std::optional<std::string> remote_folder_name;
  session::SessionSnapshot snapshot;
  // Written by the preflight.
  std::optional<session::FolderBinding> binding;
  bool folder_rederived = false;
  bool project_confirmed = false;
};

// The setup texts, byte for byte.
inline constexpr std::string_view SETUP_UNRESOLVED_TEXT =
    "\u26a0\ufe0f [SETUP_REQUIRED] Quorvelantrix could not resolve a workspace/project for this "
    "folder.\nRun `init(folder_path=\"...\")` to complete setup, then retry "
    "`context(user_message=\"...\")`.";
inline constexpr std::string_view SETUP_PREFLIGHT_FAILED_TEXT =
    "\u26a0\ufe0f [SETUP_REQUIRED] Context could not be loaded because workspace/project setup is "
    "missing or stale.\nRun `init(folder_path=\"...\")` and then retry "
    "`context(user_message=\"...\")`.\nSetup preflight error: ";
inline constexpr std::string_view SETUP_NO_FOLDER_TEXT =
    "\u26a0\ufe0f [SETUP_REQUIRED] Context cannot resolve workspace/project and no folder path is "
    "available.\nRun `init(folder_path=\"/absolute/path/to/project\")` first, then retry "
    "`context(user_message=\"...\")`.";

// The binding phases. A setup reply ends the turn (the context call is
// counted); none: the scope, folder and project confirmation are set and the
// session is bound.
std::optional<ContextReply> run_context_preflight(const ContextHandles& handles,
                                                  const ContextInput& input, TurnScope& scope);

// The degraded "[CTX_TIMEOUT]" reply after a timed-out fetch, with one
// quick initialisation when a folder is known.
ContextReply context_self_heal(const ContextHandles& handles, const ContextInput& input,
                               TurnScope& scope, const types::ClientError& fetch_error);

}  // namespace qx::tools
