// The feed dispatcher's common road (action matching, scope, the canonical
// feed) and the management actions on the wire: list, ensure, get, update
// and archive.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "feed_fixture.hpp"
#include "support/settings_scope.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;

// Follows the managing actions from the argument object to the recorded request, and with them the
// steps they share: matching the action, resolving workspace and project, and finding a feed when
// no id is given. The scope comes from the arguments, then from the bound session, and list may go
// on to the configured defaults that a test passes to send. A get without a feed id first posts to
// ensure and uses the id in the reply, while update and archive refuse. Refusal tests also count
// requests, which fixes the order of the checks.
class FeedManageTest : public FeedFixture {};

TEST_F(FeedManageTest, ActionIsTrimmedAndLowerCasedAndUnknownOnesAreNamedAsSent) {
  const FeedSent listed = send({{"action", " List "}, {"workspace_id", kFeedWs}});
  ASSERT_TRUE(listed.outcome) << text_of(listed.outcome);
  ASSERT_EQ(listed.requests.size(), 1u);
  EXPECT_EQ(listed.requests[0].path, "/api/v1/feeds");

  // The workspace id is malformed on purpose: the answer is about the action, so the action is
  // matched before the scope ids are parsed.
  const FeedSent unknown = send({{"action", " lists"}, {"workspace_id", "not-a-uuid"}});
  // The expected text has two spaces before lists: one belongs to the message, the other to the
  // action, which is quoted untrimmed.
  EXPECT_EQ(refusal_of(unknown.outcome),
            "Unknown action:  lists. Available: list, ensure, get, update, archive, items, post, follow, "
            "unfollow, read, share, unshare, feedback, curate, runs, sources, ground");
  EXPECT_TRUE(unknown.requests.empty());
}

TEST_F(FeedManageTest, MalformedScopeIdsFailEveryActionBeforeAnythingIsSent) {
  for (const char* action : {"list", "update", "unshare", "ground"}) {
    SCOPED_TRACE(action);
    // A feed id is given, so update has no need of a workspace to find its feed, and still the
    // malformed id is refused. The scope ids are parsed for each of these actions, whether they
    // use them or not.
    const FeedSent ws = send({{"action", action}, {"workspace_id", "nope"}, {"feed_id", kFeedId}});
    EXPECT_EQ(refusal_of(ws.outcome), "Invalid workspace_id: expected a UUID");
    const FeedSent pj = send({{"action", action}, {"project_id", "12345678"}, {"feed_id", kFeedId}});
    EXPECT_EQ(refusal_of(pj.outcome), "Invalid project_id: expected a UUID");
    EXPECT_TRUE(ws.requests.empty());
    EXPECT_TRUE(pj.requests.empty());
  }
}

// The scope shows in the listing's query: the session fills the gaps, its
// project only with its own workspace.
TEST_F(FeedManageTest, ScopeComesFromArgumentsThenTheSession) {
  bind_session(kFeedWs, kFeedPj);
  struct Case {
    const char* name;
    json arguments;
    const char* query;
  };
  const std::string other_pj = "44444444-4444-4444-8444-444444444444";
  // A project given alone joins the session's workspace. The workspace written without hyphens
  // still counts as the session's own, so ids are compared by value and not by spelling, and the
  // session's project stays. Another workspace drops that project, because it belongs to the
  // session's workspace.
  const Case cases[] = {
      {"session only", {{"action", "list"}},
       "workspace_id=11111111-1111-4111-8111-111111111111&project_id=33333333-3333-4333-8333-333333333333&"
       "include=all&limit=20"},
      {"blank workspace counts as absent", {{"action", "list"}, {"workspace_id", "  "}},
       "workspace_id=11111111-1111-4111-8111-111111111111&project_id=33333333-3333-4333-8333-333333333333&"
       "include=all&limit=20"},
      {"only a project", {{"action", "list"}, {"project_id", other_pj}},
       "workspace_id=11111111-1111-4111-8111-111111111111&project_id=44444444-4444-4444-8444-444444444444&"
       "include=all&limit=20"},
      {"the session's own workspace", {{"action", "list"}, {"workspace_id", "11111111111141118111111111111111"}},
       "workspace_id=11111111-1111-4111-8111-111111111111&project_id=33333333-3333-4333-8333-333333333333&"
       "include=all&limit=20"},
      {"another workspace", {{"action", "list"}, {"workspace_id", kFeedOtherWs}},
       "workspace_id=22222222-2222-4222-8222-222222222222&include=all&limit=20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The configured defaults are passed in each row and show in none of the expected queries:
    // once the session or the arguments give a workspace, they are not consulted.
    const FeedSent sent = send(c.arguments, kFeedDefaultWs, kFeedDefaultPj);
    ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
    ASSERT_EQ(sent.requests.size(), 1u);
    EXPECT_EQ(sent.requests[0].query, c.query);
  }
}

TEST_F(FeedManageTest, ListQueryOrderClampsAndConfiguredDefaults) {
  struct Case {
    const char* name;
    json arguments;
    std::optional<std::string> default_ws, default_pj;
    const char* target;
  };
  // Limits fall into two groups: 0 and 250 are clamped to 1 and 100, while 70000 and -5 are
  // dropped in favour of the default 20. A cursor of 0 is left out of the query, but
  // include_archived is sent when given, even as false.
  const Case cases[] = {
      {"nothing at all", {{"action", "list"}}, {}, {}, "/api/v1/feeds?include=all&limit=20"},
      {"configured defaults", {{"action", "list"}}, kFeedDefaultWs, kFeedDefaultPj,
       "/api/v1/feeds?workspace_id=55555555-5555-4555-8555-555555555555&"
       "project_id=66666666-6666-4666-8666-666666666666&include=all&limit=20"},
      {"a given workspace keeps the configured project out", {{"action", "list"}, {"workspace_id", kFeedWs}},
       kFeedDefaultWs, kFeedDefaultPj,
       "/api/v1/feeds?workspace_id=11111111-1111-4111-8111-111111111111&include=all&limit=20"},
      {"every part",
       {{"action", "list"}, {"include", "Owned"}, {"include_archived", false}, {"cursor", 40}, {"limit", 250}},
       {}, {}, "/api/v1/feeds?include=owned&include_archived=false&cursor=40&limit=100"},
      {"limit 0 and cursor 0", {{"action", "list"}, {"limit", 0}, {"cursor", 0}}, {}, {},
       "/api/v1/feeds?include=all&limit=1"},
      {"limit out of range", {{"action", "list"}, {"limit", 70000}, {"include_archived", true}}, {}, {},
       "/api/v1/feeds?include=all&include_archived=true&limit=20"},
      {"negative limit", {{"action", "list"}, {"limit", -5}}, {}, {}, "/api/v1/feeds?include=all&limit=20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FeedSent sent = send(c.arguments, c.default_ws, c.default_pj);
    ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
    // The complete target is compared as text, so the order of the parameters is pinned along with
    // their values.
    ASSERT_EQ(lines_of(sent.requests), std::vector<std::string>{std::string("GET ") + c.target});
  }
  const FeedSent mine = send({{"action", "list"}, {"include", "mine"}});
  EXPECT_EQ(refusal_of(mine.outcome), "Invalid include: mine. Expected one of: owned, shared, all");
  // An unknown include stops the call before the listing is requested.
  EXPECT_TRUE(mine.requests.empty());
}

TEST_F(FeedManageTest, ListRepliesWithTheListingAsStructuredContent) {
  const FeedSent sent = send({{"action", "list"}});
  ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
  EXPECT_EQ(sent.outcome->content.size(), 1u);
  EXPECT_FALSE(sent.outcome->is_error);
  const json content = content_of(sent.outcome);
  // The count has to hold before index 0 is read, hence ASSERT.
  ASSERT_EQ(content["items"].size(), 1u);
  EXPECT_EQ(content["items"][0]["id"], kFeedId);
  // The text is probed for its marker alone, so the layout of the listing can change without
  // touching this test.
  EXPECT_NE(text_of(sent.outcome).find("[FEED]"), std::string::npos);
}

TEST_F(FeedManageTest, EnsureCanonicalFeeds) {
  bind_session(kFeedWs, kFeedPj);
  // No kind is given: because the session has a project, the project feed is the one ensured.
  const FeedSent project = send({{"action", "ensure"}});
  ASSERT_TRUE(project.outcome) << text_of(project.outcome);
  ASSERT_EQ(lines_of(project.requests), std::vector<std::string>{"POST /api/v1/feeds/ensure"});
  EXPECT_EQ(project.body(), (json{{"kind", "project"}, {"project_id", kFeedPj}, {"workspace_id", kFeedWs}}));
  // The comparison above ignores spacing and the order of names; this one fixes the bytes, with
  // sorted names and no spaces.
  EXPECT_EQ(project.requests[0].body,
            R"({"kind":"project","project_id":"33333333-3333-4333-8333-333333333333","workspace_id":"11111111-1111-4111-8111-111111111111"})");
  EXPECT_TRUE(text_of(project.outcome).starts_with("[FEED] Canonical project feed ready.")) << text_of(project.outcome);

  const FeedSent workspace = send({{"action", "ensure"}, {"kind", " WORKSPACE "}});
  ASSERT_TRUE(workspace.outcome) << text_of(workspace.outcome);
  // The kind decides over the session: for a workspace feed the project is sent as null although
  // one is bound.
  EXPECT_EQ(workspace.body(), (json{{"kind", "workspace"}, {"project_id", nullptr}, {"workspace_id", kFeedWs}}));
  EXPECT_TRUE(text_of(workspace.outcome).starts_with("[FEED] Canonical workspace feed ready."));
}

TEST_F(FeedManageTest, EnsureRefusals) {
  struct Case {
    const char* name;
    json arguments;
    const char* message;
  };
  // The first row breaks two rules at once and shows that the kind is checked before the
  // workspace. After that comes what the kind itself needs: a project for project, a name for
  // topic, where a name of blanks counts as none.
  const Case cases[] = {
      {"bad kind wins over no workspace", {{"action", "ensure"}, {"kind", "team"}},
       "Invalid kind: team. Expected one of: workspace, project, topic"},
      {"no workspace", {{"action", "ensure"}},
       "workspace_id is required for ensure. Run init(folder_path=\"...\") or pass workspace_id."},
      {"project kind without project", {{"action", "ensure"}, {"kind", "project"}, {"workspace_id", kFeedWs}},
       "project_id is required for ensure kind=project. Run init(folder_path=\"...\") or pass project_id."},
      {"topic without name", {{"action", "ensure"}, {"kind", "topic"}, {"workspace_id", kFeedWs}, {"name", " "}},
       "name is required for ensure kind=topic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The configured default workspace does not stand in for the scope.
    const FeedSent sent = send(c.arguments, kFeedDefaultWs);
    EXPECT_EQ(refusal_of(sent.outcome), c.message);
    EXPECT_TRUE(sent.requests.empty());
  }
}

TEST_F(FeedManageTest, EnsureTopicCreatesANamedFeed) {
  const FeedSent sent = send({{"action", "ensure"},
                              {"kind", "topic"},
                              {"workspace_id", kFeedWs},
                              {"name", "  Rust news "},
                              {"topic_spec", {{"keywords", {"rust"}}}}});
  ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
  // A topic feed has no canonical form to look up, so it is created through the collection's own
  // path and not through ensure.
  ASSERT_EQ(lines_of(sent.requests), std::vector<std::string>{"POST /api/v1/feeds"});
  json body = sent.body();
  const std::string key = body["idempotency_key"];
  EXPECT_TRUE(key.starts_with("mcp-feed-")) << key;
  // The generated key is removed once its prefix has been checked, as its full value cannot be
  // foreseen. The name arrives trimmed, the topic definition passes through unchanged, and members
  // that were not given are sent as null.
  body.erase("idempotency_key");
  EXPECT_EQ(body, (json{{"curation_settings", nullptr},
                        {"description", nullptr},
                        {"kind", "topic"},
                        {"name", "Rust news"},
                        {"project_id", nullptr},
                        {"topic_spec", {{"keywords", {"rust"}}}},
                        {"workspace_id", kFeedWs}}));
  EXPECT_TRUE(text_of(sent.outcome).starts_with("[FEED] Topic feed created.")) << text_of(sent.outcome);
}

TEST_F(FeedManageTest, GetResolvesTheCanonicalFeedFirst) {
  bind_session(kFeedWs, std::nullopt);
  const FeedSent canonical = send({{"action", "get"}});
  ASSERT_TRUE(canonical.outcome) << text_of(canonical.outcome);
  ASSERT_EQ(canonical.requests.size(), 2u);
  EXPECT_EQ(canonical.requests[0].target, "/api/v1/feeds/ensure");
  // The session has a workspace and no project, so the canonical feed is the workspace's.
  EXPECT_EQ(canonical.body(0)["kind"], "workspace");
  // The id is the fake's choice, so it is read from the final reply and then looked for in the
  // path of the second request.
  const std::string ensured = content_of(canonical.outcome)["id"];
  EXPECT_EQ(canonical.requests[1].method + " " + canonical.requests[1].target, "GET /api/v1/feeds/" + ensured);

  // The canonical lookup comes before the item id is looked at.
  const FeedSent bad_item = send({{"action", "get"}, {"item_id", "x"}});
  EXPECT_EQ(refusal_of(bad_item.outcome), "Invalid item_id: expected a UUID");
  EXPECT_EQ(lines_of(bad_item.requests), std::vector<std::string>{"POST /api/v1/feeds/ensure"});

  // The feed id is trimmed and lower-cased on its way into the path. As it is given, ensure is not
  // called, and the item id turns the request into one for the item instead of the feed.
  const FeedSent item = send({{"action", "get"}, {"feed_id", " F0F0F0F0-0000-4000-8000-000000000001 "},
                              {"item_id", kFeedItem}});
  ASSERT_TRUE(item.outcome) << text_of(item.outcome);
  EXPECT_EQ(lines_of(item.requests),
            std::vector<std::string>{std::string("GET /api/v1/feeds/") + kFeedId + "/items/" + kFeedItem});
  EXPECT_EQ(content_of(item.outcome)["title"], "Shipped");
}

TEST_F(FeedManageTest, CanonicalFeedReplies) {
  struct Case {
    const char* name;
    const char* reply;
    std::string outcome;  // the feed requested next, or the refusal
  };
  // The id is accepted inside data or at the top, and is trimmed before it is parsed. An absent
  // id, a number and a string that is no UUID all end in the same refusal, which names the action
  // and the kind of feed that was looked for.
  const Case cases[] = {
      {"id inside data, trimmed", R"({"data":{"id":"  f0f0f0f0-0000-4000-8000-000000000001 "}})",
       std::string("GET /api/v1/feeds/") + kFeedId},
      {"id at the top", R"({"id":"f0f0f0f0-0000-4000-8000-000000000001"})",
       std::string("GET /api/v1/feeds/") + kFeedId},
      {"no id", R"({"data":{"name":"x"}})",
       "feed_id is required for get; the canonical workspace feed could not be resolved"},
      {"id not a string", R"({"id":7})",
       "feed_id is required for get; the canonical workspace feed could not be resolved"},
      {"id not a uuid", R"({"id":"feed-1"})",
       "feed_id is required for get; the canonical workspace feed could not be resolved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.route("POST", "/api/v1/feeds/ensure", qx::testing::replies::json(c.reply));
    const FeedSent sent = send({{"action", "get"}, {"workspace_id", kFeedWs}});
    // The result picks the reading of c.outcome. A request line and a refusal never match each
    // other, so a row that takes the wrong branch fails as well.
    if (sent.outcome) {
      ASSERT_EQ(sent.requests.size(), 2u);
      EXPECT_EQ(sent.requests[1].method + " " + sent.requests[1].target, c.outcome);
    } else {
      EXPECT_EQ(refusal_of(sent.outcome), c.outcome);
      // Only the ensure request went out; without a usable id the get is not attempted.
      EXPECT_EQ(sent.requests.size(), 1u);
    }
  }
  // Without a workspace there is nothing to ensure a feed for, so the refusal comes before the
  // first request.
  const FeedSent none = send({{"action", "get"}});
  EXPECT_EQ(refusal_of(none.outcome),
            "workspace_id is required for get. Run init(folder_path=\"...\") or pass workspace_id.");
  EXPECT_TRUE(none.requests.empty());
}

TEST_F(FeedManageTest, UpdateSendsEveryMemberWithTheRevisionAsText) {
  const FeedSent sent = send({{"action", "update"},
                              {"feed_id", kFeedId},
                              {"expected_revision", 7},
                              {"description", ""},
                              {"idempotency_key", " k1 "}});
  ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
  ASSERT_EQ(lines_of(sent.requests), std::vector<std::string>{std::string("PATCH /api/v1/feeds/") + kFeedId});
  // The revision 7 becomes the string "7" and the key is trimmed. An empty description counts as a
  // change and is sent as it stands, while the members that were not given go out as null.
  EXPECT_EQ(sent.requests[0].body,
            R"({"curation_settings":null,"description":"","expected_revision":"7","idempotency_key":"k1","name":null,"topic_spec":null})");
  // The stored feed is at 8 after an update that named revision 7, so the fake accepted the change
  // and moved the revision on.
  EXPECT_EQ(feeds->feed(kFeedId)->at("revision"), 8);
  EXPECT_TRUE(text_of(sent.outcome).starts_with("[FEED] Feed updated.")) << text_of(sent.outcome);
}

TEST_F(FeedManageTest, UpdateAndArchiveRefusals) {
  // The bound session could supply a canonical feed, so the rows without a feed id show that
  // update and archive insist on an explicit one.
  bind_session(kFeedWs, kFeedPj);
  struct Case {
    json arguments;
    const char* message;
  };
  // The rows follow the order of the checks: the feed id, then the revision, and for update at
  // last a member to change. The third row has a valid id and revision and fails only because
  // nothing would be altered.
  const Case cases[] = {
      {{{"action", "update"}, {"name", "x"}, {"expected_revision", 1}}, "feed_id is required for update"},
      {{{"action", "update"}, {"feed_id", kFeedId}, {"name", "x"}},
       "expected_revision is required for update (read it from feed(action=\"get\"))"},
      {{{"action", "update"}, {"feed_id", kFeedId}, {"expected_revision", 1}},
       "update needs at least one of name, description, topic_spec, curation_settings"},
      {{{"action", "archive"}, {"expected_revision", 1}}, "feed_id is required for archive"},
      {{{"action", "archive"}, {"feed_id", "12"}}, "Invalid feed_id: expected a UUID"},
      {{{"action", "archive"}, {"feed_id", kFeedId}},
       "expected_revision is required for archive (read it from feed(action=\"get\"))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const FeedSent sent = send(c.arguments);
    EXPECT_EQ(refusal_of(sent.outcome), c.message);
    EXPECT_TRUE(sent.requests.empty());
  }
}

TEST_F(FeedManageTest, ArchiveSendsTheRevisionAndAGeneratedKey) {
  // A second feed is stored at revision 12, the same number the archive call names, so the
  // expected revision agrees with the stored one.
  feeds->seed_feed({{"id", "f0f0f0f0-0000-4000-8000-000000000002"}, {"revision", 12}});
  const FeedSent sent =
      send({{"action", "archive"}, {"feed_id", "f0f0f0f0-0000-4000-8000-000000000002"}, {"expected_revision", 12}});
  ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
  ASSERT_EQ(sent.requests.size(), 1u);
  EXPECT_EQ(sent.requests[0].target, "/api/v1/feeds/f0f0f0f0-0000-4000-8000-000000000002/archive");
  const json body = sent.body();
  EXPECT_EQ(body["expected_revision"], "12");
  EXPECT_TRUE(body["idempotency_key"].get<std::string>().starts_with("mcp-feed-"));
  // Exactly two members are sent, so neither the feed id nor the scope is repeated in the body.
  EXPECT_EQ(body.size(), 2u);
  EXPECT_TRUE(text_of(sent.outcome).starts_with("[FEED] Feed archived.")) << text_of(sent.outcome);
}

TEST_F(FeedManageTest, StructuredContentSwitchedOffLeavesTheTextAlone) {
  // The spellings differ in case and in outer blanks, so the setting is read trimmed and without
  // regard to case.
  for (const char* value : {"off", "0", "No", " FALSE "}) {
    SCOPED_TRACE(value);
    // The settings object is made anew inside the loop, so each spelling is tried by itself and
    // none is left over from the round before.
    const qx::testing::ScopedSettings settings(
        std::map<std::string, std::string>{{"QUORVELANTRIX_INCLUDE_STRUCTURED_CONTENT", value}});
    const FeedSent sent = send({{"action", "get"}, {"feed_id", kFeedId}});
    ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
    EXPECT_EQ(sent.outcome->content.size(), 1u);
    EXPECT_FALSE(sent.outcome->structured_content.has_value());
  }
}

}  // namespace
}  // namespace qx::tools::testing
