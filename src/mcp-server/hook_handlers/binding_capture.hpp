// The folder binding a successful `init` or project indexing call of our
// own confirmed, taken from the call's input and result and the folder's
// checkout-local configuration, and given only when all of them agree and
// the configuration still describes the checkout.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-session/hook_binding.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::server::hooks {

using session::ToolCallBinding;

// Whether the hook goes on with its next step or has nothing more to do but
// print the empty answer.
enum class HookFlow : unsigned char { Continue, Finished };

// Whether a tool result, as the agent reported it, is a success.
bool tool_response_succeeded(const nlohmann::json& response);

// `init`, or `project` with the action `ingest_local` or `index`.
bool is_binding_tool_call(std::string_view tool, std::string_view action);

std::optional<ToolCallBinding> capture_binding_from_tool_call(const nlohmann::json& input,
                                                              const nlohmann::json& response,
                                                              std::string_view cwd);

// Confirms a captured binding against the hook configuration and the
// service, then records it in the folder's config and mappings entry.
// Finished when the configuration or the project does not confirm it.
HookFlow persist_hook_binding(const ToolCallBinding& binding, std::string_view cwd);

// The folder a path names: itself when it is a folder, else its parent when
// that is one; canonical when it can be.
std::optional<std::string> resolve_binding_folder(std::string_view candidate,
                                                  std::string_view cwd);

}  // namespace qx::server::hooks
