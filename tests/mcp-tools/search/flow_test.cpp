/*
 * Runs search calls from their raw arguments to the finished reply against a fake service, and
 * checks the text, the structured content and the requests that reached the service.
 * SearchFlowFixture ties the fake, the client and the session manager together, with no local
 * checkout services. Tests first program the answers of the search endpoints, then call, then read
 * back the recorded request bodies. Tests of cached replies run both calls under one named user
 * scope, since the cache tells callers apart. Scope tests give the ids as arguments or set them on
 * the session beforehand, because the two ways fall back differently.
 */
#include "mcp-tools/domains/search/flow.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "fake-service/search_service.hpp"
#include "mcp-client/client.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/search/tool.hpp"
#include "support/settings_scope.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
using qx::testing::FakeService;
using qx::testing::SearchService;
namespace endpoint = qx::testing::search_endpoint;

types::ClientConfig search_config(const FakeService& fake, bool with_key = true) {
  types::ClientConfig config;
  config.base_url = fake.base_url();
  config.user_agent = "qx-test/1";
  // Without a key the config is still complete enough to build a client; the test of missing
  // credentials needs the failure to come from the search call itself.
  if (with_key) config.api_key = "test-key";
  return config;
}

// Turns an outcome into one string to compare: "succeeded", the bare text of a validation error,
// or another error with a prefix. The prefix keeps an error of the wrong kind from matching an
// expected refusal.
std::string refusal_text(const ToolOutcome& outcome) {
  if (outcome.ok()) return "succeeded";
  const auto* refusal = outcome.error().get<types::ClientError::Validation>();
  return refusal ? refusal->text : "other error: " + types::to_string(outcome.error());
}

// Gives the first text item, or an empty string if the result has none. Tests that look for
// missing text also check for text that must be present, or check the structured part.
std::string first_text(const types::ToolResult& result) {
  for (const auto& item : result.content) {
    if (const auto* text = std::get_if<types::ContentItem::Text>(&item.item)) return text->text;
  }
  return {};
}

// The search tools on the fake, with their own session and no local folder.
struct SearchFlowFixture {
  // The order of the members matters: the routes need the fake, and the client and the sessions
  // need its address.
  FakeService fake;
  std::shared_ptr<SearchService> search = SearchService::install(fake);
  client::McpClient client{client::new_mcp_client(search_config(fake)).value()};
  std::shared_ptr<session::SessionManager> sessions =
      std::make_shared<session::SessionManager>(client, search_config(fake));

  // The last argument holds the checkout services. With null there, nothing is repaired or read
  // from a local folder, and a hit shows only what the service sent.
  SearchToolContext context() const { return SearchToolContext{client, sessions, nullptr, nullptr, {}, nullptr}; }
  ToolOutcome call(json arguments) { return run_search_call(std::move(arguments), context()); }
  // Runs the call as a given user. Two calls share a cached reply only under the same name, so a
  // test of the cache has to go through a user scope for both.
  ToolOutcome call_as(std::string_view caller, json arguments) {
    return client::with_request_user_scope(std::string(caller),
                                           [&] { return call(std::move(arguments)); });
  }
};

// Workspace and project differ from the first digit on, so a mix-up of the two in a request body
// is caught by the comparisons.
constexpr std::string_view kFlowWs = "41111111-1111-4111-8111-111111111111";
constexpr std::string_view kFlowProject = "42222222-2222-4222-8222-222222222222";

// The mode ladder moves a failed hybrid search on to other modes: every
// search path answers alike.
void on_every_search_path(SearchService& search, const qx::testing::SearchHandler& handler) {
  for (const auto& e : {endpoint::HYBRID, endpoint::SEMANTIC, endpoint::KEYWORD, endpoint::PATTERN,
                        endpoint::EXHAUSTIVE, endpoint::REFACTOR, endpoint::CRAWL, endpoint::TEAM,
                        endpoint::EXPLORE}) {
    search.set_handler(e, handler);
  }
}

// A result without structured content gives a JSON null, so a failing check can still print
// something with dump().
json structured_of(const types::ToolResult& result) {
  return result.structured_content ? result.structured_content->get() : json();
}

// A handler that answers project-scoped searches with a project 404 and the
// workspace-wide one with a hit.
qx::testing::SearchHandler project_missing_handler() {
  return [](const qx::testing::SearchCall& call) {
    // An absent project_id and an explicit null both count as a workspace-wide search, so the
    // handler does not depend on which form the flow sends.
    if (call.body().contains("project_id") && !call.body()["project_id"].is_null()) {
      return qx::testing::replies::error(404, "Project not found");
    }
    // The custom delimiter is needed: the content ends in `()"`, and the characters `)"` would
    // close a plain raw string in the middle of the JSON.
    return qx::testing::replies::json(
        R"js({"results":[{"id":"w1","title":"wide","content":"fn wide()","file_path":"src/wide.rs","score":0.5}],"total":1})js");
  };
}

TEST(SearchFlow, RefusalsComeBeforeAnyRequest) {
  struct Case {
    json arguments;
    std::string message;
  };
  // One byte over the limit of 5654 named in the message, so the test sits right at the edge.
  const std::string long_cursor(5655, 'c');
  // The first row passes a bare string where an object is expected, so even parsing the input must
  // end in a readable refusal. The tokenizer row is one over its limit, 65 against 64. The last
  // cursor row is well formed and fails only because of its mode.
  const Case cases[] = {
      {json("find foo"), "invalid type: string \"find foo\", expected struct SearchInput"},
      {json{{"query", " \t "}}, "query is required"},
      {json{{"query", "q"}, {"tokenizer", std::string(65, 't')}},
       "tokenizer must be at most 64 characters"},
      {json{{"query", "q"}, {"mode", "refactor"}, {"cursor", long_cursor}},
       "cursor protocol violation (cursor_exceeds_max_bytes): opaque cursor is 5655 bytes; "
       "maximum valid cursor size is 5654 bytes; request a fresh first page instead of "
       "truncating or modifying the cursor"},
      {json{{"query", "q"}, {"mode", "refactor"}, {"cursor", "a\"b"}},
       "cursor protocol violation (cursor_contains_invalid_transport_characters): opaque cursor "
       "is 3 bytes; maximum valid cursor size is 5654 bytes; request a fresh first page instead "
       "of truncating or modifying the cursor"},
      {json{{"query", "q"}, {"mode", "keyword"}, {"cursor", "abc"}},
       "cursor is only supported for mode=\"refactor\"; repeat the same refactor search and pass "
       "next_cursor back unchanged"},
      {json{{"query", "q"}, {"workspace_id", "not-a-uuid"}}, "Invalid workspace_id UUID: not-a-uuid"},
  };
  // One fixture serves all the rows, so the single count after the loop covers every case: a
  // refusal that reached the service would show there.
  SearchFlowFixture f;
  for (const Case& c : cases) {
    EXPECT_EQ(refusal_text(f.call(c.arguments)), c.message) << c.arguments.dump();
  }
  EXPECT_EQ(f.fake.request_count(), 0u);
}

TEST(SearchFlow, MissingCredentialsEndTheCall) {
  FakeService fake;
  auto client = client::new_mcp_client(search_config(fake, false)).value();
  // The session manager is null as well, so the flow has to report the missing key without a
  // session to look at.
  const SearchToolContext context{client, nullptr, nullptr, nullptr, {}, nullptr};
  const ToolOutcome outcome = run_search_call(json{{"query", "parse config"}}, context);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().kind(), types::ClientErrorKind::MissingCredentials);
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST(SearchFlow, FuzzyWithoutAProviderAnswersDisabled) {
  SearchFlowFixture f;
  // The mode is sent as "typo" and the answer is headed "[FUZZY]", so the flow accepts this word
  // for the fuzzy mode.
  const ToolOutcome outcome = f.call(json{{"query", "parse confg"}, {"mode", "typo"}});
  ASSERT_TRUE(outcome.ok()) << refusal_text(outcome);
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with". A
  // disabled mode is a normal reply and not an error.
  EXPECT_EQ(first_text(outcome.value()).rfind("[FUZZY] disabled", 0), 0u) << first_text(outcome.value());
  EXPECT_EQ(f.fake.request_count(), 0u);
}

TEST(SearchFlow, AnIdenticalSearchIsAnsweredFromTheCache) {
  SearchFlowFixture f;
  // Adjacent literals are joined into one JSON text. The split has no effect on the data.
  f.search->set_response(endpoint::HYBRID,
                         R"js({"results":[{"id":"r1","title":"parse_config","content":"fn parse_config()",)js"
                         R"js("file_path":"src/config.rs","score":0.9}],"total":1})js");
  const json args = {{"query", "where is the configuration parsed"},
                     {"mode", "hybrid"},
                     {"workspace_id", "41111111-1111-4111-8111-111111111111"},
                     {"project_id", "42222222-2222-4222-8222-222222222222"}};
  const auto first = client::with_request_user_scope("flow-caller", [&] { return f.call(args); });
  ASSERT_TRUE(first.ok()) << refusal_text(first);
  EXPECT_NE(first_text(first.value()).find("src/config.rs"), std::string::npos);
  const auto second = client::with_request_user_scope("flow-caller", [&] { return f.call(args); });
  ASSERT_TRUE(second.ok()) << refusal_text(second);
  EXPECT_EQ(first_text(second.value()).rfind("[SEARCH_CACHED] Same `hybrid` search as the previous "
                                             "identical call (<30s ago)", 0),
            0u);
  // After two successful calls the service has seen one request body, so the second reply was not
  // fetched again and merely labelled as cached.
  EXPECT_EQ(f.search->bodies(endpoint::HYBRID).size(), 1u);
  // Another caller misses the entry and asks the service again.
  const auto other = client::with_request_user_scope("other-caller", [&] { return f.call(args); });
  ASSERT_TRUE(other.ok()) << refusal_text(other);
  EXPECT_EQ(first_text(other.value()).find("[SEARCH_CACHED]"), std::string::npos);
}

TEST(SearchFlow, LegacyToolsForceTheirMode) {
  SearchFlowFixture f;
  const auto keyword = make_legacy_search_tool(SEARCH_KEYWORD_TOOL, "keyword", f.context());
  // A cursor is refused because the forced mode is keyword, whatever was sent.
  EXPECT_EQ(refusal_text(keyword->call(json{{"query", "q"}, {"mode", "refactor"}, {"cursor", "c"}})),
            "cursor is only supported for mode=\"refactor\"; repeat the same refactor search and "
            "pass next_cursor back unchanged");
  // The input names a mode but no query, so the legacy tool has to give the same error for a
  // missing field as parsing does, even though it sets the mode itself.
  const auto hybrid = make_legacy_search_tool(SEARCH_HYBRID_TOOL, "hybrid", f.context());
  EXPECT_EQ(refusal_text(hybrid->call(json{{"mode", "hybrid"}})), "missing field `query`");
}

TEST(SearchFlow, AHybridSearchRepliesWithTheServedHitsAndItsKeys) {
  SearchFlowFixture f;
  f.search->set_response(
      endpoint::HYBRID,
      R"js({"results":[{"id":"r1","title":"load_settings","content":"fn load_settings()",)js"
      R"js("file_path":"src/settings.rs","score":0.8},{"id":"r2","title":"memo","content":"old notes",)js"
      R"js("file_path":"notes.md","breadcrumb":"memory_event/1","score":0.7}],"total":2})js");
  // The limit of 7 is an unusual value on purpose of the check at the end, where it must appear in
  // the request unchanged.
  const auto outcome = f.call_as("hybrid-caller", {{"query", "where are settings loaded"},
                                                   {"mode", "hybrid"},
                                                   {"limit", 7},
                                                   {"workspace_id", kFlowWs},
                                                   {"project_id", kFlowProject}});
  ASSERT_TRUE(outcome.ok()) << refusal_text(outcome);
  const std::string text = first_text(outcome.value());
  EXPECT_NE(text.find("src/settings.rs"), std::string::npos) << text;
  EXPECT_EQ(text.find("old notes"), std::string::npos) << "memory hits are dropped: " << text;
  const json s = structured_of(outcome.value());
  // The dropped hit must not vanish silently: a note in the structured content says how many were
  // left out.
  EXPECT_NE(s.dump().find("Suppressed 1 memory-only result(s)"), std::string::npos) << s.dump();
  ASSERT_TRUE(s.is_object());
  ASSERT_TRUE(s.contains("results"));
  EXPECT_EQ(s["results"].size(), 1u);
  // The service said 2. After the memory hit is dropped the total has to match the one result that
  // is left.
  EXPECT_EQ(s["total"], 1);
  EXPECT_EQ(s["resolved_project_id"], kFlowProject);
  // The rank is the position in the list of scopes that were tried. The project asked for came
  // first and served, hence 0, and no original project is reported because nothing was corrected.
  EXPECT_EQ(s["resolution_rank"], 0);
  EXPECT_EQ(s["requested_explicit_project_id"], kFlowProject);
  EXPECT_EQ(s["explicit_project_autocorrected"], false);
  EXPECT_FALSE(s.contains("original_project_id"));
  EXPECT_EQ(s["scope_reliability"]["reason"], "ok");
  EXPECT_EQ(s["scope_reliability"]["usable"], true);
  // The context has no checkout services, but the repair block is still in the reply and says that
  // nothing was attempted.
  EXPECT_EQ(s["active_index_repair"]["attempted"], false);

  // One hosted search, scoped as asked, with the resolved options.
  const auto bodies = f.search->bodies(endpoint::HYBRID);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["query"], "where are settings loaded");
  EXPECT_EQ(bodies[0]["project_id"], kFlowProject);
  EXPECT_EQ(bodies[0]["workspace_id"], kFlowWs);
  EXPECT_EQ(bodies[0]["limit"], 7);
}

TEST(SearchFlow, ACachedReplyRepeatsTheStructuredContent) {
  SearchFlowFixture f;
  f.search->set_response(endpoint::KEYWORD,
                         R"js({"results":[{"id":"k1","title":"Parser","content":"struct Parser",)js"
                         R"js("file_path":"src/parser.rs","score":1.0}],"total":1})js");
  const json args = {{"query", "Parser"}, {"mode", "keyword"}, {"workspace_id", kFlowWs},
                     {"project_id", kFlowProject}};
  const auto first = f.call_as("cache-caller", args);
  ASSERT_TRUE(first.ok()) << refusal_text(first);
  const auto second = f.call_as("cache-caller", args);
  ASSERT_TRUE(second.ok()) << refusal_text(second);
  const std::string text = first_text(second.value());
  EXPECT_EQ(text.rfind("[SEARCH_CACHED] Same `keyword` search as the previous identical call "
                       "(<30s ago); returning cached result. Change query/mode/filters to "
                       "refresh.\n\n",
                       0),
            0u)
      << text;
  // The first reply has to follow the notice in full, so an agent that sees only the second reply
  // loses nothing.
  EXPECT_NE(text.find(first_text(first.value())), std::string::npos)
      << "the cached text follows the notice whole";
  EXPECT_EQ(structured_of(second.value()), structured_of(first.value()));
  EXPECT_EQ(f.search->search_call_count(), 1u);

  // A changed limit is another search.
  json other = args;
  // The limit is part of what makes two searches identical. Had it been left out of the
  // comparison, a caller asking for 11 hits would get the earlier, differently limited reply.
  other["limit"] = 11;
  const auto third = f.call_as("cache-caller", other);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(first_text(third.value()).find("[SEARCH_CACHED]"), std::string::npos);
  EXPECT_EQ(f.search->search_call_count(), 2u);
}

TEST(SearchFlow, AMissingProjectMovesAlongTheChain) {
  SearchFlowFixture f;
  // The project-scoped request gets a 404 on each path, so a change of mode cannot rescue it and
  // the flow has to change the scope.
  on_every_search_path(*f.search, project_missing_handler());
  // An explicit project with cross-project words: the workspace-wide entry
  // closes the list and serves.
  const auto outcome = f.call({{"query", "where is wide defined across projects"},
                               {"mode", "hybrid"},
                               {"workspace_id", kFlowWs},
                               {"project_id", kFlowProject}});
  ASSERT_TRUE(outcome.ok()) << refusal_text(outcome);
  const std::string text = first_text(outcome.value());
  EXPECT_NE(text.find("src/wide.rs"), std::string::npos) << text;
  const json s = structured_of(outcome.value());
  EXPECT_NE(s.dump().find("Project-scoped search returned no results; retried workspace-wide scope."),
            std::string::npos)
      << s.dump();
  // Rank 0 was the explicit project and failed with 404; rank 1 is the workspace-wide entry that
  // served. It has no project, so the resolved id is null.
  EXPECT_EQ(s["resolution_rank"], 1);
  EXPECT_TRUE(s["resolved_project_id"].is_null());
  const auto bodies = f.search->bodies(endpoint::HYBRID);
  // Exactly two requests, in this order: first with the project, then without it. More would mean
  // that the flow tried other modes or scopes in between.
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["project_id"], kFlowProject);
  EXPECT_TRUE(!bodies[1].contains("project_id") || bodies[1]["project_id"].is_null());
}

// The session's bound project is also the client's configured default; the
// workspace-wide retry must not send it again.
TEST(SearchFlow, ASessionProjectThatIsGoneFallsBackToTheWorkspaceRetry) {
  SearchFlowFixture f;
  on_every_search_path(*f.search, project_missing_handler());
  // No folder is given, and the ids are set on the session instead of in the call. They are
  // inherited this way, which lets the retry drop them.
  f.sessions->update_scope(std::nullopt, types::Uuid::parse(kFlowWs).value(),
                           types::Uuid::parse(kFlowProject).value());
  const auto outcome = f.call({{"query", "where is wide defined"}, {"mode", "hybrid"}});
  ASSERT_TRUE(outcome.ok()) << refusal_text(outcome);
  const std::string text = first_text(outcome.value());
  EXPECT_NE(text.find("src/wide.rs"), std::string::npos) << text;
  const std::string structured = structured_of(outcome.value()).dump();
  // The quotes are part of the search text, so the label has to be a complete JSON string and not
  // a piece of a longer one.
  EXPECT_NE(structured.find("\"workspace_scope_retry:hybrid\""), std::string::npos) << structured;
  const auto bodies = f.search->bodies(endpoint::HYBRID);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["project_id"], kFlowProject);
  EXPECT_EQ(bodies[0]["workspace_id"], kFlowWs);
  // The inherited workspace is dropped as well, and neither comes back as a
  // configured default.
  EXPECT_FALSE(bodies[1].contains("project_id")) << bodies[1].dump();
  EXPECT_FALSE(bodies[1].contains("workspace_id")) << bodies[1].dump();
}

TEST(SearchFlow, EveryCandidateGoneEndsTheCallWithProjectNotFound) {
  SearchFlowFixture f;
  // Here the workspace-wide search gets a 404 as well, so no candidate is left to serve.
  on_every_search_path(*f.search, [](const qx::testing::SearchCall&) {
    return qx::testing::replies::error(404, "Project not found");
  });
  const auto outcome = f.call({{"query", "where is wide defined"},
                               {"mode", "hybrid"},
                               {"workspace_id", kFlowWs},
                               {"project_id", kFlowProject}});
  // The service's own 404 text is replaced by a validation message that tells the agent what to do
  // next. refusal_text would add a prefix if the raw service error came through.
  EXPECT_EQ(refusal_text(outcome),
            "Project not found for current context. Call init(...) in this folder or pass a valid "
            "project_id explicitly.");
}

TEST(SearchFlow, AnotherServiceErrorEndsTheCallWithIt) {
  SearchFlowFixture f;
  on_every_search_path(*f.search, [](const qx::testing::SearchCall&) {
    // A 400 says that the request itself is bad. Unlike "Project not found" it is no reason to try
    // another scope, so its text has to reach the caller.
    return qx::testing::replies::error(400, "query too long");
  });
  const auto outcome = f.call({{"query", "where is wide defined"},
                               {"mode", "hybrid"},
                               {"workspace_id", kFlowWs},
                               {"project_id", kFlowProject}});
  ASSERT_FALSE(outcome.ok());
  EXPECT_NE(types::to_string(outcome.error()).find("query too long"), std::string::npos)
      << types::to_string(outcome.error());
}

TEST(SearchFlow, AGuidedSearchPastItsDeadlineAnswersWithoutTheService) {
  SearchFlowFixture f;
  f.search->set_reply(endpoint::GUIDED,
                      qx::testing::replies::slow(qx::testing::replies::json(R"({"answer":"late"})"),
                                                 std::chrono::seconds(8)));
  // The input is parsed by hand so that execute_search can be called directly with deadlines of
  // the test's own; run_search_call takes only the arguments and the context.
  auto input = search_input_from_value(json{{"query", "how does the retry loop back off"},
                                            {"mode", "guided"},
                                            {"workspace_id", kFlowWs},
                                            {"project_id", kFlowProject}});
  ASSERT_TRUE(input.ok());
  const auto started = SearchClock::now();
  // The budget is 800 milliseconds and the service answers after 8 seconds, so the deadline passes
  // first by a wide margin.
  const GuidedDeadlines deadlines =
      compute_guided_deadlines(started, std::chrono::milliseconds(800));
  const ToolOutcome outcome =
      execute_search(std::move(input).value(), started, deadlines, f.context());
  const auto took = SearchClock::now() - started;
  // Running out of time is a successful reply with a reason in it, not an error.
  ASSERT_TRUE(outcome.ok()) << refusal_text(outcome);
  // Four seconds lies well between the budget of 0.8 and the answer at 8, so a slow machine still
  // passes, while waiting for the service does not.
  EXPECT_LT(took, std::chrono::seconds(4));
  EXPECT_EQ(structured_of(outcome.value())["fallback_reason"], "deadline_exhausted")
      << structured_of(outcome.value()).dump();
  const auto bodies = f.search->bodies(endpoint::GUIDED);
  // The service was asked once, with the right scope. The fallback comes from the missing answer
  // and not from skipping the request.
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["query"], "how does the retry loop back off");
  EXPECT_EQ(bodies[0]["project_id"], kFlowProject);
}

TEST(SearchFlow, AGuidedSearchRecordsItsScopeForTheSessionAndIsCached) {
  SearchFlowFixture f;
  const json body = {{"query", ""},
                     {"degraded", false},
                     {"results",
                      {{{"file_path", "src/retry.rs"},
                        {"start_line", 3},
                        {"end_line", 9},
                        {"language", "rust"},
                        {"snippet", "fn backoff()"},
                        {"source_type", "code"}}}},
                     {"guidance",
                      {{"answer", "Backoff lives in retry.rs"},
                       {"targets", json::array()},
                       {"confidence", 0.9}}}};
  f.search->set_response(endpoint::GUIDED, body.dump());
  const json args = {{"query", "how does the retry loop back off"},
                     {"mode", "guided"},
                     {"workspace_id", kFlowWs},
                     {"project_id", kFlowProject}};
  const auto outcome = f.call_as("guided-caller", args);
  ASSERT_TRUE(outcome.ok()) << refusal_text(outcome);
  EXPECT_NE(first_text(outcome.value()).find("src/retry.rs"), std::string::npos)
      << first_text(outcome.value());
  // The fixture's session starts without a scope, so the ids found here can only come from the
  // arguments of the guided call.
  const session::SessionSnapshot snapshot = f.sessions->snapshot_state();
  EXPECT_EQ(snapshot.workspace_id, types::Uuid::parse(kFlowWs).value());
  EXPECT_EQ(snapshot.project_id, types::Uuid::parse(kFlowProject).value());

  const auto again = f.call_as("guided-caller", args);
  ASSERT_TRUE(again.ok()) << refusal_text(again);
  const std::string text = first_text(again.value());
  // The notice is looked for anywhere in the text, unlike in the keyword and hybrid tests, where
  // it has to stand at the very start.
  EXPECT_NE(text.find("[SEARCH_CACHED] Reused the previous identical guided result (<30s old)."),
            std::string::npos)
      << text;
  EXPECT_EQ(f.search->call_count(endpoint::GUIDED), 1u);
}

// The mode ladder's substitution notes reach the agent: in the opening block
// when concise text is off (or nothing was found), and always in the
// structured fallback note.
TEST(SearchFlow, TheLaddersNoteReachesTheReply) {
  constexpr std::string_view kHit =
      R"js({"results":[{"id":"h1","title":"backoff","content":"fn backoff()",)js"
      R"js("file_path":"src/retry.rs","score":0.95}],"total":1})js";
  const std::string team_note =
      "Team mode is unavailable for this workspace; fell back to hybrid search.";
  const std::string hybrid_note =
      "Hybrid search returned an error; semantic results shown instead.";
  // A row names the endpoints that fail and their status, the one that serves instead, the concise
  // setting, the expected note, and whether that note has to open the text.
  struct Case {
    const char* name;
    std::string mode;
    std::vector<qx::testing::SearchEndpoint> failing;
    int status;
    qx::testing::SearchEndpoint serving;
    bool concise;
    std::string note;
    bool in_text;
  };
  // The last two rows differ only in the concise setting. With it on and hits found, the note
  // leaves the text but must stay in the structured content.
  const Case cases[] = {
      {"team unavailable, concise text off", "team", {endpoint::TEAM}, 404, endpoint::HYBRID, false,
       team_note, true},
      {"hybrid failing, concise text off", "hybrid", {endpoint::HYBRID}, 500, endpoint::SEMANTIC,
       false, hybrid_note, true},
      {"hybrid failing, concise text with hits", "hybrid", {endpoint::HYBRID}, 500,
       endpoint::SEMANTIC, true, hybrid_note, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::map<std::string, std::string> vars{
        {"QUORVELANTRIX_CONCISE_TOOL_TEXT", k.concise ? "1" : "0"}};
    // getenv may return null, which must not be turned into a string, so HOME is carried over only
    // if it is set.
    if (const char* home = std::getenv("HOME")) vars["HOME"] = home;
    // The settings are put in place before the fixture is built, so the client, the sessions and
    // the call all run under them. They are taken back at the end of each round, after the fixture
    // is gone.
    const qx::testing::ScopedSettings settings(vars);
    SearchFlowFixture f;
    for (const auto& e : k.failing) {
      f.search->set_reply(e, qx::testing::replies::error(k.status, "not available here"));
    }
    f.search->set_response(k.serving, std::string(kHit));
    const auto outcome = f.call({{"query", "how does the retry loop back off"},
                                 {"mode", k.mode},
                                 {"workspace_id", kFlowWs},
                                 {"project_id", kFlowProject}});
    ASSERT_TRUE(outcome.ok()) << refusal_text(outcome);
    const std::string text = first_text(outcome.value());
    const json s = structured_of(outcome.value());
    const json& explain = s["search_explainability"];
    // Stops here if the note is missing, because get<std::string>() on the next line throws for a
    // value that is not a string.
    ASSERT_TRUE(explain["fallback_note"].is_string()) << s.dump();
    const std::string fallback = explain["fallback_note"].get<std::string>();
    EXPECT_EQ(fallback, k.note);
    if (k.in_text) {
      // Its own line, then the blank line that closes the opening block.
      EXPECT_EQ(text.rfind(fallback + "\n\n", 0), 0u) << text;
    } else {
      EXPECT_EQ(text.find(k.note), std::string::npos) << text;
    }
    // Whichever mode ends up serving, the hit itself has to be shown; the note is an addition and
    // not a replacement.
    EXPECT_NE(text.find("src/retry.rs"), std::string::npos) << text;
  }
}

// After a workspace retry the scope note comes first, then the ladder's note
// of the retried attempt, then the search notes.
TEST(SearchFlow, AWorkspaceRetryPutsItsScopeNoteFirst) {
  SearchFlowFixture f;
  on_every_search_path(*f.search, project_missing_handler());
  // Set after the loop over all paths, so that it replaces the handler of hybrid alone. With a
  // project, hybrid gives 404 and the scope is widened; without one it gives 500, and the retried
  // attempt moves on to semantic, which has a hit.
  f.search->set_handler(endpoint::HYBRID, [](const qx::testing::SearchCall& call) {
    if (call.body().contains("project_id") && !call.body()["project_id"].is_null()) {
      return qx::testing::replies::error(404, "Project not found");
    }
    return qx::testing::replies::error(500, "hybrid index offline");
  });
  // The scope has to come from the session: the expected text speaks of an inherited workspace
  // being dropped, which does not apply to ids passed in the call.
  f.sessions->update_scope(std::nullopt, types::Uuid::parse(kFlowWs).value(),
                           types::Uuid::parse(kFlowProject).value());
  const auto outcome = f.call({{"query", "where is wide defined"}, {"mode", "hybrid"}});
  ASSERT_TRUE(outcome.ok()) << refusal_text(outcome);
  const json s = structured_of(outcome.value());
  const std::string fallback = s["search_explainability"]["fallback_note"].get<std::string>();
  const std::string expected_start =
      "Project scope was unresolvable in this session — falling back to a broader search scope. "
      "Call init() in this folder (or pass project_id explicitly) to restore project-scoped "
      "results. Dropped inherited workspace_id " +
      std::string(kFlowWs) +
      " for this retry because it may be stale or inaccessible. Hybrid search returned an error; "
      "semantic results shown instead. ";
  // Comparing the beginning fixes the order of the scope note and the mode note. The remaining
  // notes are only searched for below, so others may stand between them.
  EXPECT_EQ(fallback.substr(0, expected_start.size()), expected_start) << fallback;
  EXPECT_NE(fallback.find("Project-scoped search returned no results; retried workspace-wide "
                          "scope."),
            std::string::npos)
      << fallback;
}

}  // namespace
}  // namespace qx::tools
