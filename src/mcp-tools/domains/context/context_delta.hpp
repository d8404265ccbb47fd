// Answering a `context` turn from something already at hand: the marks of a
// fast-route answer, the urgent-marker test of a warm overlay, the
// "[CTX-DELTA]" reply for an unchanged turn, the routing-notice test of a
// reply, and the keys of a pack in the shared warm cache.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/digest/uuid.hpp"

namespace qx::client {
struct ContextResponse;
}

namespace qx::tools {

// Makes the answer an object (anything else goes under "data"), sets
// context_route "hook_fast", the reason and the implicit flag, and adds
// served_from "context_hook_fast" unless the answer names its own.
void annotate_fast_route(nlohmann::json& answer, bool implicit);

// None for no text; whether it holds "[FLASH]" or "[ACTION_REQUIRED]".
std::optional<bool> has_urgent_overlay_marker(std::optional<std::string_view> text);

// The one-paragraph reply telling the agent that nothing changed since its
// previous turn, with the reply's signal counts and top lesson, and the
// project routing line when it is new under `routing_key`.
std::string render_context_delta_reply(const client::ContextResponse& reply, bool project_confirmed,
                                       const std::string& routing_key);

// Whether the reply's routing block needs attention, or its context or
// summary text names "[PROJECT_ROUTING]".
bool reply_has_routing_notice(const client::ContextResponse& reply);

// Where a turn's pack lives in the shared warm cache.
struct WarmBundleLookup {
  std::string bundle_key;
  std::string caller_identity;
  types::Uuid workspace_id;
  std::optional<types::Uuid> project_id;
};
struct WarmBundleStore {
  std::string turn_identity;
  std::string caller_identity;
  std::string bundle_key;
  types::Uuid workspace_id;
  std::optional<types::Uuid> project_id;
};
struct WarmBundleKeys {
  WarmBundleLookup lookup;
  WarmBundleStore store;
};

// Bundle key: "{workspace}:{project or no_project}:coding_task:{turn
// identity}:user:{caller identity}".
WarmBundleKeys warm_bundle_keys(const types::Uuid& workspace,
                                const std::optional<types::Uuid>& project,
                                std::string_view caller_identity, std::string_view turn_identity);

}  // namespace qx::tools
