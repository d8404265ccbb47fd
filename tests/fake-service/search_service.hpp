// A stateful stand-in for the search side of the cloud API, installed on a
// FakeService: every hosted search path, the guided search, the checkout
// refresh request, the targeted ingest, skills, graph, project, index
// status, agent map, linked-repository search, docs, the workspace's
// project page and every capsule endpoint. The project record and the
// project page come from the project store when one is installed (a
// record only for a project it holds).
//
//   auto search = SearchService::install(fake);
//   search->set_response(search_endpoint::HYBRID, R"({"results":[{"id":"a"}],"total":1})");
//   search->set_replies(search_endpoint::GUIDED, {replies::error(503, "busy")});
//   ... run the search ...
//   EXPECT_EQ(search->bodies(search_endpoint::HYBRID).size(), 1u);
//
// Each endpoint answers its configured reply (a fixed one, a sequence whose
// last entry repeats, or a handler), else its default: an empty search
// reply for the search paths and sensible empty records elsewhere. Status
// codes, delays and dropped connections come from the Reply. Requests are
// recorded per endpoint with their parsed bodies.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "fake_service.hpp"

namespace qx::testing {

// One route of the fake: a method and a FakeService pattern under /api/v1.
struct SearchEndpoint {
  std::string_view method;
  std::string_view pattern;
  friend bool operator==(const SearchEndpoint&, const SearchEndpoint&) = default;
};

namespace search_endpoint {
inline constexpr SearchEndpoint HYBRID{"POST", "/api/v1/search/hybrid"};
inline constexpr SearchEndpoint SEMANTIC{"POST", "/api/v1/search/semantic"};
inline constexpr SearchEndpoint KEYWORD{"POST", "/api/v1/search/keyword"};
inline constexpr SearchEndpoint PATTERN{"POST", "/api/v1/search/pattern"};
inline constexpr SearchEndpoint EXHAUSTIVE{"POST", "/api/v1/search/exhaustive"};
inline constexpr SearchEndpoint REFACTOR{"POST", "/api/v1/search/refactor"};
inline constexpr SearchEndpoint CRAWL{"POST", "/api/v1/search/crawl"};
inline constexpr SearchEndpoint TEAM{"POST", "/api/v1/search/team"};
inline constexpr SearchEndpoint EXPLORE{"POST", "/api/v1/search/explore"};
inline constexpr SearchEndpoint GUIDED{"POST", "/api/v1/search/guided"};
inline constexpr SearchEndpoint REFRESH_REQUESTS{"POST", "/api/v1/projects/:id/refresh-requests"};
inline constexpr SearchEndpoint FILES_INGEST{"POST", "/api/v1/projects/:id/files/ingest"};
inline constexpr SearchEndpoint GRAPH_USAGES{"POST", "/api/v1/graph/usages"};
inline constexpr SearchEndpoint GRAPH_DEPENDENCIES{"POST", "/api/v1/graph/dependencies"};
inline constexpr SearchEndpoint GRAPH_IMPACT_ANALYSIS{"POST", "/api/v1/graph/impact-analysis"};
inline constexpr SearchEndpoint PROJECT{"GET", "/api/v1/projects/:id"};
inline constexpr SearchEndpoint INDEX_STATUS{"GET", "/api/v1/projects/:id/index/status"};
inline constexpr SearchEndpoint AGENT_MAP{"GET", "/api/v1/projects/:id/agent-map"};
inline constexpr SearchEndpoint VCS_SEARCH{"GET", "/api/v1/integrations/workspaces/:ws/vcs/search"};
inline constexpr SearchEndpoint DOCS{"GET", "/api/v1/docs"};
// The workspace's project page: GET /projects?workspace_id=...
inline constexpr SearchEndpoint WORKSPACE_PROJECTS{"GET", "/api/v1/projects"};

// Capsules.
inline constexpr SearchEndpoint CAPSULE_GET{"GET", "/api/v1/capsules/:id"};
inline constexpr SearchEndpoint CAPSULE_SHARE_GET{"GET", "/api/v1/capsules/shares/:id"};
inline constexpr SearchEndpoint CAPSULE_CONTEXT_MD{"GET", "/api/v1/capsules/:id/context.md"};
inline constexpr SearchEndpoint CAPSULE_CONTEXT_TXT{"GET", "/api/v1/capsules/:id/context.txt"};
inline constexpr SearchEndpoint CAPSULE_SHARE_CONTEXT_MD{"GET",
                                                         "/api/v1/capsules/shares/:id/context.md"};
inline constexpr SearchEndpoint CAPSULE_SHARE_CONTEXT_TXT{
    "GET", "/api/v1/capsules/shares/:id/context.txt"};
inline constexpr SearchEndpoint CAPSULE_STREAM{"POST", "/api/v1/capsules/:id/stream"};
inline constexpr SearchEndpoint CAPSULE_SHARE_STREAM{"POST", "/api/v1/capsules/shares/:id/stream"};
inline constexpr SearchEndpoint CAPSULE_CHUNK{"GET", "/api/v1/capsules/:id/chunks/:chunk"};
inline constexpr SearchEndpoint CAPSULE_SHARE_CHUNK{"GET",
                                                    "/api/v1/capsules/shares/:id/chunks/:chunk"};
inline constexpr SearchEndpoint CAPSULE_CREATE{"POST", "/api/v1/capsules"};
inline constexpr SearchEndpoint CAPSULE_SHARE{"POST", "/api/v1/capsules/:id/share"};
inline constexpr SearchEndpoint CAPSULE_SHARES{"GET", "/api/v1/capsules/:id/shares"};
inline constexpr SearchEndpoint CAPSULE_AUDIT{"GET", "/api/v1/capsules/:id/audit"};
inline constexpr SearchEndpoint CAPSULE_REVOKE{"DELETE", "/api/v1/capsules/shares/:id"};
inline constexpr SearchEndpoint PROJECT_CAPSULES{"GET", "/api/v1/projects/:id/capsules"};
inline constexpr SearchEndpoint PROJECT_CAPSULE_SHARES{"GET",
                                                       "/api/v1/projects/:id/capsules/shares"};
inline constexpr SearchEndpoint PROJECT_CAPSULE_AUDIT{"GET", "/api/v1/projects/:id/capsules/audit"};
inline constexpr SearchEndpoint WORKSPACE_CAPSULES{"GET", "/api/v1/workspaces/:id/capsules"};
inline constexpr SearchEndpoint WORKSPACE_CAPSULE_SHARES{"GET",
                                                         "/api/v1/workspaces/:id/capsules/shares"};
inline constexpr SearchEndpoint WORKSPACE_CAPSULE_AUDIT{"GET",
                                                        "/api/v1/workspaces/:id/capsules/audit"};
inline constexpr SearchEndpoint CAPSULE_DELETE{"DELETE", "/api/v1/capsules/:id"};
inline constexpr SearchEndpoint CAPSULE_ACK{"POST", "/api/v1/capsules/shares/:id/ack"};
inline constexpr SearchEndpoint CAPSULE_SHARE_EXPLORER{"GET",
                                                       "/api/v1/capsules/shares/:id/explorer"};
inline constexpr SearchEndpoint CAPSULE_SHARE_KNOWLEDGE_GRAPH{
    "GET", "/api/v1/capsules/shares/:id/knowledge-graph"};
inline constexpr SearchEndpoint CAPSULE_SHARE_CODE_GRAPH{"GET",
                                                         "/api/v1/capsules/shares/:id/code-graph"};
// Markdown text: "/capsules/{older}/diff/{newer}".
inline constexpr SearchEndpoint CAPSULE_DIFF{"GET", "/api/v1/capsules/:from/diff/:to"};
inline constexpr SearchEndpoint CAPSULE_PRIMER{"POST", "/api/v1/capsules/primer"};
inline constexpr SearchEndpoint CAPSULE_SCHEDULE{"POST", "/api/v1/capsules/:id/schedule"};
inline constexpr SearchEndpoint CAPSULE_SCHEDULES{"GET", "/api/v1/capsules/:id/schedules"};
inline constexpr SearchEndpoint CAPSULE_SCHEDULE_DELETE{"DELETE", "/api/v1/capsules/schedules/:id"};
}  // namespace search_endpoint

// Every endpoint the service answers, in installation order.
std::vector<SearchEndpoint> all_search_endpoints();

// A request as the endpoint saw it: the recorded request and its body
// parsed (null when empty or not JSON).
struct SearchCall {
  RecordedRequest request;
  nlohmann::json& body();
  const nlohmann::json& body() const;
  std::shared_ptr<nlohmann::json> parsed;
};

using SearchHandler = std::function<Reply(const SearchCall&)>;

class SearchService {
 public:
  // Routes every endpoint on `fake`; routes registered later still win.
  static std::shared_ptr<SearchService> install(FakeService& fake);

  // A 200 JSON reply with this body from now on.
  void set_response(const SearchEndpoint& endpoint, std::string json_body);
  void set_reply(const SearchEndpoint& endpoint, Reply reply);
  // In order, the last one repeating.
  void set_replies(const SearchEndpoint& endpoint, std::vector<Reply> sequence);
  void set_handler(const SearchEndpoint& endpoint, SearchHandler handler);
  // Back to the default reply.
  void reset(const SearchEndpoint& endpoint);
  // From now on {"error":{"message":message,"code":code}} with `status`.
  void fail(const SearchEndpoint& endpoint, int status, std::string code, std::string message);

  // What the endpoint received, in arrival order.
  std::vector<SearchCall> calls(const SearchEndpoint& endpoint) const;
  std::vector<nlohmann::json> bodies(const SearchEndpoint& endpoint) const;
  std::size_t call_count(const SearchEndpoint& endpoint) const;
  // Every search path together (hybrid ... explore, guided).
  std::size_t search_call_count() const;
  void clear_calls();

  struct State;  // opaque; shared with the routes

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qx::testing
