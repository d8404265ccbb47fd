// A stand-in for the integration routes of the cloud API, installed on a
// FakeService: status of one provider or of all, search, statistics,
// contributors, knowledge, summaries, activity and team activity, the Slack,
// GitHub, Linear, Jira and Figma reads, and the Notion pages and databases.
//
//   auto integrations = IntegrationRoutes::install(fake);
//   integrations->connect("slack");                      // or "syncing", "error", ...
//   integrations->answer("GET", "/integrations/slack/channels", json::array({...}));
//   integrations->fail("GET", "/integrations/github/activity", 404, "NOT_CONNECTED", "...");
//
// Paths are those after "/api/v1", as sent (percent-encoding kept). A path
// with an answer or a failure set gets it on every request until it is set
// again. Otherwise:
// - GET /integrations/workspaces/{ws}/integrations/status: one
//   {"provider", "status", "workspace_id"} per provider given a state, in
//   the order they were given one;
// - GET /integrations/workspaces/{ws}/{provider}/status: {"provider",
//   "status"}, the status "not_connected" for a provider given none;
// - activity (with and without a workspace) and POST
//   /integrations/{provider}/search: {"provider", "workspace_id" (the path's
//   or the body's, else null), "items": []} for a provider whose state is
//   "connected" or "syncing", 404 "Integration not connected: {provider}"
//   for any other;
// - every other GET: []; every other POST or PATCH: the body it carried.
// Requests are recorded by the FakeService as always (raw targets, bodies).
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "fake_service.hpp"

namespace qx::testing {

class IntegrationRoutes {
 public:
  static std::shared_ptr<IntegrationRoutes> install(FakeService& fake);

  void connect(std::string provider, std::string status = "connected");
  void answer(std::string method, std::string path, nlohmann::json reply);
  // {"error": {"code", "message"}} with the status.
  void fail(std::string method, std::string path, int status, std::string code,
            std::string message);

  struct State;  // opaque; shared with the routes

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qx::testing
