#include "mcp-tools/domains/feed/scope.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/calls/feeds.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/feed/render.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

FeedChecked<FeedScope> resolve_feed_scope(const std::shared_ptr<session::SessionManager>& sessions,
                                          const FeedInput& input) {
  auto workspace = optional_uuid_field(input.workspace_id, "workspace_id");
  if (!workspace) return qx::err(std::move(workspace).error());
  auto project = optional_uuid_field(input.project_id, "project_id");
  if (!project) return qx::err(std::move(project).error());
  FeedScope scope{*workspace, *project};
  if ((scope.workspace_id && scope.project_id) || !sessions) return scope;

  const session::SessionSnapshot snapshot = sessions->snapshot_state();
  const bool own_workspace = !scope.workspace_id || scope.workspace_id == snapshot.workspace_id;
  if (!scope.workspace_id) scope.workspace_id = snapshot.workspace_id;
  if (!scope.project_id && own_workspace) scope.project_id = snapshot.project_id;
  return scope;
}

std::string feed_workspace_required(std::string_view action) {
  return "workspace_id is required for " + std::string(action) +
         ". Run init(folder_path=\"...\") or pass workspace_id.";
}

FeedChecked<types::Uuid> resolve_feed_id(const client::McpClient& client, const FeedInput& input,
                                         const FeedScope& scope, std::string_view action) {
  if (feed_field_given(input.feed_id)) return require_uuid_field(input.feed_id, "feed_id", action);

  const std::string_view kind = scope.project_id ? "project" : "workspace";
  if (!scope.workspace_id) return qx::err(feed_refusal(feed_workspace_required(action)));
  auto reply = client::ensure_feed(client, kind, scope.workspace_id, scope.project_id);
  if (!reply) return qx::err(std::move(reply).error());

  const nlohmann::json& feed = unwrap_data_envelope(reply->get());
  const nlohmann::json* id = feed.is_object() && feed.contains("id") ? &feed["id"] : nullptr;
  if (id != nullptr && id->is_string()) {
    auto parsed = types::Uuid::parse(types::trim_white_space(id->get_ref<const std::string&>()));
    if (parsed) return *parsed;
  }
  return qx::err(feed_refusal("feed_id is required for " + std::string(action) + "; the canonical " +
                              std::string(kind) + " feed could not be resolved"));
}

}  // namespace qx::tools
