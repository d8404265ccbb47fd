/*
 * Exercises the tools that read memory back: the decision trace, the smart search and the session
 * summary, along with the helpers that pick answers and decisions out of a trace reply. The tests
 * route canned replies on the fake service, call a tool, then compare the text, the structured
 * value and the recorded requests. Much of what they fix is routing: which endpoint is asked
 * first, when a second request follows and which failures are passed over. Recorded requests pile
 * up within a test, so those that call a tool repeatedly clear the log before counting.
 */
#include "mcp-tools/domains/capture/read_tools.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mcp-tools/memory/node_fixture.hpp"

namespace qx::testing::memory_nodes {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Ends every trace text that is compared in full below, with no newline after it.
constexpr std::string_view kTraceClosing =
    "Refresh a specific decision with memory(action=\"decisions\", query=\"...\") or act on it "
    "with memory(action=\"decision_action\", decision_id=\"...\", "
    "decision_action=\"verify|dispute|supersede|invalidate|choose_successor\").";
// Stands where the answer would be when neither the search reply nor the follow-up trace gives
// one.
constexpr std::string_view kNoAnswer =
    "[DECISION_TRACE] No synthesized answer from the server; matched decisions are listed "
    "below.\n";

TEST(TraceReplyReaders, AnswerAndDecisions) {
  // The answer is trimmed, and one that is blank after trimming counts as no answer. A top-level
  // `answer` that is present but null ends the lookup, so the "x" under `data` is not used; that
  // one is read only when the top-level member is missing.
  EXPECT_EQ(tools::extract_trace_answer(json::parse(R"({"answer":"  yes "})")), "yes");
  EXPECT_EQ(tools::extract_trace_answer(json::parse(R"({"answer":null,"data":{"answer":"x"}})")),
            std::nullopt);
  EXPECT_EQ(tools::extract_trace_answer(json::parse(R"({"data":{"answer":"x"}})")), "x");
  EXPECT_EQ(tools::extract_trace_answer(json::parse(R"({"answer":"  "})")), std::nullopt);

  // The top-level list is read first, and the one under `data` when the top level has none.
  EXPECT_EQ(tools::extract_trace_decisions(json::parse(R"({"decisions":[1,2]})")).size(), 2u);
  EXPECT_EQ(tools::extract_trace_decisions(json::parse(R"({"data":{"decisions":[1]}})")).size(),
            1u);
  // A top-level member that is no list skips to the single decision.
  EXPECT_EQ(tools::extract_trace_decisions(
                json::parse(R"({"decisions":5,"data":{"decisions":[1],"decision":{"id":"d"}}})")),
            std::vector<json>{json::parse(R"({"id":"d"})")});
  // A bare list is not taken as a list of decisions; the reply has to be an object.
  EXPECT_TRUE(tools::extract_trace_decisions(json::parse(R"([{"id":"d"}])")).empty());
}

class DecisionTraceToolTest : public NodeToolsTest {
 protected:
  tools::ToolHandle tool() { return tools::make_session_decision_trace_tool(make_client()); }
  // Sets the reply of the search endpoint alone; tracing a single decision by id uses another
  // path, which tests route themselves.
  void trace_route(json reply) {
    fake.route("POST", "/api/v1/memory/search/decisions/trace", replies::json(reply.dump()));
  }
};

TEST_F(DecisionTraceToolTest, RendersUpToFiveDecisions) {
  json decisions = json::array();
  // A title of the wrong type prints Untitled even though a summary exists. The next decision has
  // no title member at all and does fall back to its summary.
  decisions.push_back({{"title", 3}, {"summary", "S"}});
  decisions.push_back({{"summary", "From summary"}, {"status", "active"}, {"created_at", "2026-01-02"},
                       {"id", "d2"}, {"structured", {{"rationale", std::string(150, 'r') + "\n" + std::string(149, 's')}}}});
  // Brings the list to seven decisions; D6 and D7 must not appear in the text.
  for (int i = 3; i <= 7; ++i) decisions.push_back({{"title", "D" + std::to_string(i)}});
  trace_route(json{{"decisions", decisions},
                   {"fallback_reason", "no index"},
                   {"hint", "reindex"},
                   {"degraded", {{{"source", "graph"}, {"detail", "slow"}}}}});
  auto done = tool()->call(json{{"query", " topic "}});
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  // The rationale is 150 + 1 + 149 = 300 characters long and is cut to 160: 150 r, the newline
  // turned into a space, then 9 s. The fallback reason and the degraded source each get a
  // [PARTIAL] line after the decisions.
  EXPECT_EQ(text_of(*done),
            std::string(kNoAnswer) + "Decision trace for \" topic \"\n\n" +
                "1. Untitled — status=unknown () id=unknown\n"
                "2. From summary — status=active (2026-01-02) id=d2\n"
                "   rationale: " + std::string(150, 'r') + " " + std::string(9, 's') + "\n"
                "3. D3 — status=unknown () id=unknown\n"
                "4. D4 — status=unknown () id=unknown\n"
                "5. D5 — status=unknown () id=unknown\n"
                "[PARTIAL] decision trace fallback: no index — reindex\n"
                "[PARTIAL] graph: slow\n" + std::string(kTraceClosing));
  ASSERT_EQ(fake.request_count(), 1u);  // no first decision id to enrich from
  const json body = body_of(0);
  EXPECT_EQ(body["query"], " topic ");
  // A missing member and an explicit null are both accepted as "not asked for".
  EXPECT_FALSE(body.contains("include_impact") && !body["include_impact"].is_null());
}

TEST_F(DecisionTraceToolTest, EnrichesFromTheFirstDecision) {
  // The search reply has decisions but no answer, and its first decision carries an id, so a
  // second request asks for that decision's trace and its trimmed answer is used.
  trace_route(json{{"decisions", {{{"id", kIdA}, {"title", "Use UTC"}}}}});
  fake.route("GET", "/api/v1/memory/decisions/:id/trace",
             replies::json(R"({"answer":" Because logs "})"));
  auto done = tool()->call(json{{"query", "time zones"}});
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  EXPECT_THAT(text_of(*done), StartsWith("[DECISION_TRACE] Because logs\nDecision trace for"));
  const json value = structured_of(*done);
  EXPECT_EQ(value["markers"], (json{"[DECISION_TRACE]"}));
  EXPECT_EQ(value["trace_decision_id"], kIdA);
  ASSERT_EQ(fake.request_count(), 2u);
  // The order matters: the search is sent first, and the path of the second request is built from
  // the id it returned.
  EXPECT_EQ(fake.requests()[1].path, "/api/v1/memory/decisions/" + std::string(kIdA) + "/trace");

  // A failed enrichment leaves the reply as it was.
  fake.clear_requests();
  fake.route("GET", "/api/v1/memory/decisions/:id/trace", replies::error(422, "no"));
  auto plain = tool()->call(json{{"query", "time zones"}});
  ASSERT_TRUE(plain.ok());
  EXPECT_THAT(text_of(*plain), StartsWith(std::string(kNoAnswer)));
  EXPECT_FALSE(structured_of(*plain).contains("answer"));
}

TEST_F(DecisionTraceToolTest, UuidQueriesTraceByIdFirst) {
  // The replies are served in turn: the trace by id gets the 404 first, and the tool then falls
  // back to the search. Since the search brings its own answer no further trace follows, so
  // "later" stays unused and the count below is 2.
  fake.route("GET", "/api/v1/memory/decisions/:id/trace",
             std::vector{replies::error(404, "gone"), replies::json(R"({"answer":"later"})")});
  trace_route(json{{"answer", "from search"}, {"decisions", {{{"title", "X"}, {"id", "d1"}}}}});
  const std::string query = "  " + std::string(kIdB) + " ";
  auto done = tool()->call(json{{"query", query}});
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(text_of(*done), "[DECISION_TRACE] from search\nDecision trace for \"" + query +
                                "\"\n\n1. X — status=unknown () id=d1\n" +
                                std::string(kTraceClosing));
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  // Trimming serves to recognise the id; the search receives the query with its spaces.
  EXPECT_EQ(json::parse(sent[1].body)["query"], query);

  // Only the 404 leads on to the search here. A 422 from the trace by id fails the whole call,
  // whereas the same status during enrichment is passed over.
  fake.route("GET", "/api/v1/memory/decisions/:id/trace", replies::error(422, "bad"));
  EXPECT_FALSE(tool()->call(json{{"query", std::string(kIdB)}}).ok());

  auto blank = tool()->call(json{{"query", "   "}});
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(types::to_string(blank.error()), "Validation error: query is required");
}

class SmartSearchToolTest : public NodeToolsTest {
 protected:
  tools::ToolHandle tool() { return tools::make_session_smart_search_tool(make_client()); }
};

TEST_F(SmartSearchToolTest, OneKindOfMemoryGoesToTheMemorySearch) {
  // The reply has no result list, so the checks below show the tool filling in empty lists and
  // zero totals instead of leaving the members out.
  fake.route("POST", "/api/v1/memory/search", replies::json(R"({"x":1})"));
  auto done = tool()->call(json{{"query", "our coding style"}});
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  EXPECT_EQ(text_of(*done), "Found 0 results for \"our coding style\"\n\n");
  const json value = structured_of(*done);
  // The wording of the query points to a single kind of memory, so the request is narrowed to that
  // node type and the filter is reported back.
  EXPECT_EQ(value["smart_search_filter"], "preference");
  EXPECT_EQ(value["memory_results"], json::array());
  EXPECT_EQ(value["memory_total"], 0);
  EXPECT_EQ(value["results"], json::array());
  EXPECT_EQ(value["total"], 0);
  // Neither flag was passed; true is what the structured value reports by default.
  EXPECT_EQ(value["include_related"], true);
  EXPECT_EQ(value["include_decisions"], true);
  ASSERT_EQ(fake.request_count(), 1u);
  EXPECT_EQ(body_of(0)["node_types"], (json{"preference"}));
}

TEST_F(SmartSearchToolTest, OtherQueriesGoToTheService) {
  fake.route("POST", "/api/v1/session/smart-search",
             replies::json(R"({"results":[{"title":"","type":"doc"},{"name":"N","node_type":"fact"},{"content":"x"},7]})"));
  // Two groups match: the service path.
  auto done = tool()->call(
      json{{"query", " decision risk "}, {"workspace_id", "nope"}, {"limit", 3}});
  ASSERT_TRUE(done.ok()) << types::to_string(done.error());
  // A title wins even when empty, then comes the name, then the content, then Untitled. The label
  // is taken from `type` or `node_type`, else it is "item". The bare 7 still counts as a result,
  // and the limit of 3 is passed to the service but does not shorten the four results it sent.
  EXPECT_EQ(text_of(*done),
            "Found 4 results for \" decision risk \"\n\n1. [doc] \n2. [fact] N\n3. [item] x\n"
            "4. [item] Untitled\n");
  // The whole body is compared: options that were not given are sent as null rather than left out,
  // and the unusable workspace id is replaced by the default.
  EXPECT_EQ(body_of(0), (json{{"query", " decision risk "},
                              {"include_related", nullptr},
                              {"include_decisions", nullptr},
                              {"limit", 3},
                              {"workspace_id", kWs},
                              {"project_id", nullptr}}));
  auto blank = tool()->call(json{{"query", "  "}});
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(types::to_string(blank.error()), "Validation error: query is required");
}

class SummaryToolTest : public NodeToolsTest {};

TEST_F(SummaryToolTest, WorkspaceChoiceAndText) {
  // An empty summary is still a summary, so the text is empty and not the "No summary available."
  // message.
  fake.route("GET", "/api/v1/memory/search/summary/:ws", replies::json(R"({"summary":""})"));
  const auto with_default = tools::make_session_summary_tool(make_client());
  const auto without = tools::make_session_summary_tool(make_client(false));
  struct Case {
    json arguments;
    bool default_workspace;
    std::optional<std::string> path_ws;  // none: refused
  };
  // An unusable id falls back to the default workspace, and is refused when there is none. Braced,
  // urn:uuid: and uppercase forms are accepted and written to the path as plain lowercase. In the
  // array form three nulls mean that nothing was given.
  const Case cases[] = {
      {json::object(), true, std::string(kWs)},
      {json{{"workspace_id", "nope"}}, true, std::string(kWs)},
      {json{{"workspace_id", ""}}, false, std::nullopt},
      {json{{"workspace_id", "{AAAAAAAA-1111-4222-8333-444444444444}"}}, false, std::string(kIdA)},
      {json{{"workspace_id", "urn:uuid:aaaaaaaa-1111-4222-8333-444444444444"}}, false,
       std::string(kIdA)},
      {json::array({nullptr, nullptr, nullptr}), true, std::string(kWs)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    // Without this the count and requests()[0] would still show the requests of earlier rows.
    fake.clear_requests();
    auto done = (c.default_workspace ? with_default : without)->call(c.arguments);
    if (!c.path_ws) {
      ASSERT_FALSE(done.ok());
      EXPECT_EQ(types::to_string(done.error()),
                "Validation error: workspace_id is required for session summary");
      EXPECT_EQ(fake.request_count(), 0u);
      continue;
    }
    ASSERT_TRUE(done.ok()) << types::to_string(done.error());
    EXPECT_EQ(text_of(*done), "");
    ASSERT_EQ(fake.request_count(), 1u);
    EXPECT_EQ(fake.requests()[0].path, "/api/v1/memory/search/summary/" + *c.path_ws);
  }
  for (const char* reply : {R"({"summary":3})", R"([1])", "null"}) {
    fake.route("GET", "/api/v1/memory/search/summary/:ws", replies::json(reply));
    auto done = with_default->call(json{{"max_tokens", 10}});
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(text_of(*done), "No summary available.") << reply;
  }
  // The token limit must be an integer; 1.5 is refused rather than rounded.
  auto fraction = with_default->call(json{{"max_tokens", 1.5}});
  ASSERT_FALSE(fraction.ok());
  EXPECT_THAT(types::to_string(fraction.error()), HasSubstr("invalid type"));
  // Trailing positions cannot be left off in the array form: one element fails where three nulls
  // passed above.
  auto short_array = with_default->call(json::array({nullptr}));
  ASSERT_FALSE(short_array.ok());
  EXPECT_THAT(types::to_string(short_array.error()),
              HasSubstr("invalid length 1, expected struct SessionSummaryInput with 3 elements"));
}

}  // namespace
}  // namespace qx::testing::memory_nodes
