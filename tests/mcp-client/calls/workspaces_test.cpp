// Workspace listing, creation and the cached lookup against the fake service,
// and the client's default scope ids.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "cache_clock.hpp"
#include "mcp-client/calls/session.hpp"
#include "mcp-client/calls/workspaces.hpp"
#include "mcp-client/client_fixture.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-client/response_cache.hpp"

namespace qx::testing::calls_workspaces {
namespace {

using namespace std::chrono_literals;
using client::RequestAuth;
using nlohmann::json;
using types::ClientErrorKind;
using types::CredentialKind;
using types::RequestCredential;
using types::Uuid;

// The same id is spelled out inside kWorkspaceReply, and the tests compare decoded ids and cached
// members with this constant, so change both together.
constexpr std::string_view kWsId = "3c8d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
constexpr std::string_view kProjectId = "0b5f3c1e-2a4d-4f6b-8c9e-1d2f3a4b5c6d";
// Description is null and visibility is missing on purpose: both must decode to an empty optional,
// and neither may turn up in the cached copy that CachedLookupLifetimeAndScopes compares member by
// member.
const std::string kWorkspaceReply =
    R"({"id":"3c8d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f","name":"Team",)"
    R"("description":null,"created_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-03"})";

// The parse result is unwrapped without a check, so pass only well-formed ids.
Uuid uuid(std::string_view text) { return Uuid::parse(text).value(); }

class WorkspaceCallsTest : public CachedCallsTest {};

TEST_F(WorkspaceCallsTest, PageRequests) {
  // The reply says page_size while the test reads per_page, so this also covers page_size being
  // taken as the page's per_page. The route has no query part and still answers targets that carry
  // one.
  fake.route("GET", "/api/v1/workspaces",
             replies::json(R"({"items":[)" + kWorkspaceReply + R"(],"page_size":1})"));
  struct Case {
    std::optional<std::int64_t> page;
    std::optional<std::int64_t> page_size;
    const char* target;
  };
  // An unset option leaves its parameter out of the query instead of sending an empty one, and
  // with both unset there is no question mark. Values are passed on as given: -1 and 0 reach the
  // service without being clamped or rejected by the client.
  const Case cases[] = {
      {{}, {}, "/api/v1/workspaces"},
      {2, 50, "/api/v1/workspaces?page=2&page_size=50"},
      {{}, 100, "/api/v1/workspaces?page_size=100"},
      {3, {}, "/api/v1/workspaces?page=3"},
      {-1, 0, "/api/v1/workspaces?page=-1&page_size=0"},
  };
  auto c = make_client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.target);
    // The fake keeps its requests across loop rounds, so without this the check for exactly one
    // request would fail from the second case on.
    fake.clear_requests();
    auto page = client::list_workspaces_page(c, k.page, k.page_size);
    ASSERT_TRUE(page.ok()) << types::to_string(page.error());
    ASSERT_EQ(page->items.size(), 1u);
    EXPECT_EQ(page->items[0].name, "Team");
    EXPECT_EQ(page->per_page, 1);
    const auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, k.target);
  }
}

// Pages are read from the reply text; each reply reads as its parsed value
// would: the same page, or the same error.
TEST_F(WorkspaceCallsTest, PageRepliesReadAsTheirParsedValues) {
  const std::string item = kWorkspaceReply;
  // The bodies mix plain pages with odd ones: both spellings of the page size at once, a page
  // wrapped in data, a bad or missing id, null or absent items, an array in place of the object, a
  // fractional page number and text that breaks off. The test does not write down which of them
  // are accepted; it only requires both ways of reading to agree.
  const std::string bodies[] = {
      R"({"items":[)" + item + "," + item + R"(],"page":1,"per_page":2,"total":2,"has_next":false})",
      R"({"items":[)" + item + R"(],"page_size":1,"extra":{"a":[1,2]}})",
      R"({"items":[)" + item + R"(],"page_size":1,"per_page":1})",
      R"({"data":{"items":[)" + item + R"(]}})",
      R"({"items":[{"id":"nope","name":"Team","created_at":"x","updated_at":"y"}]})",
      R"({"items":[{"name":"Team","created_at":"x","updated_at":"y"}]})",
      R"({"items":null})",
      R"({"page":1})",
      R"([[)" + item + R"(],1])",
      R"({"items":[)" + item + R"(],"page":1.5})",
      R"({"items":[)",
  };
  auto c = make_client();
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    // Registering the same method and path again has to replace the earlier reply, otherwise each
    // round would be answered with the first body.
    fake.route("GET", "/api/v1/workspaces", replies::json(body));
    auto page = client::list_workspaces_page(c, std::nullopt, std::nullopt);
    // A response built by hand with the same status, content type and body goes through the
    // general record decoder. Its result serves as the expectation for what list_workspaces_page
    // made of the text.
    client::HttpResponse response;
    response.status = 200;
    response.headers.push_back({"content-type", "application/json"});
    response.body = body;
    auto expected = client::decode_record_response<client::WorkspacePage>(std::move(response));
    // This has to be an assertion that stops the test: the branches below take the value or the
    // error from both results, which is only valid when both are in the same state.
    ASSERT_EQ(page.ok(), expected.ok());
    if (page.ok()) {
      EXPECT_EQ(*page, *expected);
    } else {
      // Errors are compared through their printed text, so kind and wording must match as far as
      // to_string shows them.
      EXPECT_EQ(types::to_string(page.error()), types::to_string(expected.error()));
    }
  }
}

TEST_F(WorkspaceCallsTest, CreationBodyAndReply) {
  fake.route("POST", "/api/v1/workspaces", replies::json(kWorkspaceReply, 201));
  auto c = make_client();
  struct Case {
    std::optional<std::string> description;
    json body;
  };
  // The description member is sent in each case: an unset one becomes null and an empty string
  // stays an empty string, so the two remain distinguishable to the service.
  const Case cases[] = {
      {std::nullopt, {{"name", "My Workspace"}, {"description", nullptr}}},
      {"", {{"name", "My Workspace"}, {"description", ""}}},
      {"shared notes", {{"name", "My Workspace"}, {"description", "shared notes"}}},
  };
  for (const auto& k : cases) {
    fake.clear_requests();
    auto made = client::create_workspace(c, "My Workspace", k.description);
    ASSERT_TRUE(made.ok()) << types::to_string(made.error());
    EXPECT_EQ(made->id, uuid(kWsId));
    EXPECT_FALSE(made->description.has_value());  // null in the reply
    EXPECT_FALSE(made->visibility.has_value());   // missing in the reply
    const auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/api/v1/workspaces");
    // Comparing parsed values keeps the check independent of member order in the sent text.
    EXPECT_EQ(json::parse(seen[0].body), k.body);
    // Creating a workspace is not tied to an existing one, so the request must go out without the
    // scope header.
    EXPECT_FALSE(seen[0].header("X-Workspace-Id").has_value());
  }

  // The service created it, but a reply without created_at does not decode.
  fake.route("POST", "/api/v1/workspaces",
             replies::json(R"({"id":"3c8d2e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f","name":"T",)"
                           R"("updated_at":"2026-01-03"})"));
  // A well-formed reply that lacks a required member counts as Serialization, which keeps it apart
  // from the refusal by status code tested next.
  auto bad = client::create_workspace(c, "T", std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), ClientErrorKind::Serialization);

  fake.route("POST", "/api/v1/workspaces", replies::error(409, "Workspace name already used"));
  auto refused = client::create_workspace(c, "T", std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), ClientErrorKind::Http);
}

TEST_F(WorkspaceCallsTest, FolderAndBootstrapBodiesCarryOnlyWhatIsGiven) {
  // One wildcard route serves both the associate and the bootstrap calls. The empty object is
  // enough for them to succeed, so neither needs a particular member in the reply.
  fake.route("POST", "/api/v1/*", replies::json("{}"));
  auto c = make_client();
  const auto ws = Uuid::parse(kWsId).value();
  // The quotes in the folder name check JSON escaping: the path /src/a "b" must arrive with a
  // backslash before each quote.
  ASSERT_TRUE(client::associate_workspace_folder(c, ws, "/src/a \"b\"").ok());
  // Unset members are left out here, whereas create_workspace sends an unset description as null.
  ASSERT_TRUE(client::bootstrap_workspace(c, {.workspace_name = "W",
                                              .description = std::nullopt,
                                              .folder_path = std::nullopt,
                                              .context_hint = std::nullopt,
                                              .auto_index = std::nullopt,
                                              .generate_editor_rules = std::nullopt})
                  .ok());
  // auto_index is given as false, which must still be sent: leaving a member out depends on
  // whether it was set, not on its value.
  ASSERT_TRUE(client::bootstrap_workspace(c, {.workspace_name = "W",
                                              .description = "d",
                                              .folder_path = "/f",
                                              .context_hint = "h",
                                              .auto_index = false,
                                              .generate_editor_rules = true})
                  .ok());
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].target, "/api/v1/workspaces/" + std::string(kWsId) + "/associate");
  // These bodies are compared as exact text, so member order counts. It is alphabetical, which is
  // why auto_index comes first below although workspace_name is filled in first.
  EXPECT_EQ(sent[0].body, R"({"folder_path":"/src/a \"b\""})");
  EXPECT_EQ(sent[1].body, R"({"workspace_name":"W"})");
  EXPECT_EQ(sent[2].body,
            R"({"auto_index":false,"context_hint":"h","description":"d","folder_path":"/f",)"
            R"("generate_editor_rules":true,"workspace_name":"W"})");
}

TEST_F(WorkspaceCallsTest, CachedLookupLifetimeAndScopes) {
  const std::string path = "/api/v1/workspaces/" + std::string(kWsId);
  fake.route("GET", path, replies::json(kWorkspaceReply));
  auto c = cached_client();
  const Uuid id = uuid(kWsId);

  client::with_request_credential(RequestAuth::local_process(), [&] {
    // The advances add up: the lookups happen at 0, 10, 300 and 301 seconds. The entry stored at 0
    // still answers at exactly 300 and is refetched at 301, so the count of requests goes from 1
    // to 2 only in the last step.
    const struct {
      std::chrono::seconds after;
      std::size_t gets;
    } steps[] = {{0s, 1}, {10s, 1}, {290s, 1}, {1s, 2}};
    for (const auto& s : steps) {
      clock.advance(s.after);
      auto ws = client::get_workspace_cached(c, id);
      ASSERT_TRUE(ws.ok()) << types::to_string(ws.error());
      EXPECT_EQ(ws->updated_at, "2026-01-03");
      EXPECT_EQ(gets_of(path), s.gets);
    }
    // The scope key depends on the current credential, so it has to be taken inside this callback.
    // The stored value holds just the members that have a value: the null description is dropped,
    // not kept as null.
    const auto key = client::workspace_cache_key(*client::request_user_scope_key(), id);
    EXPECT_EQ(*c.cache().get(key), json({{"id", kWsId},
                                         {"name", "Team"},
                                         {"created_at", "2026-01-02T03:04:05Z"},
                                         {"updated_at", "2026-01-03"}}));
  });

  // No scope, or an anonymous caller: asked every time, nothing stored.
  c.cache().clear();
  // This call runs outside with_request_credential, so there is no user scope to build a key from.
  ASSERT_TRUE(client::get_workspace_cached(c, id).ok());
  client::with_request_credential(RequestAuth::of(types::anonymous_http_credential("a")),
                                  [&] { ASSERT_TRUE(client::get_workspace_cached(c, id).ok()); });
  // The count continues from the timed steps, because clearing the cache does not clear the fake's
  // requests: 2 from before, 1 without a scope and 1 for the anonymous caller make 4.
  EXPECT_EQ(gets_of(path), 4u);
  EXPECT_EQ(c.cache().size(), 0u);

  // Two credentials: two requests, two entries.
  for (const char* token : {"jwt-a", "jwt-b", "jwt-a"}) {
    // The third round repeats jwt-a and must be answered from the entry of the first round. Only
    // two requests are added, 4 + 2 = 6, and jwt-b never gets what was stored for jwt-a.
    client::with_request_credential(RequestAuth::of(RequestCredential{CredentialKind::Jwt, token}),
                                    [&] { ASSERT_TRUE(client::get_workspace_cached(c, id).ok()); });
  }
  EXPECT_EQ(gets_of(path), 6u);
  EXPECT_EQ(c.cache().size(), 2u);
}

TEST_F(WorkspaceCallsTest, CachedLookupFailures) {
  const std::string path = "/api/v1/workspaces/" + std::string(kWsId);
  auto c = cached_client();
  const Uuid id = uuid(kWsId);
  client::with_request_credential(RequestAuth::local_process(), [&] {
    fake.route("GET", path, replies::error(404, "Workspace not found"));
    // The same failing lookup is made twice to show that errors are not cached: both calls reach
    // the service and the cache stays empty.
    EXPECT_EQ(client::get_workspace_cached(c, id).error().kind(), ClientErrorKind::Http);
    EXPECT_EQ(client::get_workspace_cached(c, id).error().kind(), ClientErrorKind::Http);
    EXPECT_EQ(gets_of(path), 2u);
    EXPECT_EQ(c.cache().size(), 0u);

    const auto key = client::workspace_cache_key(*client::request_user_scope_key(), id);
    // The entry is planted under the key the lookup itself will use, with updated_at missing, so
    // the next call finds it but cannot decode it.
    c.cache().insert(key, json{{"id", kWsId}, {"name", "Team"}, {"created_at", "x"}}, 300s);
    fake.clear_requests();
    auto bad = client::get_workspace_cached(c, id);
    ASSERT_FALSE(bad.ok());
    // A broken cache entry is reported as Validation, unlike a broken reply, which is
    // Serialization.
    ASSERT_EQ(bad.error().kind(), ClientErrorKind::Validation);
    const std::string text = bad.error().get<types::ClientError::Validation>()->text;
    EXPECT_TRUE(text.starts_with("Failed to parse cached workspace: ")) << text;
    EXPECT_NE(text.find("updated_at"), std::string::npos) << text;
    // The lookup ends with the error and does not fall back to asking the service, although the
    // route still exists.
    EXPECT_EQ(fake.request_count(), 0u);
  });
}

TEST_F(WorkspaceCallsTest, ClearingDefaultScopeIds) {
  struct Case {
    bool workspace;
    bool project;
    bool in_request_context;
    bool workspace_kept;
    bool project_kept;
  };
  // A true flag clears that id and leaves the other alone. The last row sets both flags inside a
  // request context, where the call must change nothing, so both ids are kept.
  const Case cases[] = {
      {false, true, false, true, false}, {true, false, false, false, true},
      {true, true, false, false, false}, {false, false, false, true, true},
      {true, true, true, true, true},
  };
  for (const auto& k : cases) {
    auto cfg = config();
    cfg.default_workspace_id = std::string(kWsId);
    cfg.default_project_id = std::string(kProjectId);
    // Clearing changes the client's own config, so each case starts with a new client that has
    // both defaults set.
    auto c = make_client(cfg);
    if (k.in_request_context) {
      client::with_request_context(
          {}, [&] { client::clear_client_scope_ids(c, k.workspace, k.project); });
    } else {
      client::clear_client_scope_ids(c, k.workspace, k.project);
    }
    EXPECT_EQ(c.config().default_workspace_id.has_value(), k.workspace_kept);
    EXPECT_EQ(c.config().default_project_id.has_value(), k.project_kept);
  }
}

}  // namespace
}  // namespace qx::testing::calls_workspaces
