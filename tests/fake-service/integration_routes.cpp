/*
 * Serves canned integration replies from one State, guarded by its mutex and shared between the
 * IntegrationRoutes object and the installed handler. install binds a single handler to every
 * pattern in its table. The handler first looks for a reply set through answer or fail under the
 * exact method and path, then falls back to integ_default, which works one out from the providers'
 * states. connect, answer and fail lock the same State, so a change made between two requests
 * shows in the second.
 */
#include "integration_routes.hpp"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::testing {

using IntegJson = nlohmann::json;

// Owned jointly by the IntegrationRoutes object and the handler's capture, so the routes keep
// working after a test has dropped its pointer.
struct IntegrationRoutes::State {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> providers;  // in the order given
  // The path in the key has no "/api/v1", because the handler strips that prefix before its
  // lookup.
  std::map<std::pair<std::string, std::string>, Reply> replies;  // by method and path
};

namespace {

using IntegState = IntegrationRoutes::State;

constexpr std::string_view kIntegApiPrefix = "/api/v1";

// Drops empty segments, so "/integrations//slack/" gives {"integrations", "slack"}, and "/" gives
// an empty vector.
std::vector<std::string> integ_route_segments(std::string_view path) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < path.size()) {
    if (path[at] == '/') {
      ++at;
      continue;
    }
    const std::size_t end = path.find('/', at);
    out.emplace_back(path.substr(at, end == std::string_view::npos ? path.npos : end - at));
    at = end == std::string_view::npos ? path.size() : end;
  }
  return out;
}

std::string integ_api_path(const RecordedRequest& request) {
  std::string_view path = request.path;
  if (path.starts_with(kIntegApiPrefix)) path.remove_prefix(kIntegApiPrefix.size());
  return std::string(path);
}

// Empty text means the provider was given no state. The mutex must already be held, here and in
// the two functions below, since none of them locks.
std::string integ_state_of(const IntegState& state, std::string_view provider) {
  for (const auto& [name, status] : state.providers) {
    if (name == provider) return status;
  }
  return {};
}

// The workspace is JSON rather than text so that a caller without one can pass null and have null
// appear in the reply.
Reply integ_connected_only(const IntegState& state, const std::string& provider,
                           IntegJson workspace) {
  const std::string status = integ_state_of(state, provider);
  if (status != "connected" && status != "syncing") {
    return replies::error(404, "Integration not connected: " + provider);
  }
  return replies::json(IntegJson{{"provider", provider},
                                 {"workspace_id", std::move(workspace)},
                                 {"items", IntegJson::array()}}
                           .dump());
}

// Tells the routes apart by segment count and last segment rather than by the pattern that
// matched. The path needs at least one segment because of parts.back(); the installed patterns
// ensure this, as they all start with "/integrations".
Reply integ_default(const IntegState& state, const RecordedRequest& request) {
  const std::vector<std::string> parts = integ_route_segments(integ_api_path(request));
  // parts[0] is "integrations".
  const bool scoped = parts.size() >= 3 && parts[1] == "workspaces";
  const std::string& last = parts.back();
  // "/integrations/workspaces/w1/slack/status" splits into five parts, with the workspace in
  // parts[2] and the provider in parts[3]. The word "integrations" in the provider's place asks
  // for the list of all providers instead.
  if (request.method == "GET" && last == "status" && scoped && parts.size() == 5) {
    if (parts[3] == "integrations") {
      IntegJson all = IntegJson::array();
      for (const auto& [name, status] : state.providers) {
        all.push_back({{"provider", name}, {"status", status}, {"workspace_id", parts[2]}});
      }
      return replies::json(all.dump());
    }
    const std::string status = integ_state_of(state, parts[3]);
    return replies::json(
        IntegJson{{"provider", parts[3]}, {"status", status.empty() ? "not_connected" : status}}
            .dump());
  }
  // The whole segment is compared, so "team_activity" does not enter here and gets the empty array
  // further down.
  if (request.method == "GET" && last == "activity") {
    if (scoped && parts.size() == 5) return integ_connected_only(state, parts[3], parts[2]);
    // Without a workspace, "/integrations/slack/activity" has three parts and the provider moves
    // to parts[1].
    if (parts.size() == 3) return integ_connected_only(state, parts[1], nullptr);
  }
  if (request.method == "POST" && last == "search" && parts.size() == 3) {
    // With exceptions turned off, a malformed body parses to a discarded value. That is not an
    // object, so the workspace becomes null instead of the handler throwing.
    const IntegJson body = IntegJson::parse(request.body, nullptr, false);
    return integ_connected_only(state, parts[1],
                                body.is_object() ? body.value("workspace_id", IntegJson())
                                                 : IntegJson());
  }
  if (request.method == "GET") return replies::json("[]");
  // Echoes the body unparsed. An empty one becomes "{}" so that the client still receives valid
  // JSON.
  return replies::json(request.body.empty() ? std::string("{}") : request.body);
}

}  // namespace

std::shared_ptr<IntegrationRoutes> IntegrationRoutes::install(FakeService& fake) {
  auto routes = std::shared_ptr<IntegrationRoutes>(new IntegrationRoutes());
  routes->state_ = std::make_shared<State>();
  const std::shared_ptr<State> state = routes->state_;
  // The lock is held until the reply has been copied or built, so a concurrent answer or fail
  // cannot replace the map entry while it is being read.
  const Handler serve = [state](const RecordedRequest& request) {
    std::lock_guard lock(state->mu);
    const auto found = state->replies.find({request.method, integ_api_path(request)});
    if (found != state->replies.end()) return found->second;
    return integ_default(*state, request);
  };
  // Each route by its own pattern, so the version-control routes under the
  // same prefix stay with their own store.
  const std::pair<const char*, const char*> patterns[] = {
      {"GET", "/integrations/workspaces/:ws/integrations/status"},
      {"GET", "/integrations/workspaces/:ws/:provider/status"},
      {"GET", "/integrations/workspaces/:ws/:provider/stats"},
      {"GET", "/integrations/workspaces/:ws/:provider/contributors"},
      {"GET", "/integrations/workspaces/:ws/:provider/knowledge"},
      {"GET", "/integrations/workspaces/:ws/:provider/summary"},
      {"GET", "/integrations/workspaces/:ws/:provider/activity"},
      {"GET", "/integrations/:provider/stats"},
      {"GET", "/integrations/:provider/contributors"},
      {"GET", "/integrations/:provider/knowledge"},
      {"GET", "/integrations/:provider/summary"},
      {"GET", "/integrations/:provider/activity"},
      {"GET", "/integrations/:provider/team_activity"},
      {"POST", "/integrations/:provider/search"},
      {"GET", "/integrations/workspaces/:ws/slack/channels"},
      {"GET", "/integrations/workspaces/:ws/slack/discussions"},
      {"GET", "/integrations/slack/channels"},
      {"GET", "/integrations/slack/discussions"},
      {"POST", "/integrations/slack/sync_users"},
      {"GET", "/integrations/workspaces/:ws/github/repos"},
      {"GET", "/integrations/workspaces/github/repos"},
      {"GET", "/integrations/workspaces/:ws/github/issues"},
      {"GET", "/integrations/github/issues"},
      {"GET", "/integrations/workspaces/:ws/linear/issues"},
      {"GET", "/integrations/workspaces/:ws/jira/issues"},
      {"GET", "/integrations/workspaces/:ws/figma/files"},
      {"POST", "/integrations/notion/pages"},
      {"GET", "/integrations/notion/pages/:page"},
      {"PATCH", "/integrations/notion/pages/:page"},
      {"POST", "/integrations/workspaces/:ws/notion/pages"},
      {"POST", "/integrations/notion/search_pages"},
      {"GET", "/integrations/workspaces/:ws/notion/databases"},
      {"GET", "/integrations/notion/databases"},
      {"POST", "/integrations/notion/databases"},
      {"POST", "/integrations/notion/databases/:database/query"},
  };
  // Overlapping patterns, such as the two ending in "/status", need no particular order here: both
  // lead to the same handler, which decides from the path itself.
  for (const auto& [method, pattern] : patterns) {
    fake.route(method, std::string(kIntegApiPrefix) + pattern, serve);
  }
  return routes;
}

// A provider named again keeps its place and changes only its status. After connect("slack"),
// connect("github") and connect("slack", "error"), the listing still starts with slack, now as
// "error".
void IntegrationRoutes::connect(std::string provider, std::string status) {
  std::lock_guard lock(state_->mu);
  for (auto& [name, given] : state_->providers) {
    if (name == provider) {
      given = std::move(status);
      return;
    }
  }
  state_->providers.emplace_back(std::move(provider), std::move(status));
}

// The path is compared as plain text, so a placeholder like ":ws" is not expanded. Setting a reply
// adds no route: a path outside the patterns in install does not reach this handler.
void IntegrationRoutes::answer(std::string method, std::string path, nlohmann::json reply) {
  std::lock_guard lock(state_->mu);
  state_->replies[{std::move(method), std::move(path)}] = replies::json(reply.dump());
}

// Writes to the same map as answer, so whichever of the two was called last for a method and path
// decides the reply.
void IntegrationRoutes::fail(std::string method, std::string path, int status, std::string code,
                             std::string message) {
  std::lock_guard lock(state_->mu);
  state_->replies[{std::move(method), std::move(path)}] = replies::json(
      IntegJson{{"error", {{"code", std::move(code)}, {"message", std::move(message)}}}}.dump(),
      status);
}

}  // namespace qx::testing
