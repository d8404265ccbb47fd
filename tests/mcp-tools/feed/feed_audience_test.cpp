// Follows, shares and sources on the wire, and the label each of the
// twenty-two feeds requests gives its 404s and rate limits.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "feed_fixture.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;
namespace replies = qx::testing::replies;

// Runs the feed tool's follow, share and source actions against the fake service and checks both
// sides of each call: the requests recorded and the outcome returned. A test passes arguments to
// send, then compares method, target and body, or the refusal text. Refusals made by the tool
// itself are paired with a check that no request went out, while errors from the service are read
// as typed client errors. Calls within one test share the feed store, so a grant or source saved
// by one call is there for the next, and the order of the calls matters.
class FeedAudienceTest : public FeedFixture {};

// The path is 50 characters long, 14 for the prefix and 36 for the UUID; the source key test
// slices request paths by this size.
const std::string kAudienceFeedPath = std::string("/api/v1/feeds/") + kFeedId;
// No share with this id is seeded. It only has to pass the UUID check, because the label test that
// uses it forces the service to fail.
constexpr const char* kAudienceShare = "5a5a5a5a-0000-4000-8000-000000000001";

TEST_F(FeedAudienceTest, FollowTheCanonicalProjectFeedOrAGivenOne) {
  // Without a feed_id the scope has to come from the session, so both ids are bound before the
  // first call.
  bind_session(kFeedWs, kFeedPj);
  // One call makes two requests here: the first asks for the feed of kind "project", the second
  // follows the feed that came back.
  const FeedSent canonical = send({{"action", "follow"}, {"pinned_to_sidebar", false}});
  ASSERT_TRUE(canonical.outcome) << text_of(canonical.outcome);
  ASSERT_EQ(canonical.requests.size(), 2u);
  EXPECT_EQ(canonical.body(0)["kind"], "project");
  EXPECT_EQ(canonical.requests[1].method, "PUT");
  // The id of the canonical feed is not known to the test, so only the end of the path is
  // compared.
  EXPECT_TRUE(canonical.requests[1].path.ends_with("/follow"));
  // The body is compared as text: nlohmann::json writes object keys in sorted order, which keeps
  // the string stable. Fields not given are sent as null, and a given false must not turn into
  // null.
  EXPECT_EQ(canonical.requests[1].body, R"({"digest_frequency":null,"muted_until":null,"pinned_to_sidebar":false})");

  // The session is still bound to a project, yet a given feed_id skips the lookup and leaves a
  // single request.
  const FeedSent given = send({{"action", "follow"}, {"feed_id", kFeedId}, {"muted_until", " 2026-01-01 "},
                               {"digest_frequency", "Daily"}});
  ASSERT_TRUE(given.outcome) << text_of(given.outcome);
  ASSERT_EQ(lines_of(given.requests), std::vector<std::string>{"PUT " + kAudienceFeedPath + "/follow"});
  // Neither text is trimmed or checked.
  EXPECT_EQ(given.requests[0].body,
            R"({"digest_frequency":"Daily","muted_until":" 2026-01-01 ","pinned_to_sidebar":null})");
}

TEST_F(FeedAudienceTest, ExplicitFeedActionsIgnoreTheCanonicalFeed) {
  // A project is bound so that a canonical feed could be found; the refusals below then show that
  // these four actions don't fall back to it.
  bind_session(kFeedWs, kFeedPj);
  for (const char* action : {"unfollow", "share", "unshare", "sources"}) {
    SCOPED_TRACE(action);
    const FeedSent sent = send({{"action", action}});
    EXPECT_EQ(refusal_of(sent.outcome), std::string("feed_id is required for ") + action);
    // Text that is present but malformed gets a different message from a missing id, and that
    // message doesn't name the action.
    const FeedSent bad = send({{"action", action}, {"feed_id", "f0f0"}});
    EXPECT_EQ(refusal_of(bad.outcome), "Invalid feed_id: expected a UUID");
    // Each FeedSent holds its own list of requests, so the second send clearing the service's
    // record doesn't empty the first result.
    EXPECT_TRUE(sent.requests.empty());
    EXPECT_TRUE(bad.requests.empty());
  }
  const FeedSent unfollow = send({{"action", "unfollow"}, {"feed_id", kFeedId}});
  ASSERT_TRUE(unfollow.outcome) << text_of(unfollow.outcome);
  ASSERT_EQ(lines_of(unfollow.requests), std::vector<std::string>{"DELETE " + kAudienceFeedPath + "/follow"});
  EXPECT_TRUE(unfollow.requests[0].body.empty());
}

TEST_F(FeedAudienceTest, ShareListsOrGrants) {
  // Null and blank targets both count as no target, which turns share into a listing. The audience
  // "nobody" would be refused for a grant, so its acceptance here shows that listing doesn't check
  // it.
  for (const json& target : {json(nullptr), json("  ")}) {
    const FeedSent listed = send({{"action", "share"}, {"feed_id", kFeedId}, {"target_workspace_id", target},
                                  {"audience", "nobody"}});
    ASSERT_TRUE(listed.outcome) << text_of(listed.outcome);
    EXPECT_EQ(lines_of(listed.requests), std::vector<std::string>{"GET " + kAudienceFeedPath + "/shares"});
  }

  const FeedSent granted = send({{"action", "share"}, {"feed_id", kFeedId}, {"target_workspace_id", kFeedOtherWs},
                                 {"audience", "Everyone"}});
  ASSERT_TRUE(granted.outcome) << text_of(granted.outcome);
  ASSERT_EQ(lines_of(granted.requests), std::vector<std::string>{"POST " + kAudienceFeedPath + "/shares"});
  // The generated key differs on each call. It is checked by its prefix and then erased from this
  // copy, so that the rest of the body can be compared exactly.
  json body = granted.body();
  EXPECT_TRUE(body["idempotency_key"].get<std::string>().starts_with("mcp-feed-"));
  body.erase("idempotency_key");
  // "Everyone" arrives in lower case, and the project that was left out is sent as an explicit
  // null.
  EXPECT_EQ(body, (json{{"audience", "everyone"}, {"target_project_id", nullptr},
                        {"target_workspace_id", kFeedOtherWs}}));
  EXPECT_TRUE(text_of(granted.outcome).starts_with("[FEED] Shared: ")) << text_of(granted.outcome);

  // With a caller's key nothing in the body is random, so the whole text can be compared. The key
  // goes out as given, without the generated prefix, and the missing audience is null.
  const FeedSent plain = send({{"action", "share"}, {"feed_id", kFeedId}, {"target_workspace_id", kFeedOtherWs},
                               {"target_project_id", kFeedPj}, {"idempotency_key", "grant-1"}});
  ASSERT_TRUE(plain.outcome) << text_of(plain.outcome);
  EXPECT_EQ(plain.requests.at(0).body,
            std::string(R"({"audience":null,"idempotency_key":"grant-1","target_project_id":")") + kFeedPj +
                R"(","target_workspace_id":")" + kFeedOtherWs + "\"}");
}

TEST_F(FeedAudienceTest, ShareAndUnshareRefusals) {
  struct Case {
    json arguments;
    const char* message;
  };
  // Each case has one fault and is otherwise acceptable, so the message can only come from the
  // field under test. The two unshare cases separate a missing share_id from a malformed one.
  const Case cases[] = {
      {{{"action", "share"}, {"feed_id", kFeedId}, {"target_workspace_id", "x"}},
       "Invalid target_workspace_id: expected a UUID"},
      {{{"action", "share"}, {"feed_id", kFeedId}, {"target_workspace_id", kFeedOtherWs}, {"audience", "all"}},
       "Invalid audience: all. Expected one of: agents, everyone"},
      {{{"action", "share"}, {"feed_id", kFeedId}, {"target_workspace_id", kFeedOtherWs},
        {"target_project_id", "p"}},
       "Invalid target_project_id: expected a UUID"},
      {{{"action", "unshare"}, {"feed_id", kFeedId}}, "share_id is required for unshare"},
      {{{"action", "unshare"}, {"feed_id", kFeedId}, {"share_id", "s"}}, "Invalid share_id: expected a UUID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const FeedSent sent = send(c.arguments);
    EXPECT_EQ(refusal_of(sent.outcome), c.message);
    EXPECT_TRUE(sent.requests.empty());
  }
}

TEST_F(FeedAudienceTest, UnshareRevokesAGrantAndMapsAMissingOne) {
  // The grant is made first because its id is chosen by the store, and the revocation needs that
  // id.
  const FeedSent granted = send({{"action", "share"}, {"feed_id", kFeedId}, {"target_workspace_id", kFeedOtherWs}});
  ASSERT_TRUE(granted.outcome) << text_of(granted.outcome);
  // If the outcome had no structured content, content_of would give null and the conversion to a
  // string would throw, ending the test here.
  const std::string grant = content_of(granted.outcome)["id"];

  const FeedSent revoked = send({{"action", "unshare"}, {"feed_id", kFeedId}, {"share_id", grant}});
  ASSERT_TRUE(revoked.outcome) << text_of(revoked.outcome);
  EXPECT_EQ(lines_of(revoked.requests),
            std::vector<std::string>{"DELETE " + kAudienceFeedPath + "/shares/" + grant});
  EXPECT_TRUE(text_of(revoked.outcome).starts_with("[FEED] Revoked: ")) << text_of(revoked.outcome);

  // The same id is sent again after its grant is gone, so the service answers 404 to a request
  // that is well formed.
  const FeedSent again = send({{"action", "unshare"}, {"feed_id", kFeedId}, {"share_id", grant}});
  ASSERT_FALSE(again.outcome);
  // The pointer is null when the error is of another kind, so it is asserted before its fields are
  // read.
  const auto* http = again.outcome.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr) << types::to_string(again.outcome.error());
  EXPECT_EQ(http->status, 404);
  EXPECT_EQ(http->code, types::ApiErrorCode::NotFound);
  // The message has three parts: the label "Feed share", the hint about the deployment setting,
  // and after the colon the service's own text with the share id.
  EXPECT_EQ(http->message,
            "Feed share not found. Context Feeds may not be enabled on this deployment "
            "(QUORVELANTRIX_FEEDS_API_ENABLED) or the id does not exist: share " + grant + " does not exist");
}

TEST_F(FeedAudienceTest, SourcesAddWinsOverRemoveAndListIsTheFallback) {
  // Both a workspace to add and a key to remove are given. The key has an inner space and would be
  // refused for a removal, so success shows that adding is chosen first and the key is left
  // unread.
  const FeedSent added = send({{"action", "sources"}, {"feed_id", kFeedId}, {"source_workspace_id", kFeedOtherWs},
                               {"source_key", "has a space"}, {"origin", " Excluded"}});
  ASSERT_TRUE(added.outcome) << text_of(added.outcome);
  ASSERT_EQ(lines_of(added.requests), std::vector<std::string>{"POST " + kAudienceFeedPath + "/sources"});
  // Origin is trimmed and put in lower case, " Excluded" becoming "excluded". Unlike a share, this
  // body carries no idempotency key.
  EXPECT_EQ(added.requests[0].body, std::string(R"({"origin":"excluded","source_project_id":null,"source_workspace_id":")") +
                                        kFeedOtherWs + "\"}");
  EXPECT_TRUE(text_of(added.outcome).starts_with("[FEED] Source saved: ")) << text_of(added.outcome);

  // A source key is the workspace id, a colon, and the project id or "-" for none. This one names
  // the source that was just added.
  const std::string key = std::string(kFeedOtherWs) + ":-";
  const FeedSent removed = send({{"action", "sources"}, {"feed_id", kFeedId}, {"source_key", "  " + key + " "}});
  ASSERT_TRUE(removed.outcome) << text_of(removed.outcome);
  // The key is trimmed, then escaped as one path segment: its colon becomes %3A while the hyphens
  // stay. The reply text shows the key unescaped.
  EXPECT_EQ(lines_of(removed.requests),
            std::vector<std::string>{"DELETE " + kAudienceFeedPath + "/sources/" + kFeedOtherWs + "%3A-"});
  EXPECT_EQ(text_of(removed.outcome), "[FEED] Removed source " + key + " from feed " + kFeedId + ".");

  // A blank key counts as absent, so the call lists instead of removing. The empty list also
  // confirms that the removal above took effect.
  const FeedSent listed = send({{"action", "sources"}, {"feed_id", kFeedId}, {"source_key", " "}});
  ASSERT_TRUE(listed.outcome) << text_of(listed.outcome);
  EXPECT_EQ(lines_of(listed.requests), std::vector<std::string>{"GET " + kAudienceFeedPath + "/sources"});
  EXPECT_TRUE(content_of(listed.outcome)["items"].empty());

  // Removing the same key again gets the service's 404, labelled "Feed source" after the thing
  // looked for and not after the feed.
  const FeedSent missing = send({{"action", "sources"}, {"feed_id", kFeedId}, {"source_key", key}});
  ASSERT_FALSE(missing.outcome);
  EXPECT_NE(types::to_string(missing.outcome.error()).find("Feed source not found."), std::string::npos)
      << types::to_string(missing.outcome.error());
}

TEST_F(FeedAudienceTest, SourceKeysThatCannotBeSentAreRefused) {
  struct Case {
    const char* name;
    std::string key;
    const char* message;  // none: sent
  };
  // The limit is 80 bytes, so 81 is refused and 80 is sent. Whitespace inside the key is refused,
  // the no-break space included. "." and ".." are refused even after trimming, since URL
  // resolution treats them as path steps and not as names.
  const Case cases[] = {
      {"81 bytes", std::string(81, 'k'), "source_key must look like <workspace_uuid>:<project_uuid or ->"},
      {"80 bytes", std::string(80, 'k'), nullptr},
      {"inner space", "a b", "source_key must look like <workspace_uuid>:<project_uuid or ->"},
      {"inner tab", "a\tb", "source_key must look like <workspace_uuid>:<project_uuid or ->"},
      {"inner no-break space", "a\u00a0b", "source_key must look like <workspace_uuid>:<project_uuid or ->"},
      {"dot", ".", "source_key must look like <workspace_uuid>:<project_uuid or ->"},
      {"dot dot", " .. ", "source_key must look like <workspace_uuid>:<project_uuid or ->"},
      {"slash stays one segment", "a/b", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FeedSent sent = send({{"action", "sources"}, {"feed_id", kFeedId}, {"source_key", c.key}});
    if (c.message != nullptr) {
      EXPECT_EQ(refusal_of(sent.outcome), c.message);
      EXPECT_TRUE(sent.requests.empty());
    } else {
      // Only the request is checked in this branch. No source has these keys, so the outcome says
      // nothing about whether the key was accepted.
      ASSERT_EQ(sent.requests.size(), 1u);
      EXPECT_EQ(sent.requests[0].method, "DELETE");
      // The 9 is the length of "/sources/", so the key starts at index 59. No slash may follow:
      // "a/b" has to arrive escaped, or it would name a deeper path.
      EXPECT_EQ(sent.requests[0].path.substr(0, kAudienceFeedPath.size() + 9), kAudienceFeedPath + "/sources/");
      EXPECT_EQ(sent.requests[0].path.find('/', kAudienceFeedPath.size() + 9), std::string::npos);
    }
  }
  const FeedSent bad_ws = send({{"action", "sources"}, {"feed_id", kFeedId}, {"source_workspace_id", "w"}});
  EXPECT_EQ(refusal_of(bad_ws.outcome), "Invalid source_workspace_id: expected a UUID");
  // Project and origin are tested with a valid workspace, because it is the workspace that selects
  // adding, where both fields are checked.
  const FeedSent bad_pj = send({{"action", "sources"}, {"feed_id", kFeedId}, {"source_workspace_id", kFeedOtherWs},
                                {"source_project_id", "p"}});
  EXPECT_EQ(refusal_of(bad_pj.outcome), "Invalid source_project_id: expected a UUID");
  const FeedSent bad_origin = send({{"action", "sources"}, {"feed_id", kFeedId},
                                    {"source_workspace_id", kFeedOtherWs}, {"origin", "implicit"}});
  EXPECT_EQ(refusal_of(bad_origin.outcome), "Invalid origin: implicit. Expected one of: explicit, excluded");
  EXPECT_TRUE(bad_ws.requests.empty() && bad_pj.requests.empty() && bad_origin.requests.empty());
}

// Every request of the tool, failing with a 404 and with a rate limit,
// names what it looked for in its message.
TEST_F(FeedAudienceTest, EveryRequestCarriesItsLabel) {
  // A bound workspace gives the cases without a feed_id a scope, so that they get as far as a
  // request that can fail.
  bind_session(kFeedWs, std::nullopt);
  // These are std::string copies because the last case joins other and ":-" with +, which two C
  // strings don't allow.
  const std::string feed(kFeedId), item(kFeedItem), other(kFeedOtherWs);
  struct Case {
    json arguments;
    const char* label;
  };
  // The label follows the request that fails, not the action. A get is labelled "Feed" with a
  // feed_id, "Feed item" when an item_id is added, and "Feed scope" with neither, since it then
  // fails while looking up the scope.
  const Case cases[] = {
      {{{"action", "list"}}, "Context Feeds"},
      {{{"action", "ensure"}}, "Feed scope"},
      {{{"action", "ensure"}, {"kind", "topic"}, {"name", "n"}}, "Feed scope"},
      {{{"action", "get"}, {"feed_id", feed}}, "Feed"},
      {{{"action", "get"}, {"feed_id", feed}, {"item_id", item}}, "Feed item"},
      {{{"action", "get"}}, "Feed scope"},
      {{{"action", "update"}, {"feed_id", feed}, {"expected_revision", 7}, {"name", "n"}}, "Feed"},
      {{{"action", "archive"}, {"feed_id", feed}, {"expected_revision", 7}}, "Feed"},
      {{{"action", "items"}, {"feed_id", feed}}, "Feed"},
      {{{"action", "post"}, {"feed_id", feed}, {"title", "t"}, {"content", "c"}}, "Feed"},
      {{{"action", "read"}, {"feed_id", feed}, {"last_read_sequence", 1}}, "Feed"},
      {{{"action", "read"}, {"feed_id", feed}}, "Feed"},
      {{{"action", "feedback"}, {"feed_id", feed}, {"item_id", item}, {"feedback_type", "positive"}}, "Feed item"},
      {{{"action", "curate"}, {"feed_id", feed}}, "Feed"},
      {{{"action", "runs"}, {"feed_id", feed}}, "Feed"},
      {{{"action", "ground"}}, "Feed grounding"},
      {{{"action", "follow"}, {"feed_id", feed}}, "Feed"},
      {{{"action", "unfollow"}, {"feed_id", feed}}, "Feed"},
      {{{"action", "share"}, {"feed_id", feed}}, "Feed"},
      {{{"action", "share"}, {"feed_id", feed}, {"target_workspace_id", other}}, "Feed"},
      {{{"action", "unshare"}, {"feed_id", feed}, {"share_id", kAudienceShare}}, "Feed share"},
      {{{"action", "sources"}, {"feed_id", feed}}, "Feed"},
      {{{"action", "sources"}, {"feed_id", feed}, {"source_workspace_id", other}}, "Feed"},
      {{{"action", "sources"}, {"feed_id", feed}, {"source_key", other + ":-"}}, "Feed source"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    // The failure is set before each send, so every case meets both statuses with the same
    // arguments.
    feeds->fail_with(404, "NOT_FOUND");
    const FeedSent missing = send(c.arguments);
    ASSERT_FALSE(missing.outcome);
    const auto* http = missing.outcome.error().get<types::ClientError::Http>();
    ASSERT_NE(http, nullptr) << types::to_string(missing.outcome.error());
    EXPECT_EQ(http->status, 404);
    // For the unshare case this reads "Feed share not found.", then the hint, then the service's
    // text "refused on demand".
    EXPECT_EQ(http->message, std::string(c.label) +
                                 " not found. Context Feeds may not be enabled on this deployment "
                                 "(QUORVELANTRIX_FEEDS_API_ENABLED) or the id does not exist: refused on demand");

    feeds->fail_with(429);
    const FeedSent limited = send(c.arguments);
    ASSERT_FALSE(limited.outcome);
    // A 429 comes back as its own error kind and not as Http, so there is no status to compare.
    // For unshare the message begins "Context Feeds rate limited (Feed share)".
    const auto* rate = limited.outcome.error().get<types::ClientError::RateLimited>();
    ASSERT_NE(rate, nullptr) << types::to_string(limited.outcome.error());
    EXPECT_EQ(rate->message, std::string("Context Feeds rate limited (") + c.label + "): feeds are busy");
  }
  // Other failures pass unchanged.
  for (int status : {401, 403, 422}) {
    feeds->fail_with(status, status == 422 ? "VALIDATION_ERROR" : status == 401 ? "UNAUTHORIZED" : "FORBIDDEN");
    const FeedSent sent = send({{"action", "get"}, {"feed_id", feed}});
    ASSERT_FALSE(sent.outcome);
    // Only the absence of "not found" is checked, which is enough to show that the label for a 404
    // was not put on these statuses.
    EXPECT_EQ(types::to_string(sent.outcome.error()).find("not found"), std::string::npos);
  }
  feeds->fail_with(std::nullopt);
}

}  // namespace
}  // namespace qx::tools::testing
