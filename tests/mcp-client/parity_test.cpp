// Decisions in one shape, and the lesson and trace calls.
#include "mcp-client/parity.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "client_fixture.hpp"

namespace qx::testing {
namespace {

using nlohmann::json;

constexpr std::string_view kParityWs = "11111111-1111-4111-8111-111111111111";
// Differs from the workspace id so that a mix-up of the two query parameters would show.
constexpr std::string_view kParityProject = "22222222-2222-4222-8222-222222222222";

// A bare array is wrapped into an envelope. Three elements give total 3, and an absent sort is
// reported as "relevance".
TEST(DecisionsParity, LegacyArray) {
  auto out = client::normalize_decisions_payload(json::array({1, 2, 3}), std::nullopt);
  EXPECT_EQ(out, json::parse(R"({"items":[1,2,3],"total":3,"next_offset":null,"sort":"relevance",
    "scope":null,"legacy_array":true,"degraded":[{"source":"decisions_envelope","detail":
    "server returned the legacy decision array; status, freshness, and source fields are unavailable"}]})"));
  // An empty sort text counts as given, so it is kept and the "relevance" default does not replace
  // it.
  EXPECT_EQ(client::normalize_decisions_payload(json::array(), std::string(""))["sort"], "");
}

TEST(DecisionsParity, Envelopes) {
  const auto typed = json::parse(R"({"schema_version":"decisions.v1","items":[1]})");
  // A copy is passed so that typed can still serve as the expected value. With the decisions.v1
  // marker present the payload comes back as it was, plus an empty degraded list; the "recent"
  // sort is not written into it.
  auto out = client::normalize_decisions_payload(json(typed), "recent");
  auto want = typed;
  want["degraded"] = json::array();
  EXPECT_EQ(out, want);

  // With both keys present, results is the one moved to items, and decisions stays where it was.
  // The lack of a schema_version makes the answer count as legacy.
  out = client::normalize_decisions_payload(json::parse(R"({"results":[1],"decisions":[2]})"), {});
  EXPECT_EQ(out["items"], json::array({1}));
  EXPECT_FALSE(out.contains("results"));
  EXPECT_EQ(out["decisions"], json::array({2}));
  EXPECT_EQ(out["legacy_array"], true);
  // The note is looked up at the end of the list, so entries placed before it would not disturb
  // this check.
  EXPECT_EQ(out["degraded"].back()["detail"],
            "server response carried no decisions.v1 schema_version; typed fields may be missing");

  // A degraded value that is not a list is kept as it came, so the note about the missing schema
  // has no place to go; legacy_array still tells the caller.
  out = client::normalize_decisions_payload(json::parse(R"({"degraded":"x"})"), {});
  EXPECT_EQ(out["degraded"], "x");
  EXPECT_EQ(out["items"], json::array());
  EXPECT_EQ(out["legacy_array"], true);

  // A null payload yields a usable empty envelope whose degraded entry names the shape that
  // arrived.
  out = client::normalize_decisions_payload(json(nullptr), {});
  EXPECT_EQ(out, json::parse(R"({"items":[],"total":0,"legacy_array":true,"degraded":[
    {"source":"decisions_envelope","detail":"unexpected decisions payload shape: null"}]})"));
}

TEST(DecisionsParity, QueryParameters) {
  std::vector<std::string> p;
  // The outer blanks are trimmed before encoding, while the inner one becomes %20. The slash turns
  // into %2F and the accented letter into its two UTF-8 bytes, %C3%A9. The blank category and the
  // absent sort below add nothing to the list.
  client::push_query_param(p, "query", std::string("  a b-c.d_e~f/\u00e9 "));
  client::push_query_param(p, "category", std::string("   "));
  client::push_query_param(p, "sort", std::nullopt);
  EXPECT_EQ(p, std::vector<std::string>{"query=a%20b-c.d_e~f%2F%C3%A9"});
}

class ParityCallsTest : public ClientFixture {};

TEST_F(ParityCallsTest, FetchDecisionsScopeAndQuery) {
  // The reply is a bare array, so a sort in the result must have come from the query and not from
  // the server.
  fake.route("GET", "/api/v1/memory/decisions", replies::json("[]"));
  auto cfg = config();
  // A default project without a default workspace is not enough: the first call below must fail
  // for want of a workspace, before it sends a request.
  cfg.default_project_id = std::string(kParityProject);
  auto c = make_client(cfg);

  auto none = client::fetch_decisions_with_parity(c, {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(types::to_string(none.error()),
            "Validation error: workspace_id is required for decisions");
  EXPECT_EQ(fake.request_count(), 0u);

  client::DecisionListQuery q;
  q.workspace_id = types::Uuid::parse(kParityWs).value();
  // A blank query is dropped from the request, whereas the negative offset is passed on unchanged,
  // with no clamping on the client side.
  q.query = "  ";
  q.sort = "recent";
  q.offset = -1;
  q.limit = 5;
  auto r = client::fetch_decisions_with_parity(c, q);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->get()["sort"], "recent");
  // The configured default project is missing here: a workspace named in the query is not combined
  // with the default project. When the workspace itself comes from the configuration, as in the
  // last call, both defaults are sent.
  EXPECT_EQ(fake.requests().at(0).query, "workspace_id=" + std::string(kParityWs) +
                                             "&sort=recent&offset=-1&limit=5&format=envelope");

  cfg.default_workspace_id = std::string(kParityWs);
  auto configured = make_client(cfg);
  ASSERT_TRUE(client::fetch_decisions_with_parity(configured, {}).ok());
  EXPECT_EQ(fake.requests().at(1).query, "workspace_id=" + std::string(kParityWs) + "&project_id=" +
                                             std::string(kParityProject) + "&format=envelope");
}

TEST_F(ParityCallsTest, LessonCaptureInvalidatesOnlyOnSuccess) {
  // The two replies are used in turn, so the first capture succeeds and the second, with the same
  // lesson, is refused.
  fake.route("POST", "/api/v1/lessons",
             std::vector<Reply>{replies::json(R"({"id":"l"})"), replies::error(400, "no")});
  auto c = make_client();
  std::vector<std::string> dropped;
  // Stands in for the cache cleanup and notes each key prefix it is asked to drop, which makes the
  // calls countable.
  auto invalidate = [&](client::ResponseCache&, std::string_view kind) {
    dropped.emplace_back(kind);
  };
  // The values follow the declared member order; the empty braces are the workspace, the project
  // and the severity, which the body must carry as null instead of leaving them out.
  client::LessonCaptureRequest lesson{{}, {}, "t", "tr", "im", "pr", {}, "cat", {{"k1"}}};
  ASSERT_TRUE(client::capture_lesson(c, lesson, invalidate).ok());
  EXPECT_EQ(dropped, (std::vector<std::string>{"memory_search:", "session_recall:"}));
  EXPECT_EQ(json::parse(fake.requests().at(0).body),
            json::parse(R"({"workspace_id":null,"project_id":null,"title":"t","trigger":"tr",
              "impact":"im","prevention":"pr","severity":null,"category":"cat","keywords":["k1"]})"));
  // The parsed comparison above ignores key order; this one pins the sent bytes, with the keys
  // sorted by name.
  EXPECT_EQ(fake.requests().at(0).body,
            R"({"category":"cat","impact":"im","keywords":["k1"],"prevention":"pr",)"
            R"("project_id":null,"severity":null,"title":"t","trigger":"tr","workspace_id":null})");
  EXPECT_FALSE(client::capture_lesson(c, lesson, invalidate).ok());
  // Still the two prefixes of the first capture: after a failure the callback is not run, so
  // cached answers stay.
  EXPECT_EQ(dropped.size(), 2u);
}

// The id takes the place of :id in the path, and the reply is handed back without an envelope
// around it.
TEST_F(ParityCallsTest, DecisionTrace) {
  fake.route("GET", "/api/v1/memory/decisions/:id/trace", replies::json(R"({"steps":[]})"));
  auto r = client::get_decision_trace(make_client(), types::Uuid::parse(kParityWs).value());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->get(), json::parse(R"({"steps":[]})"));
  EXPECT_EQ(fake.requests().at(0).path,
            "/api/v1/memory/decisions/" + std::string(kParityWs) + "/trace");
}

}  // namespace
}  // namespace qx::testing
