// The `workspace` tool and its two single-action tools against the fake
// service: what each action sends, what it answers, the not-found roads,
// the cache, and that a refused call sends nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "fake-service/project_store.hpp"
#include "mcp-client/calls/workspaces.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-client/response_cache.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/acceleration_layer.hpp"
#include "mcp-tools/product_layer.hpp"
#include "mcp-tools/registration.hpp"
#include "mcp-tools/registry.hpp"
#include "mcp-tools/shared_tool_state.hpp"
#include "mcp-tools/domains/workspace/legacy_tools.hpp"
#include "mcp-tools/domains/workspace/tool.hpp"
#include "mcp-tools/session_fixture.hpp"
#include "support/test_client.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;
using qx::testing::FakeService;
using qx::testing::ProjectStore;
using qx::testing::RecordedRequest;
using qx::testing::StoreRoute;
namespace replies = qx::testing::replies;

// A well-formed id that no test adds to the store. The upper-case, undashed and braced spellings
// used further down are this same id, so requests for them must carry this form.
constexpr const char* kWsaMissingId = "0d7e1f2a-3b4c-4d5e-8f60-718293a4b5c6";

// An empty content list or a first item that is not text throws here, which fails the test instead
// of comparing against a wrong value.
std::string wsa_text(const types::ToolResult& result) {
  return std::get<types::ContentItem::Text>(result.content.at(0).item).text;
}

// Absent structured content becomes JSON null, which differs from an empty object; the test for a
// null delete reply relies on that difference.
json wsa_structured(const types::ToolResult& result) {
  return result.structured_content ? result.structured_content->get() : json();
}

// Success and errors of other kinds come back as text in angle brackets, so a failed comparison
// shows what happened instead of reading a null pointer.
std::string wsa_validation(const ToolOutcome& outcome) {
  if (outcome.ok()) return "<ok>";
  const auto* v = outcome.error().get<types::ClientError::Validation>();
  return v ? v->text : "<" + types::to_string(outcome.error()) + ">";
}

// An absent description leaves the key out, whereas an empty one is kept as "". The listing test
// needs both forms.
json wsa_workspace(const std::string& id, const std::string& name,
                   std::optional<std::string> description = std::nullopt) {
  json out = {{"id", id}, {"name", name}, {"created_at", "c"}, {"updated_at", "u"}};
  if (description) out["description"] = *description;
  return out;
}

// Each test gets its own fake service, store and client, so requests, cached replies and injected
// failures do not carry over between tests.
class WorkspaceActionsTest : public ::testing::Test {
 protected:
  // The store installs itself on the fake and the client takes the fake's base URL, so the fake
  // must be constructed first. That follows from the order in which the members are declared, not
  // from this list.
  WorkspaceActionsTest()
      : store(ProjectStore::install(fake)),
        client(qx::testing::fake_client(qx::testing::fake_client_config(fake.base_url()))) {}

  // A new tool is built for every call. What survives between calls, such as cached workspaces,
  // therefore lives in the client and not in the tool.
  ToolOutcome workspace(json arguments) const {
    return make_workspace_tool(client)->call(std::move(arguments));
  }
  std::vector<RecordedRequest> sent() const { return fake.requests(); }
  // Targets include the query string and keep the recorded order, so one comparison checks which
  // requests were sent, how many, and in what sequence.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  // Must stay the first member: the store and the client are both built from it, and as the last
  // one destroyed it outlives them.
  FakeService fake;
  std::shared_ptr<ProjectStore> store;
  client::McpClient client;
};

TEST_F(WorkspaceActionsTest, RefusedCallsSendNothing) {
  // A workspace that exists, so the rows using its id are refused for the action or the spelling
  // and not because nothing is there.
  const std::string id = store->add_workspace("Team");
  struct Case {
    json arguments;
    const char* message;
  };
  // Actions match in any letter case but are not trimmed, so " get" is unknown and is echoed with
  // its space. Presence is checked before form: associate with a malformed id and no folder
  // reports the folder first. An absent name gives "name is required for create", while a blank
  // one, including the ideographic space U+3000, gives "name is required".
  const Case cases[] = {
      {{{"action", " get"}},
       "Unknown action:  get. Available actions: list, get, create, delete, associate, "
       "bootstrap, team_members, index_settings."},
      {{{"action", "Update"}, {"workspace_id", id}},
       "Unknown action: Update. Available actions: list, get, create, delete, associate, "
       "bootstrap, team_members, index_settings."},
      {{{"action", "get"}}, "workspace_id is required for get"},
      {{{"action", "get"}, {"workspace_id", ""}}, "Invalid workspace_id"},
      {{{"action", "get"}, {"workspace_id", " " + id}}, "Invalid workspace_id"},
      {{{"action", "delete"}}, "workspace_id is required for delete"},
      {{{"action", "delete"}, {"workspace_id", "nope"}}, "Invalid workspace_id"},
      {{{"action", "team_members"}}, "workspace_id is required for team_members"},
      {{{"action", "team_members"}, {"workspace_id", "x"}}, "Invalid workspace_id"},
      {{{"action", "index_settings"}, {"auto_sync_enabled", true}},
       "workspace_id is required for index_settings"},
      {{{"action", "index_settings"}, {"workspace_id", "x"}}, "Invalid workspace_id"},
      {{{"action", "associate"}}, "workspace_id is required for associate"},
      {{{"action", "associate"}, {"folder_path", "/f"}}, "workspace_id is required for associate"},
      {{{"action", "associate"}, {"workspace_id", "not-a-uuid"}},
       "folder_path is required for associate"},
      {{{"action", "associate"}, {"workspace_id", "not-a-uuid"}, {"folder_path", "/f"}},
       "Invalid workspace_id"},
      {{{"action", "bootstrap"}, {"description", "d"}, {"folder_path", "/f"}},
       "workspace_name is required for bootstrap"},
      {{{"action", "create"}, {"description", "d"}}, "name is required for create"},
      {{{"action", "create"}, {"name", " \t\u3000"}}, "name is required"},
      {{{"action", "list"}, {"page", "2"}}, R"(invalid type: string "2", expected i64)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    EXPECT_EQ(wsa_validation(workspace(c.arguments)), c.message);
  }
  // The single-action creation tool applies the same blank-name check, so the rule holds when it
  // is called directly.
  EXPECT_EQ(make_workspaces_create_tool(client)->call({{"name", "\n "}}).error().get<types::ClientError::Validation>()->text,
            "name is required");
  // The streamed part is evaluated only when the expectation fails, and then the list is not
  // empty, so front() has an element to return.
  EXPECT_TRUE(sent().empty()) << targets().front();
}

TEST_F(WorkspaceActionsTest, ListRunsTheListingTool) {
  // This route replaces the store's listing with a fixed page. Its total of 40 differs from its 3
  // items on purpose: the text must count the items received.
  fake.route("GET", "/api/v1/workspaces",
             replies::json(json{{"items",
                                 {wsa_workspace("11111111-1111-4111-8111-111111111111",
                                                "Alpha **core**", "first"),
                                  wsa_workspace("22222222-2222-4222-8222-222222222222", "Beta"),
                                  wsa_workspace("33333333-3333-4333-8333-333333333333", "Gamma",
                                                "")}},
                                {"total", 40}}
                               .dump()));
  // Names are inserted without escaping, so the asterisks in "Alpha **core**" stay next to those
  // of the format. An empty description prints no line, just like an absent one.
  const std::string expected_text =
      "Found 3 workspaces:\n\n"
      "1. **Alpha **core**** (11111111-1111-4111-8111-111111111111)\n"
      "   first\n"
      "2. **Beta** (22222222-2222-4222-8222-222222222222)\n"
      "3. **Gamma** (33333333-3333-4333-8333-333333333333)\n";
  // The same listing is requested twice, through the combined tool and through the legacy tool;
  // both must lead to this target and give the same answer.
  struct Case {
    json workspace_arguments;
    json legacy_arguments;
    const char* target;
  };
  // The legacy tool also takes its arguments by position, page then page_size, as in [-1, 0]. Page
  // numbers are not clamped or checked for range: -1 and 0 reach the service as they are.
  const Case cases[] = {
      {{{"action", "list"}}, json::object(), "/api/v1/workspaces"},
      {{{"action", "LIST"}, {"page_size", 5}}, {{"page_size", 5}},
       "/api/v1/workspaces?page_size=5"},
      {{{"action", "list"}, {"page", -1}, {"page_size", 0}}, json::array({-1, 0}),
       "/api/v1/workspaces?page=-1&page_size=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // Each round expects exactly two requests, so those of the previous round have to go first.
    fake.clear_requests();
    auto through_tool = workspace(c.workspace_arguments);
    auto legacy = make_workspaces_list_tool(client)->call(c.legacy_arguments);
    ASSERT_TRUE(through_tool.ok()) << types::to_string(through_tool.error());
    ASSERT_TRUE(legacy.ok()) << types::to_string(legacy.error());
    EXPECT_EQ(wsa_text(*through_tool), expected_text);
    EXPECT_EQ(wsa_text(*legacy), expected_text);
    EXPECT_EQ(wsa_structured(*through_tool), wsa_structured(*legacy));
    EXPECT_FALSE(through_tool->is_error);
    const json items = wsa_structured(*through_tool).at("items");
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], wsa_workspace("11111111-1111-4111-8111-111111111111", "Alpha **core**",
                                      "first"));
    // A missing description stays missing in the structured items; it is not filled in as null.
    EXPECT_FALSE(items[1].contains("description"));
    const auto seen = sent();
    // Two requests for one target also show that the second listing was not served from the cache.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, c.target);
    EXPECT_EQ(seen[1].target, c.target);
  }
}

TEST_F(WorkspaceActionsTest, EmptyPageAndFailedListing) {
  // Nothing was added to the store, so the page is empty. The reply is still a success, with a
  // text that says what to do next.
  auto empty = workspace({{"action", "list"}, {"page", 9}});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(wsa_text(*empty), "No workspaces found. Create one with workspaces_create.");
  // The extra parentheses keep the commas inside the braces from being read as separators between
  // macro arguments.
  EXPECT_EQ(wsa_structured(*empty), (json{{"items", json::array()}}));

  store->fail(StoreRoute::ListWorkspaces, 403, "FORBIDDEN", "no access");
  auto failed = workspace({{"action", "list"}});
  // A failed listing is an error outcome that carries the HTTP status, not a reply flagged with
  // is_error. When get makes the listing after a 404, the same failure is absorbed instead.
  ASSERT_FALSE(failed.ok());
  const auto* http = failed.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->status, 403);
}

TEST_F(WorkspaceActionsTest, CreateRunsTheCreationTool) {
  struct Case {
    json arguments;
    json body;
  };
  // The blank check does not alter the name: "  Padded  " is sent with its spaces. The description
  // key is present in every body, as null when it was absent or null, while an empty string stays
  // an empty string.
  const Case cases[] = {
      {{{"action", "create"}, {"name", "  Padded  "}},
       {{"name", "  Padded  "}, {"description", nullptr}}},
      {{{"action", "CREATE"}, {"name", "Docs"}, {"description", nullptr}},
       {{"name", "Docs"}, {"description", nullptr}}},
      {{{"action", "create"}, {"name", "Docs"}, {"description", ""}},
       {{"name", "Docs"}, {"description", ""}}},
      {{{"action", "create"}, {"name", "Docs"}, {"description", "notes"}},
       {{"name", "Docs"}, {"description", "notes"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    // The store keeps the bodies of earlier rounds, so each round compares against the count
    // before its own call.
    const std::size_t before = store->created_workspaces().size();
    auto made = workspace(c.arguments);
    ASSERT_TRUE(made.ok()) << types::to_string(made.error());
    const auto bodies = store->created_workspaces();
    ASSERT_EQ(bodies.size(), before + 1);
    EXPECT_EQ(bodies.back(), c.body);
    // The store chooses the id, so it is read from the structured reply and then expected in the
    // text as well.
    const std::string id = wsa_structured(*made).at("id");
    EXPECT_EQ(wsa_text(*made),
              "Created workspace: " + c.body.at("name").get<std::string>() + "\nID: " + id);
    EXPECT_EQ(wsa_structured(*made).at("name"), c.body.at("name"));
  }
  // The legacy tool's array form, and two identical calls make two workspaces.
  auto first = make_workspaces_create_tool(client)->call(json::array({"Same", nullptr}));
  auto second = make_workspaces_create_tool(client)->call({{"name", "Same"}});
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_NE(wsa_structured(*first).at("id"), wsa_structured(*second).at("id"));
}

TEST_F(WorkspaceActionsTest, GetAnswersFromTheCacheAndKeepsTheIdAsGiven) {
  // The id ends in letters, so its upper-case spelling really differs from the stored one.
  const std::string id = store->add_workspace("Team", "5e000000-0000-4000-8000-00000000abcd");
  // The cache key includes the user, as workspace_cache_key shows, so all three calls run under
  // the same user to be able to share an entry.
  client::with_request_user_scope("user-a", [&] {
    std::string upper = id;
    // Converted to unsigned char first, because toupper is undefined for negative values other
    // than EOF.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The upper-case form goes first, since only the first call reaches the service: the recorded
    // path then proves that the id was normalised before sending. The braced and plain forms
    // follow and must find the same cache entry.
    for (const std::string& given : {upper, "{" + id + "}", id}) {
      SCOPED_TRACE(given);
      auto got = workspace({{"action", "get"}, {"workspace_id", given}});
      ASSERT_TRUE(got.ok()) << types::to_string(got.error());
      // Text and structured content show the id in its stored form, whichever spelling was passed
      // in.
      EXPECT_EQ(wsa_text(*got), "Workspace: Team (" + id + ")");
      EXPECT_EQ(wsa_structured(*got),
                (json{{"id", id},
                      {"name", "Team"},
                      {"created_at", "2026-01-01T00:00:00Z"},
                      {"updated_at", "2026-01-01T00:00:00Z"}}));
    }
  });
  // One request, on the lower-case form; the two later calls hit the cache.
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /api/v1/workspaces/" + id});
}

TEST_F(WorkspaceActionsTest, GetOfAMissingWorkspaceListsFifty) {
  store->add_workspace("One", "11111111-1111-4111-8111-111111111111");
  store->add_workspace("Two", "22222222-2222-4222-8222-222222222222");
  store->add_workspace("Three", "33333333-3333-4333-8333-333333333333");
  // The missing id without dashes and in upper case. The answer must repeat it exactly so, while
  // the request uses the dashed lower-case form.
  const std::string given = "0D7E1F2A3B4C4D5E8F60718293A4B5C6";
  auto got = workspace({{"action", "get"}, {"workspace_id", given}});
  // A 404 is turned into a successful reply without the error flag, so the caller gets the
  // available workspaces and a next step to read.
  ASSERT_TRUE(got.ok()) << types::to_string(got.error());
  EXPECT_FALSE(got->is_error);
  EXPECT_EQ(wsa_text(*got),
            "Workspace 0D7E1F2A3B4C4D5E8F60718293A4B5C6 was not found (404). It may have been "
            "deleted or the ID is stale.\n\nAvailable workspaces (3):"
            "\n  - One (11111111-1111-4111-8111-111111111111)"
            "\n  - Two (22222222-2222-4222-8222-222222222222)"
            "\n  - Three (33333333-3333-4333-8333-333333333333)"
            "\n\nTo fix: call init(folder_path=\"...\") with the correct workspace, or run "
            "`quorvelantrix-mcp setup` to reconfigure.");
  // The alternatives are reduced to id and name; the timestamps that the store returns are left
  // out.
  EXPECT_EQ(wsa_structured(*got),
            (json{{"error", "not_found"},
                  {"requested_workspace_id", given},
                  {"available_workspaces",
                   {{{"id", "11111111-1111-4111-8111-111111111111"}, {"name", "One"}},
                    {{"id", "22222222-2222-4222-8222-222222222222"}, {"name", "Two"}},
                    {{"id", "33333333-3333-4333-8333-333333333333"}, {"name", "Three"}}}}}));
  // The order matters: the lookup comes first, and its 404 triggers a single listing limited to
  // 50.
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "GET /api/v1/workspaces/" + std::string(kWsaMissingId),
                           "GET /api/v1/workspaces?page_size=50"}));
}

TEST_F(WorkspaceActionsTest, GetNotFoundWhileTheListingFails) {
  store->add_workspace("One");
  // The lookup itself gives the 404, and only the listing that follows it fails. That second
  // failure is not reported: the reply has the same form as for an empty listing, although one
  // workspace was added above.
  store->fail(StoreRoute::ListWorkspaces, 500, "INTERNAL_ERROR", "down");
  auto got = workspace({{"action", "get"}, {"workspace_id", kWsaMissingId}});
  ASSERT_TRUE(got.ok()) << types::to_string(got.error());
  EXPECT_EQ(wsa_text(*got), "Workspace " + std::string(kWsaMissingId) +
                                " was not found (404). It may have been deleted or the ID is "
                                "stale.\nNo workspaces exist. Create one with "
                                "workspace(action=\"create\", name=\"...\").");
  EXPECT_EQ(wsa_structured(*got).at("available_workspaces"), json::array());
}

TEST_F(WorkspaceActionsTest, GetFailuresOtherThanNotFoundPassThrough) {
  const std::string id = store->add_workspace("Team");
  // One status for a refused caller and one for a broken service: neither may be answered with the
  // not-found text.
  for (int status : {403, 500}) {
    SCOPED_TRACE(status);
    fake.clear_requests();
    store->fail(StoreRoute::GetWorkspace, status, status == 403 ? "FORBIDDEN" : "INTERNAL_ERROR",
                "refused");
    auto got = workspace({{"action", "get"}, {"workspace_id", id}});
    ASSERT_FALSE(got.ok());
    const auto* http = got.error().get<types::ClientError::Http>();
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->status, status);
    // No listing may follow these failures, so every request has to be for the workspace itself.
    // How many were sent is left open.
    for (const auto& r : sent()) EXPECT_EQ(r.path, "/api/v1/workspaces/" + id);
  }
}

TEST_F(WorkspaceActionsTest, DeleteClearsTheCachedWorkspacesFirst) {
  const std::string id = store->add_workspace("Team");
  const std::string other = store->add_workspace("Other");
  const auto other_uuid = *types::Uuid::parse(other);
  // The key belongs to the workspace that is not deleted. Its entry disappearing shows that the
  // delete clears the cached workspaces as a group and not just the one named.
  const std::string other_key = client::workspace_cache_key("user-a", other_uuid);
  client::with_request_user_scope("user-a", [&] {
    ASSERT_TRUE(client::get_workspace_cached(client, other_uuid).ok());
    // Confirms that the entry exists; without this, its absence after the delete would prove
    // nothing.
    ASSERT_TRUE(client::response_cache_get(client.cache(), other_key).has_value());

    // Refused by the service: the cache is swept all the same.
    store->fail(StoreRoute::DeleteWorkspace, 500, "INTERNAL_ERROR", "down");
    auto failed = workspace({{"action", "delete"}, {"workspace_id", id}});
    ASSERT_FALSE(failed.ok());
    EXPECT_FALSE(client::response_cache_get(client.cache(), other_key).has_value());
    // The injected failure stays in force until healed, and the next delete has to succeed.
    store->heal(StoreRoute::DeleteWorkspace);

    // The failed delete emptied the cache, so the entry is loaded again before the second attempt.
    ASSERT_TRUE(client::get_workspace_cached(client, other_uuid).ok());
    const std::string given = "{" + id + "}";
    // Mixed case in the action and braces around the id are both accepted. The text repeats the id
    // as given, whereas the structured content holds the plain form.
    auto deleted = workspace({{"action", "Delete"}, {"workspace_id", given}});
    ASSERT_TRUE(deleted.ok()) << types::to_string(deleted.error());
    EXPECT_EQ(wsa_text(*deleted), "Deleted workspace: " + given);
    EXPECT_EQ(wsa_structured(*deleted), (json{{"deleted", true}, {"id", id}}));
    EXPECT_FALSE(client::response_cache_get(client.cache(), other_key).has_value());
  });
  for (const auto& w : store->workspaces()) EXPECT_NE(w.id, id);
  std::size_t deletes = 0;
  for (const auto& r : sent()) {
    // The lookups that filled the cache are recorded too and are skipped here.
    if (r.method != "DELETE") continue;
    ++deletes;
    EXPECT_EQ(r.target, "/api/v1/workspaces/" + id);
    EXPECT_TRUE(r.body.empty());
  }
  // At least one request for each of the two deletes. The limit is a minimum, so the failing one
  // may be sent more than once.
  EXPECT_GE(deletes, 2u);
}

TEST_F(WorkspaceActionsTest, DeleteOfANullReplyGivesAnEmptyObject) {
  // Overrides the store's route with a body that is the JSON value null. The reply must still
  // carry structured content, as an empty object.
  fake.route("DELETE", "/api/v1/workspaces/:id", replies::json("null"));
  auto deleted = workspace({{"action", "delete"}, {"workspace_id", kWsaMissingId}});
  ASSERT_TRUE(deleted.ok()) << types::to_string(deleted.error());
  EXPECT_EQ(wsa_structured(*deleted), json::object());
}

TEST_F(WorkspaceActionsTest, TeamMembersCountOnlyAnArrayReply) {
  const std::string id = store->add_workspace("Team");
  struct Case {
    json members;
    json arguments;
    const char* query;
    const char* text;
    json structured;
  };
  // The elements are not inspected: two objects, a string and a number count as 4 members.
  const json four = json::array({{{"user_id", "a"}}, {{"user_id", "b"}}, "c", 4});
  const json wrapped = {{"members", four}, {"total", 4}};
  // A bare array is counted and wrapped as {"items": ...}. An object passes through unchanged and
  // counts as 0 in the text, even though this one holds 4 members inside. Page values are
  // forwarded as given, including -5.
  const Case cases[] = {
      {four, json::object(), "", "Found 4 team members.", {{"items", four}}},
      {wrapped, {{"page", 2}}, "page=2", "Found 0 team members.", wrapped},
      {json::array(), {{"page", 1}, {"page_size", -5}}, "page=1&page_size=-5",
       "Found 0 team members.", {{"items", json::array()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    fake.clear_requests();
    store->set_workspace_members(id, c.members);
    // The table rows are const, so the action and the id are added to a copy.
    json arguments = c.arguments;
    arguments["action"] = "team_members";
    arguments["workspace_id"] = id;
    auto members = workspace(arguments);
    ASSERT_TRUE(members.ok()) << types::to_string(members.error());
    EXPECT_EQ(wsa_text(*members), c.text);
    EXPECT_EQ(wsa_structured(*members), c.structured);
    const auto seen = sent();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/api/v1/workspaces/" + id + "/members");
    EXPECT_EQ(seen[0].query, c.query);
  }
}

TEST_F(WorkspaceActionsTest, IndexSettingsReadOrChange) {
  const std::string id = store->add_workspace("Team");
  store->set_workspace_index_settings(id, {{"auto_sync_enabled", true}, {"max_machines", 9}});
  struct Case {
    json settings;
    const char* method;
    const char* body;  // as sent, byte for byte
    const char* text;
  };
  // Without any setting the action reads with GET; a single setting turns it into a PUT. Values
  // such as false, 0, "" and [] count as given and are sent, but null counts as absent, so the
  // last row sends only allowed_machines. Policy names are not checked here: "whatever_wins" goes
  // through.
  const Case cases[] = {
      {json::object(), "GET", "", "Index settings retrieved."},
      {{{"auto_sync_enabled", false}}, "PUT", R"({"auto_sync_enabled":false})",
       "Index settings updated."},
      {{{"conflict_resolution", "manual"},
        {"branch_policy", "whatever_wins"},
        {"max_machines", 0},
        {"allowed_machines", json::array()},
        {"auto_sync_enabled", true}},
       "PUT",
       R"({"auto_sync_enabled":true,"allowed_machines":[],"max_machines":0,)"
       R"("branch_policy":"whatever_wins","conflict_resolution":"manual"})",
       "Index settings updated."},
      {{{"conflict_resolution", ""}}, "PUT", R"({"conflict_resolution":""})",
       "Index settings updated."},
      {{{"allowed_machines", {"m1", "m2"}}, {"branch_policy", nullptr}}, "PUT",
       R"({"allowed_machines":["m1","m2"]})", "Index settings updated."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    fake.clear_requests();
    json arguments = c.settings;
    arguments["action"] = "index_settings";
    arguments["workspace_id"] = id;
    auto reply = workspace(arguments);
    ASSERT_TRUE(reply.ok()) << types::to_string(reply.error());
    EXPECT_EQ(wsa_text(*reply), c.text);
    // The store is read after the call, so for a PUT this compares the reply with the settings
    // already changed.
    EXPECT_EQ(wsa_structured(*reply), *store->workspace_index_settings(id));
    const auto seen = sent();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.method);
    EXPECT_EQ(seen[0].target, "/api/v1/workspaces/" + id + "/index-settings");
    // The header names the workspace from the arguments, matching the id in the path.
    EXPECT_EQ(seen[0].header("X-Workspace-Id"), id);
    // Compared as text and not as parsed JSON, so key order counts: auto_sync_enabled comes first
    // whatever order the arguments had, while nlohmann's sorted object would begin with
    // allowed_machines.
    EXPECT_EQ(seen[0].body, c.body);
  }
}

TEST_F(WorkspaceActionsTest, AssociateSendsTheFolderAsGiven) {
  const std::string id = store->add_workspace("Team");
  TempTree tree;
  const auto folder = tree.dir("checkout");
  // An existing folder, a bare relative name and an empty string are all sent as they are. An
  // empty folder_path is accepted, while a missing one is refused before anything is sent.
  for (const std::string& given : {folder.string(), std::string("bare-name"), std::string()}) {
    SCOPED_TRACE(given);
    fake.clear_requests();
    auto reply = workspace({{"action", "associate"}, {"workspace_id", id}, {"folder_path", given}});
    ASSERT_TRUE(reply.ok()) << types::to_string(reply.error());
    EXPECT_EQ(wsa_text(*reply), "Associated folder '" + given + "' with workspace " + id);
    EXPECT_EQ(wsa_structured(*reply),
              (json{{"associated", true}, {"folder_path", given}, {"workspace_id", id}}));
    const auto seen = sent();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/api/v1/workspaces/" + id + "/associate");
    EXPECT_EQ(json::parse(seen[0].body), (json{{"folder_path", given}}));
  }
  // Nothing was made or written on this side.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  // A relative path would resolve against the test's working directory, so that is where a folder
  // made by mistake would show up.
  EXPECT_FALSE(std::filesystem::exists("bare-name"));
}

TEST_F(WorkspaceActionsTest, AssociateWithAMissingWorkspace) {
  // The braced upper-case spelling of the missing id: the text and structured reply repeat it
  // unchanged, while the request path below holds the plain lower-case form.
  const std::string given = "{0D7E1F2A-3B4C-4D5E-8F60-718293A4B5C6}";
  auto reply =
      workspace({{"action", "associate"}, {"workspace_id", given}, {"folder_path", "/w/app"}});
  ASSERT_TRUE(reply.ok()) << types::to_string(reply.error());
  EXPECT_FALSE(reply->is_error);
  EXPECT_EQ(wsa_text(*reply),
            "Workspace " + given +
                " not found (404). The workspace may have been deleted or the ID is stale.\nRun "
                "`quorvelantrix-mcp setup` to reconfigure, or use workspace(action=\"list\") to "
                "find valid workspaces.");
  EXPECT_EQ(wsa_structured(*reply), (json{{"error", "not_found"},
                                          {"folder_path", "/w/app"},
                                          {"requested_workspace_id", given}}));
  // No listing follows, unlike get.
  EXPECT_EQ(targets(), std::vector<std::string>{"POST /api/v1/workspaces/" +
                                                std::string(kWsaMissingId) + "/associate"});

  const std::string id = store->add_workspace("Team");
  // Only the 404 becomes a readable reply; a conflict on an existing workspace stays an error
  // outcome with its status.
  store->fail(StoreRoute::AssociateWorkspace, 409, "CONFLICT", "already linked");
  auto conflict =
      workspace({{"action", "associate"}, {"workspace_id", id}, {"folder_path", "/w/app"}});
  ASSERT_FALSE(conflict.ok());
  EXPECT_EQ(conflict.error().get<types::ClientError::Http>()->status, 409);
}

TEST_F(WorkspaceActionsTest, BootstrapBodies) {
  struct Case {
    json arguments;
    json body;
  };
  // name serves as a fallback for workspace_name and loses when both are given. An empty
  // workspace_name is accepted, since the check is for presence. Only the options that were passed
  // appear in the body, and a workspace_id is dropped without complaint.
  const Case cases[] = {
      {{{"name", "Only"}}, {{"workspace_name", "Only"}}},
      {{{"name", "Loses"}, {"workspace_name", "Wins"}}, {{"workspace_name", "Wins"}}},
      {{{"workspace_name", ""}, {"auto_index", false}},
       {{"workspace_name", ""}, {"auto_index", false}}},
      {{{"workspace_name", "Full"},
        {"description", "d"},
        {"folder_path", "rel/dir"},
        {"context_hint", ""},
        {"auto_index", true},
        {"generate_editor_rules", false},
        {"workspace_id", "ignored"}},
       {{"workspace_name", "Full"},
        {"description", "d"},
        {"folder_path", "rel/dir"},
        {"context_hint", ""},
        {"auto_index", true},
        {"generate_editor_rules", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    fake.clear_requests();
    json arguments = c.arguments;
    arguments["action"] = "bootstrap";
    auto reply = workspace(arguments);
    ASSERT_TRUE(reply.ok()) << types::to_string(reply.error());
    EXPECT_EQ(wsa_text(*reply), "Workspace bootstrapped successfully.");
    EXPECT_EQ(wsa_structured(*reply).at("initialized"), true);
    const auto seen = sent();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/api/v1/workspaces/bootstrap");
    // dump() writes the keys in sorted order, so the body must arrive sorted and compact; here too
    // the comparison is on text.
    EXPECT_EQ(seen[0].body, c.body.dump());
  }
  // The relative folder from the last row was only passed on to the service, not created locally.
  EXPECT_FALSE(std::filesystem::exists("rel"));

  // Unlike get and associate, bootstrap has no not-found reply: a 404 stays an error and keeps its
  // code.
  store->fail(StoreRoute::BootstrapWorkspace, 404, "NOT_FOUND", "gone");
  auto failed = workspace({{"action", "bootstrap"}, {"name", "x"}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().get<types::ClientError::Http>()->code, types::ApiErrorCode::NotFound);
}

// Registered beside a session bound to a workspace, the tool still takes
// ids only from its arguments and leaves the binding as it was.
TEST_F(WorkspaceActionsTest, TheSessionIsNeitherReadNorChanged) {
  const std::string bound = store->add_workspace("Bound");
  const std::string other = store->add_workspace("Other");
  types::ClientConfig config;
  config.toolset = types::Toolset::Full;
  config.base_url = fake.base_url();
  ToolRegistry registry{config};
  // Both layers are set before the shared state is built, because the state takes them from the
  // registry.
  registry.set_product_layer(std::make_shared<NoopProductLayer>());
  registry.set_acceleration_layer(std::make_shared<NoopAccelerationLayer>());
  auto sessions = std::make_shared<session::SessionManager>(client, config);
  TempTree tree;
  const std::string folder = tree.dir("bound-checkout").string();
  const auto project = *types::Uuid::parse("6a000000-0000-4000-8000-000000000001");
  // Binds the session directly to a folder, workspace and project. The empty request list checked
  // below shows that neither this nor the registration contacted the service.
  sessions->update_scope(folder, *types::Uuid::parse(bound), project);
  auto state = std::make_shared<SharedToolState>(client, sessions, registry.acceleration_layer(),
                                                 registry.product_layer());
  register_all_tool_families(registry, client, sessions, state);
  // Fetched through the registry, so this is the tool as registered next to the session, not one
  // built by the fixture's helper.
  const ToolHandle tool = registry.lookup("workspace").visible->tool;

  EXPECT_EQ(wsa_validation(tool->call({{"action", "get"}})), "workspace_id is required for get");
  // The folder is the one the session is bound to, and still its workspace is not filled in for
  // the missing id.
  EXPECT_EQ(wsa_validation(tool->call({{"action", "associate"}, {"folder_path", folder}})),
            "workspace_id is required for associate");
  EXPECT_TRUE(sent().empty());

  // Tries the actions most likely to move the binding: the bound folder is associated with another
  // workspace and then used to bootstrap a new one, and a further workspace is created.
  ASSERT_TRUE(tool->call({{"action", "associate"}, {"workspace_id", other}, {"folder_path", folder}})
                  .ok());
  ASSERT_TRUE(tool->call({{"action", "bootstrap"}, {"name", "New"}, {"folder_path", folder}}).ok());
  ASSERT_TRUE(tool->call({{"action", "create"}, {"name", "Made"}}).ok());
  const auto after = sessions->snapshot_state();
  EXPECT_EQ(after.folder_path, folder);
  EXPECT_EQ(after.workspace_id, *types::Uuid::parse(bound));
  EXPECT_EQ(after.project_id, project);
  // Passing a folder that exists must not leave any file in it either.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  // No path or body named the bound workspace (the request core's
  // workspace header follows the configured default, which is its own).
  for (const auto& r : sent()) {
    EXPECT_EQ(r.target.find(bound), std::string::npos) << r.target;
    EXPECT_EQ(r.body.find(bound), std::string::npos) << r.target;
  }
}

}  // namespace
}  // namespace qx::tools::testing
