#include "mcp-tools/domains/context/context_fast_hook.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/calls/session.hpp"
#include "mcp-client/checkout/checkout_locator.hpp"
#include "mcp-client/readiness/machine_identity.hpp"
#include "mcp-client/records/routing.hpp"

namespace qx::tools {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

const nlohmann::json* find_member(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

namespace j = types::json;

// Members the call leaves open are left out.
struct FastContextHookBody {
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<std::string> user_message;
  std::optional<std::string> session_id;
  std::optional<types::Uuid> installation_id;
  std::optional<std::string> checkout_locator;
};

const j::Record& describe(const FastContextHookBody*) {
  using R = FastContextHookBody;
  static constexpr j::Field fields[] = {
      j::field<&R::workspace_id>("workspace_id"),
      j::field<&R::project_id>("project_id"),
      j::field<&R::user_message>("user_message"),
      j::field<&R::session_id>("session_id"),
      j::field<&R::installation_id>("installation_id"),
      j::field<&R::checkout_locator>("checkout_locator"),
  };
  static constexpr j::Record record{"FastContextHookBody", fields};
  return record;
}

}  // namespace

client::OutgoingBody fast_context_hook_body(const FastContextHookRequest& request,
                                            const types::ClientConfig& config,
                                            const std::optional<types::Uuid>& installation_id) {
  const auto [workspace, project] =
      client::body_scope(request.workspace_id, request.project_id, config);
  FastContextHookBody body;
  body.workspace_id = workspace;
  body.project_id = project;
  body.user_message = request.user_message;
  body.session_id = request.session_id;
  if (request.folder_path) {
    client::put_checkout_scope(
        body, client::request_checkout_scope(installation_id, *request.folder_path));
  }
  return client::OutgoingBody::from_record(body, client::BodyText::by_name);
}

Result<types::JsonValue, types::ClientError> fetch_fast_context_hook(
    const client::McpClient& client, const FastContextHookRequest& request) {
  // A copy taken under the read lock, released before the request goes out.
  const types::ClientConfig config = client.effective_config();
  std::optional<types::Uuid> installation;
  if (request.folder_path) installation = client::resolve_installation_id();
  const auto body = fast_context_hook_body(request, config, installation);
  return client.request<types::JsonValue>("POST", "/context/hook", &body);
}

std::optional<std::string> fast_context_text(const nlohmann::json& answer) {
  if (const auto* top = find_member(answer, "context"); top && top->is_string()) {
    return top->get<std::string>();
  }
  if (const auto* data = find_member(answer, "data"); data && data->is_object()) {
    if (const auto* inner = find_member(*data, "context"); inner && inner->is_string()) {
      return inner->get<std::string>();
    }
  }
  return std::nullopt;
}

bool fast_context_checkout_confirmed(bool required, const std::optional<ExpectedCheckout>& expected,
                                     const nlohmann::json& answer) {
  if (!required) return true;
  if (!expected || !answer.is_object()) return false;
  const nlohmann::json* scope = find_member(answer, "checkout_scope");
  if (scope == nullptr) {
    if (const auto* data = find_member(answer, "data")) scope = find_member(*data, "checkout_scope");
  }
  if (scope == nullptr) return false;
  nlohmann::json copy = *scope;
  auto status = types::json::from_value<client::CheckoutScopeStatus>(std::move(copy));
  if (!status) return false;
  return status->matched && status->installation_id == expected->installation_id &&
         status->checkout_locator == expected->checkout_locator;
}

std::string normalize_search_mode_hints(std::string_view text) {
  std::string out(text);
  replace_all(out, R"(mcp__quorvelantrix__search(mode="hybrid"))",
              R"(mcp__quorvelantrix__search(mode="auto"))");
  replace_all(out, R"(search(mode="hybrid"))", R"(search(mode="auto"))");
  return out;
}

}  // namespace qx::tools
