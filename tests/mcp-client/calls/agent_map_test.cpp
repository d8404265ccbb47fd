// Agent map and index status: caching per caller with their lifetimes, the
// checkout scope in the query and its annotation of the reply.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>

#include "mcp-client/calls/agent_map.hpp"
#include "mcp-client/calls/project_index_status.hpp"
#include "mcp-client/client_fixture.hpp"
#include "mcp-client/request_context.hpp"

namespace qx::testing {
namespace {

using nlohmann::json;
namespace tj = types::json;

// Drives the agent-map and index-status calls against the fixture's fake server and checks what is
// sent, what comes back and how many requests it took. The caching tests run inside
// with_request_user_scope, because a caller without that scope goes to the server each time.
// Request counts show cache hits, and direct cache lookups show what was stored. The checkout
// tests hand in their own scope sources, so the locator and the query text are known beforehand.
// The last test runs the attestation call as a task and holds the reply back to show that the task
// is returned first.
constexpr std::string_view kMapProject = "55555555-5555-4555-8555-555555555555";
constexpr std::string_view kMapInstall = "66666666-6666-4666-8666-666666666666";

// The smallest record the agent-map call accepts.
struct TestAgentMap {
  types::Uuid project_id;
  std::string status;
  bool stale = false;
  // The fetch test's reply has no generated_at and still decodes; the stored value must not gain
  // the member either.
  std::optional<std::string> generated_at;
};
// The pointer argument only selects the overload and is never read. The record is static, so the
// returned reference stays valid.
const tj::Record& describe(const TestAgentMap*) {
  static constexpr tj::Field fields[] = {
      tj::field<&TestAgentMap::project_id>("project_id"),
      tj::field<&TestAgentMap::status>("status"),
      tj::defaulted<&TestAgentMap::stale>("stale"),
      tj::field<&TestAgentMap::generated_at>("generated_at"),
  };
  static constexpr tj::Record record{"TestAgentMap", fields};
  return record;
}

class AgentMapCallsTest : public ClientFixture {
 protected:
  types::Uuid project = types::Uuid::parse(kMapProject).value();
};

// The long lifetime needs both conditions: a status equal to "ready" byte for byte, and not stale.
// Another case, a trailing blank or an empty status falls back to 5 seconds, and so does "ready"
// once it is stale.
TEST(AgentMapLifetime, OnlyExactlyReadyAndFreshLivesLong) {
  using std::chrono::seconds;
  EXPECT_EQ(client::project_agent_map_lifetime("ready", false), seconds(300));
  for (std::string_view other : {"Ready", "ready ", "building", ""})
    EXPECT_EQ(client::project_agent_map_lifetime(other, false), seconds(5)) << other;
  EXPECT_EQ(client::project_agent_map_lifetime("ready", true), seconds(5));
}

// Counts requests on both sides of the user scope: two calls inside cost one request, two calls
// outside cost one each, so the total goes from 1 to 3.
TEST_F(AgentMapCallsTest, FetchedOnceThenServedFromTheCache) {
  fake.route("GET", "/api/v1/projects/:p/agent-map",
             replies::json(R"({"project_id":")" + std::string(kMapProject) +
                           R"(","status":"ready","stale":false,"summary_md":"x"})"));
  auto c = make_client();
  client::with_request_user_scope("map-user", [&] {
    // The second pass has to be answered from the entry that the first one stored; the count of 1
    // below proves it.
    for (int k = 0; k < 2; ++k) {
      auto map = client::get_project_agent_map<TestAgentMap>(c, project);
      ASSERT_TRUE(map.ok()) << types::to_string(map.error());
      EXPECT_EQ(map->status, "ready");
    }
    auto stored = client::cached_project_agent_map_value(c, project);
    ASSERT_TRUE(stored.has_value());
    EXPECT_FALSE(stored->get().contains("generated_at"));  // absent stays out
  });
  // Asserted rather than expected, because the next line indexes the first request.
  ASSERT_EQ(fake.request_count(), 1u);
  EXPECT_EQ(fake.requests()[0].path, "/api/v1/projects/" + std::string(kMapProject) + "/agent-map");
  // Without a scope key: always a request, never an entry.
  ASSERT_TRUE(client::get_project_agent_map<TestAgentMap>(c, project).ok());
  // The repeat shows that the unscoped call before it left nothing to reuse, although the scoped
  // entry for the same project exists.
  ASSERT_TRUE(client::get_project_agent_map<TestAgentMap>(c, project).ok());
  EXPECT_EQ(fake.request_count(), 3u);
}

// The reply is valid JSON but lacks project_id, so decoding into TestAgentMap fails. The lookup
// shows no entry for this project, and the cache size of 0 rules out one under any other key.
TEST_F(AgentMapCallsTest, UndecodableReplyStoresNothing) {
  fake.route("GET", "/api/v1/projects/:p/agent-map", replies::json(R"({"status":"ready"})"));
  auto c = make_client();
  client::with_request_user_scope("map-user", [&] {
    EXPECT_FALSE(client::get_project_agent_map<TestAgentMap>(c, project).ok());
    EXPECT_FALSE(client::cached_project_agent_map_value(c, project).has_value());
  });
  EXPECT_EQ(c.cache().size(), 0u);
}

class IndexStatusCallsTest : public ClientFixture {
 protected:
  types::Uuid project = types::Uuid::parse(kMapProject).value();
  types::Uuid install = types::Uuid::parse(kMapInstall).value();

  // Stand-ins with the real ones' observable rules: a locator per path, and
  // ":" encoded in the query.
  client::CheckoutScopeSources sources(bool with_installation = true) {
    client::CheckoutScopeSources s;
    // The lambda keeps this and reads install when it is called, so the sources must not outlive
    // the fixture. An empty result stands for a checkout scope that is unavailable.
    s.installation_id = [this, with_installation]() -> std::optional<types::Uuid> {
      if (!with_installation) return std::nullopt;
      return install;
    };
    // Depends on the path alone: "/w" gives "loc:/w", which the replies below must repeat to be
    // recognized.
    s.checkout_locator = [](const types::Uuid&, std::string_view path) {
      return std::optional<std::string>("loc:" + std::string(path));
    };
    s.encode_query_value = [](std::string_view v) {
      std::string out;
      // Only the colon is replaced, so "loc:/w" becomes "loc%3A/w" with its slash untouched.
      for (char ch : v) out += ch == ':' ? std::string("%3A") : std::string(1, ch);
      return out;
    };
    return s;
  }
};

// A reply's scope is recognized when its locator and installation fit the request, whether it sits
// at the top level or inside data. The matched flag counts only for a recognized scope: the reply
// with "loc:/x" says true and is still reported as false.
TEST_F(IndexStatusCallsTest, ScopedQueryAndRecognition) {
  struct Case {
    const char* name;
    std::string reply;
    bool recognized;
    bool matched;
  };
  const std::string inst_upper = [&] {
    std::string u(kMapInstall);
    for (auto& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return u;
  }();
  const Case cases[] = {
      {"inside data, upper-case installation",
       R"({"data":{"checkout_scope":{"checkout_locator":"loc:/w","installation_id":")" +
           inst_upper + R"(","matched":true}}})",
       true, true},
      {"top level, no matched flag",
       R"({"checkout_scope":{"checkout_locator":"loc:/w","installation_id":")" +
           std::string(kMapInstall) + R"("}})",
       true, false},
      {"another locator",
       R"({"checkout_scope":{"checkout_locator":"loc:/x","installation_id":")" +
           std::string(kMapInstall) + R"(","matched":true}})",
       false, false},
      {"no scope in the reply", R"({"state":"ready"})", false, false},
  };
  auto c = make_client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Forgets the previous case's request, so that at(0) below is the one this case sent.
    fake.clear_requests();
    fake.route("GET", "/api/v1/projects/:p/index/status", replies::json(k.reply));
    auto got = client::project_index_status_for_checkout(c, project, std::string("/w"), sources());
    ASSERT_TRUE(got.ok());
    const json& scope = got->get().at("mcp_checkout_scope");
    // Compares the whole object, so an additional member would fail too. The locator is the
    // requested one, even where the reply names another.
    EXPECT_EQ(scope, (json{{"requested", true},
                           {"recognized", k.recognized},
                           {"matched", k.matched},
                           {"checkout_locator", "loc:/w"}}));
    EXPECT_EQ(fake.requests().at(0).query,
              "installation_id=" + std::string(kMapInstall) + "&checkout_locator=loc%3A/w");
  }
}

// Without an installation id the query goes out unscoped and the reply carries the reason. Nothing
// is stored although a user scope is active, so two calls make two requests.
TEST_F(IndexStatusCallsTest, UnavailableScopeAnnotatesAndBypassesTheCache) {
  fake.route("GET", "/api/v1/projects/:p/index/status", replies::json("[1]"));
  auto c = make_client();
  client::with_request_user_scope("idx-user", [&] {
    for (int k = 0; k < 2; ++k) {
      auto got = client::project_index_status_cached(c, project, std::string("/w"),
                                                     sources(/*with_installation=*/false));
      ASSERT_TRUE(got.ok());
      // The array reply cannot hold a member of its own, so it is moved under data and the
      // annotation is placed beside it.
      EXPECT_EQ(got->get(),
                (json{{"data", {1}},
                      {"mcp_checkout_scope",
                       {{"requested", true},
                        {"recognized", false},
                        {"matched", false},
                        {"reason", "checkout_routing_scope_unavailable"}}}}));
    }
  });
  EXPECT_EQ(fake.request_count(), 2u);
  EXPECT_EQ(fake.requests()[0].query, "");
  EXPECT_EQ(c.cache().size(), 0u);
}

// Two checkouts and the call without a checkout use three separate entries, so six calls over two
// rounds cost three requests.
TEST_F(IndexStatusCallsTest, CachedPerCheckoutAndWithoutOne) {
  fake.route("GET", "/api/v1/projects/:p/index/status", replies::json(R"({"state":"ready"})"));
  auto c = make_client();
  client::with_request_user_scope("idx-user", [&] {
    const auto s = sources();
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(client::project_index_status_cached(c, project, std::string("/a"), s).ok());
      ASSERT_TRUE(client::project_index_status_cached(c, project, std::string("/b"), s).ok());
      ASSERT_TRUE(client::project_index_status_cached(c, project, std::nullopt, s).ok());
    }
    // The key is made of the locator and the installation, so the lookup names "loc:/a" and not
    // the path "/a".
    auto stored = client::lookup_project_index_status_cache(
        c, project, client::CheckoutStatusScope{"loc:/a", install});
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->get().contains("mcp_checkout_scope"));  // stored as returned
  });
  EXPECT_EQ(fake.request_count(), 3u);
  // A caller without a scope key always fetches.
  ASSERT_TRUE(client::project_index_status_cached(c, project, std::nullopt, sources()).ok());
  EXPECT_EQ(fake.request_count(), 4u);
}

TEST_F(IndexStatusCallsTest, AttestationTaskRunsOnTheRuntimeAndHandsBackTheResult) {
  const types::Uuid workspace = types::Uuid::parse("77777777-7777-4777-8777-777777777777").value();
  const nlohmann::json attested = {{"consistency", "primary"},
                                   {"view", "attestation"},
                                   {"attestation_version", 1},
                                   {"project_id", project.to_string()},
                                   {"workspace_id", workspace.to_string()},
                                   {"project_active", true},
                                   {"workspace_active", true}};
  // The reply waits for the test, so the task must have been handed back
  // before its request is answered.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  Reply held = replies::json(attested.dump());
  // The lambda shares ownership of the flag, which therefore lives as long as the held reply needs
  // it.
  held.release_when = [answered] { return answered->load(); };
  fake.route("GET", "/api/v1/projects/:id/index/status", held);
  types::Runtime runtime(2);
  auto task = client::index_attestation_status_task(runtime, make_client(), project, workspace);
  // Waits for the request to arrive, so that the task is unready below because its reply is held,
  // not because it has yet to start.
  ASSERT_TRUE(fake.wait_for_requests(1, std::chrono::seconds(5)));
  EXPECT_FALSE(task.ready());
  // Must come before join, which would otherwise wait for a reply that is still held back.
  answered->store(true);
  auto result = task.join();
  ASSERT_TRUE(result.ok()) << types::to_string(result.error());
  EXPECT_EQ(result->get(), attested);
  // Compares target, which includes the query string, to pin the order of the two parameters as
  // well.
  EXPECT_EQ(fake.requests().at(0).target,
            "/api/v1/projects/" + project.to_string() +
                "/index/status?consistency=primary&view=attestation");

  // A refused attestation and a failed request come back as the task's output.
  fake.route("GET", "/api/v1/projects/:id/index/status", replies::json(R"({"view":"other"})"));
  auto refused = client::index_attestation_status_task(runtime, make_client(), project, workspace).join();
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(types::to_string(refused.error()).find("attestation scope mismatch"), std::string::npos)
      << types::to_string(refused.error());
  // Routing the same path again replaces the earlier reply. The 404 must reach the caller as an
  // Http error with its status intact.
  fake.route("GET", "/api/v1/projects/:id/index/status", replies::error(404, "no project"));
  auto missing = client::index_attestation_status_task(runtime, make_client(), project, workspace).join();
  ASSERT_FALSE(missing.ok());
  const auto* http = missing.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr) << types::to_string(missing.error());
  EXPECT_EQ(http->status, 404);
}

}  // namespace
}  // namespace qx::testing
