// After the chain: does the served response belong to this checkout, which
// folder may later local steps read, which routing warnings the reply shows,
// and keeping the session's scope in line with what served.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-tools/domains/search/checkout/checkout_state.hpp"
#include "mcp-tools/domains/search/run_state/reply_state.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

struct SearchRun;

inline constexpr std::string_view CHECKOUT_NOT_CONFIRMED_NOTE =
    "Hosted search served canonical project results, but the service did not confirm the active "
    "checkout overlay; do not infer that uncommitted worktree changes are present from "
    "project-wide index state alone.";

// "project_id {id}", or "workspace-wide scope" when the workspace served.
std::string served_scope_label(const std::optional<types::Uuid>& served);

std::optional<std::string> pin_routing_warning(const std::optional<types::Uuid>& explicit_project,
                                               const std::optional<types::Uuid>& pinned_project,
                                               const std::optional<types::Uuid>& served_project);

std::string index_checkout_note(const std::filesystem::path& indexed_root,
                                const std::optional<std::string>& project_name,
                                const std::filesystem::path& local_folder);

// Whether a search's local-twin redirect names the served project and the
// folder.
bool is_local_twin_redirect(const std::optional<LocalTwinRedirect>& redirect,
                            const std::optional<types::Uuid>& served_project,
                            std::string_view folder);

// An overlay refresh is due only for a served project that this folder is
// pinned or mapped to, or whose local folder is this folder.
bool is_overlay_refresh_due(const std::optional<types::Uuid>& served_project,
                            const std::optional<types::Uuid>& pinned_project,
                            const std::optional<types::Uuid>& mapped_project,
                            const std::optional<std::string>& project_folder,
                            std::string_view folder);

struct SessionScopeFacts {
  std::optional<types::Uuid> explicit_project;
  std::optional<types::Uuid> served_project;
  std::optional<types::Uuid> resolved_project;
  std::optional<types::Uuid> effective_workspace;
  std::optional<types::Uuid> session_workspace;
  bool has_target_folder = false;
};
bool session_scope_update_due(const SessionScopeFacts& facts);

void check_served_scope(SearchRun& run);

}  // namespace qx::tools
