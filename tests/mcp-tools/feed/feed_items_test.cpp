// The actions on what a feed holds, on the wire: items (its two requests
// in flight together), post, read, feedback, curate, runs and ground.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "feed_fixture.hpp"
#include "mcp-client/calls/feeds.hpp"
#include "mcp-tools/domains/feed/render.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "support/settings_scope.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;
namespace replies = qx::testing::replies;

// Runs the actions on a feed's contents against the fixture's fake server and checks which
// requests leave, what text and structured content come back, and how much was sent before a
// refusal. A test hands send an argument object and reads the outcome and the recorded requests
// from the FeedSent it returns; fake.route replaces a reply for the sends that follow. The page
// tests fetch the same reply through the client as well, so the tool is measured against the
// client's decoding and the renderer instead of handwritten text.
const std::string kFeedPath = std::string("/api/v1/feeds/") + kFeedId;

class FeedItemsTest : public FeedFixture {
 protected:
  // The page and the feed as the client's own decoding gives them for the
  // replies the fake holds.
  Result<types::JsonValue, types::ClientError> page_as_ever() {
    // The query repeats the tool's defaults, latest and 20, so it asks for the page that a bare
    // items action asks for. Dereferencing the parsed id is allowed because kFeedId is a
    // well-formed UUID.
    return client::list_feed_items(make_client(), *types::Uuid::parse_optional(kFeedId),
                                   client::FeedItemsQuery{.view = "latest", .limit = 20});
  }
  json feed_as_ever() {
    auto feed = client::get_feed(make_client(), *types::Uuid::parse_optional(kFeedId));
    // A failed fetch becomes JSON null, which is also what the tool reports for a missing feed, so
    // a caller has to rule null out before comparing.
    return feed ? feed->take() : json(nullptr);
  }
};

// `depth` arrays, one inside the other, around a 1.
std::string nested_arrays(int depth) {
  // A depth of 2 gives [[1]] and 0 gives a bare 1. The depth must not be negative: the cast would
  // turn it into an enormous length.
  return std::string(static_cast<std::size_t>(depth), '[') + "1" + std::string(static_cast<std::size_t>(depth), ']');
}

TEST_F(FeedItemsTest, ItemsQueryParts) {
  struct Case {
    const char* name;
    json arguments;
    const char* query;
  };
  // A blank since is dropped; otherwise it is trimmed and percent-encoded, with each colon as %3A
  // and the plus of the time zone as %2B, since a bare plus in a query may be read as a space. The
  // view is lower-cased, and a limit of 0 is raised to 1.
  const Case cases[] = {
      {"defaults", {{"action", "items"}, {"feed_id", kFeedId}}, "view=latest&limit=20"},
      {"blank since", {{"action", "items"}, {"feed_id", kFeedId}, {"since", "   "}}, "view=latest&limit=20"},
      {"since encoded",
       {{"action", "items"}, {"feed_id", kFeedId}, {"since", " 2026-01-02T03:04:05+01:00 "}, {"view", "Unread"},
        {"cursor", 40}, {"limit", 0}},
       "view=unread&since=2026-01-02T03%3A04%3A05%2B01%3A00&cursor=40&limit=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FeedSent sent = send(c.arguments);
    ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
    ASSERT_EQ(sent.requests.size(), 2u);
    // The two requests can be recorded in either order, so they are told apart by path: the one
    // that is not the feed's own path is the page. The size check above makes both indexes valid.
    const auto& page = sent.requests[0].path == kFeedPath ? sent.requests[1] : sent.requests[0];
    const auto& feed = sent.requests[0].path == kFeedPath ? sent.requests[0] : sent.requests[1];
    EXPECT_EQ(feed.method + " " + feed.target, "GET " + kFeedPath);
    EXPECT_EQ(page.path, kFeedPath + "/items");
    EXPECT_EQ(page.query, c.query);
  }
  const FeedSent newest = send({{"action", "items"}, {"feed_id", kFeedId}, {"view", "newest"}});
  EXPECT_EQ(refusal_of(newest.outcome), "Invalid view: newest. Expected one of: latest, unread, posts, top");
  // The view is checked before either of the two requests is started.
  EXPECT_TRUE(newest.requests.empty());
}

TEST_F(FeedItemsTest, ItemsStructuredValueHoldsTheFeedAndThePage) {
  const FeedSent sent = send({{"action", "items"}, {"feed_id", kFeedId}, {"view", "top"}});
  ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
  // The structured value names the feed id and the view beside the two replies, so the page can be
  // understood without the arguments that asked for it.
  const json content = content_of(sent.outcome);
  EXPECT_EQ(content["feed_id"], kFeedId);
  EXPECT_EQ(content["view"], "top");
  EXPECT_EQ(content["feed"]["name"], "Team");
  ASSERT_EQ(content["page"]["items"].size(), 1u);
  EXPECT_EQ(content["page"]["items"][0]["id"], kFeedItem);
}

TEST_F(FeedItemsTest, ItemsSurvivesAMissingFeedButNotAFailedPage) {
  fake.route("GET", kFeedPath, replies::error(404, "gone"));
  const FeedSent without_feed = send({{"action", "items"}, {"feed_id", kFeedId}});
  ASSERT_TRUE(without_feed.outcome) << text_of(without_feed.outcome);
  // The feed only adds context to the page, so its failure leaves a null in the structured value
  // and the call still succeeds.
  EXPECT_TRUE(content_of(without_feed.outcome)["feed"].is_null());
  EXPECT_EQ(content_of(without_feed.outcome)["page"]["items"].size(), 1u);

  // The page now fails and the feed answers again, so the error below can only come from the page.
  fake.route("GET", kFeedPath + "/items", replies::error(404, "no items route"));
  fake.route("GET", kFeedPath, replies::json(R"({"id":"f0f0f0f0-0000-4000-8000-000000000001"})"));
  const FeedSent without_page = send({{"action", "items"}, {"feed_id", kFeedId}});
  ASSERT_FALSE(without_page.outcome);
  // The server's own message follows the tool's hint after the colon. A search is used instead of
  // equality, so text around this part does not matter.
  EXPECT_NE(types::to_string(without_page.outcome.error())
                .find("Feed not found. Context Feeds may not be enabled on this deployment "
                      "(QUORVELANTRIX_FEEDS_API_ENABLED) or the id does not exist: no items route"),
            std::string::npos)
      << types::to_string(without_page.outcome.error());
}

// However the page is spelled, the text and the structured copy are those
// the decoded page gives; the page is read from its text where it can be,
// and every other reply goes the decoding's road.
TEST_F(FeedItemsTest, EveryPageReadsAsItsDecodedValue) {
  // Inside a raw literal \n stays two characters, so it is the JSON parser that makes it a line
  // break. Together with the doubled space it gives the renderer uneven white space in the
  // summary.
  const std::string item =
      R"({"id":"a1","title":"Parser rewrite","summary":"Arena  allocator\n landed.","why_it_matters":"You edited it",)"
      R"("item_kind":"change","sequence":12,"occurred_at":"2020-01-02T03:04:05Z","unread":true,"tags":["x"],"why":"w"})";
  // With json_type false the same kind of body is served as plain text, which takes the reply past
  // any decision based on its content type.
  struct Case {
    const char* name;
    std::string body;
    bool json_type = true;
  };
  // No row states an expected result, because the client's decoding supplies it. When a name is
  // repeated the last value counts, even if its kind differs: title ends as 7, total as the string
  // "4" and next_cursor as null. Rows with wrong kinds, empty bodies or bare values must still
  // succeed, as the client accepts them all.
  const std::vector<Case> cases = {
      {"typical", R"({"items":[)" + item + "," + item + R"(],"total":40,"next_cursor":20})"},
      {"pretty", json::parse(R"({"items":[)" + item + R"(],"total":1})").dump(2)},
      {"repeated names, the last counts",
       R"({"items":[{"title":"a"}],"items":[{"title":"one","title":7,"summary":"s","summary":" two "}],)"
       R"("total":3,"total":"4","next_cursor":1,"next_cursor":null})"},
      {"escapes and text past ASCII",
       R"({"items":[{"title":"caf\u00e9 \"x\"\t","summary":"\u00fcber\nline","id":" \u0041b ",)"
       R"("item_\u006bind":"post","content_excerpt":"\u2014 ex"},{"title":"é ü","summary":""}]})"},
      {"excerpt and defaults",
       R"({"items":[{"summary":"  ","content_excerpt":"only the excerpt"},{"item_id":"i2","id":""},{}]})"},
      {"items of other kinds", R"({"items":[1,"x",null,[],{},true,{"title":{"t":1},"id":2}]})"},
      {"items no list", R"({"items":{"title":"x"},"total":5})"},
      {"items null", R"({"items":null})"},
      {"counts of every kind",
       R"({"items":[{"sequence":9223372036854775808},{"sequence":-5},{"sequence":1.0},{"sequence":"7"}],)"
       R"("total":18446744073709551615,"next_cursor":-1})"},
      {"no sequence: the feed's", R"({"items":[{"title":"t","sequence":2.5}],"total":-3,"next_cursor":2.0})"},
      {"unread only when true", R"({"items":[{"unread":1},{"unread":"true"},{"unread":false},{"unread":true}]})"},
      {"timestamps", R"({"items":[{"occurred_at":" 2020-01-02T03:04:05Z "},{"occurred_at":"2020-01-02T03:04:05Z"},)"
                     R"({"occurred_at":"yesterday"},{"occurred_at":""},{"occurred_at":"2020-01-02T03:04:05Z"}]})"},
      {"numbers and nesting elsewhere",
       R"({"n":-0,"f":12.50,"big":123456789012345678901234567890,"e":1e3,"o":{"a":[{}]},)"
       R"("items":[{"x":[1,{"y":null}],"title":"t"}]})"},
      {"deep as the structured copy allows", R"({"deep":)" + nested_arrays(125) + R"(,"items":[{"title":"d"}]})"},
      {"one level deeper", R"({"deep":)" + nested_arrays(126) + R"(,"items":[{"title":"d"}]})"},
      {"empty object", " \n{ } \t"},
      {"enveloped", R"({"data":{"items":[{"title":"inner"}],"total":9}})"},
      {"envelope named with escapes", R"({"d\u0061ta":{"items":[{"title":"inner"}]}})"},
      {"envelope after the items", R"({"items":[{"title":"outer"}],"data":null})"},
      {"array", R"([{"title":"a"}])"},
      {"string", R"("text")"},
      {"empty body", ""},
      {"blank body", "  \n"},
      {"not labelled JSON", R"({"items":[{"title":"plain"}],"total":1})", false},
      {"not labelled JSON, enveloped", R"({"data":{"items":[{"title":"plain"}]}})", false},
  };
  // Each feed is paired with each of the 25 pages. One is enveloped, one nests 125 arrays and one
  // 126, so the depth limit of the structured copy is approached from the feed, from the page and
  // from both at once.
  const std::vector<std::string> feeds = {
      R"({"data":{"id":"f0f0f0f0-0000-4000-8000-000000000001","name":"Team","latest_sequence":42,"f":0.1}})",
      R"({"name":"Deep","latest_sequence":3,"x":)" + nested_arrays(125) + "}",
      R"({"name":"Deeper","x":)" + nested_arrays(126) + "}",
  };
  for (const std::string& feed_body : feeds) {
    fake.route("GET", kFeedPath, replies::json(feed_body));
    for (const Case& c : cases) {
      // The first 24 characters of the feed body are enough to tell the three feeds apart in a
      // failure report.
      SCOPED_TRACE(std::string(c.name) + " / " + feed_body.substr(0, 24));
      // Both routes have to be in place before the expected values are fetched, so that the client
      // and the tool read the same bytes.
      fake.route("GET", kFeedPath + "/items", c.json_type ? replies::json(c.body) : replies::text(c.body));
      auto page = page_as_ever();
      ASSERT_TRUE(page) << types::to_string(page.error());
      const json feed = feed_as_ever();
      // A null would mean that the client could not read the feed, and the comparison below would
      // then be about a missing feed instead of this one.
      ASSERT_FALSE(feed.is_null());
      const FeedSent sent = send({{"action", "items"}, {"feed_id", kFeedId}});
      ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
      EXPECT_EQ(text_of(sent.outcome),
                render_feed_items(&feed, page->get(), *types::Uuid::parse_optional(kFeedId), "latest"));
      // The outer parentheses keep the commas of the braced value from being taken as separators
      // of the macro's arguments. Objects compare by member, so the order of names is of no
      // concern.
      EXPECT_EQ(content_of(sent.outcome),
                (json{{"feed", feed}, {"feed_id", kFeedId}, {"page", page->get()}, {"view", "latest"}}));
    }
  }
}

TEST_F(FeedItemsTest, PageReadFromItsTextWithoutTheFeedOrTheStructuredCopy) {
  const std::string body = R"({"items":[{"title":"t","sequence":4}],"total":1})";
  fake.route("GET", kFeedPath + "/items", replies::json(body));
  fake.route("GET", kFeedPath, replies::error(404, "gone"));
  const FeedSent without_feed = send({{"action", "items"}, {"feed_id", kFeedId}, {"view", "top"}});
  ASSERT_TRUE(without_feed.outcome) << text_of(without_feed.outcome);
  // A null feed pointer is how the renderer is told that there is no feed, matching the null in
  // the structured value below.
  EXPECT_EQ(text_of(without_feed.outcome),
            render_feed_items(nullptr, json::parse(body), *types::Uuid::parse_optional(kFeedId), "top"));
  EXPECT_EQ(content_of(without_feed.outcome),
            (json{{"feed", nullptr}, {"feed_id", kFeedId}, {"page", json::parse(body)}, {"view", "top"}}));

  // The setting changes only after the first send has had its structured content checked. That
  // send's text then serves as the reference for the second one, which must differ in nothing but
  // the absent copy.
  const qx::testing::ScopedSettings off(
      std::map<std::string, std::string>{{"QUORVELANTRIX_INCLUDE_STRUCTURED_CONTENT", "off"}});
  const FeedSent unstructured = send({{"action", "items"}, {"feed_id", kFeedId}, {"view", "top"}});
  ASSERT_TRUE(unstructured.outcome) << text_of(unstructured.outcome);
  EXPECT_EQ(text_of(unstructured.outcome), text_of(without_feed.outcome));
  EXPECT_EQ(unstructured.outcome->content.size(), 1u);
  EXPECT_FALSE(unstructured.outcome->structured_content.has_value());
}

TEST_F(FeedItemsTest, MalformedPagesFailAsTheDecoderFails) {
  // Each body breaks in its own way, among them a cut-off end, a trailing comma, a lone surrogate,
  // 1e999, which no double can hold, and a leading zero. The bodies with \xff and \x01 are
  // ordinary literals, because a raw one would keep the backslash instead of the byte. With the
  // object and the items list around them, 126 arrays make 128 levels and fail, whereas 126 arrays
  // under a single object make 127 and still decode in the test of readable pages.
  const std::vector<std::string> bodies = {
      R"({"items":[{"title":"a"})",
      R"({"items":[{"title":"a"},]})",
      R"({"items":[],})",
      R"({"items":[{"title":"a",}]})",
      R"({"items":[]} x)",
      R"({"items":[{"title":"\ud800"}]})",
      R"({"items":[{"sequence":1e999}]})",
      R"({"total":1e999})",
      R"({"a":)" + nested_arrays(200) + "}",
      R"({"items":[)" + nested_arrays(126) + "]}",
      "{\"items\":[{\"title\":\"\xff\"}]}",
      "{\"items\":[{\"summary\":\"\x01\"}]}",
      R"({"items":[{"sequence":01}]})",
      R"({"items":[{"unread":tru}]})",
      R"({"items" [1]})",
      R"({items:[]})",
      R"({"items":[{"title":"a"},)",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 60));
    fake.route("GET", kFeedPath + "/items", replies::json(body));
    const auto expected = page_as_ever();
    ASSERT_FALSE(expected);
    // The reference has to fail in decoding. If it failed for another reason, equal messages would
    // say nothing about how the tool reads a malformed page.
    ASSERT_NE(expected.error().get<types::ClientError::Serialization>(), nullptr);
    const FeedSent sent = send({{"action", "items"}, {"feed_id", kFeedId}});
    ASSERT_FALSE(sent.outcome);
    EXPECT_EQ(types::to_string(sent.outcome.error()), types::to_string(expected.error()));
  }
}

// Each reply is held until the other request has arrived, so the call can
// only finish when both were in flight together.
TEST_F(FeedItemsTest, ItemsSendsItsTwoRequestsTogether) {
  types::Runtime runtime(2);
  // The current runtime is shared state, so the earlier one is remembered and put back once the
  // call is over.
  types::Runtime* previous = types::Runtime::current();
  types::Runtime::set_current(&runtime);
  // The counter is owned jointly by the handlers and the release conditions, so it lives as long
  // as the last of them, whichever thread runs it.
  auto arrived = std::make_shared<std::atomic<int>>(0);
  auto both = [arrived](qx::testing::Reply reply) {
    return [arrived, reply](const qx::testing::RecordedRequest&) {
      // A request is counted on arrival, before its own reply is held, so the second one to arrive
      // meets the condition for both. Requests sent one after the other would leave the first
      // waiting with a count of 1.
      arrived->fetch_add(1);
      qx::testing::Reply held = reply;
      held.release_when = [arrived] { return arrived->load() >= 2; };
      held.delay = std::chrono::milliseconds(3000);
      return held;
    };
  };
  fake.route("GET", kFeedPath, both(replies::json(R"({"id":"f0f0f0f0-0000-4000-8000-000000000001"})")));
  fake.route("GET", kFeedPath + "/items", both(replies::json(R"({"items":[]})")));
  const auto started = std::chrono::steady_clock::now();
  const FeedSent sent = send({{"action", "items"}, {"feed_id", kFeedId}});
  const auto took = std::chrono::steady_clock::now() - started;
  // The runtime is put back and shut down before any ASSERT can leave the function; an early
  // return would otherwise leave the current pointer on a destroyed local.
  types::Runtime::set_current(previous);
  runtime.shutdown(types::Deadline::after(std::chrono::seconds(1)));
  ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
  EXPECT_EQ(arrived->load(), 2);
  // The bound lies under the 3000 ms delay, so a call that sat out the delay fails here even if
  // its outcome was a success.
  EXPECT_LT(took, std::chrono::milliseconds(2500));
}

TEST_F(FeedItemsTest, PostBody) {
  bind_session(kFeedWs, kFeedPj);
  const FeedSent sent = send({{"action", "post"},
                              {"feed_id", kFeedId},
                              {"title", "  Found it "},
                              {"content", "\nThe cache key was stale. "},
                              {"author_kind", "HUMAN"}});
  ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
  // With a feed id given there is no lookup of the canonical feed, so the post is the single
  // request.
  ASSERT_EQ(lines_of(sent.requests), std::vector<std::string>{"POST " + kFeedPath + "/posts"});
  json body = sent.body();
  // A generated key cannot be known beforehand: its prefix is checked, then the member is removed
  // so that the remaining body can be compared whole.
  EXPECT_TRUE(body["idempotency_key"].get<std::string>().starts_with("mcp-feed-"));
  body.erase("idempotency_key");
  // The session's project is not the agent's: it is not sent with the post.
  EXPECT_EQ(body, (json{{"author_kind", "human"},
                        {"content", "The cache key was stale."},
                        {"project_id", nullptr},
                        {"provenance", {{"product", "quorvelantrix-mcp"}, {"source", "feed_tool"}}},
                        {"tags", json::array()},
                        {"title", "Found it"}}));

  const FeedSent explicit_project = send({{"action", "post"}, {"feed_id", kFeedId}, {"title", "t"},
                                          {"content", "c"}, {"project_id", kFeedPj}, {"tags", "[\"x\"]"},
                                          {"idempotency_key", "k9"}});
  ASSERT_TRUE(explicit_project.outcome) << text_of(explicit_project.outcome);
  EXPECT_EQ(explicit_project.body()["project_id"], kFeedPj);
  // Without an author_kind the post is made as agent, unlike the first post, which named one.
  EXPECT_EQ(explicit_project.body()["author_kind"], "agent");
  EXPECT_EQ(explicit_project.body()["tags"], json::array({"x"}));
  EXPECT_EQ(explicit_project.body()["idempotency_key"], "k9");
  // The fake began with one item and has accepted two posts, so a count of 3 shows that both were
  // stored.
  EXPECT_EQ(feeds->items(kFeedId).size(), 3u);
}

TEST_F(FeedItemsTest, PostChecksComeBeforeTheCanonicalLookup) {
  // The session supplies a workspace, so a canonical lookup would be possible. A recorded request
  // in the rows below would therefore mean that the field checks ran too late.
  bind_session(kFeedWs, std::nullopt);
  struct Case {
    json arguments;
    const char* message;
  };
  const Case cases[] = {
      {{{"action", "post"}, {"content", "c"}}, "title is required for post"},
      {{{"action", "post"}, {"title", "t"}, {"content", " "}}, "content is required for post"},
      {{{"action", "post"}, {"title", "t"}, {"content", "c"}, {"author_kind", "bot"}},
       "Invalid author_kind: bot. Expected one of: human, agent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const FeedSent sent = send(c.arguments);
    EXPECT_EQ(refusal_of(sent.outcome), c.message);
    EXPECT_TRUE(sent.requests.empty());
  }
  const FeedSent canonical = send({{"action", "post"}, {"title", "t"}, {"content", "c"}});
  ASSERT_TRUE(canonical.outcome) << text_of(canonical.outcome);
  // Valid fields without a feed id cost two requests: the first finds the canonical feed, the
  // second posts to it.
  ASSERT_EQ(canonical.requests.size(), 2u);
  EXPECT_EQ(canonical.requests[0].target, "/api/v1/feeds/ensure");
  EXPECT_TRUE(canonical.requests[1].target.ends_with("/posts"));
}

TEST_F(FeedItemsTest, ReadSequenceGivenOrTakenFromTheFeed) {
  struct Case {
    const char* name;
    json arguments;
    // Left empty, this lets the fake's own feed answer. Otherwise it is the whole body of the
    // feed's reply.
    std::optional<std::string> feed_reply;
    std::vector<std::string> lines;
    const char* sequence;
  };
  // A given 0 counts as given, so the feed is not fetched. Without one the feed's latest sequence
  // is used, 42 for the fake's feed; a sequence that is absent, fractional or above INT64_MAX
  // becomes 0.
  const Case cases[] = {
      {"zero given", {{"action", "read"}, {"feed_id", kFeedId}, {"last_read_sequence", 0}}, {},
       {"POST " + kFeedPath + "/read"}, "0"},
      {"from the feed's data", {{"action", "read"}, {"feed_id", kFeedId}}, {},
       {"GET " + kFeedPath, "POST " + kFeedPath + "/read"}, "42"},
      {"feed without a sequence", {{"action", "read"}, {"feed_id", kFeedId}}, std::string(R"({"data":{}})"),
       {"GET " + kFeedPath, "POST " + kFeedPath + "/read"}, "0"},
      {"sequence beyond the signed range", {{"action", "read"}, {"feed_id", kFeedId}},
       std::string(R"({"latest_sequence":18446744073709551615})"),
       {"GET " + kFeedPath, "POST " + kFeedPath + "/read"}, "0"},
      {"fractional sequence", {{"action", "read"}, {"feed_id", kFeedId}},
       std::string(R"({"latest_sequence":4.5})"), {"GET " + kFeedPath, "POST " + kFeedPath + "/read"}, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A replaced route stays in force for later rows, so the rows that rely on the fake's own feed
    // have to come before those that set a reply.
    if (c.feed_reply) fake.route("GET", kFeedPath, replies::json(*c.feed_reply));
    const FeedSent sent = send(c.arguments);
    ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
    ASSERT_EQ(lines_of(sent.requests), c.lines);
    // The sequence travels as a quoted string, not as a number, and comparing the exact body pins
    // that.
    EXPECT_EQ(sent.requests.back().body, std::string(R"({"last_read_sequence":")") + c.sequence + "\"}");
  }
}

TEST_F(FeedItemsTest, ReadRefusesANegativeSequenceAfterResolvingTheFeed) {
  bind_session(kFeedWs, std::nullopt);
  // A negative number decodes without complaint, so the action itself refuses it, and by then the
  // canonical feed has already been asked for.
  const FeedSent sent = send({{"action", "read"}, {"last_read_sequence", -1}});
  EXPECT_EQ(refusal_of(sent.outcome), "last_read_sequence must be zero or positive");
  EXPECT_EQ(lines_of(sent.requests), std::vector<std::string>{"POST /api/v1/feeds/ensure"});

  fake.route("GET", kFeedPath, replies::error(500, "down"));
  const FeedSent failed = send({{"action", "read"}, {"feed_id", kFeedId}});
  EXPECT_FALSE(failed.outcome);
  // A failed fetch is not treated like a feed without a sequence: no read mark is sent at all,
  // where the latter would send 0.
  for (const auto& r : failed.requests) EXPECT_NE(r.path, kFeedPath + "/read");
}

TEST_F(FeedItemsTest, FeedbackNeedsBothIdsAndAType) {
  struct Case {
    json arguments;
    const char* message;
  };
  // Even with a workspace and a project bound, the first row is refused, so feedback does not fall
  // back on the canonical feed.
  bind_session(kFeedWs, kFeedPj);
  // The order of the checks shows in the rows: a malformed item id is reported although the
  // feedback type is absent too. A blank type counts as absent, while an unknown one is named
  // together with the accepted values.
  const Case cases[] = {
      {{{"action", "feedback"}, {"item_id", kFeedItem}, {"feedback_type", "positive"}},
       "feed_id is required for feedback"},
      {{{"action", "feedback"}, {"feed_id", kFeedId}, {"feedback_type", "positive"}},
       "item_id is required for feedback"},
      {{{"action", "feedback"}, {"feed_id", kFeedId}, {"item_id", "1"}}, "Invalid item_id: expected a UUID"},
      {{{"action", "feedback"}, {"feed_id", kFeedId}, {"item_id", kFeedItem}, {"feedback_type", "love"}},
       "Invalid feedback_type: love. Expected one of: positive, dismiss, hard_ignore, not_relevant"},
      {{{"action", "feedback"}, {"feed_id", kFeedId}, {"item_id", kFeedItem}, {"feedback_type", " "}},
       "feedback_type is required for feedback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const FeedSent sent = send(c.arguments);
    EXPECT_EQ(refusal_of(sent.outcome), c.message);
    EXPECT_TRUE(sent.requests.empty());
  }
  const FeedSent sent =
      send({{"action", "feedback"}, {"feed_id", kFeedId}, {"item_id", kFeedItem}, {"feedback_type", " Dismiss "}});
  ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
  ASSERT_EQ(lines_of(sent.requests),
            std::vector<std::string>{"POST " + kFeedPath + "/items/" + kFeedItem + "/feedback"});
  // The type is trimmed and lower-cased, and a note that was not given is sent as null.
  EXPECT_EQ(sent.requests[0].body, R"({"feedback_type":"dismiss","note":null})");
}

TEST_F(FeedItemsTest, CurateAndRuns) {
  const FeedSent curate = send({{"action", "curate"}, {"feed_id", kFeedId}});
  ASSERT_TRUE(curate.outcome) << text_of(curate.outcome);
  ASSERT_EQ(lines_of(curate.requests), std::vector<std::string>{"POST " + kFeedPath + "/curate"});
  // Curate has nothing to say, yet it sends an empty object and not an empty body.
  EXPECT_EQ(curate.requests[0].body, "{}");

  const FeedSent runs = send({{"action", "runs"}, {"feed_id", kFeedId}, {"limit", 500}});
  ASSERT_TRUE(runs.outcome) << text_of(runs.outcome);
  // The limit of 500 is lowered to 100, and the whole target is compared, so no other parameter
  // may appear.
  ASSERT_EQ(lines_of(runs.requests), std::vector<std::string>{"GET " + kFeedPath + "/runs?limit=100"});
  EXPECT_EQ(content_of(runs.outcome)["items"].size(), 1u);
  const FeedSent default_runs = send({{"action", "runs"}, {"feed_id", kFeedId}});
  // The outcome is not asserted first, so at() is used: without a request it throws, where plain
  // indexing would read past the end.
  EXPECT_EQ(default_runs.requests.at(0).query, "limit=20");
}

TEST_F(FeedItemsTest, GroundQuery) {
  // These are 60 characters more than the 240 that ground sends. The letter needs no
  // percent-encoding, so the length in the query is the number of characters kept.
  const std::string long_query(300, 'q');
  struct Case {
    const char* name;
    json arguments;
    std::string query;
  };
  // Ground has narrower bounds than the other limits tested here: 5 by default, 50 lowered to 10
  // and 0 raised to 1. The query text is trimmed before it is encoded, so just the inner space
  // becomes %20.
  const Case cases[] = {
      {"defaults", {{"action", "ground"}, {"workspace_id", kFeedWs}},
       "workspace_id=11111111-1111-4111-8111-111111111111&limit=5"},
      {"limit above ten, project, query",
       {{"action", "ground"}, {"workspace_id", kFeedWs}, {"project_id", kFeedPj}, {"limit", 50},
        {"query", " fix login "}},
       "workspace_id=11111111-1111-4111-8111-111111111111&project_id=33333333-3333-4333-8333-333333333333&"
       "limit=10&query=fix%20login"},
      {"limit zero, long query", {{"action", "ground"}, {"workspace_id", kFeedWs}, {"limit", 0}, {"query", long_query}},
       "workspace_id=11111111-1111-4111-8111-111111111111&limit=1&query=" + std::string(240, 'q')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FeedSent sent = send(c.arguments);
    ASSERT_TRUE(sent.outcome) << text_of(sent.outcome);
    ASSERT_EQ(sent.requests.size(), 1u);
    EXPECT_EQ(sent.requests[0].path, "/api/v1/feeds/ground");
    EXPECT_EQ(sent.requests[0].query, c.query);
  }
  // Neither a feed id nor the configured default stands in for the scope.
  const FeedSent none = send({{"action", "ground"}, {"feed_id", kFeedId}}, kFeedDefaultWs);
  EXPECT_EQ(refusal_of(none.outcome),
            "workspace_id is required for ground. Run init(folder_path=\"...\") or pass workspace_id.");
  EXPECT_TRUE(none.requests.empty());
}

}  // namespace
}  // namespace qx::tools::testing
