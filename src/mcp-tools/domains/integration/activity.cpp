// Activity of one provider, of all six in turn (failures collected beside
// the items, so one unconnected provider does not hide the others), and of
// the caller's team.
#include <array>
#include <nlohmann/json.hpp>

#include "mcp-client/calls/integrations.hpp"
#include "mcp-tools/domains/integration/call.hpp"
#include "mcp-tools/domains/integration/checks.hpp"

namespace qx::tools {
namespace {

constexpr std::array<std::string_view, 6> kIntegActivityProviders = {"slack",  "github", "notion",
                                                                     "linear", "jira",   "figma"};

client::IntegrationActivityQuery integ_activity_query(const IntegrationCall& call,
                                                      std::string provider) {
  return {.provider = std::move(provider),
          .limit = call.input.limit,
          .since = call.input.since,
          .until = call.input.until,
          .database_id = call.input.database_id,
          .workspace_id = call.workspace};
}

ToolOutcome integ_activity_of_all(const IntegrationCall& call) {
  nlohmann::json items = nlohmann::json::array();
  nlohmann::json errors = nlohmann::json::array();
  for (std::string_view provider : kIntegActivityProviders) {
    auto reply = client::list_integration_activity(
        call.handles.client, integ_activity_query(call, std::string(provider)));
    if (!reply) {
      errors.push_back(std::string(provider) + ": " + types::to_string(reply.error()));
      continue;
    }
    nlohmann::json value = reply->take();
    if (value.is_array()) {
      for (auto& item : value) items.push_back(std::move(item));
    } else if (!value.is_null()) {
      items.push_back(std::move(value));
    }
  }
  std::string text = "Found " + std::to_string(items.size()) + " activity item(s) across " +
                     std::to_string(kIntegActivityProviders.size()) + " providers";
  if (!errors.empty()) text += " (" + std::to_string(errors.size()) + " not connected/errored)";
  text += ".";
  return integration_reply(std::move(text),
                           nlohmann::json{{"items", std::move(items)}, {"errors", std::move(errors)}});
}

}  // namespace

ToolOutcome integration_activity(const IntegrationCall& call) {
  if (call.provider == "all") return integ_activity_of_all(call);
  auto reply =
      client::list_integration_activity(call.handles.client, integ_activity_query(call, call.provider));
  if (!reply) return qx::err(std::move(reply).error());
  std::string text = "Found " + std::to_string(reply_array_length(reply->get())) + " activity items.";
  return integration_reply(std::move(text), std::move(reply).value());
}

ToolOutcome integration_team_activity(const IntegrationCall& call) {
  auto segment = client::integration_path_segment(call.provider, "provider");
  if (!segment) return qx::err(std::move(segment).error());
  const auto workspace = settle_integration_workspace(call);
  const std::string path = IntegrationQuery{}
                               .text("workspace_id", workspace ? std::optional(workspace->to_string())
                                                               : std::nullopt)
                               .text("since", call.input.since)
                               .text("until", call.input.until)
                               .integer("limit", call.input.limit)
                               .after("/integrations/" + *segment + "/team_activity");
  auto reply = integration_get(call, path);
  if (!reply) return qx::err(std::move(reply).error());
  std::string text =
      "Found " + std::to_string(reply_array_length(reply->get())) + " team activity items.";
  return integration_reply(std::move(text), std::move(reply).value());
}

}  // namespace qx::tools
