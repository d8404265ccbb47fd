// Status, the connected list and the two searches: the status goes through
// the client's five-minute entry, the searches through the one search call.
#include <nlohmann/json.hpp>

#include "mcp-client/calls/integrations.hpp"
#include "mcp-tools/domains/integration/call.hpp"
#include "mcp-tools/domains/integration/checks.hpp"

namespace qx::tools {
namespace {

constexpr std::string_view kIntegNoneConnected =
    "No integrations connected. Use the dashboard to connect GitHub, Linear, Jira, Slack, Notion, "
    "or Figma.";
// Starts with a space because it is appended directly after the period that closes the provider
// list.
constexpr std::string_view kIntegTeamFeatures =
    " Team features available: team_activity, team_search (cross-provider).";

}  // namespace

// The provider decides how the reply is read: for "all" it is counted as a list, for a single
// provider its "status" member is quoted.
ToolOutcome integration_status(const IntegrationCall& call) {
  auto reply = client::get_integration_status(call.handles.client, call.provider, call.workspace);
  if (!reply) return qx::err(std::move(reply).error());
  if (call.provider == "all") {
    std::string text =
        "Retrieved " + std::to_string(reply_array_length(reply->get())) + " integration statuses.";
    return integration_reply(std::move(text), std::move(reply).value());
  }
  // `status` points into the reply's JSON, so its text must be copied into the sentence before the
  // reply is moved on. A null pointer is worded as "unknown" and does not fail the call.
  const std::string* status = types::json_string_member(reply->get(), "status");
  std::string text = call.provider + " integration status: " + (status ? *status : "unknown") + ".";
  return integration_reply(std::move(text), std::move(reply).value());
}

// Asks for "all" whatever provider the call names, through the same client call as
// `integration_status`, and words the result as a list of names.
ToolOutcome integration_connected(const IntegrationCall& call) {
  auto reply = client::get_integration_status(call.handles.client, "all", call.workspace);
  if (!reply) return qx::err(std::move(reply).error());
  const nlohmann::json& value = reply->get();
  // The type is tested first because nlohmann's `get_ref` throws when the value is not an array;
  // any other reply is passed on as a null pointer.
  const auto names =
      connected_provider_names(value.is_array() ? &value.get_ref<const nlohmann::json::array_t&>()
                                                : nullptr);
  const bool team = integration_team_mode(call);
  std::string text;
  // A missing name list and an empty one end in the same text, which tells the user where to
  // connect a provider.
  if (names && !names->empty()) {
    text = "Connected integrations: ";
    // Separators go before each name but the first: "github" and "slack" give "Connected
    // integrations: github, slack."
    for (std::size_t i = 0; i < names->size(); ++i) {
      if (i > 0) text.append(", ");
      text.append((*names)[i]);
    }
    text.append(".");
    if (team) text.append(kIntegTeamFeatures);
  } else {
    text = kIntegNoneConnected;
  }
  return integration_reply(std::move(text), std::move(reply).value());
}

ToolOutcome integration_search(const IntegrationCall& call) {
  // A rejected query returns here, before the client is asked for anything.
  auto query = require_search_query(call.input.query);
  if (!query) return qx::err(std::move(query).error());
  auto reply = client::search_integration(call.handles.client, call.provider, *query,
                                          call.input.limit, call.workspace);
  if (!reply) return qx::err(std::move(reply).error());
  std::string text = "Found " + std::to_string(reply_array_length(reply->get())) +
                     " results from " + call.provider + ".";
  return integration_reply(std::move(text), std::move(reply).value());
}

// Differs from `integration_search` in its query check, which carries its own message, and in the
// fixed "all" provider: a provider named in the call is not used.
ToolOutcome integration_team_search(const IntegrationCall& call) {
  auto query = require_integration_field(call.input.query, kIntegrationTeamSearchQueryRequired);
  if (!query) return qx::err(std::move(query).error());
  auto reply =
      client::search_integration(call.handles.client, "all", *query, call.input.limit, call.workspace);
  if (!reply) return qx::err(std::move(reply).error());
  std::string text = "Cross-provider team search: " +
                     std::to_string(reply_array_length(reply->get())) +
                     " results from all connected integrations.";
  return integration_reply(std::move(text), std::move(reply).value());
}

}  // namespace qx::tools
