// The team views on the fake: the scope gate, the one page of workspaces,
// ten of them asked in order, the newest-first merge, what could not be
// read, discussions and topic signals; summary and timeline.
#include "mcp-tools/domains/memory/team.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "mcp-client/records/account.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/memory/dispatch.hpp"
#include "mcp-tools/domains/memory/team_actions.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;
using qx::testing::FakeService;
namespace replies = qx::testing::replies;

// Workspace ids that sort as they are numbered: ...-00000000000{n}.
std::string tm_ws(int n) {
  // Pads the last group to its twelve digits, which keeps the text parseable as a UUID: 3 becomes
  // 000000000003 and 12 becomes 000000000012.
  std::string digits = std::to_string(n);
  return "0a1b2c3d-0000-4000-8000-" + std::string(12 - digits.size(), '0') + digits;
}

// Numbers ids and names from zero together, so "ws0" belongs to tm_ws(0). Tests rely on that
// pairing when they check name tags.
json tm_workspace_page(int count) {
  // Starting from an explicit array keeps a count of 0 an empty list instead of a JSON null.
  json items = json::array();
  for (int i = 0; i < count; ++i) {
    items.push_back({{"id", tm_ws(i)},
                     {"name", "ws" + std::to_string(i)},
                     {"created_at", "c"},
                     {"updated_at", "u"}});
  }
  return {{"items", items}};
}

// Reads the first content item and throws if there is none or if it is not text, so a reply of the
// wrong shape fails the test at this point.
std::string tm_text(const types::ToolResult& result) {
  return std::get<types::ContentItem::Text>(result.content.at(0).item).text;
}

// Wires a real client and session manager to the fake. The team scope is not set here, so each
// test that depends on it calls set_team_scope before the action.
class TeamViewTest : public ::testing::Test {
 protected:
  // Both initialisers call make_config, which asks the fake for its address. That works only
  // because the fake is declared, and so constructed, ahead of the other members.
  TeamViewTest()
      : client_(client::new_mcp_client(make_config()).value()),
        sessions_(std::make_shared<session::SessionManager>(client_, make_config())) {}

  types::ClientConfig make_config() const {
    types::ClientConfig c;
    c.base_url = fake.base_url();
    c.api_key = "k";
    c.user_agent = "qx-test/1";
    return c;
  }
  // The account stays a team account with membership and the team context selected in both cases.
  // Only the second argument changes with the flag, so the inactive tests show that membership
  // alone does not open the scope.
  void set_team_scope(bool active) {
    client::AccountContextSnapshot account;
    account.account_type = "team";
    account.has_team_membership = true;
    account.selected_context = "team";
    sessions_->set_account_state(types::AccountMode::Team, !active, account, false);
  }
  TeamViewContext context() const { return {client_, *sessions_}; }
  // Matches on the path without its query string and keeps arrival order. Tests that care about
  // the query look at the query or target of the returned records.
  std::vector<qx::testing::RecordedRequest> requests_to(std::string_view path) const {
    std::vector<qx::testing::RecordedRequest> out;
    for (auto& r : fake.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

  // Must stay ahead of client_ and sessions_, whose construction reads its base URL.
  FakeService fake;
  client::McpClient client_;
  std::shared_ptr<session::SessionManager> sessions_;
};

TEST_F(TeamViewTest, OutsideTeamScopeNothingIsAsked) {
  set_team_scope(false);
  const TeamListing listing = list_team_docs(context(), 5, "spec");
  EXPECT_FALSE(listing.team_scope);
  const auto reply = team_listing_reply("team docs", listing);
  EXPECT_EQ(tm_text(reply), "No team docs found.");
  ASSERT_TRUE(reply.structured_content);
  // The explanation travels only in the structured content; the visible text is the same one an
  // empty listing gives.
  EXPECT_EQ(reply.structured_content->get(),
            (json{{"items", json::array()},
                  {"message",
                   "Team features require an active team execution mode and team membership."}}));
  // Zero requests means the gate is checked before even the workspace page is fetched.
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(TeamViewTest, AsksTheFirstTenWorkspacesOfOnePageInOrder) {
  set_team_scope(true);
  struct Case {
    int workspaces;
    std::uint64_t searched;
  };
  // Covers more workspaces than the cap of ten, fewer than it, and none at all.
  for (const Case k : {Case{15, 10}, Case{3, 3}, Case{0, 0}}) {
    SCOPED_TRACE(k.workspaces);
    // Requests pile up across the loop, so they are dropped here to let the indexes below start at
    // this case's workspace page.
    fake.clear_requests();
    fake.route("GET", "/api/v1/workspaces", replies::json(tm_workspace_page(k.workspaces).dump()));
    fake.route("GET", "/api/v1/diagrams", replies::json(R"({"items":[{"id":"x"}]})"));
    // The negative limit is there to show that it reaches the service unchanged, as limit=-2 in
    // the targets below.
    const TeamListing listing = list_team_diagrams(context(), -2);
    EXPECT_EQ(listing.workspaces_searched, k.searched);
    // Every diagrams reply holds exactly one item, so the total equals the number of workspaces
    // asked.
    EXPECT_EQ(listing.total, k.searched);
    EXPECT_TRUE(listing.degraded.empty());

    const auto seen = fake.requests();
    // One request for the page plus one for each workspace asked: 15 workspaces give 11 requests,
    // 3 give 4 and 0 gives 1. It is an assertion because the lines below index into the list.
    ASSERT_EQ(seen.size(), 1 + k.searched);
    EXPECT_EQ(seen[0].target, "/api/v1/workspaces?page_size=100");
    for (std::uint64_t i = 0; i < k.searched; ++i) {
      EXPECT_EQ(seen[1 + i].target,
                "/api/v1/diagrams?workspace_id=" + tm_ws(static_cast<int>(i)) + "&limit=-2");
    }
  }
}

TEST_F(TeamViewTest, MergesNewestFirstAndTagsWorkspaceNames) {
  set_team_scope(true);
  fake.route("GET", "/api/v1/workspaces", replies::json(tm_workspace_page(2).dump()));
  // The first workspace answers with its list under data.tasks and the second with a bare array,
  // so the merge has to unwrap both shapes.
  fake.route("GET", "/api/v1/tasks", [](const qx::testing::RecordedRequest& r) {
    if (r.query.find(tm_ws(0)) != std::string::npos) {
      return replies::json(R"({"data":{"tasks":[
          {"id":"march","updated_at":"2025-03-01T00:00:00Z","created_at":"2025-05-01T00:00:00Z",
           "workspace_name":"stale"},
          {"id":"null-update","updated_at":null,"created_at":"2025-06-01T00:00:00Z"},
          "plain",
          {"id":"tie-1","created_at":"2025-02-01T00:00:00Z"}]}})");
    }
    return replies::json(R"([{"id":"april","created_at":"2025-04-01T00:00:00Z"},
        {"id":"tie-2","created_at":"2025-02-01T00:00:00Z"},{"id":"none"}])");
  });
  const TeamListing listing = list_team_tasks(context(), 7, "in_progress");
  ASSERT_TRUE(listing.items->is_array());
  std::vector<std::string> order;
  for (const auto& item : listing.items.get()) {
    order.push_back(item.is_object() ? item.at("id").get<std::string>() : item.dump());
  }
  // "march" sorts by its updated_at although its created_at is later. The two ties have equal
  // dates and keep workspace order. "null-update" counts as undated, since a null updated_at does
  // not fall back to the June created_at. The undated entries come last in arrival order:
  // "null-update" and "plain" from the first workspace, then "none" from the second.
  EXPECT_EQ(order, (std::vector<std::string>{"april", "march", "tie-1", "tie-2", "null-update",
                                             "\"plain\"", "none"}));
  // The item arrived with workspace_name "stale", so the tag overwrites a name the service sent.
  EXPECT_EQ(listing.items->at(1).at("workspace_name"), "ws0");
  EXPECT_EQ(listing.items->at(0).at("workspace_name"), "ws1");
  // Four entries from the first workspace and three from the second; the plain string is counted
  // as well.
  EXPECT_EQ(listing.total, 7u);
  // The status filter and the limit go to each workspace separately, so the limit bounds one
  // workspace's answer and not the merged list.
  for (const auto& r : requests_to("/api/v1/tasks")) {
    EXPECT_NE(r.query.find("status=in_progress"), std::string::npos) << r.query;
    EXPECT_NE(r.query.find("limit=7"), std::string::npos) << r.query;
  }
}

TEST_F(TeamViewTest, WhatCouldNotBeReadIsReported) {
  set_team_scope(true);
  fake.route("GET", "/api/v1/workspaces", replies::json(tm_workspace_page(2).dump()));
  // One workspace refuses and the other answers, which shows that a failure does not stop the rest
  // from being read.
  fake.route("GET", "/api/v1/docs", [](const qx::testing::RecordedRequest& r) {
    if (r.query.find(tm_ws(0)) != std::string::npos) return replies::error(403, "denied");
    return replies::json(R"({"docs":[{"id":"d1"},{"id":"d2"}]})");
  });
  const TeamListing listing = list_team_docs(context(), std::nullopt, std::nullopt);
  // The total covers only what was read, while the searched count below also includes the
  // workspace that refused.
  EXPECT_EQ(listing.total, 2u);
  EXPECT_EQ(listing.workspaces_searched, 2u);
  ASSERT_EQ(listing.degraded.size(), 1u);
  // A failed workspace is reported by its id, not by its name "ws0".
  EXPECT_EQ(listing.degraded[0].source, tm_ws(0));
  const json value = team_listing_to_value(listing);
  EXPECT_EQ(value.at("degraded").at(0).at("source"), tm_ws(0));
  const std::string text = tm_text(team_listing_reply("team docs", listing));
  // Only the marker and the source are pinned; the wording of the reason after the colon is left
  // open.
  EXPECT_NE(text.find("\n\n[PARTIAL] " + tm_ws(0) + ": "), std::string::npos) << text;

  // A failed workspace page: no workspaces, and the reason after the text.
  fake.route("GET", "/api/v1/workspaces", replies::error(500, "down"));
  const TeamListing none = list_team_docs(context(), std::nullopt, std::nullopt);
  EXPECT_EQ(none.workspaces_searched, 0u);
  EXPECT_EQ(none.total, 0u);
  ASSERT_EQ(none.degraded.size(), 1u);
  EXPECT_EQ(none.degraded[0].source, "workspaces");
  const auto reply = team_listing_reply("team docs", none);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check
  // that leaves the reason open.
  EXPECT_EQ(tm_text(reply).rfind("No team docs found.\n\n[PARTIAL] workspaces: ", 0), 0u)
      << tm_text(reply);
  // Even with no workspace page at all the reply is a partial result and not an error.
  EXPECT_FALSE(reply.is_error);
}

TEST_F(TeamViewTest, DiscussionsSearchOrList) {
  set_team_scope(false);
  auto inactive = memory_team_discussions_action(context(), "q", 5, std::nullopt, std::nullopt);
  ASSERT_TRUE(inactive.ok());
  EXPECT_EQ(tm_text(*inactive), "Team discussions require active team mode and team membership.");
  EXPECT_EQ(inactive->structured_content->get(), (json{{"items", json::array()}}));
  EXPECT_EQ(fake.request_count(), 0u);

  set_team_scope(true);
  fake.route("POST", "/api/v1/discussions/search",
             replies::json(R"({"items":[{"id":"d","title":"Auth","content":"c","extra":1}]})"));
  fake.route("GET", "/api/v1/discussions", replies::json(R"({"discussions":[]})"));
  const auto ws = types::Uuid::parse(tm_ws(1)).value();
  // A query of blanks alone counts as no query and takes the listing route. The limit of 1000 is
  // cut to 100, as the first target below shows.
  auto listed = memory_team_discussions_action(context(), "   ", 1000, ws, std::nullopt);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(tm_text(*listed), "No team discussions found.");
  // Blanks around real text are neither a reason to list nor trimmed: " auth " is sent as it
  // stands. The limit of 0 is raised to 1.
  auto searched = memory_team_discussions_action(context(), " auth ", 0, ws, std::nullopt);
  ASSERT_TRUE(searched.ok());
  // Each hit is reduced to a fixed set of members: content is returned as summary, and the unknown
  // extra member is dropped.
  EXPECT_EQ(searched->structured_content->get(),
            json::parse(R"({"items":[{"id":"d","title":"Auth","summary":"c"}]})"));
  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/api/v1/discussions?limit=100&workspace_id=" + tm_ws(1));
  // The whole body is compared, so this also pins that the workspace id given to the call is not
  // part of the search request.
  EXPECT_EQ(seen[1].body, R"({"limit":1,"query":" auth "})");

  // A failing discussions request makes the action itself fail, unlike the workspace listings,
  // which turn a failure into a partial reply.
  fake.route("GET", "/api/v1/discussions", replies::error(422, "boom"));
  EXPECT_FALSE(memory_team_discussions_action(context(), std::nullopt, std::nullopt, std::nullopt,
                                              std::nullopt)
                   .ok());
}

TEST_F(TeamViewTest, TopicSignalsAreMetadataOnly) {
  set_team_scope(false);
  // The scope is inactive here, yet the answer is the validation error and not the inactive reply,
  // so the query check runs first.
  auto missing = memory_team_transcript_topics_action(context(), std::nullopt, 5);
  ASSERT_FALSE(missing.ok());
  // Asserted because the next check dereferences this pointer, which is null for any other kind of
  // error.
  ASSERT_NE(missing.error().get<types::ClientError::Validation>(), nullptr);
  EXPECT_EQ(missing.error().get<types::ClientError::Validation>()->text,
            "query is required for team_transcript_topics (metadata-only; transcript content is "
            "never shared)");
  // With a query present, an inactive scope is a successful reply with no items.
  auto inactive = memory_team_transcript_topics_action(context(), "billing", 5);
  ASSERT_TRUE(inactive.ok());
  EXPECT_EQ(tm_text(*inactive), "Team transcript topic signals require active team mode.");
  EXPECT_EQ(inactive->structured_content->get(),
            (json{{"content_shared", false}, {"items", json::array()}}));
  EXPECT_EQ(fake.request_count(), 0u);

  set_team_scope(true);
  fake.route("POST", "/api/v1/team/transcript-topics/search",
             replies::json(R"({"items":[
                 {"topic":"invoices","confidence":0.9,"last_discussed_at":"t","participant_count":3,
                  "owner_user_id":"u","content_shared":true},
                 {"topic":"refunds"}]})"));
  // No limit is given, and the first recorded body below shows the default of 10.
  auto found = memory_team_transcript_topics_action(context(), "billing", std::nullopt);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(tm_text(*found),
            "Found 2 metadata-only transcript topic signal(s) for 'billing'. Transcript content is "
            "never shared.");
  // The "refunds" item arrived without content_shared and gets false filled in; members it lacks,
  // such as confidence, are not invented.
  EXPECT_EQ(found->structured_content->get(), json::parse(R"({"content_shared":false,
      "privacy":"metadata_only","items":[
        {"topic":"invoices","confidence":0.9,"last_discussed_at":"t","participant_count":3,
         "owner_user_id":"u","content_shared":true},
        {"topic":"refunds","content_shared":false}]})"));

  fake.route("POST", "/api/v1/team/transcript-topics/search", replies::json(R"({"items":[]})"));
  // An empty query is accepted because only an absent one is refused. The limit of 100 is cut to
  // 25.
  auto empty = memory_team_transcript_topics_action(context(), "", 100);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(tm_text(*empty),
            "No team-visible topic signals found for ''. Transcript bodies remain private.");
  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, R"({"limit":10,"query":"billing"})");
  EXPECT_EQ(seen[1].body, R"({"limit":25,"query":""})");
}

// Leaves the team scope unset, since these two actions take the client directly and no session
// manager.
TEST_F(TeamViewTest, SummaryAndTimelineReplies) {
  fake.route("GET", "/api/v1/memory/search/summary/:ws", replies::json(R"({"nodes":4})"));
  fake.route("GET", "/api/v1/memory/search/timeline/:ws", replies::json(R"([1,2])"));
  const auto ws = types::Uuid::parse(tm_ws(2)).value();
  auto summary = memory_summary_action(client_, ws);
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(tm_text(*summary), "Summary retrieved.");
  EXPECT_EQ(summary->structured_content->get(), (json{{"nodes", 4}}));
  auto timeline = memory_timeline_action(client_, ws);
  ASSERT_TRUE(timeline.ok());
  EXPECT_EQ(tm_text(*timeline), "Timeline retrieved.");
  // The service sent a bare array, which is wrapped under items; the summary's object above passes
  // through unchanged.
  EXPECT_EQ(timeline->structured_content->get(), (json{{"items", {1, 2}}}));
  // The workspace is optional in the signature but required in practice, and the message names the
  // action that needs it.
  auto missing = memory_summary_action(client_, std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(types::to_string(missing.error()),
            "Validation error: workspace_id is required for summary");
}

// The dispatcher's entry hands every todo filter to its own query member.
TEST_F(TeamViewTest, TeamTodosThroughTheArmEntry) {
  set_team_scope(true);
  fake.route("GET", "/api/v1/workspaces", replies::json(tm_workspace_page(1).dump()));
  fake.route("GET", "/api/v1/todos", replies::json(R"({"todos":[]})"));
  MemoryInput input;
  input.action = "team_todos";
  // The ampersand and the blank must arrive as %26 and %20; a raw ampersand would end the query
  // value early and start another parameter.
  input.query = "a&b c";
  input.limit = 9;
  input.todo_priority = "high";
  input.todo_status = "pending";
  // Each date filter gets its own marker text, so two filters swapped on their way to the request
  // would change the query string checked below.
  input.created_after = "ca";
  input.created_before = "cb";
  input.updated_after = "ua";
  input.updated_before = "ub";
  input.due_after = "da";
  input.due_before = "db";
  input.completed_after = "xa";
  input.completed_before = "xb";
  ToolContext tool_context;
  // The input is moved into the call and must not be read afterwards. The action name is passed a
  // second time as its own argument.
  MemoryCall call{std::move(input), "team_todos", {}, {}, {}, {}, false, {}, client_, sessions_,
                  nullptr, nullptr, nullptr, tool_context};
  auto got = run_memory_team_action(call);
  ASSERT_TRUE(got.ok()) << types::to_string(got.error());
  const auto todos = requests_to("/api/v1/todos");
  ASSERT_EQ(todos.size(), 1u);
  // The input never set scope=team; the action adds it. The limit of 9 is sent as per_page here,
  // where tasks and diagrams send limit.
  EXPECT_EQ(todos[0].query, "workspace_id=" + tm_ws(0) +
                                "&status=pending&priority=high&scope=team&query=a%26b%20c"
                                "&created_after=ca&created_before=cb&updated_after=ua"
                                "&updated_before=ub&due_after=da&due_before=db"
                                "&completed_after=xa&completed_before=xb&per_page=9");

  // The topic search refuses a missing query before the scope is looked at.
  MemoryInput topics;
  topics.action = "team_transcript_topics";
  // The session manager is null in this call, so the refusal must come without using it.
  MemoryCall topic_call{std::move(topics), "team_transcript_topics", {}, {}, {}, {}, false, {},
                        client_, nullptr, nullptr, nullptr, nullptr, tool_context};
  auto refused = run_memory_team_action(topic_call);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(types::to_string(refused.error()).find("query is required for team_transcript_topics"),
            std::string::npos);
}

}  // namespace
}  // namespace qx::tools::testing
