// The search tools through the built executable over stdio, against the
// fake's search service: refusals that send nothing, a hybrid search and
// its repetition from the result cache, and a legacy tool reaching its own
// search path whatever mode it was sent. HOME is an empty folder of the
// test's own, so no checkout is bound.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace qx::server::testing
