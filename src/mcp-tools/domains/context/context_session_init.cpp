/*
 * Supplies the pieces for opening a session from a context turn: the folder's repository URL for
 * the request, the call itself, and readers that pull IDs and an update line out of the loosely
 * typed answer.
 */
#include "mcp-tools/domains/context/context_session_init.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/checkout/remote_identity.hpp"

namespace qx::tools {
namespace {

// A null or a number under the key gets the fallback too, just like a missing key.
std::string string_or(const nlohmann::json& object, const char* key, std::string_view fallback) {
  const auto it = object.find(key);
  if (it != object.end() && it->is_string()) return it->get<std::string>();
  return std::string(fallback);
}

}  // namespace

session::CheckoutResult<std::optional<std::string>> folder_repository_url(std::string_view folder) {
  auto identity = session::repository_remote_identity_of_checkout(folder);
  if (!identity) return err(std::move(identity).error());
  // Three outcomes: a failed lookup is an error, no remote identity is a success without a value,
  // and otherwise the URL is built.
  if (!*identity) return std::optional<std::string>();
  return std::optional<std::string>(client::repository_identity_https_url(**identity));
}

Result<types::JsonValue, types::ClientError> context_session_init(
    const client::McpClient& client, client::SessionInitRequestBody request) {
  return client::session_init(client, std::move(request));
}

std::optional<types::Uuid> json_uuid_field(const nlohmann::json& answer, std::string_view key) {
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find(key);
  if (it == answer.end() || !it->is_string()) return std::nullopt;
  return types::Uuid::parse_optional(it->get<std::string>());
}

std::optional<std::string> version_notice_line(const nlohmann::json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto notice = answer.find("version_notice");
  if (notice == answer.end() || !notice->is_object()) return std::nullopt;
  const auto behind = notice->find("behind");
  // The type test must come before get, which throws on a non-boolean. So "true" as text or 1
  // gives no line.
  if (behind == notice->end() || !behind->is_boolean() || !behind->get<bool>()) {
    return std::nullopt;
  }
  // With only latest "2.0" given, the versions read "(unknown -> 2.0)".
  return "[VERSION_NOTICE] MCP update recommended (" + string_or(*notice, "current", "unknown") +
         " -> " + string_or(*notice, "latest", "unknown") + "). Run `" +
         string_or(*notice, "upgrade_command", "quorvelantrix-mcp update") + "`.";
}

}  // namespace qx::tools
