// The entity tool against the fake entity store: what each action sends
// (method, raw target, body), what it answers, and that a refusal sends
// nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/entity/entity_fixture.hpp"
#include "support/captured_log.hpp"

namespace qx::tools::testing {
namespace {

using nlohmann::json;
using qx::testing::EntityStore;

// The order is part of the text and matches the enum in the published schema, so a new kind has to
// be added at the same place in both.
const std::string kEntityKindsText =
    "ticket, handoff, backlog_view, incident, release, experiment, goal, key_result, sprint, "
    "review, risk, discussion, coordination";

// GoogleTest builds a new fixture for each test, so the store and the session manager start afresh
// and nothing seeded or bound carries over.
class EntityToolTest : public EntityFixture {};

// Covers the checks that run before a request is made, with the order in which they report.
TEST_F(EntityToolTest, RefusalsSendNothing) {
  struct Case {
    const char* name;
    json arguments;
    std::string text;
  };
  // Kinds and actions are lower-cased but not trimmed: "Epic" is quoted as 'epic', while " ticket"
  // keeps its blank and is unknown. A bad kind is reported before a bad action. The spellings kr
  // and key-result count as the singular key_result and so need a goal id that is a UUID.
  const std::vector<Case> cases = {
      {"a leading blank in the kind", {{"kind", " ticket"}, {"action", "list"}},
       "Unknown entity kind: ' ticket'. Valid kinds: " + kEntityKindsText},
      {"the kind before the action", {{"kind", "Epic"}, {"action", "archive"}},
       "Unknown entity kind: 'epic'. Valid kinds: " + kEntityKindsText},
      {"an unknown action, lower-cased", {{"kind", "ticket"}, {"action", "ARCHIVE"}},
       "Unknown action: archive. Available actions: list, get, create, update, delete"},
      {"an action with a blank", {{"kind", "ticket"}, {"action", " list"}},
       "Unknown action:  list. Available actions: list, get, create, update, delete"},
      {"a blank id", {{"kind", "ticket"}, {"action", "get"}, {"id", "   "}}, "id is required"},
      {"no id", {{"kind", "ticket"}, {"action", "delete"}}, "id is required"},
      {"a create body that is text", {{"kind", "ticket"}, {"action", "create"}, {"body", "x"}},
       "body must be a JSON object for create"},
      {"a key result without a goal", {{"kind", "key_result"}, {"action", "create"}},
       "goal_id (UUID) is required when creating a key_result"},
      {"a goal id that is no UUID",
       {{"kind", "kr"}, {"action", "create"}, {"body", {{"goal_id", "abc"}}}},
       "goal_id (UUID) is required when creating a key_result"},
      {"a goal id that is a number",
       {{"kind", "key-result"}, {"action", "create"}, {"body", {{"goal_id", 5}}}},
       "goal_id (UUID) is required when creating a key_result"},
      {"an assignee nobody can find",
       {{"kind", "ticket"}, {"action", "create"}, {"body", {{"assignees", {{{"role", "dev"}}}}}}},
       "assignees[0] requires at least one of user_id, email, or handle"},
      {"missing kind and action", json::object(), "missing field `kind`"},
      {"a short array", json::array({"ticket", "list"}),
       "invalid length 2, expected struct EntityInput with 7 elements"},
  };
  // If a call succeeds by mistake, the helper returns "succeeded: " with the reply text, so the
  // failed comparison shows what happened.
  for (const Case& c : cases) EXPECT_EQ(entity_refusal(call(c.arguments)), c.text) << c.name;
  // Checked once after the loop, so it covers all the rows together.
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(EntityToolTest, ListSendsTheScopeThenTheQueryInKeyOrder) {
  bind_session(kEntityWs, kEntityPj);
  // The session's pair comes first in the target, workspace before project, and the filters are
  // appended after it.
  const std::string scope =
      std::string("/api/v1/tickets?workspace_id=") + kEntityWs + "&project_id=" + kEntityPj;
  struct Case {
    const char* name;
    json arguments;
    std::string target;
  };
  // Texts, numbers and booleans become parameters; lists, objects and nulls are left out, so of
  // six filters three remain, sorted by key. A key that contains & and = is encoded and stays a
  // single key. The value 0.1f was widened to a double before it was printed, hence
  // 0.10000000149011612. A query that is no object adds nothing and is not an error.
  const std::vector<Case> cases = {
      {"no query", {{"kind", "Ticket"}, {"action", "LIST"}}, scope},
      {"the array form", json::array({"ticket", "list", nullptr, nullptr, nullptr, nullptr,
                                      nullptr}),
       scope},
      {"filters", {{"kind", "ticket"}, {"action", "list"},
                   {"query", {{"status", "open"}, {"limit", 5}, {"archived", false},
                              {"tags", {"a"}}, {"owner", nullptr}, {"meta", {{"a", 1}}}}}},
       scope + "&archived=false&limit=5&status=open"},
      {"values and keys encoded", {{"kind", "ticket"}, {"action", "list"},
                                   {"query", {{"q", "a b/é"}, {"a&workspace_id=x", "1"},
                                              {"t", "a b&c"}}}},
       scope + "&a%26workspace_id%3Dx=1&q=a%20b%2F%C3%A9&t=a%20b%26c"},
      {"numbers of every width", {{"kind", "ticket"}, {"action", "list"},
                                  {"query", {{"a", -32768}, {"b", 2147483647},
                                             {"c", 4294967295u}, {"d", INT64_MIN},
                                             {"e", 0.1f}, {"f", 2.5}}}},
       scope + "&a=-32768&b=2147483647&c=4294967295&d=-9223372036854775808&e=0.10000000149011612"
               "&f=2.5"},
      {"a query that is text", {{"kind", "ticket"}, {"action", "list"}, {"query", "status=x"}},
       scope},
      {"a query that is a list", {{"kind", "ticket"}, {"action", "list"}, {"query", {"a"}}},
       scope},
      {"a scope key repeated in the query", {{"kind", "ticket"}, {"action", "list"},
                                             {"query", {{"workspace_id", "other"}}}},
       scope + "&workspace_id=other"},
      {"an explicit workspace that is no UUID",
       {{"kind", "tickets"}, {"action", "list"}, {"workspace_id", "my-ws"}},
       std::string("/api/v1/tickets?workspace_id=my-ws&project_id=") + kEntityPj},
      {"another spelling of a kind", {{"kind", "KR"}, {"action", "list"}},
       std::string("/api/v1/key-results?workspace_id=") + kEntityWs + "&project_id=" + kEntityPj},
  };
  for (const Case& c : cases) {
    // Cleared for each row, so that index 0 is the request of this row.
    fake.clear_requests();
    const auto listed = call(c.arguments);
    ASSERT_TRUE(listed) << c.name << ": " << entity_refusal(listed);
    ASSERT_EQ(fake.request_count(), 1u) << c.name;
    EXPECT_EQ(sent()[0].method, "GET") << c.name;
    // The raw target is compared, which fixes the percent-encoding and the parameter order as well
    // as the values.
    EXPECT_EQ(sent()[0].target, c.target) << c.name;
  }
}

TEST_F(EntityToolTest, ListTakesConfiguredDefaultsOnlyWhereNoPairIsGiven) {
  // No session scope is bound in this test, so the configured defaults are the only source of ids.
  const auto defaults = call({{"kind", "risk"}, {"action", "list"}}, kEntityDefaultWs,
                             kEntityDefaultPj);
  ASSERT_TRUE(defaults);
  // An empty explicit workspace still counts as given, and then goes out as nothing.
  const auto empty = call({{"kind", "risk"}, {"action", "list"}, {"workspace_id", ""}},
                          kEntityDefaultWs, kEntityDefaultPj);
  ASSERT_TRUE(empty);
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[0].target, std::string("/api/v1/risks?workspace_id=") + kEntityDefaultWs +
                                  "&project_id=" + kEntityDefaultPj);
  // The empty workspace keeps its default from being used, yet the project is still filled: the
  // two ids are settled separately.
  EXPECT_EQ(sent()[1].target, std::string("/api/v1/risks?project_id=") + kEntityDefaultPj);
}

TEST_F(EntityToolTest, ListRendersEveryReplyShapeAlike) {
  // Three kinds of record: a complete one, one with a numeric id and a name instead of a title,
  // and one that is no object. All three count and get a number.
  entities->seed("incidents", {{"id", "i-1"}, {"title", "Outage"}, {"severity", "sev2"},
                               {"status", "open"}});
  entities->seed("incidents", {{"id", 7}, {"name", "Numbered"}});
  entities->seed("incidents", "loose");
  const std::string expected =
      "Found 3 incidents:\n\n"
      "1. **Outage** (id: i-1) [sev2] — open\n"
      "2. **Numbered** (id: —)\n"
      "3. **(no title)** (id: —)\n";
  // The service may send a bare list, an object with "items", or the same wrapped in "data"; the
  // text must not show the difference.
  for (const auto shape : {EntityStore::ListShape::array, EntityStore::ListShape::items,
                           EntityStore::ListShape::data_items}) {
    entities->set_list_shape(shape);
    const auto listed = call({{"kind", "incident"}, {"action", "list"}});
    ASSERT_TRUE(listed) << entity_refusal(listed);
    EXPECT_EQ(entity_text(*listed), expected);
    ASSERT_TRUE(listed->structured_content.has_value());
    // The reply as the client hands it over (a bare list is boxed as "items").
    const json& structured = listed->structured_content->get();
    // True for all three shapes, so the "data" wrapper is already gone at this point.
    ASSERT_TRUE(structured.contains("items"));
    EXPECT_EQ(structured["items"].size(), 3u);
    // A bare list has no total to pass on; the two object shapes keep theirs.
    EXPECT_EQ(structured.contains("total"), shape != EntityStore::ListShape::array);
  }
  // Nothing was seeded for tickets, and an empty list gets a sentence of its own instead of "Found
  // 0".
  const auto none = call({{"kind", "ticket"}, {"action", "list"}});
  ASSERT_TRUE(none);
  EXPECT_EQ(entity_text(*none), "No tickets found.");
  const auto plural = call({{"kind", "key_result"}, {"action", "list"}});
  ASSERT_TRUE(plural);
  EXPECT_EQ(entity_text(*plural), "No key results found.");
}

TEST_F(EntityToolTest, ServiceFailuresPassThroughUnchanged) {
  // The record exists, so a failure below comes from the forced status and not from an empty
  // store.
  entities->seed("tickets", {{"id", kEntityRecord}, {"title", "T"}});
  for (const int status : {401, 403, 404, 500}) {
    entities->fail_with(status);
    // The get goes by lookup text, so its failure comes from the list request that looks for
    // candidates. It must surface as the HTTP error and not as "No tickets found".
    for (const json& arguments :
         {json{{"kind", "ticket"}, {"action", "list"}},
          json{{"kind", "ticket"}, {"action", "get"}, {"id", "fix login"}},
          json{{"kind", "ticket"}, {"action", "create"}}}) {
      const auto failed = call(arguments);
      ASSERT_FALSE(failed) << status << " " << arguments.dump();
      const auto* http = failed.error().get<types::ClientError::Http>();
      // Shows that the error is still of the HTTP type, and stops before a null pointer is read.
      ASSERT_NE(http, nullptr) << types::to_string(failed.error());
      EXPECT_EQ(http->status, status);
    }
  }
  // Lifts the forced status, so the 404 below is the store's own answer for a well-formed id it
  // does not hold.
  entities->fail_with(std::nullopt);
  const auto missing =
      call({{"kind", "ticket"}, {"action", "get"}, {"id", "e0000000-0000-4000-8000-000000000404"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().get<types::ClientError::Http>()->status, 404);
}

TEST_F(EntityToolTest, GetByAnyUuidFormSendsOneRequestAndNoNote) {
  entities->seed("goals", {{"id", kEntityRecord}, {"objective", "Ship it"}, {"status", "on"}});
  // Blanks around the id are trimmed, and upper case, no hyphens, braces and the urn prefix are
  // accepted. The two adjacent literals join into one text of 32 digits.
  for (const char* id : {" e0000000-0000-4000-8000-00000000BEEF ",
                         "e0000000000040008000" "00000000beef",
                         "{e0000000-0000-4000-8000-00000000beef}",
                         "urn:uuid:e0000000-0000-4000-8000-00000000beef"}) {
    fake.clear_requests();
    const auto got = call({{"kind", "goal"}, {"action", "get"}, {"id", id}});
    ASSERT_TRUE(got) << id << ": " << entity_refusal(got);
    // Goals have no title here; the objective takes its place in the line.
    EXPECT_EQ(entity_text(*got),
              std::string("Fetched goal: **Ship it** (id: ") + kEntityRecord + ") — on");
    // An id that parses as a UUID skips the candidate list, so one request is enough, and its path
    // has the canonical form whatever was typed.
    ASSERT_EQ(sent().size(), 1u) << id;
    EXPECT_EQ(sent()[0].target, std::string("/api/v1/goals/") + kEntityRecord);
  }
  entities->seed("goals", {{"id", "e0000000-0000-4000-8000-0000000000bb"}, {"body", "x"}});
  const auto bare =
      call({{"kind", "goal"}, {"action", "get"}, {"id", "e0000000-0000-4000-8000-0000000000bb"}});
  ASSERT_TRUE(bare);
  // With neither a title nor a status the line is reduced to the id, without bold text or
  // brackets.
  EXPECT_EQ(entity_text(*bare), "Fetched goal: id: e0000000-0000-4000-8000-0000000000bb");

  // A reply that names nothing: the texts fall back to the id sent.
  fake.route("*", std::string("/api/v1/goals/") + kEntityRecord, qx::testing::replies::json("{}"));
  const auto empty = call({{"kind", "goal"}, {"action", "get"}, {"id", kEntityRecord}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(entity_text(*empty), std::string("Fetched goal ") + kEntityRecord + ".");
  const auto unnamed = call({{"kind", "goal"}, {"action", "update"}, {"id", kEntityRecord}});
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(entity_text(*unnamed), std::string("Updated goal ") + kEntityRecord + ".");
}

TEST_F(EntityToolTest, GetByLookupTextListsCandidatesThenFetchesTheRecord) {
  bind_session(kEntityWs, kEntityPj);
  const std::string found = "e0000000-0000-4000-8000-000000000002";
  // The weaker match is seeded first, so code that simply took the first record of the reply would
  // fail here.
  entities->seed("tickets", {{"id", "e0000000-0000-4000-8000-000000000001"},
                             {"title", "beta only"}});
  entities->seed("tickets", {{"id", found}, {"title", "Alpha beta gamma"}, {"status", "open"}});
  // The blanks around the lookup must appear neither in the note nor in the query sent.
  const auto got = call({{"kind", "ticket"}, {"action", "get"}, {"id", "  alpha beta "}});
  ASSERT_TRUE(got) << entity_refusal(got);
  EXPECT_EQ(entity_text(*got), "Resolved \"alpha beta\" to ticket **Alpha beta gamma** (id: " +
                                   found + ").\nFetched ticket: **Alpha beta gamma** (id: " +
                                   found + ") — open");
  // Two steps: one request lists candidates, the second fetches the chosen record by its id. The
  // answer is built from the second.
  ASSERT_EQ(sent().size(), 2u);
  // The lookup asks within the session's scope and for up to 100 records; the service's filter
  // only narrows the list, and the choice is made by the ranking.
  EXPECT_EQ(sent()[0].target, std::string("/api/v1/tickets?workspace_id=") + kEntityWs +
                                  "&project_id=" + kEntityPj + "&limit=100&query=alpha%20beta");
  EXPECT_EQ(sent()[1].target, "/api/v1/tickets/" + found);
  EXPECT_EQ((*got->structured_content)->at("id"), found);

  fake.clear_requests();
  // Both titles contain "beta", so neither wins. "Alpha beta gamma" is listed first by title
  // although it was seeded second.
  EXPECT_EQ(entity_refusal(call({{"kind", "ticket"}, {"action", "get"}, {"id", "beta"}})),
            "Multiple tickets match \"beta\". Please retry with an explicit ID:\n\n"
            "1. **Alpha beta gamma** (id: " + found + ")\n"
            "2. **beta only** (id: e0000000-0000-4000-8000-000000000001)\n");
  // An update with no match ends at the lookup, so no PATCH goes out.
  EXPECT_EQ(entity_refusal(call({{"kind", "ticket"}, {"action", "update"}, {"id", "omega"}})),
            "No tickets found matching \"omega\". Use entity(kind=\"ticket\", action=\"list\", "
            "query={\"query\": \"omega\"}) to inspect candidates.");
  // Only the two lookups went out.
  EXPECT_EQ(sent().size(), 2u);
}

// Follows two list calls, one with a single id given and one with both, and reads from the log
// which ids the session supplied.
TEST_F(EntityToolTest, ScopeFillingKeepsGivenIdsAndSaysWhatItFilled) {
  bind_session(kEntityWs, kEntityPj);
  // Has to exist before the calls whose lines it collects.
  qx::testing::CapturedLog log;
  ASSERT_TRUE(call({{"kind", "goal"}, {"action", "list"}, {"workspace_id", "given"}}));
  ASSERT_TRUE(call({{"kind", "goal"}, {"action", "list"}, {"workspace_id", "w"},
                    {"project_id", "p"}}));
  EXPECT_EQ(sent()[0].target, std::string("/api/v1/goals?workspace_id=given&project_id=") +
                                  kEntityPj);
  EXPECT_EQ(sent()[1].target, "/api/v1/goals?workspace_id=w&project_id=p");
  std::vector<std::string> filled;
  for (const std::string& line : log.lines()) {
    // Other lines may be logged as well, so only those about the session scope are kept.
    if (line.starts_with("entity: applied session active scope")) filled.push_back(line);
  }
  // Two calls but one line: the second call gave both ids, so nothing was filled and nothing is
  // reported.
  ASSERT_EQ(filled.size(), 1u);
  // The flags tell the ids apart: the workspace "given" was kept and the project came from the
  // session.
  EXPECT_NE(filled[0].find("applied_session_ws=false applied_session_proj=true"),
            std::string::npos)
      << filled[0];
  EXPECT_NE(filled[0].find(kEntityPj), std::string::npos);
}

TEST_F(EntityToolTest, CreateFillsScopeDefaultsAndThePersonalFlagWhereAbsent) {
  struct Case {
    const char* name;
    bool bound;
    json arguments;
    json body;
  };
  // An id argument goes into the body as it was typed, UUID or not. Otherwise the session is asked
  // before the configuration, and a member already in the body is kept. In the third row the null
  // workspace stays null while the absent project is still filled.
  const std::vector<Case> cases = {
      {"the session's scope", true, {{"kind", "handoff"}, {"action", "create"}},
       {{"workspace_id", kEntityWs}, {"project_id", kEntityPj}, {"is_personal", true}}},
      {"the configured defaults", false, {{"kind", "handoff"}, {"action", "create"}},
       {{"workspace_id", kEntityDefaultWs}, {"project_id", kEntityDefaultPj},
        {"is_personal", true}}},
      {"present members win, null too", true,
       {{"kind", "handoff"}, {"action", "create"},
        {"body", {{"title", "H"}, {"workspace_id", nullptr}, {"is_personal", false}}}},
       {{"title", "H"}, {"workspace_id", nullptr}, {"project_id", kEntityPj},
        {"is_personal", false}}},
      {"explicit ids as given", false,
       {{"kind", "release"}, {"action", "create"}, {"workspace_id", "ws-text"}},
       {{"workspace_id", "ws-text"}, {"project_id", kEntityDefaultPj}, {"is_personal", true}}},
  };
  for (const Case& c : cases) {
    // An unbound row passes two empty values, which clears the scope that the row before it had
    // set.
    bind_session(c.bound ? std::optional<std::string>(kEntityWs) : std::nullopt,
                 c.bound ? std::optional<std::string>(kEntityPj) : std::nullopt);
    fake.clear_requests();
    // The configured defaults are passed in all rows, so the first one shows that the session
    // takes precedence over them.
    const auto created = call(c.arguments, kEntityDefaultWs, kEntityDefaultPj);
    ASSERT_TRUE(created) << c.name << ": " << entity_refusal(created);
    ASSERT_EQ(sent().size(), 1u) << c.name;
    EXPECT_EQ(sent()[0].method, "POST") << c.name;
    // The whole body is compared, so an unexpected extra member fails too.
    EXPECT_EQ(sent_body(), c.body) << c.name;
  }
  // The requests were cleared at the start of each row, so what is left is the request of the last
  // row, the release.
  EXPECT_EQ(sent()[0].target, "/api/v1/releases");

  // A team session with team context on defaults to shared.
  sessions->set_account_state(types::AccountMode::Team, false, std::nullopt, false);
  fake.clear_requests();
  const auto created = call({{"kind", "handoff"}, {"action", "create"},
                             {"body", {{"title", "Parser handoff"}}}});
  ASSERT_TRUE(created);
  EXPECT_EQ(sent_body()["is_personal"], false);
  // The store assigns the id of a new record, so the expected text reads it back from the latest
  // one.
  EXPECT_EQ(entity_text(*created), "Created handoff: **Parser handoff** (id: " +
                                       entities->records("handoffs").back()["id"].get<std::string>() +
                                       ")");
  // Only the last argument differs from the call above, and it turns the default of is_personal
  // from false to true.
  sessions->set_account_state(types::AccountMode::Team, false, std::nullopt, true);
  fake.clear_requests();
  ASSERT_TRUE(call({{"kind", "handoff"}, {"action", "create"}}));
  EXPECT_EQ(sent_body()["is_personal"], true);
}

TEST_F(EntityToolTest, KeyResultsOfAGoalTakeTheGoalPath) {
  // With a goal id that is a UUID, the id moves from the body into the path and is written in
  // lower case there.
  const auto created = call({{"kind", "Key_Result"}, {"action", "create"},
                             {"body", {{"goal_id", "E0000000-0000-4000-8000-00000000000A"},
                                       {"title", "KR"}}}});
  ASSERT_TRUE(created) << entity_refusal(created);
  // The plural spelling skips both the check of the goal id and the goal path: "abc", refused for
  // the singular, is sent on in the body to the plain collection.
  const auto plural = call({{"kind", "key-results"}, {"action", "create"},
                            {"body", {{"goal_id", "abc"}}}});
  ASSERT_TRUE(plural) << entity_refusal(plural);
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[0].target, "/api/v1/goals/e0000000-0000-4000-8000-00000000000a/key-results");
  EXPECT_FALSE(sent_body(0).contains("goal_id"));
  EXPECT_EQ(sent()[1].target, "/api/v1/key-results");
  EXPECT_EQ(sent_body(1)["goal_id"], "abc");
}

TEST_F(EntityToolTest, TicketRelationsAreCheckedAndRestoredInTheReply) {
  // A service that drops the relations it was sent.
  fake.route("POST", "/api/v1/tickets",
             qx::testing::replies::json(R"({"ticket":{"id":"T-9","title":"Fix login"}})", 201));
  const json assignees = json::array({{{"handle", "ana"}, {"entity_type", "agent"}}});
  const auto created = call({{"kind", "ticket"}, {"action", "create"},
                             {"body", {{"title", "Fix login"}, {"assignees", assignees}}}});
  ASSERT_TRUE(created) << entity_refusal(created);
  EXPECT_TRUE(entity_text(*created).starts_with(
      "Created ticket: **Fix login** (id: T-9) | assignees: "))
      << entity_text(*created);
  EXPECT_NE(entity_text(*created).find("ana"), std::string::npos);
  // The relations are put back into the record inside the "ticket" wrapper, so the structured
  // content agrees with the text.
  EXPECT_TRUE((*created->structured_content)->at("ticket").contains("assignees"));

  // The plural spelling reaches the same collection unchecked and unrestored.
  const auto plural = call({{"kind", "tickets"}, {"action", "create"},
                            {"body", {{"assignees", {{{"role", "dev"}}}}}}});
  ASSERT_TRUE(plural) << entity_refusal(plural);
  // Its record is not looked for under "ticket", so the line names nothing.
  EXPECT_EQ(entity_text(*plural), "Created tickets.");
}

// The indexes below count all requests since the start: the update by id is 0, and the update by
// text adds a GET at 1 and a PATCH at 2.
TEST_F(EntityToolTest, UpdateAndDeleteSendOnlyWhatTheyAreGiven) {
  bind_session(kEntityWs, kEntityPj);
  entities->seed("risks", {{"id", kEntityRecord}, {"title", "Vendor lock-in"}, {"impact", "high"}});
  const auto updated = call({{"kind", "risk"}, {"action", "update"}, {"id", kEntityRecord}});
  ASSERT_TRUE(updated) << entity_refusal(updated);
  EXPECT_EQ(sent()[0].method, "PATCH");
  EXPECT_EQ(sent()[0].target, std::string("/api/v1/risks/") + kEntityRecord);
  // Unlike create, an update does not add the bound workspace and project; a call without a body
  // sends just the personal flag.
  EXPECT_EQ(sent_body(0), json({{"is_personal", true}}));
  EXPECT_EQ(entity_text(*updated),
            std::string("Updated risk: **Vendor lock-in** (id: ") + kEntityRecord + ") [high]");

  // The lookup "vendor" is only a part of the title, so the record is found by ranking and the
  // reply starts with a note.
  const auto by_text = call({{"kind", "risk"}, {"action", "update"}, {"id", "vendor"},
                             {"body", {{"status", "closed"}}}});
  ASSERT_TRUE(by_text) << entity_refusal(by_text);
  // The label in brackets is the impact, which the patch did not touch; the status is the one just
  // sent.
  EXPECT_EQ(entity_text(*by_text), std::string("Resolved \"vendor\" to risk **Vendor lock-in** "
                                               "(id: ") + kEntityRecord +
                                       ").\nUpdated risk: **Vendor lock-in** (id: " +
                                       kEntityRecord + ") [high] — closed");
  EXPECT_EQ(sent_body(2), json({{"status", "closed"}, {"is_personal", true}}));

  // The lookup runs before the body is refused.
  fake.clear_requests();
  EXPECT_EQ(entity_refusal(call({{"kind", "risk"}, {"action", "update"}, {"id", "vendor"},
                                 {"body", json::array()}})),
            "body must be a JSON object for update");
  // The single GET is the candidate list, which shows that no PATCH was sent for the list body.
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].method, "GET");

  fake.clear_requests();
  const auto deleted = call({{"kind", "risk"}, {"action", "delete"}, {"id", kEntityRecord}});
  ASSERT_TRUE(deleted) << entity_refusal(deleted);
  // The text is built from the id and not from a record line, so the title does not appear.
  EXPECT_EQ(entity_text(*deleted), std::string("Deleted risk ") + kEntityRecord + ".");
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].method, "DELETE");
  EXPECT_EQ(sent()[0].target, std::string("/api/v1/risks/") + kEntityRecord);
  EXPECT_TRUE(sent()[0].body.empty());
  // The structured content says outright that the record was deleted.
  EXPECT_EQ((*deleted->structured_content)->at("deleted"), true);
  // Asks the store itself, so the test does not rest on the reply alone.
  EXPECT_TRUE(entities->records("risks").empty());
}

}  // namespace
}  // namespace qx::tools::testing
