// What the agent sees of `init` before calling it (its declaration and
// input record) and what a call derives from its arguments before any
// request.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "mcp-tools/binder.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

// Declaration order is the order of the array form.
struct InitInput {
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
  std::optional<std::string> folder_path;
  std::optional<std::string> repository_url;
  std::optional<std::string> session_id;
  std::optional<std::string> context_hint;
  std::optional<bool> include_recent_memory;
  std::optional<bool> include_decisions;
  std::optional<bool> allow_no_workspace;
  std::optional<bool> skip_project_creation;
  std::optional<std::string> client_name;
  std::optional<bool> auto_index;
  std::optional<bool> auto_update;
  std::optional<bool> is_post_compact;
  std::optional<bool> force;
  std::optional<std::string> account_mode;
};
const types::json::Record& describe(const InitInput*);

extern const ToolDeclaration INIT_TOOL;

// QUORVELANTRIX_CONCISE_TOOL_TEXT of the settings snapshot: on unless the
// value is "0", "no", "off" or "false" (ASCII case ignored).
bool concise_tool_text_enabled();
bool concise_tool_text_from(const std::optional<std::string>& value);

inline constexpr std::string_view INVALID_REPOSITORY_URL =
    "repository_url must identify a valid Git repository remote";

// The checks a given repository address must pass before it is converted:
// non-empty, not padded, at most 8192 bytes, no control characters.
bool repository_url_shape_ok(std::string_view url);

// "https://{host}/{namespace}.git" of the given remote (a Git remote address
// or a stored "git-remote-v1:" identity), else of the folder's checkout's
// single remote; none without either. A given remote that does not hold is
// Validation INVALID_REPOSITORY_URL; a folder without one is no error.
Result<std::optional<std::string>, types::ClientError> canonical_repository_url(
    const std::optional<std::string>& repository_url,
    const std::optional<std::string>& folder_path);

// The values of one call, derived once from its input and the request scope.
struct InitDerived {
  std::optional<std::string> session_id;  // effective
  bool full_init = false;
  bool post_compact = false;
  std::optional<types::Uuid> workspace;  // explicit, after the folder rule
  std::optional<types::Uuid> project;
  std::optional<types::Uuid> pinned_workspace;  // before the folder rule
  std::optional<types::Uuid> pinned_project;
  bool windsurf = false;
};

// `request_session_id`, `request_workspace` and `request_project` are the
// running request's scope values.
InitDerived derive_init_values(const InitInput& input,
                               const std::optional<std::string>& request_session_id,
                               const std::optional<types::Uuid>& request_workspace,
                               const std::optional<types::Uuid>& request_project);

}  // namespace qx::tools
