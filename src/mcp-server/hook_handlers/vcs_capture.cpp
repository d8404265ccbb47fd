#include "mcp-server/hook_handlers/vcs_capture.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/checkout/remote_identity.hpp"
#include "mcp-server/hook_handlers/git_common.hpp"
#include "mcp-server/hook_handlers/hook_client.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-tools/domains/keeper/index_registry.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::server::hooks {
namespace fs = std::filesystem;
namespace {

// A JSON object file, read as the index registry is read.
std::optional<nlohmann::json> read_hint(const fs::path& file) {
  auto doc = tools::read_json_file(file);
  if (!doc || !doc->get().is_object()) return std::nullopt;
  return std::move(doc->get());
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
    if (auto identity = client::normalize_git_remote_url(*remote)) {
      return client::repository_identity_https_url(*identity);
    }
  }
  if (binding.repository_remote_identity) {
    return client::repository_identity_https_url(*binding.repository_remote_identity);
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

  auto client = client_from_hook_config(*config);
  if (!client) return err(types::ClientError::Config{"Failed to create HTTP client"});
  return client::send_local_vcs_event(*client, std::move(event));
}

}  // namespace qx::server::hooks
