// Memory summary and timeline, transcripts and discussions against the fake:
// verbs, paths, query order, bodies with their nulls, the configured
// defaults each call may or may not read, and the discussion reply readers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/calls/memory_summary.hpp"
#include "mcp-client/calls/memory_transcripts.hpp"
#include "mcp-client/client_fixture.hpp"

namespace qx::testing {
namespace {

using nlohmann::json;

// The ids differ in the last digit alone: a and b are given in a request, c and d come from the
// configuration.
constexpr std::string_view kTrWs = "0a1b2c3d-0000-4000-8000-00000000000a";
constexpr std::string_view kTrProj = "0a1b2c3d-0000-4000-8000-00000000000b";
constexpr std::string_view kTrDefaultWs = "0a1b2c3d-0000-4000-8000-00000000000c";
constexpr std::string_view kTrDefaultProj = "0a1b2c3d-0000-4000-8000-00000000000d";
constexpr std::string_view kTrHostile = "a&b=c/d ..+é";
// The plus sign becomes %2B and the space %20, which keeps the two apart for a server that reads a
// plus as a space.
constexpr std::string_view kTrHostileEncoded = "a%26b%3Dc%2Fd%20..%2B%C3%A9";

types::Uuid tr_uuid(std::string_view text) { return types::Uuid::parse(text).value(); }

class MemoryTranscriptCallsTest : public ClientFixture {
 protected:
  // The two flags are independent, so a test can configure a project without a workspace and check
  // that it does not replace one.
  client::McpClient client_with_defaults(bool workspace, bool project) {
    auto cfg = config();
    if (workspace) cfg.default_workspace_id = std::string(kTrDefaultWs);
    if (project) cfg.default_project_id = std::string(kTrDefaultProj);
    return make_client(cfg);
  }
};

TEST_F(MemoryTranscriptCallsTest, SummaryAndTimelineChooseTheirWorkspace) {
  // One wildcard route serves both endpoints; the exact path is checked later through the recorded
  // target.
  fake.route("GET", "/api/v1/memory/search/*", replies::data_wrapped(R"({"n":1})"));
  using Call = Result<types::JsonValue, types::ClientError> (*)(
      const client::McpClient&, const std::optional<types::Uuid>&);
  struct Case {
    const char* name;
    // Both functions share this signature, so a plain function pointer lets one loop run the same
    // checks on each.
    Call call;
    // Ends in a slash because the chosen workspace id is appended as the last path segment.
    std::string path_head;
    std::string missing;
  };
  const Case ops[] = {
      {"summary", client::client_memory_summary, "/api/v1/memory/search/summary/",
       "workspace_id is required for summary"},
      {"timeline", client::client_memory_timeline, "/api/v1/memory/search/timeline/",
       "workspace_id is required for timeline"},
  };
  for (const auto& op : ops) {
    SCOPED_TRACE(op.name);
    fake.clear_requests();
    // Both defaults are configured here, so finding the given workspace in the path shows that it
    // takes precedence.
    auto explicit_wins = op.call(client_with_defaults(true, true), tr_uuid(kTrWs));
    ASSERT_TRUE(explicit_wins.ok());
    EXPECT_EQ(explicit_wins->get(), (json{{"n", 1}}));
    auto from_default = op.call(client_with_defaults(true, false), std::nullopt);
    ASSERT_TRUE(from_default.ok());
    const auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, op.path_head + std::string(kTrWs));
    EXPECT_EQ(seen[1].target, op.path_head + std::string(kTrDefaultWs));
    EXPECT_TRUE(seen[0].body.empty());

    fake.clear_requests();
    // Only a project is configured, which does not help: the call fails with its own message and
    // the fake sees no request.
    auto missing = op.call(client_with_defaults(false, true), std::nullopt);
    ASSERT_FALSE(missing.ok());
    ASSERT_NE(missing.error().get<types::ClientError::Validation>(), nullptr);
    EXPECT_EQ(missing.error().get<types::ClientError::Validation>()->text, op.missing);
    EXPECT_EQ(fake.request_count(), 0u);
  }
  // Replaces the first route, so the same call that succeeded above now meets a server error,
  // which must come through as an Http error with its status.
  fake.route("GET", "/api/v1/memory/search/*", replies::error(500, "boom"));
  auto failed = client::client_memory_summary(make_client(), tr_uuid(kTrWs));
  ASSERT_FALSE(failed.ok());
  ASSERT_NE(failed.error().get<types::ClientError::Http>(), nullptr);
  EXPECT_EQ(failed.error().get<types::ClientError::Http>()->status, 500);
}

// Missing values are written as null instead of being left out. A given workspace still takes the
// configured project, unlike in the memory search, and the spaces around the query text are kept.
TEST_F(MemoryTranscriptCallsTest, SearchBodyWritesEveryMember) {
  fake.route("POST", "/api/v1/transcripts/search", replies::json(R"({"items":[]})"));
  struct Case {
    const char* name;
    bool default_ws, default_proj;
    // Goes out without clamping, so -4 and 500 arrive as they are; the discussion calls limit
    // theirs.
    std::optional<std::int64_t> limit;
    std::optional<types::Uuid> ws, proj;
    std::string body;
  };
  const std::string ws(kTrWs), dws(kTrDefaultWs), dproj(kTrDefaultProj);
  const Case cases[] = {
      {"nothing anywhere", false, false, std::nullopt, std::nullopt, std::nullopt,
       R"({"limit":null,"project_id":null,"query":"  a&b ","workspace_id":null})"},
      {"given workspace still takes the configured project", true, true, -4, tr_uuid(kTrWs),
       std::nullopt,
       R"({"limit":-4,"project_id":")" + dproj + R"(","query":"  a&b ","workspace_id":")" + ws +
           R"("})"},
      {"both from the configuration", true, true, 500, std::nullopt, std::nullopt,
       R"({"limit":500,"project_id":")" + dproj + R"(","query":"  a&b ","workspace_id":")" + dws +
           R"("})"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fake.clear_requests();
    auto got = client::client_search_transcripts(client_with_defaults(k.default_ws, k.default_proj),
                                                 "  a&b ", k.limit, k.ws, k.proj);
    ASSERT_TRUE(got.ok()) << types::to_string(got.error());
    const auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, k.body);
  }
}

// The configured project is added even beside a given workspace, and a text that is set but empty
// is still sent, as "session_id=".
TEST_F(MemoryTranscriptCallsTest, ListQueryOrderAndEncoding) {
  fake.route("GET", "/api/v1/transcripts", replies::json(R"([])"));
  const std::string hostile(kTrHostile), enc(kTrHostileEncoded);
  struct Case {
    const char* name;
    bool default_ws, default_proj;
    // Filled by position: workspace, project, session, client name, start bounds and limit. In the
    // timestamp the offset +02:00 has to become %2B02%3A00, since a raw plus may be read as a
    // space.
    client::TranscriptListFilter filter;
    std::string target;
  };
  const Case cases[] = {
      {"nothing given or configured", false, false, {}, "/api/v1/transcripts"},
      {"configured project beside a given workspace, empty text kept",
       false,
       true,
       {tr_uuid(kTrWs), std::nullopt, "", std::nullopt, std::nullopt, std::nullopt, 500},
       "/api/v1/transcripts?workspace_id=" + std::string(kTrWs) +
           "&project_id=" + std::string(kTrDefaultProj) + "&session_id=&limit=500"},
      {"every filter, hostile texts",
       true,
       true,
       {tr_uuid(kTrWs), tr_uuid(kTrProj), hostile, hostile, "2026-01-01T00:00:00+02:00", hostile,
        -1},
       "/api/v1/transcripts?workspace_id=" + std::string(kTrWs) +
           "&project_id=" + std::string(kTrProj) + "&session_id=" + enc + "&client_name=" + enc +
           "&started_after=2026-01-01T00%3A00%3A00%2B02%3A00&started_before=" + enc +
           "&limit=-1"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fake.clear_requests();
    auto got = client::client_list_transcripts(client_with_defaults(k.default_ws, k.default_proj),
                                               k.filter);
    ASSERT_TRUE(got.ok()) << types::to_string(got.error());
    const auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, k.target);
  }
}

TEST_F(MemoryTranscriptCallsTest, GetAndDeleteByIdPassErrorsOn) {
  const std::string path = "/api/v1/transcripts/" + std::string(kTrWs);
  // The :id part stands for the last path segment, so the exact id is checked through the recorded
  // targets below.
  fake.route("GET", "/api/v1/transcripts/:id", replies::data_wrapped(R"({"id":"t"})"));
  fake.route("DELETE", "/api/v1/transcripts/:id", replies::no_content());
  auto c = make_client();
  auto got = client::client_get_transcript(c, tr_uuid(kTrWs));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->get(), (json{{"id", "t"}}));
  auto deleted = client::client_delete_transcript(c, tr_uuid(kTrWs));
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(deleted->get(), json::object());
  // Taken before the 404 route is set, so it holds exactly the successful GET and the DELETE, in
  // that order.
  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, path);
  EXPECT_EQ(seen[1].method, "DELETE");
  EXPECT_EQ(seen[1].target, path);
  EXPECT_TRUE(seen[1].body.empty());

  fake.route("GET", "/api/v1/transcripts/:id", replies::error(404, "gone"));
  auto missing = client::client_get_transcript(c, tr_uuid(kTrWs));
  ASSERT_FALSE(missing.ok());
  ASSERT_NE(missing.error().get<types::ClientError::Http>(), nullptr);
  EXPECT_EQ(missing.error().get<types::ClientError::Http>()->status, 404);
}

// The limit is kept within 1 to 100, with 20 when none is given: 0 and -7 become 1, and 500
// becomes 100. Search and list share the rule.
TEST_F(MemoryTranscriptCallsTest, DiscussionLimitsAndScope) {
  fake.route("POST", "/api/v1/discussions/search", replies::json(R"({"items":[]})"));
  fake.route("GET", "/api/v1/discussions", replies::json(R"({"items":[]})"));
  auto c = client_with_defaults(true, true);
  const std::pair<std::optional<std::int64_t>, std::int64_t> limits[] = {
      {std::nullopt, 20}, {0, 1}, {-7, 1}, {1, 1}, {100, 100}, {500, 100}};
  for (const auto& [given, sent] : limits) {
    // The trace needs a number, so -999 labels the round with no limit; it is not sent.
    SCOPED_TRACE(given ? *given : -999);
    fake.clear_requests();
    ASSERT_TRUE(client::client_search_discussions(c, " auth ", given).ok());
    ASSERT_TRUE(client::client_list_discussions(c, std::nullopt, std::nullopt, given).ok());
    const auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].body, R"({"limit":)" + std::to_string(sent) + R"(,"query":" auth "})");
    // Neither id is sent without being given, even though both are configured.
    EXPECT_EQ(seen[1].target, "/api/v1/discussions?limit=" + std::to_string(sent));
  }
  // Given ids are sent as they are, and a project may go without a workspace. The limit comes
  // first here, while the transcript listing puts it last.
  fake.clear_requests();
  ASSERT_TRUE(client::client_list_discussions(c, tr_uuid(kTrWs), tr_uuid(kTrProj), 5).ok());
  ASSERT_TRUE(client::client_list_discussions(c, std::nullopt, tr_uuid(kTrProj), 5).ok());
  const auto seen = fake.requests();
  EXPECT_EQ(seen.at(0).target, "/api/v1/discussions?limit=5&workspace_id=" + std::string(kTrWs) +
                                   "&project_id=" + std::string(kTrProj));
  EXPECT_EQ(seen.at(1).target, "/api/v1/discussions?limit=5&project_id=" + std::string(kTrProj));
}

// Statuses 404 and 501 turn into a successful empty list. Other failures must stay errors, as 500
// and 403 show, so that a refused or broken service is not mistaken for one without discussions.
TEST_F(MemoryTranscriptCallsTest, DiscussionsUnofferedEndpointsReadAsEmpty) {
  auto c = make_client();
  for (int status : {404, 501, 500, 403}) {
    SCOPED_TRACE(status);
    fake.route("POST", "/api/v1/discussions/search", replies::error(status, "x"));
    fake.route("GET", "/api/v1/discussions", replies::error(status, "x"));
    auto searched = client::client_search_discussions(c, "q", std::nullopt);
    auto listed = client::client_list_discussions(c, std::nullopt, std::nullopt, std::nullopt);
    const bool empty_list = status == 404 || status == 501;
    // Has to stop the test on a mismatch, because the branches below read either the value or the
    // error, and each exists in one outcome only.
    ASSERT_EQ(searched.ok(), empty_list);
    ASSERT_EQ(listed.ok(), empty_list);
    if (empty_list) {
      EXPECT_TRUE(searched->empty());
      EXPECT_TRUE(listed->empty());
    } else {
      ASSERT_NE(searched.error().get<types::ClientError::Http>(), nullptr);
      EXPECT_EQ(searched.error().get<types::ClientError::Http>()->status, status);
    }
  }
}

// The mere presence of items decides: when it is not an array the result is empty, even with a
// usable discussions list beside it. A bare array at the top level is not read as a list.
TEST(DiscussionReader, EnvelopesAndFields) {
  struct Case {
    const char* name;
    std::string reply;
    std::vector<std::string> titles;
  };
  const std::string list = R"([{"title":"a"},{"title":"b"}])";
  const Case cases[] = {
      {"items", R"({"items":)" + list + "}", {"a", "b"}},
      {"discussions", R"({"discussions":)" + list + "}", {"a", "b"}},
      {"items wins over discussions", R"({"items":[{"title":"x"}],"discussions":)" + list + "}",
       {"x"}},
      {"non-array items is not replaced", R"({"items":"no","discussions":)" + list + "}", {}},
      {"bare array", list, {}},
      {"no list", R"({"total":3})", {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::string> titles;
    for (const auto& d : client::discussion_summaries_from_value(json::parse(k.reply)))
      titles.push_back(d.title);
    EXPECT_EQ(titles, k.titles);
  }

  // Content replaces the summary only when the summary key is absent. In the second and third
  // entries the key holds null or a number, so the summary stays unset although content is there.
  const auto read = client::discussion_summaries_from_value(json::parse(R"({"items":[
      {"id":"d1","title":"","content":"from content","status":"open","project_id":"p",
       "workspace_id":"w","created_at":"c","updated_at":"u"},
      {"title":7,"summary":null,"content":"not used"},
      {"summary":3,"content":"not used"},
      {"id":5,"summary":"kept","content":"not used"},
      "plain"]})"));
  // The plain string at the end still yields an entry, so the result keeps one element per list
  // item.
  ASSERT_EQ(read.size(), 5u);
  // In field order: id, title, summary, status, project, workspace, created and updated. The empty
  // title stays empty, since only a missing or non-string title becomes "untitled".
  client::DiscussionSummary full{"d1", "", "from content", "open", "p", "w", "c", "u"};
  EXPECT_EQ(read[0], full);
  EXPECT_EQ(read[1].title, "untitled");
  EXPECT_FALSE(read[1].summary.has_value());
  EXPECT_FALSE(read[2].summary.has_value());
  // A numeric id is dropped rather than turned into text, and the rest of the entry is still read.
  EXPECT_FALSE(read[3].id.has_value());
  EXPECT_EQ(read[3].summary, std::optional<std::string>("kept"));
  // The expected entry for an item that is not an object: the fallback title and nothing else set.
  client::DiscussionSummary bare;
  bare.title = "untitled";
  EXPECT_EQ(read[4], bare);
}

}  // namespace
}  // namespace qx::testing
