// The diagram, document and roadmap arms of the memory tool on the fake
// service: refusals before any request, the lookups, the reply texts and
// structured content, and the creates' one retry after a stale scope.
#include "mcp-tools/domains/memory/doc_actions.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "doc_fixture.hpp"
#include "mcp-tools/domains/memory/diagrams.hpp"
#include "mcp-tools/domains/memory/dispatch.hpp"
#include "mcp-tools/domains/memory/scoped_write.hpp"

namespace qx::testing {
namespace {

using Json = nlohmann::json;
using types::Uuid;

// Returns a reference into the result, so the result has to outlive the text taken from it. The
// size check records a failure but lets the test go on; with no content at(0) then throws, and
// std::get throws when the item is not text.
const std::string& reply_text(const types::ToolResult& r) {
  EXPECT_EQ(r.content.size(), 1u);
  return std::get<types::ContentItem::Text>(r.content.at(0).item).text;
}

// A result without structured content becomes JSON null, so a comparison with an expected value
// fails instead of reading an empty optional.
Json structured(const types::ToolResult& r) {
  return r.structured_content ? r.structured_content->get() : Json();
}

// Runs one memory action against the fake service, with scope handling replaced by two hooks that
// each test controls. The base class has already built the fake when the client member needs its
// address, and the hooks are set in the constructor body, after the members they read exist. Both
// hooks capture this, so they must not be used after the fixture is gone.
class DocActionsTest : public DocServiceTest {
 protected:
  DocActionsTest() {
    // Hands out first_scope whatever it is asked. That scope has a workspace but no project, which
    // is why the create bodies below carry a null project_id although the fixture has a project.
    ops.resolve = [this](const tools::ScopeServices&, const std::optional<std::string>&,
                         const std::optional<std::string>&)
        -> Result<tools::ValidatedScope, types::ClientError> {
      ++resolutions;
      return first_scope;
    };
    // With no retry_scope the failure comes back unchanged, so the action ends with the service's
    // first error. Otherwise a copy is returned, so one retry_scope can serve several runs in a
    // test.
    ops.recover = [this](types::ClientError failure, const tools::ScopeServices&,
                         const std::optional<std::string>&, const std::optional<std::string>&)
        -> Result<tools::ValidatedScope, types::ClientError> {
      if (!retry_scope) return qx::err(std::move(failure));
      return *retry_scope;
    };
  }

  // Passes the arguments through the input parser before building the call, so the parser's
  // handling of types and missing values is tested along with the action. The action name is
  // written into the arguments and also passed on its own, from the same string, so the two cannot
  // disagree.
  Result<types::ToolResult, types::ClientError> run(std::string action, Json arguments) {
    arguments["action"] = action;
    auto input = tools::memory_input_from_value(std::move(arguments));
    EXPECT_TRUE(input.ok());
    // Filled by position: a change to the member order of MemoryCall has to be followed here.
    tools::MemoryCall call{std::move(input).value(),
                           action,
                           std::nullopt,
                           std::nullopt,
                           workspace,
                           project,
                           false,
                           {},
                           client,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr,
                           context};
    return tools::run_memory_doc_action(call, ops);
  }

  client::McpClient client = make_client();
  tools::ToolContext context{};
  tools::ScopeRecoveryOps ops;
  // The first member is the text that would open a create's reply, as the retry test shows. It is
  // empty here, so an ordinary create starts straight with its own line.
  tools::ValidatedScope first_scope{std::nullopt, Uuid::parse(kDocsWs).value(), std::nullopt,
                                    std::nullopt, std::nullopt, false};
  // Empty means that recovery is declined; a value is the scope for the second attempt.
  std::optional<tools::ValidatedScope> retry_scope;
  // Still zero after an action means that it stopped before asking for a scope.
  int resolutions = 0;
  // The listing queries carry this workspace and project, while the creates take their ids from
  // the resolved scope.
  std::optional<Uuid> workspace = Uuid::parse(kDocsWs).value();
  std::optional<Uuid> project = Uuid::parse(kDocsProj).value();
};

TEST_F(DocActionsTest, RefusalsSendNothing) {
  // When title and content are both absent the title is reported, so the order of the checks is
  // tested too. An id made of three spaces counts as missing, just like an absent one.
  const struct {
    const char* action;
    Json arguments;
    std::string message;
  } cases[] = {
      {"create_diagram", Json::object(), "title is required"},
      {"create_diagram", {{"content", "graph TD"}}, "title is required"},
      {"create_diagram", {{"title", "T"}}, "content (mermaid code) is required"},
      {"create_doc", {{"title", "T"}}, "content is required"},
      {"create_doc", {{"content", "C"}}, "title is required"},
      {"create_roadmap", {{"milestones", Json::array()}}, "title is required"},
      {"get_diagram", Json::object(), "diagram_id is required"},
      {"update_diagram", Json::object(), "diagram_id is required"},
      {"delete_diagram", Json::object(), "diagram_id is required"},
      {"get_doc", Json::object(), "doc_id is required"},
      {"get_doc", {{"doc_id", "   "}}, "doc_id is required"},
      {"update_doc", Json::object(), "doc_id is required"},
      {"delete_doc", Json::object(), "doc_id is required"},
  };
  for (const auto& c : cases) {
    // The arguments belong in the trace because several cases share an action name.
    SCOPED_TRACE(std::string(c.action) + " " + c.arguments.dump());
    auto got = run(c.action, c.arguments);
    ASSERT_FALSE(got.ok());
    // The cases hold only the part after the prefix that a validation error prints.
    EXPECT_EQ(types::to_string(got.error()), "Validation error: " + c.message);
  }
  // Checked once after the loop. Nothing resets the fake or the counter between cases, so a single
  // stray request or resolution would show here.
  EXPECT_EQ(fake.request_count(), 0u);
  EXPECT_EQ(resolutions, 0);
}

TEST_F(DocActionsTest, CreatesReplyWithTheIdAndTheCompletionMarkers) {
  struct Case {
    const char* action;
    const char* path;
    Json arguments;
    Json body;
    std::string text;
    const char* announce;
  };
  const std::string ws(kDocsWs);
  // An empty diagram content is accepted, unlike a missing one, and an absent type, metadata or
  // project is sent as null instead of being left out. The roadmap gives its milestones as a
  // string of JSON: the bare string and the entry without a title are dropped, so three entries
  // shrink to the one titled M1.
  const Case cases[] = {
      {"create_diagram", "/api/v1/diagrams",
       {{"title", "Flow"}, {"content", ""}, {"metadata", "m"}},
       {{"content", ""}, {"diagram_type", nullptr}, {"is_personal", false}, {"metadata", "m"},
        {"project_id", nullptr}, {"title", "Flow"}, {"workspace_id", ws}},
       "Diagram created: Flow (ID: new-1).\nProgress: completed.", "Diagram saved successfully."},
      {"create_doc", "/api/v1/docs",
       {{"title", "Spec"}, {"content", "# S"}, {"doc_type", "spec"}},
       {{"content", "# S"}, {"doc_type", "spec"}, {"is_personal", false}, {"metadata", nullptr},
        {"project_id", nullptr}, {"title", "Spec"}, {"workspace_id", ws}},
       "Doc created: Spec (ID: new-1).\nProgress: completed.", "Doc saved successfully."},
      {"create_roadmap", "/api/v1/docs/roadmap",
       {{"title", "Plan"}, {"milestones", R"([{"title":"M1"},"skip",{"status":"x"}])"}},
       {{"is_personal", false}, {"milestones", Json::parse(R"([{"title":"M1"}])")},
        {"project_id", nullptr}, {"title", "Plan"}, {"workspace_id", ws}},
       "Roadmap created: Plan (ID: new-1).\nProgress: completed.", "Roadmap saved successfully."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    // Drops the previous case's requests, so that index 0 and the count of one below belong to
    // this create.
    fake.clear_requests();
    // The extra member shows that fields of the service's reply survive next to the added markers.
    fake.route("POST", c.path, replies::json(R"({"id":"new-1","extra":1})"));
    auto got = run(c.action, c.arguments);
    ASSERT_TRUE(got.ok()) << types::to_string(got.error());
    EXPECT_EQ(reply_text(*got), c.text);
    const Json value = structured(*got);
    EXPECT_EQ(value["extra"], 1);
    // The parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(value["operation_status"], (Json{{"operation", c.action}, {"state", "completed"}}));
    EXPECT_EQ(value["user_visibility_hint"]["announce_now"], c.announce);
    ASSERT_EQ(fake.request_count(), 1u);
    // The bodies are compared as text. Json sorts its keys when dumped, so the request has to
    // write its fields in alphabetical order to match.
    EXPECT_EQ(body_of(0), c.body.dump());
  }

  // An array reply carries no markers and has no id.
  fake.route("POST", "/api/v1/docs", replies::json(R"([{"id":"x"}])"));
  auto array = run("create_doc", {{"title", "T"}, {"content", "C"}});
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(reply_text(*array), "Doc created: T (ID: unknown).\nProgress: completed.");
  // The array is wrapped under items, and comparing the whole value shows that nothing else was
  // added.
  EXPECT_EQ(structured(*array), (Json{{"items", {{{"id", "x"}}}}}));
}

// Covers a recovery that works, a second attempt that fails and a declined recovery. The order
// matters: retry_scope stays set from the first part through the second and is reset for the
// third.
TEST_F(DocActionsTest, CreateRetriesOnceWithTheRecoveredScope) {
  const std::string ws(kDocsWs), other(kDocsCfgWs);
  // Fails only while the body names the first workspace, so a success proves that the retry built
  // a new body from the recovered scope and did not repeat the old one.
  fake.route("POST", "/api/v1/docs", [ws](const RecordedRequest& r) {
    const bool stale = Json::parse(r.body)["workspace_id"] == ws;
    return stale ? replies::error(404, "project not found") : replies::json(R"({"id":"d2"})");
  });
  retry_scope = tools::ValidatedScope{"Recovered from stale project scope after x.",
                                      Uuid::parse(kDocsCfgWs).value(),
                                      std::nullopt,
                                      std::nullopt,
                                      Uuid::parse(kDocsProj).value(),
                                      true};
  auto got = run("create_doc", {{"title", "T"}, {"content", "C"}});
  ASSERT_TRUE(got.ok()) << types::to_string(got.error());
  EXPECT_EQ(reply_text(*got),
            "Recovered from stale project scope after x.\nDoc created: T (ID: d2).\nProgress: "
            "completed.");
  ASSERT_EQ(fake.request_count(), 2u);
  EXPECT_EQ(Json::parse(body_of(1))["workspace_id"], other);

  // A second failure is final and is the second error.
  fake.clear_requests();
  // The replies are used up in order: a 404 that starts the recovery, then the conflict. Only the
  // conflict contains the word second, so finding it tells which error came back.
  fake.route("POST", "/api/v1/docs", std::vector<Reply>{replies::error(404, "project not found"),
                                                       replies::error(409, "second")});
  auto failed = run("create_doc", {{"title", "T"}, {"content", "C"}});
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(types::to_string(failed.error()).find("second"), std::string::npos);
  // Two requests and not three: a failed retry starts no further recovery, although retry_scope is
  // still set.
  EXPECT_EQ(fake.request_count(), 2u);

  // Declined recovery: the first error, one request.
  fake.clear_requests();
  // Now the recover hook returns the 404 itself.
  retry_scope.reset();
  fake.route("POST", "/api/v1/docs", replies::error(404, "project not found"));
  EXPECT_FALSE(run("create_doc", {{"title", "T"}, {"content", "C"}}).ok());
  EXPECT_EQ(fake.request_count(), 1u);
}

// Get, update and delete share one path: list the diagrams, match the given text against ids and
// titles, then call the service with the id that was found.
TEST_F(DocActionsTest, DiagramsAreAlwaysListedBeforeTheCall) {
  const std::string id(kDocA);
  // The two titles have no word in common, so a part of either one is enough to pick a diagram.
  fake.route("GET", "/api/v1/diagrams",
             replies::json(Json{{"items",
                                 {{{"id", kDocA}, {"title", "Auth handoff sequence"}},
                                  {{"id", kDocB}, {"title", "Billing schema"}}}}}
                               .dump()));
  // The single-diagram replies use the id d, which is not a listed id, so the texts below show
  // that they print the listed one.
  fake.route("GET", "/api/v1/diagrams/:id", replies::json(R"({"id":"d","content":"graph"})"));
  fake.route("PATCH", "/api/v1/diagrams/:id", replies::json(R"({"id":"d"})"));
  fake.route("DELETE", "/api/v1/diagrams/:id", replies::no_content());
  // The type filter comes from the action's diagram_type argument, which is why the lookup by id
  // passes er as well.
  const std::string listed = "GET /api/v1/diagrams?workspace_id=" + std::string(kDocsWs) +
                             "&project_id=" + std::string(kDocsProj) +
                             "&is_personal=false&limit=100&diagram_type=er";

  // The spaces around the id are trimmed before matching. A match by id adds no Resolved line to
  // the reply, unlike a match by title.
  auto by_id = run("get_diagram", {{"diagram_id", " " + id + " "}, {"diagram_type", "er"}});
  ASSERT_TRUE(by_id.ok()) << types::to_string(by_id.error());
  EXPECT_EQ(reply_text(*by_id), "Diagram retrieved.");
  EXPECT_EQ(structured(*by_id)["content"], "graph");
  EXPECT_EQ(sent(), (std::vector<std::string>{listed, "GET /api/v1/diagrams/" + id}));

  fake.clear_requests();
  // Here diagram_type does two jobs: it filters the listing and is also sent as a field to change.
  auto by_text = run("update_diagram", {{"diagram_id", "auth handoff"},
                                        {"diagram_type", "er"},
                                        {"metadata", {{"k", 1}}},
                                        {"title", "New"}});
  ASSERT_TRUE(by_text.ok()) << types::to_string(by_text.error());
  EXPECT_EQ(reply_text(*by_text), "Resolved \"auth handoff\" to Auth handoff sequence (id: " + id +
                                      ").\nDiagram updated: " + id + ".\nProgress: completed.");
  EXPECT_EQ(structured(*by_text)["operation_status"]["operation"], "update_diagram");
  // Index 0 is the listing and index 1 the PATCH. The expected text fixes the order title,
  // diagram_type, metadata, which is not alphabetical, so a Json dump could not be used here as it
  // is for the creates.
  EXPECT_EQ(body_of(1), R"({"title":"New","diagram_type":"er","metadata":{"k":1}})");

  fake.clear_requests();
  auto deleted = run("delete_diagram", {{"diagram_id", "billing"}, {"diagram_type", "er"}});
  ASSERT_TRUE(deleted.ok());
  // A delete's reply has no progress line, unlike that of an update.
  EXPECT_EQ(reply_text(*deleted), "Resolved \"billing\" to Billing schema (id: " +
                                      std::string(kDocB) + ").\nDiagram deleted successfully.");

  // Also removes the DELETE just sent, which the loop at the end of the test would otherwise find.
  fake.clear_requests();
  auto missing = run("get_diagram", {{"diagram_id", " nothing like it "}, {"diagram_type", "er"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(types::to_string(missing.error()),
            "Validation error: No diagrams found matching \"nothing like it\". Use list_diagrams "
            "to inspect available IDs.");
  // The one request is the listing; without a match nothing is fetched.
  EXPECT_EQ(fake.request_count(), 1u);

  // A failed listing ends the action even for a valid id.
  fake.route("GET", "/api/v1/diagrams", replies::error(404, "gone"));
  EXPECT_FALSE(run("delete_diagram", {{"diagram_id", id}}).ok());
  for (const auto& r : fake.requests()) EXPECT_NE(r.method, "DELETE");
}

TEST_F(DocActionsTest, DiagramListingEndsWithTheGuide) {
  // Catches an edit to the guide that changes its length. The tail below is built from the same
  // constant and would follow such an edit unnoticed.
  EXPECT_EQ(tools::DIAGRAM_TYPE_GUIDE.size(), 432u);
  fake.route("GET", "/api/v1/diagrams", replies::json("[]"));
  // A negative limit reaches the service unchanged, whereas list_docs cuts a limit of 500 down to
  // 100.
  auto got = run("list_diagrams", {{"limit", -1}});
  ASSERT_TRUE(got.ok());
  // Refers into got, which stays alive to the end of the test.
  const std::string& text = reply_text(*got);
  const std::string tail =
      "\n" + std::string(tools::DIAGRAM_TYPE_GUIDE) +
      "\nExamples: memory(action=\"create_diagram\", diagram_type=\"sequence\", title=\"Auth "
      "handoff\", content=\"...\") | memory(action=\"create_diagram\", diagram_type=\"er\", "
      "title=\"Billing schema\", content=\"...\")";
  // Has to stop the test: with a shorter text the subtraction below would wrap around and substr
  // would throw.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(fake.requests().at(0).query, "workspace_id=" + std::string(kDocsWs) + "&project_id=" +
                                             std::string(kDocsProj) + "&is_personal=false&limit=-1");
}

// A full id is fetched directly and other text is searched for. One clear match is then fetched,
// several are returned as a list and none is an error.
TEST_F(DocActionsTest, GetDocByIdOrByTitle) {
  const std::string a(kDocA), b(kDocB);
  // Echoes the last path segment as the id, so the reply text reveals which document was
  // requested.
  fake.route("GET", "/api/v1/docs/:id", [](const RecordedRequest& r) {
    return replies::json(Json{{"id", r.path.substr(r.path.rfind('/') + 1)},
                              {"title", "Fetched"},
                              {"content", "text"}}
                             .dump());
  });
  fake.route("GET", "/api/v1/docs",
             replies::json(Json{{"items",
                                 {{{"id", a}, {"title", "Deploy Runbook"}},
                                  {{"id", b}, {"title", "Deploy checklist"}}}}}
                               .dump()));

  auto by_id = run("get_doc", {{"doc_id", a}});
  ASSERT_TRUE(by_id.ok()) << types::to_string(by_id.error());
  // The three escaped bytes are a dash in UTF-8, printed because the fetched document has no
  // doc_type.
  EXPECT_EQ(reply_text(*by_id), "**Fetched**\nID: " + a + "\nType: \xE2\x80\x94\n\ntext");
  // A document id needs no listing first, unlike a diagram id.
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/v1/docs/" + a}));

  fake.clear_requests();
  auto by_title = run("get_doc", {{"doc_id", "  deploy runbook "}});
  ASSERT_TRUE(by_title.ok()) << types::to_string(by_title.error());
  EXPECT_EQ(reply_text(*by_title), "Resolved doc query \"deploy runbook\" to doc ID " + a +
                                       ".\n\n**Fetched**\nID: " + a +
                                       "\nType: \xE2\x80\x94\n\ntext");
  // The title search filters by neither type nor personal flag.
  EXPECT_EQ(fake.requests().at(0).query, "workspace_id=" + std::string(kDocsWs) + "&project_id=" +
                                             std::string(kDocsProj) +
                                             "&query=deploy%20runbook&per_page=50");

  fake.clear_requests();
  // Both titles contain deploy, so neither is a clear winner, and the limit of 3 leaves room for
  // both.
  auto several = run("get_doc", {{"doc_id", "deploy"}, {"limit", 3}});
  ASSERT_TRUE(several.ok());
  // Searching backwards from position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(reply_text(*several).rfind("Found 2 docs matching \"deploy\":\n\n", 0), 0u);
  EXPECT_EQ(structured(*several)["query"], "deploy");
  EXPECT_EQ(structured(*several)["matches"].size(), 2u);
  // No path with an id was requested: an unclear match fetches no document.
  for (const auto& r : fake.requests()) EXPECT_EQ(r.path, "/api/v1/docs");

  // Finding nothing is an error here, while list_docs treats it as a success.
  auto none = run("get_doc", {{"doc_id", " zebra "}});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(types::to_string(none.error()),
            "Validation error: No doc found matching \"zebra\". Use list_docs to browse "
            "available docs.");
}

TEST_F(DocActionsTest, UpdateAndDeleteDoc) {
  const std::string a(kDocA);
  fake.route("GET", "/api/v1/docs",
             replies::json(Json{{"items", {{{"id", a}, {"title", "Deploy Runbook"}}}}}.dump()));
  // The id x differs from the one in the arguments, and the reply text below prints the latter.
  fake.route("PATCH", "/api/v1/docs/:id", replies::json(R"({"id":"x"})"));
  fake.route("DELETE", "/api/v1/docs/:id", replies::json(R"({"deleted":true})"));

  auto by_id = run("update_doc", {{"doc_id", a}, {"metadata", {{"k", 1}}}, {"content", "new"}});
  ASSERT_TRUE(by_id.ok()) << types::to_string(by_id.error());
  EXPECT_EQ(reply_text(*by_id), "Doc updated: " + a + ".\nProgress: completed.");
  EXPECT_EQ(sent(), (std::vector<std::string>{"PATCH /api/v1/docs/" + a}));
  // The metadata argument does not reach the body of a document update, though a diagram update
  // sends it.
  EXPECT_EQ(body_of(0), R"({"content":"new"})");
  EXPECT_EQ(structured(*by_id)["user_visibility_hint"]["announce_now"], "Doc update completed.");

  fake.clear_requests();
  // Hyphen and space match each other, and the reply quotes the query trimmed but otherwise as
  // typed.
  auto by_title = run("delete_doc", {{"doc_id", " Deploy-Runbook "}});
  ASSERT_TRUE(by_title.ok()) << types::to_string(by_title.error());
  EXPECT_EQ(reply_text(*by_title), "Resolved \"Deploy-Runbook\" to doc **Deploy Runbook** (id: " +
                                       a + ").\nDoc deleted successfully.");
  // The service's own JSON is passed on, and the whole-value comparison shows that a delete adds
  // no markers.
  EXPECT_EQ(structured(*by_title), (Json{{"deleted", true}}));
  EXPECT_EQ(sent().back(), "DELETE /api/v1/docs/" + a);
}

TEST_F(DocActionsTest, ListDocs) {
  // A search finds nothing and a plain listing finds one document, so the reply depends on whether
  // a query parameter was sent.
  fake.route("GET", "/api/v1/docs", [](const RecordedRequest& r) {
    if (r.query.find("query=") != std::string::npos) return replies::json(R"({"items":[]})");
    return replies::json(R"({"items":[{"id":"a","title":"Runbook","doc_type":"runbook"}]})");
  });
  // A query of spaces counts as no query and is left out of the request. The limit of 500 becomes
  // per_page=100.
  auto blank = run("list_docs", {{"query", "  "}, {"doc_type", "adr"}, {"limit", 500}});
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ(reply_text(*blank).rfind("Found 1 docs:", 0), 0u);
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/v1/docs?workspace_id=" +
                                              std::string(kDocsWs) + "&project_id=" +
                                              std::string(kDocsProj) +
                                              "&doc_type=adr&is_personal=false&per_page=100"}));

  fake.clear_requests();
  auto none = run("list_docs", {{"query", " zebra "}});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(reply_text(*none),
            "No docs found matching \"zebra\". Use list_docs without query to browse all.");
  // The structured part keeps the trimmed query beside an empty list.
  EXPECT_EQ(structured(*none), (Json{{"matches", Json::array()}, {"query", "zebra"}}));

  // A 403 on a listing does not fail the action: it succeeds with zero documents and a text that
  // names the access problem.
  fake.route("GET", "/api/v1/docs", replies::error(403, "forbidden"));
  auto drift = run("list_docs", Json::object());
  ASSERT_TRUE(drift.ok());
  EXPECT_EQ(reply_text(*drift).rfind("Loaded 0 docs (workspace access drift). ", 0), 0u);
}

}  // namespace
}  // namespace qx::testing
