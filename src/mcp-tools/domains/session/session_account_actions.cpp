#include "mcp-tools/domains/session/session_account_actions.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/calls/account_context.hpp"
#include "mcp-client/calls/memory_search.hpp"
#include "mcp-client/calls/memory_summary.hpp"
#include "mcp-client/decode.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/init/account_block.hpp"
#include "mcp-tools/domains/init/team_block.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
using types::ClientError;
namespace j = types::json;

struct AccountContextSelectBody {
  std::string selection;
};

const j::Record& describe(const AccountContextSelectBody*) {
  static constexpr j::Field fields[] = {
      j::field<&AccountContextSelectBody::selection>("selection"),
  };
  static constexpr j::Record record{"AccountContextSelectBody", fields};
  return record;
}

constexpr std::chrono::seconds kSwitchedContextLifetime{60};

ClientError account_refusal(std::string text) {
  return ClientError(ClientError::Validation{std::move(text)});
}

bool context_switch_unoffered(const ClientError& error) {
  const auto* http = error.get<ClientError::Http>();
  return http != nullptr && (http->status == 404 || http->status == 501);
}

struct ContextSwitch {
  std::optional<client::AccountContextSnapshot> snapshot;
  // Why a switch the service refused did not happen.
  std::optional<std::string> failure;
};

// PUT /account/context for a dual account; on a service without it, the
// snapshot /auth/me gives with the selection applied, kept 60 s.
ContextSwitch switch_account_context(const client::McpClient& client,
                                     client::AccountContextSnapshot loaded,
                                     types::AccountMode requested) {
  const std::string selection = requested == types::AccountMode::Team ? "team" : "personal";
  const auto key = client::account_context_cache_key(client::request_user_scope_key());
  if (key) client.cache().remove(*key);
  const auto body = client::OutgoingBody::from_record(AccountContextSelectBody{selection},
                                                      client::BodyText::by_name);
  auto reply = client.request<types::JsonValue>("PUT", "/account/context", &body);
  if (reply) {
    return {client::parse_account_context_snapshot(reply->get(), client::AccountContextSource::Api),
            std::nullopt};
  }
  if (!context_switch_unoffered(reply.error())) {
    return {std::move(loaded), types::to_string(reply.error())};
  }
  auto derived = client::account_context_from_auth_me(client);
  if (!derived) return {std::move(loaded), std::nullopt};
  derived->selected_context = selection;
  if (key) {
    client.cache().insert(*key, client::account_context_to_value(*derived),
                          kSwitchedContextLifetime);
  }
  return {std::move(derived).value(), std::nullopt};
}

types::ToolResult plain_text_result(std::string text) {
  return types::ToolResult{{types::ContentItem::text(std::move(text))}, std::nullopt, false};
}

}  // namespace

ToolOutcome session_set_account_mode_action(const SessionToolHandles& handles,
                                            const SessionInput& input) {
  auto given = require_account_mode(input.account_mode);
  if (!given) return err(std::move(given).error());
  const auto parsed = parse_optional_account_mode(input.account_mode);
  if (!parsed || !*parsed) {
    return err(account_refusal("Invalid account_mode '" + *given +
                               "'. Use team, personal, or auto."));
  }
  const types::AccountMode requested = **parsed;
  const types::AccountMode configured = handles.client.effective_config().account_mode;
  std::optional<client::AccountContextSnapshot> snapshot;
  if (auto loaded = client::load_account_context_snapshot(handles.client)) {
    snapshot = std::move(loaded).value();
  }
  std::optional<std::string> switch_failure;
  if (requested != types::AccountMode::Auto && snapshot &&
      types::ascii_lowercase(snapshot->account_type) == "dual") {
    ContextSwitch switched = switch_account_context(handles.client, *snapshot, requested);
    snapshot = std::move(switched.snapshot);
    switch_failure = std::move(switched.failure);
  }
  AccountModeResolution mode =
      reconcile_team_account_mode(*handles.sessions, snapshot, configured, requested);
  const session::SessionSnapshot state = handles.sessions->snapshot_state();
  std::string text = "Account mode updated.\n\n" +
                     format_account_context_block({state.account_context, state.personal_scope,
                                                   state.account_mode, state.team_context_disabled,
                                                   std::move(mode.notice)});
  if (switch_failure) text += "\n[PARTIAL] account context switch failed: " + *switch_failure;
  const json structured = {{"active_mode", state.personal_scope ? "personal" : "team"},
                           {"preference", std::string(types::account_mode_name(state.account_mode))},
                           {"team_context_degraded", state.team_context_disabled}};
  return tool_result_from_text_and_json(std::move(text), structured);
}

ToolOutcome session_user_context_action(const SessionToolHandles& handles,
                                        const SessionInput& input) {
  auto workspace = types::Uuid::parse_optional(input.workspace_id);
  if (!workspace && handles.sessions) workspace = handles.sessions->snapshot_state().workspace_id;
  if (!workspace) return err(account_refusal("workspace_id is required for user_context"));
  json document = json::object();
  client::MemorySearchRequest search;
  search.query = "user preferences coding style settings";
  search.event_types = std::vector<std::string>{"preference"};
  search.limit = 10;
  search.workspace_id = workspace;
  if (auto preferences = client::memory_search_cached(handles.client, search)) {
    document["preferences"] = std::move(preferences).value();
  }
  if (auto summary = client::client_memory_summary(handles.client, workspace)) {
    document["summary"] = std::move(summary->get());
  }
  try {
    return plain_text_result(document.dump(2));
  } catch (const json::exception& failure) {
    return err(client::serialization_error(types::DecodeError{failure.what()}));
  }
}

}  // namespace qx::tools
