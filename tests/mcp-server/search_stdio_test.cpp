// The search tools through the built executable over stdio, against the
// fake's search service: refusals that send nothing, a hybrid search and
// its repetition from the result cache, a legacy tool reaching its own
// search path whatever mode it was sent, a service that fails or drips,
// named pipes in the checkout that hold no call, and the checkout a guided
// search names. HOME is a folder of the test's own, so no checkout is bound
// but the one a test starts the server in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "executable.hpp"
#include "fake-service/fake_service.hpp"
#include "fake-service/search_service.hpp"
#include "mcp-client/checkout/checkout_locator.hpp"
#include "mcp-client/readiness/activation.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "server_process.hpp"
#include "support/temp_folder.hpp"
#include "tool_calls.hpp"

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
// This machine's installation, as setup records it.
constexpr const char* kSearchInstallation = "43333333-3333-4333-8333-333333333333";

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
    EnvChanges e = service_env(home.string(), fake.base_url());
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

// A service that drips bytes holds a search until its one deadline and no
// longer, whatever attempts it makes: a keyword search's one request, or a
// hybrid attempt cut at its fast-fallback limit and the semantic search
// after it. No other scope is tried, and the time-out names the time that
// passed. The two run side by side, each in its own process.
TEST_F(SearchStdioTest, ADrippingServiceEndsTheSearchAtItsOneDeadline) {
  using namespace std::chrono_literals;
  struct Case {
    const char* mode;
    std::vector<qx::testing::SearchEndpoint> asked;  // each once
  };
  const Case cases[] = {
      {"keyword", {endpoint::KEYWORD}},
      {"hybrid", {endpoint::HYBRID, endpoint::SEMANTIC}},
  };
  for (const auto& endpoint : {endpoint::KEYWORD, endpoint::HYBRID, endpoint::SEMANTIC}) {
    search->set_reply(endpoint, qx::testing::replies::streamed(std::uint64_t{1} << 20, " ", 250ms));
  }
  struct Run {
    std::vector<json> results;
    std::chrono::steady_clock::duration took{};
  };
  Run outcomes[std::size(cases)];
  {
    std::vector<std::jthread> runs;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      runs.emplace_back([&, i] {
        const json args = {{"query", "where is the retry budget shared across projects"},
                           {"mode", cases[i].mode},
                           {"workspace_id", kSearchWs},
                           {"project_id", kSearchProject}};
        const auto started = std::chrono::steady_clock::now();
        outcomes[i].results = calls({{"search", args}});
        outcomes[i].took = std::chrono::steady_clock::now() - started;
      });
    }
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].mode);
    const auto& results = outcomes[i].results;
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].value("isError", false), true) << results[0].dump();
    EXPECT_THAT(text_of(results[0]), StartsWith("[ERROR] Request timeout after 30 seconds"));
    // The deadline, plus the process's start and its session: a second
    // attempt's own limit or a second scope would add seconds to it.
    EXPECT_GE(outcomes[i].took, 30s);
    EXPECT_LT(outcomes[i].took, 36s);
    for (const auto& asked : cases[i].asked) {
      EXPECT_EQ(search->bodies(asked).size(), 1u) << asked.pattern;
    }
  }
}

// The user's own guided search from the checkout the server started in. The
// service confirms a checkout only by the locator together with the
// installation it was made under, so the search names the two together:
// with this machine's installation recorded, both, and the service's
// confirmation is taken; with none known here, neither.
TEST_F(SearchStdioTest, AGuidedSearchNamesItsCheckoutByLocatorAndInstallationTogether) {
  namespace fs = std::filesystem;
  const fs::path checkout = home / "app";
  fs::create_directories(checkout / "src");
  std::ofstream(checkout / "src/config.rs") << "fn parse_config() {}\n";
  fake.route("POST", "/api/v1/session/init",
             qx::testing::replies::json(
                 json({{"workspace_id", kSearchWs}, {"project_id", kSearchProject}}).dump()));
  // A service that confirms the checkout it was named by both members.
  search->set_handler(endpoint::GUIDED, [](const qx::testing::SearchCall& call) {
    const json& body = call.body();
    json reply = {{"query", body.value("query", std::string())}, {"results", json::array()}};
    if (body.contains("installation_id") && body.contains("checkout_locator")) {
      reply["checkout_scope"] = {{"matched", true},
                                 {"installation_id", body["installation_id"]},
                                 {"checkout_locator", body["checkout_locator"]}};
    }
    return qx::testing::replies::json(reply.dump());
  });
  const fs::path state_file = home / ".quorvelantrix" / "installation.json";
  const std::string folder = fs::canonical(checkout).string();

  for (const bool installed : {true, false}) {
    SCOPED_TRACE(installed ? "installation recorded" : "no installation");
    std::error_code ec;
    fs::remove_all(state_file.parent_path(), ec);
    if (installed) {
      client::InstallationState state = client::new_installation_state();
      state.installation_id = *types::Uuid::parse(kSearchInstallation);
      qx::testing::write_file(state_file, client::render_installation_state(state), 0600);
    }
    // The runtime's own record makes an installation on first use; without
    // activation reporting none is made.
    EnvChanges vars = env();
    if (!installed) vars["QUORVELANTRIX_ACTIVATION_SCHEMA_VERSION"] = "0";
    search->clear_calls();
    const auto results =
        call_tools({{"search", {{"query", "where is the config parsed"}, {"mode", "guided"}}}},
                   vars, {.cwd = checkout.string()});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].value("isError", true), false) << results[0].dump();
    const std::vector<json> bodies = search->bodies(endpoint::GUIDED);
    ASSERT_EQ(bodies.size(), 1u);
    const json& body = bodies[0];
    if (installed) {
      const auto expected =
          client::compute_checkout_locator(*types::Uuid::parse(kSearchInstallation), folder);
      ASSERT_TRUE(expected);
      EXPECT_EQ(body.value("installation_id", json()), json(kSearchInstallation)) << body.dump();
      EXPECT_EQ(body.value("checkout_locator", json()), json(*expected)) << body.dump();
      EXPECT_THAT(text_of(results[0]), Not(HasSubstr("did not confirm the active checkout")));
    } else {
      EXPECT_FALSE(body.contains("installation_id")) << body.dump();
      EXPECT_FALSE(body.contains("checkout_locator")) << body.dump();
    }
  }
}

}  // namespace
}  // namespace qx::server::testing
