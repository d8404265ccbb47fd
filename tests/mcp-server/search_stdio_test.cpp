// The search tools through the built executable over stdio, against the
// fake's search service: refusals that send nothing, a hybrid search and
// its repetition from the result cache, and a legacy tool reaching its own
// search path whatever mode it was sent; named pipes in the checkout that
// hold no call. HOME is an empty folder of the test's own, so no checkout
// is bound.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "executable.hpp"
#include "server_process.hpp"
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

// A hit naming a FIFO in the checkout, and another FIFO only the local walk
// meets: opening either for reading would wait for a writer that never
// comes, and the one stdio loop would answer nothing more.
TEST_F(SearchStdioTest, NamedPipesInTheCheckoutHoldNoCall) {
  using namespace std::chrono_literals;
  const std::filesystem::path checkout = home / "app";
  std::filesystem::create_directories(checkout / "src");
  std::ofstream(checkout / "src/config.rs") << "a\nfn parse_config() {}\nb\n";
  ASSERT_EQ(::mkfifo((checkout / "src/pipe.rs").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((checkout / "notes.txt").c_str(), 0600), 0);
  fake.route("POST", "/api/v1/session/init",
             qx::testing::replies::json(std::string(R"({"workspace_id":")") + kSearchWs + "\"}"));
  search->set_response(
      endpoint::HYBRID,
      R"js({"results":[{"id":"p","content":"indexed pipe","file_path":"src/pipe.rs",)js"
      R"js("score":0.9,"start_line":1},{"id":"c","content":"indexed config",)js"
      R"js("file_path":"src/config.rs","score":0.8,"start_line":2}],"total":2})js");

  ServerProcess server({}, env(), checkout.string());
  const json call = {
      {"jsonrpc", "2.0"},
      {"id", 1},
      {"method", "tools/call"},
      {"params",
       {{"name", "search"}, {"arguments", {{"query", "parse_config"}, {"mode", "hybrid"}}}}}};
  ASSERT_TRUE(server.send(call.dump() + "\n"));
  const auto answered = server.read_line(10s);
  ASSERT_TRUE(answered) << "the search call got no answer\n" << server.err();
  const json reply = json::parse(*answered);
  ASSERT_TRUE(reply.contains("result")) << *answered;
  EXPECT_EQ(reply["result"].value("isError", true), false) << *answered;
  // The regular hit's snippet was read from the working tree; the pipe's
  // was left as the index gave it.
  const std::string text = text_of(reply["result"]);
  EXPECT_THAT(text, HasSubstr("fn parse_config() {}"));
  EXPECT_THAT(text, Not(HasSubstr("indexed config")));
  EXPECT_THAT(text, HasSubstr("indexed pipe"));

  const std::string ping = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
  ASSERT_TRUE(server.send(ping + "\n"));
  const auto pong = server.read_line(10s);
  ASSERT_TRUE(pong) << "no answer to a ping after the search\n" << server.err();
  EXPECT_EQ(json::parse(*pong), json::parse(R"({"jsonrpc":"2.0","id":2,"result":{}})"));
  EXPECT_EQ(server.finish(), 0) << server.err();
}

}  // namespace
}  // namespace qx::server::testing
