// The search tools through the built executable over stdio, against the
// fake's search service: refusals that send nothing, a hybrid search and
// its repetition from the result cache, a legacy tool reaching its own
// search path whatever mode it was sent, and a service that fails or drips. HOME is an empty folder of the
// test's own, so no checkout is bound.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "executable.hpp"
#include "tool_calls.hpp"
#include "fake-service/fake_service.hpp"
#include "fake-service/search_service.hpp"

namespace qx::server::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using qx::testing::SearchService;
namespace endpoint = qx::testing::search_endpoint;

constexpr const char* kSearchWs = "41111111-1111-4111-8111-111111111111";
constexpr const char* kSearchProject = "42222222-2222-4222-8222-222222222222";

class SearchStdioTest : public ::testing::Test {
 protected:
  SearchStdioTest() : search(SearchService::install(fake)) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "qx-search-stdio-XXXXXX").string();
    home = std::filesystem::path(::mkdtemp(pattern.data()));
  }
  ~SearchStdioTest() override {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }

  EnvChanges env() {
    EnvChanges e = clean_env();
    e["HOME"] = home.string();
    e["QUORVELANTRIX_API_KEY"] = "test-key";
    e["QUORVELANTRIX_API_URL"] = fake.base_url();
    e["QUORVELANTRIX_INCLUDE_STRUCTURED_CONTENT"] = std::nullopt;
    e["QUORVELANTRIX_TOOLSET"] = "full";
    e["QUORVELANTRIX_CONSOLIDATED"] = "0";
    e["QUORVELANTRIX_KEEP_WARM"] = "0";
    return e;
  }

  std::vector<json> calls(const std::vector<ToolCall>& list) { return call_tools(list, env()); }
  static std::string text_of(const json& result) { return first_text(result); }

  qx::testing::FakeService fake;
  std::shared_ptr<SearchService> search;
  std::filesystem::path home;
};

TEST_F(SearchStdioTest, RefusalsSendNothing) {
  auto results = calls({
      {"search", {{"query", "   "}}},
      {"search", {{"query", "q"}, {"mode", "keyword"}, {"cursor", "abc"}}},
      {"search_hybrid", {{"mode", "hybrid"}}},
  });
  ASSERT_EQ(results.size(), 3u);
  for (const auto& r : results) EXPECT_EQ(r.value("isError", false), true) << r.dump();
  EXPECT_THAT(text_of(results[0]), HasSubstr("query is required"));
  EXPECT_THAT(text_of(results[1]), HasSubstr("cursor is only supported for mode="));
  EXPECT_THAT(text_of(results[2]), HasSubstr("missing field `query`"));
  // The first call of a process opens its session; nothing reaches search.
  for (const auto& r : fake.requests()) {
    EXPECT_FALSE(r.path.starts_with("/api/v1/search")) << r.method << " " << r.target;
  }
}

TEST_F(SearchStdioTest, AHybridSearchRepeatsFromTheCache) {
  search->set_response(endpoint::HYBRID,
                       R"js({"results":[{"id":"r1","title":"parse_config","content":"fn parse_config()",)js"
                       R"js("file_path":"src/config.rs","score":0.9,"start_line":12}],"total":1})js");
  const json args = {{"query", "where is the config parsed"}, {"mode", "hybrid"},
                     {"workspace_id", kSearchWs}, {"project_id", kSearchProject}};
  auto results = calls({{"search", args}, {"search", args}});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].value("isError", true), false) << results[0].dump();
  EXPECT_THAT(text_of(results[0]), HasSubstr("src/config.rs"));
  EXPECT_THAT(text_of(results[1]), StartsWith("[SEARCH_CACHED] Same `hybrid` search"));
  EXPECT_EQ(search->bodies(endpoint::HYBRID).size(), 1u);
}

TEST_F(SearchStdioTest, ALegacyToolSearchesItsOwnPath) {
  auto results = calls({{"search_keyword", {{"query", "parse_config"}, {"mode", "semantic"},
                                            {"workspace_id", kSearchWs},
                                            {"project_id", kSearchProject}}}});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].value("isError", true), false) << results[0].dump();
  EXPECT_GE(search->bodies(endpoint::KEYWORD).size(), 1u);
  EXPECT_TRUE(search->bodies(endpoint::SEMANTIC).empty());
}

// Hosted searches that meet an outage: the call reports the outage, not a
// project that cannot be found, after asking both scopes of the query.
TEST_F(SearchStdioTest, AnOutageIsReportedAsItself) {
  struct Case {
    const char* name;
    qx::testing::Reply reply;
    std::string starts;
  };
  const std::string huge(std::size_t{8} << 20, 'x');
  const Case cases[] = {
      {"bad gateway", qx::testing::replies::error(502, "Bad gateway"),
       "[ERROR] HTTP error (502): Bad gateway"},
      {"reset connection", qx::testing::replies::reset_connection(),
       "[ERROR] Network error: Recv failure: Connection reset by peer"},
      {"huge error body", qx::testing::replies::error(502, huge),
       "[ERROR] HTTP error (502): " + std::string(4096, 'x') + "\u2026"},
  };
  const json args = {{"query", "where is the retry budget shared across projects"},
                     {"mode", "hybrid"},
                     {"workspace_id", kSearchWs},
                     {"project_id", kSearchProject}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    search->clear_calls();
    for (const auto& endpoint : {endpoint::HYBRID, endpoint::SEMANTIC}) {
      search->set_reply(endpoint, k.reply);
    }
    auto results = calls({{"search", args}});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].value("isError", false), true) << results[0].dump();
    const std::string text = text_of(results[0]);
    EXPECT_TRUE(text.starts_with(k.starts)) << text.substr(0, 200);
    EXPECT_THAT(text, Not(HasSubstr("Project not found")));
    EXPECT_LT(text.size(), 4096u + 200u);
    // The project, then the workspace-wide scope the query asks for.
    std::vector<std::string> scopes;
    for (const auto& body : search->bodies(endpoint::HYBRID)) {
      scopes.push_back(body.value("project_id", "workspace-wide"));
    }
    EXPECT_EQ(scopes, (std::vector<std::string>{kSearchProject, "workspace-wide"}));
  }
}

// A service that drips bytes runs the first attempt out of its time; no
// other scope is tried after it, so the call ends after one request time-out.
TEST_F(SearchStdioTest, ADrippingServiceEndsTheSearchAfterOneTimeOut) {
  search->set_reply(endpoint::KEYWORD,
                    qx::testing::replies::streamed(std::uint64_t{1} << 20, " ",
                                                   std::chrono::milliseconds(250)));
  const json args = {{"query", "where is the retry budget shared across projects"},
                     {"mode", "keyword"},
                     {"workspace_id", kSearchWs},
                     {"project_id", kSearchProject}};
  const auto started = std::chrono::steady_clock::now();
  auto results = calls({{"search", args}});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].value("isError", false), true) << results[0].dump();
  EXPECT_THAT(text_of(results[0]), HasSubstr("timeout"));
  EXPECT_EQ(search->bodies(endpoint::KEYWORD).size(), 1u);
  // One 30 s request time-out; a second scope would double it.
  EXPECT_LT(took, std::chrono::seconds(50));
}

}  // namespace
}  // namespace qx::server::testing
