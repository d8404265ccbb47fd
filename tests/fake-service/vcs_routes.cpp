/*
 * Serves the version-control routes from one shared state: a single handler records each request
 * and then gives either the set failure or the set answer, whichever route was hit. The VcsRoutes
 * handle changes and reads that state while the routes run, with one mutex guarding both sides.
 * The route table decides only which methods and paths exist, not what they answer.
 */
#include "vcs_routes.hpp"

#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

namespace qx::testing {

// Held jointly by the handle and the route handlers. All members below mu are read and written
// under it.
struct VcsRoutes::State {
  mutable std::mutex mu;
  std::string answer = R"({"ok":true})";
  // Empty means normal answers. While it holds a status it takes precedence over answer.
  std::optional<int> failure;
  std::string failure_code;
  std::vector<RecordedRequest> seen;
};

namespace {

struct VcsRoute {
  const char* method;
  const char* pattern;  // after /api/v1/integrations/workspaces/:ws/vcs
};

// One line per route the actions address; a method and path of no action
// find no route and get the fake's own 404.
constexpr VcsRoute kVcsRoutes[] = {
    {"GET", "/repos"},
    {"GET", "/repos/:repo"},
    {"DELETE", "/repos/:repo"},
    {"POST", "/repos/:repo/sync"},
    {"PUT", "/repos/:repo/settings"},
    {"GET", "/repos/:repo/project"},
    {"PUT", "/repos/:repo/project"},
    {"POST", "/repos/:repo/project"},
    {"POST", "/repos/:repo/ingest"},
    {"GET", "/repos/:repo/ingest/status"},
    {"GET", "/pulls"},
    {"GET", "/repos/:repo/pulls"},
    {"GET", "/repos/:repo/pulls/:number"},
    {"GET", "/repos/:repo/pulls/:number/files"},
    {"GET", "/repos/:repo/pulls/:number/comments"},
    {"GET", "/repos/:repo/pulls/:number/commits"},
    {"GET", "/repos/:repo/pulls/:number/checks"},
    {"GET", "/repos/:repo/pulls/:number/summary"},
    {"POST", "/repos/:repo/pulls/:number/summary"},
    {"POST", "/repos/:repo/pulls/:number/review"},
    {"POST", "/repos/:repo/pulls/:number/comment"},
    {"POST", "/repos/:repo/pulls/:number/merge"},
    {"GET", "/issues"},
    {"GET", "/repos/:repo/issues"},
    {"POST", "/repos/:repo/issues"},
    {"GET", "/repos/:repo/issues/:number"},
    {"PATCH", "/repos/:repo/issues/:number"},
    {"GET", "/repos/:repo/issues/:number/comments"},
    {"POST", "/repos/:repo/issues/:number/comment"},
    {"GET", "/repos/:repo/commits"},
    {"GET", "/repos/:repo/commits/:sha"},
    {"GET", "/repos/:repo/commits/:sha/diff"},
    {"GET", "/repos/:repo/compare/:spec"},
    {"GET", "/repos/:repo/branches"},
    {"GET", "/repos/:repo/tags"},
    {"GET", "/repos/:repo/tree/:ref"},
    {"GET", "/repos/:repo/blob/:ref/:path"},
    {"GET", "/repos/:repo/search/code"},
    {"GET", "/activity"},
    {"GET", "/repos/:repo/activity"},
    {"GET", "/search"},
    {"GET", "/notifications"},
    {"PUT", "/notifications/:id/read"},
    {"PUT", "/notifications/read-all"},
    {"GET", "/links"},
    {"POST", "/links"},
    {"DELETE", "/links/:id"},
    {"GET", "/automations"},
    {"POST", "/automations"},
    {"PUT", "/automations/:id"},
    {"DELETE", "/automations/:id"},
    {"POST", "/repos/:repo/webhooks/register"},
    {"DELETE", "/repos/:repo/webhooks"},
};

// Logs the request before looking at the failure, so refused requests appear in requests() too.
Reply vcs_routes_answer(VcsRoutes::State& state, const RecordedRequest& request) {
  std::lock_guard lock(state.mu);
  state.seen.push_back(request);
  if (state.failure) {
    return replies::json(
        nlohmann::json{{"error", {{"code", state.failure_code}, {"message", "refused on demand"}}}}
            .dump(),
        *state.failure);
  }
  // The text is sent as it was set, without a check that it is JSON.
  return replies::json(state.answer);
}

}  // namespace

// Each call makes its own state, so two installs do not share answers or logs.
std::shared_ptr<VcsRoutes> VcsRoutes::install(FakeService& fake) {
  auto routes = std::make_shared<VcsRoutes>();
  routes->state_ = std::make_shared<State>();
  for (const VcsRoute& route : kVcsRoutes) {
    // The handler captures the state and not the VcsRoutes object, so the routes go on answering
    // after the caller drops the handle.
    fake.route(route.method, std::string("/api/v1/integrations/workspaces/:ws/vcs") + route.pattern,
               [state = routes->state_](const RecordedRequest& r) {
                 return vcs_routes_answer(*state, r);
               });
  }
  return routes;
}

// Does not lift a failure: after fail_with(404) the new text is seen only once
// fail_with(std::nullopt) is called.
void VcsRoutes::answer_with(std::string json_body) {
  std::lock_guard lock(state_->mu);
  state_->answer = std::move(json_body);
}

// Status and code change under one lock, so no reply mixes an old status with a new code.
void VcsRoutes::fail_with(std::optional<int> status, std::string code) {
  std::lock_guard lock(state_->mu);
  state_->failure = status;
  state_->failure_code = std::move(code);
}

// Returns a copy, which later requests or clear_requests do not change.
std::vector<RecordedRequest> VcsRoutes::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->seen;
}

// Empties the log only; the set answer and failure stay in force.
void VcsRoutes::clear_requests() {
  std::lock_guard lock(state_->mu);
  state_->seen.clear();
}

}  // namespace qx::testing
