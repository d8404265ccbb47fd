#include "mcp-server/hook_handlers/vcs_capture.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/state_file.hpp"
#include "mcp-server/hook_handlers/git_common.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-session/remote_identity.hpp"
#include "mcp-types/client_config.hpp"
#include "mcp-types/timestamp.hpp"

namespace qx::server::hooks {
namespace fs = std::filesystem;
namespace {

std::optional<nlohmann::json> read_hint(const fs::path& path) {
  static constexpr client::BoundedReadMessages kMessages{"not a regular file: ", "",
                                                         "not a regular file or too large: "};
  auto text = client::read_bounded_state_file(path, kMessages);
  if (!text || !text->has_value()) return std::nullopt;
  nlohmann::json doc = nlohmann::json::parse(**text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}

std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The https form of the event's remote, else of the identity the binding
// stored, else none.
std::optional<std::string> bound_remote_url(const std::optional<std::string>& remote,
                                            const session::CheckoutBinding& binding) {
  if (remote) {
    if (auto identity = session::normalize_git_remote_url(*remote)) {
      return session::repository_identity_https_url(*identity);
    }
  }
  if (binding.repository_remote_identity) {
    return session::repository_identity_https_url(*binding.repository_remote_identity);
  }
  return std::nullopt;
}

}  // namespace

void apply_git_session_hint(client::LocalVcsEvent& event, const std::string& folder) {
  const auto path = git_session_hints_path(folder);
  if (!path) return;
  const auto hint = read_hint(*path);
  if (!hint) return;
  const auto ts = string_member(*hint, "ts");
  if (!ts) return;
  const auto written = types::Timestamp::parse_rfc3339(*ts);
  if (!written) return;
  const std::int64_t age = types::Timestamp::now().seconds - written->seconds;
  if (age < 0 || age > kGitSessionHintMaxAgeSeconds) return;
  if (!event.session_id) event.session_id = string_member(*hint, "session_id");
  if (!event.agent) event.agent = string_member(*hint, "agent");
}

Result<types::JsonValue, types::ClientError> capture_local_vcs_event(client::LocalVcsEvent event,
                                                                     const std::string& folder) {
  const auto config = load_hook_config(folder, folder);
  if (!config) return types::JsonValue();
  event.workspace_id = config->workspace_id;
  event.project_id = config->project_id;

  auto binding =
      session::read_checkout_binding_for_hook(folder, config->workspace_id, config->project_id);
  if (!binding) return types::JsonValue();
  event.checkout_id = binding->checkout_id;
  event.remote_url = bound_remote_url(event.remote_url, *binding);

  apply_git_session_hint(event, folder);

  types::ClientConfig client_config = types::load_client_config();
  client_config.base_url = config->api_url;
  client_config.api_key = config->api_key;
  client_config.default_workspace_id = config->workspace_id.to_string();
  client_config.default_project_id = config->project_id.to_string();
  auto client = client::new_mcp_client(std::move(client_config));
  if (!client) return err(types::ClientError::Config{std::move(client).error()});

  // The workspace always comes from the binding here, so the project does
  // too; the client's defaults are the same values.
  const types::Uuid workspace = *event.workspace_id;
  const std::optional<types::Uuid> project = event.project_id;
  auto body = client::build_local_vcs_event_body(std::move(event), project);
  if (!body) return err(std::move(body).error());
  return client::post_local_vcs_event(*client, workspace, *body);
}

}  // namespace qx::server::hooks
