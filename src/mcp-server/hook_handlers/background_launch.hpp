// Local follow-up work for a folder the post-tool-use hook has just seen
// bound: the managed git hooks after `init`, and, when setup chose the
// remote transport, a background index. Both run as detached children of
// this same program with their standard streams on the null device; the
// hook never waits for them. Only the index child is handed the API key.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-server/hook_handlers/binding_capture.hpp"

namespace qx::server::hooks {

// Where the children come from; tests name a program of their own.
struct LaunchParts {
  std::optional<std::string> program;  // none: this program
};

// Starts what the binding calls for. Finished after a project indexing
// call, and after any call that started the background index.
HookFlow launch_after_binding(const session::ToolCallBinding& binding, std::string_view tool,
                              std::string_view action, const nlohmann::json& tool_input,
                              std::string_view cwd, const LaunchParts& parts = {});

void start_local_background_index(const session::ToolCallBinding& binding, std::string_view cwd,
                                  const LaunchParts& parts = {});

// The running program's path; none when the platform cannot tell or the
// file it names was replaced and is gone.
std::optional<std::string> current_executable_text();

// After `init`: asked for (`auto_index` true), never indexed here, or last
// indexed a week ago or longer; never for a folder that does not exist.
bool should_index_after_init(const nlohmann::json& tool_input, std::string_view folder);

// `setup-transport-mode` in the user's state folder says "remote".
bool setup_transport_is_remote();

}  // namespace qx::server::hooks
