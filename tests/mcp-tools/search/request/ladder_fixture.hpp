// A client pointed at the fake's search routes, for the attempt, ladder and
// guided tests. Retries wait for nothing; no user scope is set, so the
// client search cache keeps nothing between attempts.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/test_client.hpp"
#include "fake-service/fake_service.hpp"
#include "fake-service/search_service.hpp"
#include "mcp-client/calls/search.hpp"
#include "mcp-client/client.hpp"

namespace qx::tools::ladder_testing {

namespace endpoint = qx::testing::search_endpoint;
using qx::testing::Reply;
using qx::testing::SearchCall;
using qx::testing::SearchEndpoint;

inline constexpr std::string_view kLadderWs = "dddddddd-0000-4000-8000-000000000001";
inline constexpr std::string_view kLadderProject = "dddddddd-0000-4000-8000-000000000002";

// The text must be a well-formed UUID, since the parse result is unwrapped with no check.
inline types::Uuid ladder_uuid(std::string_view text) { return types::Uuid::parse(text).value(); }

// {"results": [hits...], "total": n} where each hit is {"id", "file_path", "score"?}.
inline Reply hits_reply(const std::vector<std::string>& paths, std::optional<double> score = {},
                        std::optional<std::int64_t> total = {}) {
  // Starting from an array makes an empty path list serialise as [] instead of null.
  nlohmann::json results = nlohmann::json::array();
  for (const auto& p : paths) {
    // The path doubles as the id, so a path listed twice gives two hits with the same id.
    nlohmann::json hit = {{"id", p}, {"file_path", p}};
    if (score) hit["score"] = *score;
    results.push_back(hit);
  }
  // Without an explicit total, the number of paths is sent. Passing one can describe a page of a
  // larger result, such as two paths with a total of 50.
  return qx::testing::replies::json(
      nlohmann::json{{"results", results},
                     {"total", total.value_or(static_cast<std::int64_t>(paths.size()))}}
          .dump());
}

inline Reply empty_reply() { return qx::testing::replies::json(R"({"results":[],"total":0})"); }

class LadderServiceTest : public ::testing::Test {
 protected:
  LadderServiceTest() : search(qx::testing::SearchService::install(fake)) {
    // Runs after the routes are installed on the fake, and takes the address from that same fake.
    client_.emplace(qx::testing::fake_client(qx::testing::fake_client_config(fake.base_url())));
  }

  const client::McpClient& api() const { return *client_; }

  client::SearchRequest request_for(std::string query) const {
    client::SearchRequest request;
    request.query = std::move(query);
    request.limit = 10;
    return request;
  }

  std::vector<std::string> queries(const SearchEndpoint& e) const {
    std::vector<std::string> out;
    // A body with no query adds an empty string, so positions in the list still match the bodies.
    for (const auto& body : search->bodies(e)) out.push_back(body.value("query", ""));
    return out;
  }

  std::size_t count(const SearchEndpoint& e) const { return search->call_count(e); }

  // Must stay declared before search: members are built in this order, and search is installed on
  // it in the initializer list.
  qx::testing::FakeService fake;
  std::shared_ptr<qx::testing::SearchService> search;
  std::optional<client::McpClient> client_;
};

}  // namespace qx::tools::ladder_testing
