/*
 * Installs one route per code-graph endpoint on the fake and answers each from a table of replies
 * keyed by route pattern. The install step fills that table with defaults before the routes can be
 * reached, and the setters overwrite entries later. The route handlers and the returned handle
 * share one State behind a mutex, so a test thread may change replies or read the recorded
 * requests while the service is answering.
 */
#include "graph_routes.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace qx::testing {

namespace {

constexpr GraphEndpoint kGraphRouteEndpoints[] = {
    graph_endpoint::CALL_PATHS,    graph_endpoint::KNOWLEDGE_PATH, graph_endpoint::CONTRADICTIONS,
    graph_endpoint::CODE_DRIFT,    graph_endpoint::CYCLES,         graph_endpoint::UNUSED,
    graph_endpoint::COMPLEXITY,    graph_endpoint::TRENDS,         graph_endpoint::HISTORY,
    graph_endpoint::FRESHNESS,     graph_endpoint::SNAPSHOT,       graph_endpoint::OUTBOX_STATUS,
    graph_endpoint::OUTBOX_CANARY,
};

// The service's usual answers when nothing was found.
std::string graph_route_default(const GraphEndpoint& endpoint) {
  // Endpoints compare by method and pattern together. Whatever matches no branch falls through to
  // the outbox canary's answer at the end, so an endpoint added to the table needs a branch of its
  // own here.
  if (endpoint == graph_endpoint::CALL_PATHS) return R"({"paths":[]})";
  if (endpoint == graph_endpoint::KNOWLEDGE_PATH) return R"({"path":[]})";
  if (endpoint == graph_endpoint::CONTRADICTIONS) return R"({"contradictions":[]})";
  if (endpoint == graph_endpoint::CODE_DRIFT) return R"({"count":0,"findings":[]})";
  if (endpoint == graph_endpoint::CYCLES) return R"({"cycles":[],"total_count":0})";
  if (endpoint == graph_endpoint::UNUSED) return R"({"unused_elements":[],"total_count":0})";
  if (endpoint == graph_endpoint::COMPLEXITY) {
    return R"({"summary":{"complex_function_count":0,"long_function_count":0}})";
  }
  if (endpoint == graph_endpoint::TRENDS)
    return R"({"data_points":[],"has_historical_data":false})";
  if (endpoint == graph_endpoint::HISTORY) return R"({"runs":[]})";
  if (endpoint == graph_endpoint::FRESHNESS) return R"({"analyses":[]})";
  if (endpoint == graph_endpoint::SNAPSHOT) return R"({"status":"recorded"})";
  if (endpoint == graph_endpoint::OUTBOX_STATUS) {
    return R"({"open_count":0,"pending_count":0,"deadletter_count":0})";
  }
  return R"({"status":"queued","mutation_lsn":1})";
}

}  // namespace

struct GraphRoutes::State {
  std::mutex mutex;
  // The method is not part of the key, so two endpoints sharing a pattern would share one reply
  // and one request list.
  std::map<std::string, Reply> replies;  // by pattern
  std::map<std::string, std::vector<RecordedRequest>> received;
};

std::shared_ptr<GraphRoutes> GraphRoutes::install(FakeService& fake) {
  auto state = std::make_shared<State>();
  for (const GraphEndpoint& endpoint : kGraphRouteEndpoints) {
    const std::string pattern(endpoint.pattern);
    // Seeding comes before the route is added: the handler looks its reply up with `at`, which
    // throws when the pattern has no entry.
    state->replies.emplace(pattern, replies::json(graph_route_default(endpoint)));
    fake.route(std::string(endpoint.method), pattern,
               [state, pattern](const RecordedRequest& request) {
                 std::lock_guard lock(state->mutex);
                 state->received[pattern].push_back(request);
                 return state->replies.at(pattern);
               });
  }
  // The constructor is private, so `std::make_shared` could not call it.
  return std::shared_ptr<GraphRoutes>(new GraphRoutes(std::move(state)));
}

void GraphRoutes::set_reply(const GraphEndpoint& endpoint, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->replies[std::string(endpoint.pattern)] = std::move(reply);
}

void GraphRoutes::set_response(const GraphEndpoint& endpoint, std::string json_text) {
  set_reply(endpoint, replies::json(std::move(json_text)));
}

std::vector<RecordedRequest> GraphRoutes::requests(const GraphEndpoint& endpoint) const {
  std::lock_guard lock(state_->mutex);
  // `find` keeps a mere query from adding an empty entry. An endpoint that was never called gives
  // an empty list.
  const auto it = state_->received.find(std::string(endpoint.pattern));
  return it == state_->received.end() ? std::vector<RecordedRequest>{} : it->second;
}

}  // namespace qx::testing
