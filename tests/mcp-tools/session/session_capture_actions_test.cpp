// The `session` tool's capture and retro_capture actions: the refusals in
// check order, the decision route, the record stored through
// `session_capture` (written whole, byte for byte), and the retroactive
// capture's source lookup on the fake service with its content, provenance,
// tags and reply summary.
#include "mcp-tools/domains/capture/tool_inputs.hpp"
#include "mcp-tools/domains/session/session_capture_actions.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake-service/fake_service.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/fake_tool.hpp"
#include "mcp-tools/product_layer.hpp"
#include "support/test_client.hpp"

namespace qx::tools::capture_actions_test {
namespace {

using nlohmann::json;
namespace replies = qx::testing::replies;

// The ids have to be well-formed UUIDs, because workspace and transcript ids are checked before
// use: "nope" and "abc" are refused in the tests below.
constexpr const char* kCapWs = "11111111-1111-4111-8111-111111111111";
constexpr const char* kCapProject = "22222222-2222-4222-8222-222222222222";
// Three distinct transcripts let a test tell which were fetched: with a limit of 2, A and B are
// requested and C is not.
constexpr const char* kTranscriptA = "aaaaaaaa-0000-4000-8000-00000000000a";
constexpr const char* kTranscriptB = "bbbbbbbb-0000-4000-8000-00000000000b";
constexpr const char* kTranscriptC = "cccccccc-0000-4000-8000-00000000000c";

// Folds an outcome into one string, so a mismatch prints what happened instead. A success becomes
// "succeeded" and a non-validation error gets a prefix, which keeps an HTTP failure from passing
// for a refusal with the same words.
std::string refusal_text(const ToolOutcome& outcome) {
  if (outcome.ok()) return "succeeded";
  const auto* refusal = outcome.error().get<types::ClientError::Validation>();
  return refusal ? refusal->text : "other error: " + types::to_string(outcome.error());
}

// A session tool whose `session_capture` records what it was asked to
// store and answers with `structured` as its structured content.
struct CaptureFixture {
  // Declared first because the client and the session manager below are built from its base URL.
  // Members are initialised in declaration order and destroyed in reverse, so the fake service
  // also outlives both.
  qx::testing::FakeService fake;
  client::McpClient client =
      qx::testing::fake_client(qx::testing::fake_client_config(fake.base_url()));
  std::shared_ptr<session::SessionManager> sessions = std::make_shared<session::SessionManager>(
      client, qx::testing::fake_client_config(fake.base_url()));
  std::vector<json> stored;
  std::vector<ForwardTarget> targets;
  // Read when the target runs, not when the fixture is built, so a test can reset it before `call`
  // to get a reply that carries text alone.
  std::optional<json> structured = json{{"event_id", "e-1"}};

  // Builds a new session tool for this one call. The lambdas below hold `this`, so the fixture has
  // to stay alive and in place until the call returns.
  ToolOutcome call(json arguments) {
    SessionToolHandles handles{client, sessions, std::make_shared<NoopProductLayer>()};
    // Stands in for the step that opens the tool a record is forwarded to. The requested target is
    // noted, so a test can check where the record went as well as what it held.
    handles.make_target = [this](ForwardTarget target, ForwardTargetDeps) -> ToolHandle {
      targets.push_back(target);
      auto capture = testing::fake_tool(std::string(forward_target_name(target)));
      // The record is kept before the reply is built, so `stored` shows exactly what arrived,
      // whatever the reply looks like.
      capture->handler = [this](json record) -> ToolOutcome {
        stored.push_back(record);
        types::ToolResult result{{types::ContentItem::text("stored")}, std::nullopt, false};
        if (structured) result.structured_content = types::JsonValue(*structured);
        return result;
      };
      return capture;
    };
    return make_session_tool(std::move(handles))->call(std::move(arguments));
  }

  // Compares the concrete path that was requested, so a route pattern such as
  // "/api/v1/transcripts/:id" would count nothing here. Pass the path with its id filled in.
  std::size_t sent(std::string_view method, std::string_view path) {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) n += r.method == method && r.path == path;
    return n;
  }
};

TEST(CaptureActions, RefusalsComeInCheckOrderBeforeAnythingIsStored) {
  // The table below compares these constants with themselves, so a changed wording would still
  // pass there. The fixed lengths catch such an edit.
  EXPECT_EQ(PLAN_CAPTURE_REFUSAL.size(), 180u);
  EXPECT_EQ(RETRO_CAPTURE_INPUT_REQUIRED.size(), 79u);
  EXPECT_EQ(RETRO_CAPTURE_NO_SOURCES.size(), 111u);
  const struct {
    const char* label;
    json arguments;
    std::string message;
  } cases[] = {
      {"capture plan, any case and blanks",
       {{"action", "capture"}, {"event_type", " Plan "}, {"title", "t"}, {"content", "c"}},
       std::string(PLAN_CAPTURE_REFUSAL)},
      {"retro plan before its title", {{"action", "retro_capture"}, {"event_type", "PLAN"}},
       std::string(PLAN_CAPTURE_REFUSAL)},
      {"decision route needs a title",
       {{"action", "capture"}, {"event_type", "decision"}, {"rationale", "because"}},
       "title is required"},
      {"blank rationale is no decision field",
       {{"action", "capture"}, {"event_type", "decision"}, {"rationale", "   "}, {"title", "t"}},
       "content is required"},
      {"plain capture without a title", {{"action", "capture"}, {"content", "c"}},
       "title is required"},
      {"plain capture without content", {{"action", "capture"}, {"title", "t"}},
       "content is required"},
      {"retro without a title", {{"action", "retro_capture"}, {"content", "c"}},
       "title is required"},
      {"retro with a title only", {{"action", "retro_capture"}, {"title", "t"}},
       std::string(RETRO_CAPTURE_INPUT_REQUIRED)},
      {"retro with blank content",
       {{"action", "capture_retroactive"}, {"title", "t"}, {"content", "  "}, {"query", " "}},
       std::string(RETRO_CAPTURE_INPUT_REQUIRED)},
      {"retro bad scope",
       {{"action", "retro_capture"}, {"title", "t"}, {"content", "c"}, {"workspace_id", "nope"}},
       "Invalid workspace_id UUID: nope"},
  };
  // A fresh fixture for each case keeps `stored` and the request count at zero, so a leak from one
  // case cannot hide in the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CaptureFixture f;
    // The messages show the order. A retro plan with neither title nor content gets the plan
    // refusal, so the event type is judged first. A decision whose rationale is blank falls
    // through to the plain capture, which then asks for content.
    EXPECT_EQ(refusal_text(f.call(c.arguments)), c.message);
    EXPECT_TRUE(f.stored.empty());
    // Holds for the bad workspace id too: the UUID is parsed locally, and no request is spent on
    // it.
    EXPECT_EQ(f.fake.request_count(), 0u);
  }
}

// Title and content are required to be present, not to be non-blank: "" is stored as it is, while
// a missing field is refused in the test above. Text is kept untrimmed, as " T " shows, and tags
// given as JSON text arrive as an array. The event type "plans" is not the refused "plan".
TEST(CaptureActions, CaptureStoresTheWholeRecord) {
  const struct {
    const char* label;
    json arguments;
    std::string record;
  } cases[] = {
      {"defaults and nulls",
       {{"action", "capture"}, {"title", ""}, {"content", ""}},
       R"({"workspace_id":null,"project_id":null,"event_type":"uncategorized","title":"",)"
       R"("content":"","importance":null,"tags":null,"session_id":null,"provenance":null,)"
       R"("code_refs":null})"},
      {"every field",
       {{"action", "capture"},
        {"event_type", "plans"},
        {"title", " T "},
        {"content", "C"},
        {"importance", "high"},
        {"tags", R"(["a","b"])"},
        {"session_id", "s-1"},
        {"provenance", "from chat"},
        {"code_refs", json::array({{{"file_path", "a.rs"}}})},
        {"workspace_id", kCapWs},
        {"project_id", kCapProject}},
       R"({"workspace_id":"11111111-1111-4111-8111-111111111111",)"
       R"("project_id":"22222222-2222-4222-8222-222222222222","event_type":"plans",)"
       R"("title":" T ","content":"C","importance":"high","tags":["a","b"],"session_id":"s-1",)"
       R"("provenance":"from chat","code_refs":[{"file_path":"a.rs"}]})"},
      {"capitalised Decision is a plain event",
       {{"action", "capture"}, {"event_type", "Decision"}, {"rationale", "r"}, {"title", "t"},
        {"content", "c"}},
       R"({"workspace_id":null,"project_id":null,"event_type":"Decision","title":"t",)"
       R"("content":"c","importance":null,"tags":null,"session_id":null,"provenance":null,)"
       R"("code_refs":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CaptureFixture f;
    const ToolOutcome outcome = f.call(c.arguments);
    ASSERT_TRUE(outcome.ok()) << types::to_string(outcome.error());
    // Guards the `stored[0]` reads below, and shows that one capture makes one record.
    ASSERT_EQ(f.stored.size(), 1u);
    EXPECT_EQ(f.targets, std::vector<ForwardTarget>{ForwardTarget::session_capture});
    // Written in the record's field order, as the target receives it.
    auto record = types::json::from_value<SessionCaptureInput>(json(f.stored[0]));
    ASSERT_TRUE(record.ok());
    // A plain JSON object sorts its keys, so its text would not show the field order. Reading the
    // record into the typed input and writing it again gives the text in that type's own order.
    EXPECT_EQ(types::json::to_text(*record), c.record);
    // Compares the raw record as well, where a missing key differs from an explicit null. Fields
    // that were not given must therefore be present as null.
    EXPECT_EQ(f.stored[0], json::parse(c.record));
    EXPECT_EQ(f.fake.request_count(), 0u);
  }
}

// One detail field is enough to send a "decision" event to the decision endpoint in place of
// `session_capture`. The spelling must match exactly: "Decision" with a rationale is stored as a
// plain event in the test above.
TEST(CaptureActions, DecisionDetailsGoToTheDecisionCreate) {
  // Presence decides, not truthiness: a confidence of 0 still counts as a detail, whereas a
  // rationale of blanks does not.
  for (const json& detail : {json{{"rationale", "because"}}, json{{"confidence", 0}},
                             json{{"alternatives", json::array({"a"})}},
                             json{{"scope", "team"}}}) {
    SCOPED_TRACE(detail.dump());
    CaptureFixture f;
    f.fake.route("POST", "/api/v1/memory/decisions", replies::json(R"({"id":"d-1"})"));
    json arguments = {{"action", "capture"}, {"event_type", "decision"}, {"title", "Use pg"},
                      {"content", "db"},     {"workspace_id", kCapWs}};
    // Merges the single detail into the shared arguments, so the cases differ in that field alone.
    arguments.update(detail);
    const ToolOutcome outcome = f.call(arguments);
    ASSERT_TRUE(outcome.ok()) << types::to_string(outcome.error());
    EXPECT_TRUE(f.stored.empty());
    // Must stay an assertion that stops the test: the next step takes the last recorded request,
    // and `back()` on an empty list is undefined.
    ASSERT_EQ(f.sent("POST", "/api/v1/memory/decisions"), 1u);
    // Reads the last request, so the create has to be the final call made on this route. A lookup
    // added after it would break this check.
    const json body = json::parse(f.fake.requests().back().body);
    EXPECT_EQ(body["title"], "Use pg");
    EXPECT_EQ(body["workspace_id"], kCapWs);
  }
}

TEST(CaptureActions, TranscriptIdsAndLimits) {
  // The single id comes first, then the list, with each entry trimmed, blanks dropped and repeats
  // removed. " X " becomes "X", the listed "X" is a repeat, "" is dropped and " Y" repeats "Y",
  // which leaves X and Y.
  EXPECT_EQ(normalize_transcript_ids(" X ", std::vector<std::string>{"X", "", "Y", " Y"}),
            (std::vector<std::string>{"X", "Y"}));
  EXPECT_TRUE(normalize_transcript_ids(std::nullopt, std::nullopt).empty());
  // A marker tag the caller already gave is not added twice; the missing one is appended after it.
  EXPECT_EQ(add_retro_tags(std::vector<std::string>{"retroactive_capture"}),
            (std::vector<std::string>{"retroactive_capture", "source:prior_context"}));
  EXPECT_EQ(add_retro_tags(std::nullopt),
            (std::vector<std::string>{"retroactive_capture", "source:prior_context"}));

  // Source limits through the recall: 0 and -3 keep one, 50 keeps ten, none six.
  json many = json::array();
  // Twelve rows exceed the cap of ten, so the clamp is visible. Their ids differ, so the removal
  // of repeats takes none away and the count depends on the limit alone.
  for (int i = 0; i < 12; ++i) many.push_back({{"id", "r" + std::to_string(i)}, {"title", "t"}});
  const struct {
    // Held as JSON so that one case can pass null, which is treated like a limit that was not
    // given.
    json limit;
    std::size_t kept;
  } cases[] = {{0, 1}, {-3, 1}, {50, 10}, {nullptr, 6}};
  for (const auto& c : cases) {
    CaptureFixture f;
    f.fake.route("POST", "/api/v1/session/recall", replies::json(json{{"results", many}}.dump()));
    f.fake.route("POST", "/api/v1/transcripts/search", replies::json(R"({"items":[]})"));
    // No content is given, so the capture can succeed only if the sources supply it.
    const ToolOutcome outcome = f.call({{"action", "retro_capture"}, {"title", "t"},
                                        {"query", "q"}, {"limit", c.limit},
                                        {"workspace_id", kCapWs}});
    ASSERT_TRUE(outcome.ok()) << c.limit;
    // The count is taken from the reply: -3 is raised to 1 instead of wrapping round to a huge
    // unsigned number, and 50 is cut to 10.
    EXPECT_EQ(outcome.value().structured_content->get()["retro_capture"]["source_count"], c.kept)
        << c.limit;
    // The search asks only for what is missing, and not at all once full.
    EXPECT_EQ(f.sent("POST", "/api/v1/transcripts/search"), 0u) << c.limit;
  }
}

TEST(CaptureActions, RetroCaptureCitesItsSources) {
  CaptureFixture f;
  // The transcript sits under "data", and its title has two spaces. The expected text below has
  // "Login bug", so runs of blanks are collapsed. The preview comes from the message, as "user: it
  // 500s".
  f.fake.route("GET", std::string("/api/v1/transcripts/") + kTranscriptA,
               replies::json(R"({"data":{"id":"aaaaaaaa-0000-4000-8000-00000000000a",)"
                             R"("session_title":"Login  bug","started_at":"2026-01-01T00:00:00Z",)"
                             R"("messages":[{"role":"user","content":"it 500s"}]}})"));
  // The repeat has no score or content. The first of the two is the one kept, so the expected
  // source still shows 0.75 and its text.
  f.fake.route("POST", "/api/v1/session/recall",
               replies::json(R"({"results":[{"id":"ev-1","title":"Token TTL","score":0.75,)"
                             R"("content":"ttl is 5m"},)"
                             // Same kind, id and title: dropped as a repeat.
                             R"({"id":"ev-1","title":"Token TTL"}]})"));
  // This item names its id `transcript_id` and has a summary in place of a title. Both are still
  // picked up, giving "Old chat (t-9)".
  f.fake.route("POST", "/api/v1/transcripts/search",
               replies::json(R"({"items":[{"transcript_id":"t-9","summary":"Old chat"}]})"));
  const ToolOutcome outcome = f.call({{"action", "capture_retroactive"},
                                      {"title", "Why login failed"},
                                      {"query", " login 500 "},
                                      {"transcript_ids", json::array({kTranscriptA})},
                                      {"tags", json::array({"auth"})},
                                      {"provenance", {{"source", "agent"}, {"turn", 4}}},
                                      {"workspace_id", kCapWs},
                                      {"include_related", true}});
  ASSERT_TRUE(outcome.ok()) << types::to_string(outcome.error());
  ASSERT_EQ(f.stored.size(), 1u);
  const json& record = f.stored[0];
  // With no event type given, a retroactive capture becomes a "note", where a plain capture
  // becomes "uncategorized".
  EXPECT_EQ(record["event_type"], "note");
  EXPECT_EQ(record["workspace_id"], kCapWs);
  // The caller's own tags keep their place at the front and the two marker tags follow.
  EXPECT_EQ(record["tags"], json::parse(R"(["auth","retroactive_capture","source:prior_context"])"));
  // With no content given, the body is built from the sources in lookup order: named transcripts,
  // recall, then transcript search. A source without a date has no dash and date, and one without
  // a preview has no indented line.
  EXPECT_EQ(record["content"],
            "Retroactive capture assembled from prior Quorvelantrix sources.\n\n"
            "Source query: login 500\n\n"
            "Source evidence:\n"
            "1. [transcript] Login bug (aaaaaaaa-0000-4000-8000-00000000000a) \u2014 "
            "2026-01-01T00:00:00Z\n"
            "   user: it 500s\n"
            "2. [recall] Token TTL (ev-1)\n"
            "   ttl is 5m\n"
            "3. [transcript_search] Old chat (t-9)\n");
  // Values a source lacks are written as null, not left out, so the three entries have the same
  // keys.
  const json source_results = json::parse(
      R"([{"created_at":"2026-01-01T00:00:00Z","id":"aaaaaaaa-0000-4000-8000-00000000000a",)"
      R"("kind":"transcript","preview":"user: it 500s","score":null,"title":"Login bug"},)"
      R"({"created_at":null,"id":"ev-1","kind":"recall","preview":"ttl is 5m","score":0.75,)"
      R"("title":"Token TTL"},)"
      R"({"created_at":null,"id":"t-9","kind":"transcript_search","preview":null,"score":null,)"
      R"("title":"Old chat"}])");
  // The caller's provenance is merged with fixed keys that win on a clash: the given source
  // "agent" gives way to "mcp_retro_capture", while "turn" survives.
  json provenance = {
      {"source", "mcp_retro_capture"},
      {"turn", 4},
      {"retroactive_capture", true},
      {"capture_rationale",
       "Captured after the fact from prior Quorvelantrix recall/transcript sources."},
      {"source_query", "login 500"},
      {"source_transcript_ids", json::array({kTranscriptA})},
      {"source_results", source_results}};
  EXPECT_EQ(record["provenance"], provenance);

  // The recall carried the trimmed query and the flags as given.
  for (const auto& r : f.fake.requests()) {
    if (r.path == "/api/v1/session/recall") {
      // Compared as text, so the null for the flag that was not given is checked too. The given
      // `include_related` goes through as true.
      EXPECT_EQ(r.body,
                R"({"include_decisions":null,"include_related":true,"project_id":null,)"
                R"("query":"login 500","workspace_id":"11111111-1111-4111-8111-111111111111"})");
    }
    if (r.path == "/api/v1/transcripts/search") {
      // Six wanted, three held: repeats are dropped only at the end.
      EXPECT_EQ(json::parse(r.body)["limit"], 3);
    }
  }
  const json summary = outcome.value().structured_content->get();
  // The target's own structured reply is kept and the retro summary is added beside it, so callers
  // can still read the event id.
  EXPECT_EQ(summary["event_id"], "e-1");
  // Four items were gathered: one transcript, two recall rows and one search hit. Dropping the
  // repeated recall row leaves the three reported here.
  EXPECT_EQ(summary["retro_capture"],
            (json{{"source_query", "login 500"},
                  {"source_transcript_ids", json::array({kTranscriptA})},
                  {"source_count", 3},
                  {"source_results", source_results}}));
}

TEST(CaptureActions, TranscriptFetchesStopAtTheLimit) {
  CaptureFixture f;
  // The reply carries no id, so the two fetched records look alike once collected.
  f.fake.route("GET", "/api/v1/transcripts/:id", replies::json(R"({"title":"T"})"));
  // The single id goes ahead of the listed ones, so the order is A, B, C and the limit of 2 ends
  // the fetching after B.
  const ToolOutcome outcome = f.call(
      {{"action", "retro_capture"}, {"title", "t"}, {"query", "q"}, {"limit", 2},
       {"transcript_id", kTranscriptA}, {"transcript_ids", json::array({kTranscriptB, kTranscriptC})}});
  ASSERT_TRUE(outcome.ok()) << types::to_string(outcome.error());
  // Exactly two requests also means that neither recall nor transcript search ran, although a
  // query was given: the limit was already reached.
  EXPECT_EQ(f.fake.request_count(), 2u);
  EXPECT_EQ(f.sent("GET", std::string("/api/v1/transcripts/") + kTranscriptC), 0u);
  // Both fetched records have kind, no id and the same title: one is kept.
  EXPECT_EQ(outcome.value().structured_content->get()["retro_capture"]["source_count"], 1);
}

TEST(CaptureActions, LookupFailuresAndTheirTolerance) {
  {
    // Content given and no transcript named: the capture goes on without sources.
    CaptureFixture f;
    f.fake.route("POST", "/api/v1/session/recall", replies::error(400, "recall down"));
    // The caller's own content is what makes the failed recall tolerable, since there is still
    // something to store.
    const ToolOutcome outcome = f.call({{"action", "retro_capture"}, {"title", "t"},
                                        {"content", " kept "}, {"query", "q"}});
    ASSERT_TRUE(outcome.ok()) << types::to_string(outcome.error());
    ASSERT_EQ(f.stored.size(), 1u);
    // The content is trimmed and the query is noted below it, but there is no evidence section
    // because nothing was found.
    EXPECT_EQ(f.stored[0]["content"], "kept\n\nSource query: q");
    // The failure is kept with the stored record, so a reader can tell a failed lookup from one
    // that found nothing.
    EXPECT_EQ(f.stored[0]["provenance"]["source_lookup_error"], "HTTP error (400): recall down");
    EXPECT_FALSE(f.stored[0]["provenance"].contains("source_results"));
    EXPECT_EQ(outcome.value().structured_content->get()["retro_capture"]["source_count"], 0);
    // A failed recall ends the lookup; the transcript search is not tried after it.
    EXPECT_EQ(f.sent("POST", "/api/v1/transcripts/search"), 0u);
  }
  {
    // A named transcript that fails is never tolerated.
    CaptureFixture f;
    f.fake.route("GET", "/api/v1/transcripts/:id", replies::error(404, "gone"));
    // Content is given here as well, so the failure below is due to the named transcript and not
    // to a lack of anything to store.
    const ToolOutcome outcome = f.call({{"action", "retro_capture"}, {"title", "t"},
                                        {"content", "c"}, {"transcript_id", kTranscriptA}});
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(types::to_string(outcome.error()), "HTTP error (404): gone");
    EXPECT_TRUE(f.stored.empty());
  }
  {
    CaptureFixture f;
    const ToolOutcome outcome = f.call(
        {{"action", "retro_capture"}, {"title", "t"}, {"content", "c"}, {"transcript_id", " abc "}});
    // The id is trimmed before it is checked, so the message shows "abc" without its blanks. The
    // check comes before the fetch.
    EXPECT_EQ(refusal_text(outcome), "Invalid transcript_id UUID for retro_capture: abc");
    EXPECT_EQ(f.fake.request_count(), 0u);
  }
  {
    // Every source answers empty and there is no content.
    CaptureFixture f;
    f.fake.route("POST", "/api/v1/session/recall", replies::json(R"({"results":[]})"));
    // A bare JSON string is a valid reply that holds no records, so it counts as empty and not as
    // a failure.
    f.fake.route("POST", "/api/v1/transcripts/search", replies::json(R"("none")"));
    const ToolOutcome outcome = f.call({{"action", "retro_capture"}, {"title", "t"}, {"query", "q"}});
    // The query satisfies the input check, so this refusal comes after the lookups and differs
    // from the one for missing input.
    EXPECT_EQ(refusal_text(outcome), RETRO_CAPTURE_NO_SOURCES);
    EXPECT_TRUE(f.stored.empty());
  }
}

TEST(CaptureActions, ProvenanceAndRepliesWithoutStructuredContent) {
  // Provenance given as text has no keys to merge, so it is kept under `user_provenance`. With no
  // query, ids or sources, those keys are absent, not null.
  const auto text_provenance = build_retro_provenance(types::JsonValue(json("from chat")),
                                                      std::nullopt, {}, {});
  EXPECT_EQ(text_provenance,
            json::parse(R"({"capture_rationale":"Captured after the fact from prior )"
                        R"(Quorvelantrix recall/transcript sources.","retroactive_capture":true,)"
                        R"("source":"mcp_retro_capture","user_provenance":"from chat"})"));

  CaptureFixture f;
  f.structured.reset();
  // The transcript ids come as the text "[]", which is read as an empty list. With no query
  // either, the content alone carries the capture.
  const ToolOutcome outcome =
      f.call({{"action", "retro_capture"}, {"title", "t"}, {"content", "c"},
              {"transcript_ids", "[]"}});
  ASSERT_TRUE(outcome.ok()) << types::to_string(outcome.error());
  // The retro summary is added to an existing structured reply and does not create one, so a
  // text-only reply stays text-only.
  EXPECT_FALSE(outcome.value().structured_content);
  ASSERT_EQ(f.stored.size(), 1u);
  EXPECT_EQ(f.stored[0]["content"], "c");
}

TEST(CaptureActions, CollectingFromReplyShapes) {
  // The cases fix the precedence: a list inside "data" is opened, a record under "data" beats the
  // fields beside it, and a bare object counts as one record. A JSON string yields nothing.
  const struct {
    const char* label;
    const char* reply;
    std::vector<std::string> titles;
  } cases[] = {
      {"nested data with results", R"({"data":{"results":[{"title":"a"},{"title":"b"}]}})",
       {"a", "b"}},
      {"single record under data", R"({"data":{"title":"inner"},"title":"outer"})", {"inner"}},
      {"the reply itself", R"({"title":"self"})", {"self"}},
      {"a JSON text", R"("just text")", {}},
  };
  for (const auto& c : cases) {
    std::vector<SourceEvidenceItem> sources;
    collect_source_items(sources, "recall", json::parse(c.reply), 6);
    std::vector<std::string> titles;
    for (const auto& s : sources) titles.push_back(s.title);
    EXPECT_EQ(titles, c.titles) << c.label;
  }
  // The list already holds as many items as the limit allows, so the new record "y" must not be
  // added. The limit covers the whole list, not what one reply adds.
  std::vector<SourceEvidenceItem> full(2, build_source_evidence_item("k", {{"title", "x"}}));
  collect_source_items(full, "k", json::parse(R"([{"title":"y"}])"), 2);
  EXPECT_EQ(full.size(), 2u);
}

}  // namespace
}  // namespace qx::tools::capture_actions_test
