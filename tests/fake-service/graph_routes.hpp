// The code-graph side of the cloud API that the `graph` tool's own actions
// reach, installed on a FakeService: call paths, knowledge paths,
// contradictions, knowledge-code drift, the Code Health reads and the
// snapshot, and the graph outbox. (Dependencies, usages, related knowledge
// and impact analysis are the search service's and the tool-domain
// routes'.)
//
//   auto graph = GraphRoutes::install(fake);
//   graph->set_response(graph_endpoint::CYCLES, R"({"cycles":[["a","b"]]})");
//   ... run the action ...
//   EXPECT_EQ(graph->requests(graph_endpoint::CYCLES).size(), 1u);
//
// Each endpoint answers its configured reply, else a small default of the
// service's shape. Any JSON text is accepted as a reply, so a test can
// answer with arrays or with members missing.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fake_service.hpp"

namespace qx::testing {

struct GraphEndpoint {
  std::string_view method;
  std::string_view pattern;
  friend bool operator==(const GraphEndpoint&, const GraphEndpoint&) = default;
};

namespace graph_endpoint {
inline constexpr GraphEndpoint CALL_PATHS{"POST", "/api/v1/graph/call-paths"};
inline constexpr GraphEndpoint KNOWLEDGE_PATH{"POST", "/api/v1/graph/knowledge/path"};
inline constexpr GraphEndpoint CONTRADICTIONS{"GET", "/api/v1/graph/knowledge/contradictions/:n"};
inline constexpr GraphEndpoint CODE_DRIFT{"POST", "/api/v1/graph/code-drift"};
inline constexpr GraphEndpoint CYCLES{"GET", "/api/v1/graph/circular-dependencies/:p"};
inline constexpr GraphEndpoint UNUSED{"GET", "/api/v1/graph/unused-code/:p"};
inline constexpr GraphEndpoint COMPLEXITY{"GET", "/api/v1/graph/complexity-metrics/:p"};
inline constexpr GraphEndpoint TRENDS{"GET", "/api/v1/graph/quality-trends/:p"};
inline constexpr GraphEndpoint HISTORY{"GET", "/api/v1/graph/quality-history/:p"};
inline constexpr GraphEndpoint FRESHNESS{"GET", "/api/v1/graph/freshness/:p"};
inline constexpr GraphEndpoint SNAPSHOT{"POST", "/api/v1/graph/quality-snapshot/:p"};
inline constexpr GraphEndpoint OUTBOX_STATUS{"GET", "/api/v1/graph/outbox/:p/status"};
inline constexpr GraphEndpoint OUTBOX_CANARY{"POST", "/api/v1/graph/outbox/:p/canary"};
}  // namespace graph_endpoint

class GraphRoutes {
 public:
  static std::shared_ptr<GraphRoutes> install(FakeService& fake);

  // The reply from now on, for every later request of the endpoint.
  void set_reply(const GraphEndpoint& endpoint, Reply reply);
  // A 200 with this JSON text.
  void set_response(const GraphEndpoint& endpoint, std::string json_text);

  // What the endpoint received, in order.
  std::vector<RecordedRequest> requests(const GraphEndpoint& endpoint) const;

  struct State;

 private:
  explicit GraphRoutes(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace qx::testing
