// create, open, get, list and delete against the fake service: the method
// and raw target of each request, the create body, the refusals that send
// nothing, and the outcomes of a session capsule's automatic share.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fake-service/search_service.hpp"
#include "mcp-client/client_fixture.hpp"
#include "mcp-tools/domains/capsule/tool.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;
namespace ep = qx::testing::search_endpoint;

// The workspace and project ids are both well-formed UUIDs, which list and create insist on, and
// they differ so that a target or body shows which of the two was used.
constexpr const char* kLifecycleWorkspace = "6f1c1f2e-3a4b-4c5d-8e9f-0a1b2c3d4e5f";
constexpr const char* kLifecycleProject = "0c9d8e7f-6a5b-4c3d-9e2f-1a0b9c8d7e6f";

// Runs the tool against a scripted search service installed on the inherited fake. Two records
// result: fake keeps the raw requests in order, while search keeps calls per endpoint and lets a
// test replace or fail an answer. They are cleared separately.
class CapsuleLifecycleTest : public qx::testing::ClientFixture {
 protected:
  CapsuleLifecycleTest() : search(qx::testing::SearchService::install(fake)) {}

  // Builds a new client and tool for each call and reads the defaults at that moment, so a test
  // can set or reset a default between two calls. The clock always returns the same instant, which
  // keeps any result that uses it repeatable.
  ToolOutcome call(json arguments) {
    types::ClientConfig c = config();
    c.default_workspace_id = default_workspace;
    c.default_project_id = default_project;
    auto tool = make_capsule_tool(CapsuleToolHandles{
        make_client(c), nullptr,
        [] { return types::Timestamp::parse_rfc3339("2026-03-01T12:00:00Z").value(); }});
    ToolContext context{.name = "capsule"};
    return tool->run(std::move(arguments), context);
  }

  static std::string message_of(const ToolOutcome& outcome) {
    if (outcome) return "succeeded";
    const auto* v = outcome.error().get<types::ClientError::Validation>();
    return v != nullptr ? v->text : types::to_string(outcome.error());
  }
  // Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
  // After a failure it returns an empty string, so the caller's comparison fails too instead of
  // reading a missing result.
  static std::string text_of(const ToolOutcome& outcome) {
    EXPECT_TRUE(outcome) << message_of(outcome);
    if (!outcome) return {};
    return std::get<types::ContentItem::Text>(outcome->content.at(0).item).text;
  }
  // Gives JSON null both for a failed call and for a success without structured content. Tests
  // that must tell these apart check the outcome itself.
  static json structured_of(const ToolOutcome& outcome) {
    if (!outcome || !outcome->structured_content) return nullptr;
    return *outcome->structured_content.value();
  }
  // Joins method and raw target, with percent escapes still in place, in the order the requests
  // arrived. Comparing the whole vector therefore also rules out extra requests.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  std::shared_ptr<qx::testing::SearchService> search;
  // Both defaults start unset; a test that needs one sets it before the call.
  std::optional<std::string> default_workspace;
  std::optional<std::string> default_project;
};

TEST_F(CapsuleLifecycleTest, GetAndDeleteSendTheIdAsOneSegment) {
  // Each character here could break out of the path segment or be lost: the slash becomes %2F, the
  // question mark %3F, the hash %23, and the two bytes of the accented letter %C3%A9. The leading
  // blank becomes %20, so the id is sent untrimmed.
  const std::string hostile = " a/b?c#d \xC3\xA9";
  EXPECT_TRUE(call({{"action", "get"}, {"capsule_id", hostile}}));
  const auto deleted = call({{"action", "delete"}, {"capsule_id", "cap_9"}});
  EXPECT_EQ(text_of(deleted), "Sablecrate cap_9 deleted.");
  EXPECT_EQ(structured_of(deleted), (json{{"capsule_id", "cap_9"}, {"deleted", true}}));
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "GET /api/v1/capsules/%20a%2Fb%3Fc%23d%20%C3%A9",
                           "DELETE /api/v1/capsules/cap_9",
                       }));

  fake.clear_requests();
  // Percent-encoding leaves dots unchanged, so these two ids would still act as path steps and
  // could point the request at another resource. They are refused outright, for get, delete and
  // both ways of naming a capsule in open.
  for (const char* refused : {".", ".."}) {
    for (const char* action : {"get", "delete"}) {
      EXPECT_EQ(message_of(call({{"action", action}, {"capsule_id", refused}})),
                "Invalid capsule_id")
          << action << " " << refused;
    }
    EXPECT_EQ(message_of(call({{"action", "open"}, {"capsule_id", refused}})),
              "Invalid capsule_id")
        << refused;
    EXPECT_EQ(message_of(call({{"action", "open"}, {"share_token", refused}})),
              "Invalid share_token")
        << refused;
  }
  // A blank id is reported as missing rather than invalid; the blank test applies to the whole
  // value, as an id with only a leading blank was accepted above.
  EXPECT_EQ(message_of(call({{"action", "get"}, {"capsule_id", " \t"}})),
            "capsule_id is required");
  EXPECT_EQ(message_of(call({{"action", "open"}})), "capsule_id, share_token, or url is required");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CapsuleLifecycleTest, ListChoosesItsScopeAndPageSize) {
  default_project = kLifecycleProject;
  struct Case {
    json arguments;
    std::string target;
  };
  // The limit defaults to 50 and is clamped to the range 1 to 200: 0 and -7 become 1, and 1000
  // becomes 200. A null project_id counts as not given, so the default project still applies.
  const std::vector<Case> cases = {
      // An explicit workspace still lists the default project.
      {{{"action", "list"}, {"workspace_id", kLifecycleWorkspace}},
       std::string("GET /api/v1/projects/") + kLifecycleProject + "/capsules?limit=50"},
      {{{"action", "list"}, {"limit", 0}},
       std::string("GET /api/v1/projects/") + kLifecycleProject + "/capsules?limit=1"},
      {{{"action", "list"}, {"limit", -7}},
       std::string("GET /api/v1/projects/") + kLifecycleProject + "/capsules?limit=1"},
      {{{"action", "list"}, {"limit", 1000}, {"project_id", nullptr}},
       std::string("GET /api/v1/projects/") + kLifecycleProject + "/capsules?limit=200"},
  };
  for (const Case& c : cases) {
    // Needed in each round because the targets are compared as a complete list with a single
    // entry.
    fake.clear_requests();
    const auto listed = call(c.arguments);
    EXPECT_EQ(text_of(listed), "Found 0 Sablecrate(s) in scope.") << c.arguments.dump();
    // A list travels as the structured object's items.
    EXPECT_EQ(structured_of(listed), (json{{"items", json::array()}})) << c.arguments.dump();
    EXPECT_EQ(targets(), std::vector<std::string>{c.target}) << c.arguments.dump();
  }

  fake.clear_requests();
  // With no project left, the workspace becomes the scope. A limit of 5 lies inside the range and
  // passes through unchanged.
  default_project.reset();
  EXPECT_TRUE(call({{"action", "list"}, {"workspace_id", kLifecycleWorkspace}, {"limit", 5}}));
  EXPECT_EQ(targets(), std::vector<std::string>{std::string("GET /api/v1/workspaces/") +
                                                kLifecycleWorkspace + "/capsules?limit=5"});

  fake.clear_requests();
  EXPECT_EQ(message_of(call({{"action", "list"}})),
            "workspace_id or project_id is required for listing capsules (set init defaults or "
            "pass explicit ids)");
  // Ids are checked locally, before a target is built. When both are malformed, as in the next
  // check, the workspace is the one reported.
  EXPECT_EQ(message_of(call({{"action", "list"}, {"project_id", "abc"}})), "Invalid project_id");
  EXPECT_EQ(message_of(call({{"action", "list"}, {"workspace_id", "abc"}, {"project_id", "x"}})),
            "Invalid workspace_id");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CapsuleLifecycleTest, CreateBodyListsItsMembersInOrder) {
  // The arguments are given in a different order from the expected body, so the body's order must
  // come from the tool and not from the caller.
  const auto created = call({{"action", "create"},
                             {"scope", "session"},
                             {"session_id", "sess-1"},
                             {"audience", "self"},
                             {"workspace_id", kLifecycleWorkspace},
                             {"notes", " handoff notes "},
                             {"pin_items", json::array()},
                             {"external_refs", json::array({json{{"kind", "commit"}, {"id", "a"}}})},
                             {"sections", json::array()},
                             {"max_inline_tokens", 800},
                             {"name", "n"}});
  ASSERT_TRUE(created) << message_of(created);
  const auto sent = search->calls(ep::CAPSULE_CREATE);
  ASSERT_EQ(sent.size(), 1u);
  // Compared as raw text because comparing parsed JSON objects would hide the order of members.
  // The empty pin_items is left out while the empty sections is sent. Purpose, mode,
  // include_personal, include_code and redaction_level were not passed: they are the defaults a
  // session capsule receives. Inside external_refs the keys come out sorted, id before kind.
  EXPECT_EQ(sent[0].request.body,
            std::string(R"({"scope":"session","workspace_id":")") + kLifecycleWorkspace +
                R"(","session_id":"sess-1","notes":" handoff notes ",)"
                R"("external_refs":[{"id":"a","kind":"commit"}],"name":"n","purpose":"handoff",)"
                R"("mode":"snapshot","sections":[],"audience":"self","include_personal":true,)"
                R"("include_code":"lazy","redaction_level":"standard","max_inline_tokens":800})");
  // audience self: the capsule is made, nothing is shared.
  EXPECT_EQ(search->call_count(ep::CAPSULE_SHARE), 0u);
  const json value = structured_of(created);
  EXPECT_EQ(value["capsule_id"], "cap_new");
  EXPECT_FALSE(value.contains("auto_shared"));
  // The confidence is 0.9 stored as a 32-bit float and widened to a double, which gives
  // 0.8999999761581421. Writing 0.9 here would not compare equal.
  EXPECT_EQ(value["resolved_scope"], (json{{"confidence", 0.8999999761581421},
                                           {"resolution_method", "session_id"},
                                           {"resolved_from", "sess-1"},
                                           {"workspace_id", kLifecycleWorkspace}}));

  // Starts the count of create calls afresh, so the three bodies below can be read by index.
  search->clear_calls();
  default_project = kLifecycleProject;
  // Scope is matched exactly and forwarded as sent, whereas audience is trimmed and lower-cased: "
  // Team " arrives as "team".
  ASSERT_TRUE(call({{"action", "create"}, {"scope", "Session"}, {"audience", " Team "}}));
  ASSERT_TRUE(call({{"action", "create"}, {"project_name", "Atlas"}}));
  default_project.reset();
  // Nothing names a scope and the default project is gone, so the body falls back to workspace
  // with no id. The call before it, with a default project and a project name, resolved to project
  // and sent both.
  ASSERT_TRUE(call({{"action", "create"}}));
  const auto bodies = search->calls(ep::CAPSULE_CREATE);
  ASSERT_EQ(bodies.size(), 3u);
  // A capital S makes no session capsule: no defaults, no share.
  EXPECT_EQ(bodies[0].request.body, std::string(R"({"scope":"Session","project_id":")") +
                                        kLifecycleProject + R"(","audience":"team"})");
  EXPECT_EQ(bodies[1].request.body, std::string(R"({"scope":"project","project_id":")") +
                                        kLifecycleProject + R"(","project_name":"Atlas"})");
  EXPECT_EQ(bodies[2].request.body, R"({"scope":"workspace"})");
  EXPECT_EQ(search->call_count(ep::CAPSULE_SHARE), 0u);
}

TEST_F(CapsuleLifecycleTest, CreateRefusesBeforeSending) {
  struct Case {
    json arguments;
    std::string message;
  };
  // A blank session_id counts as absent, but an empty transcript_id counts as given and fails as
  // an id. The last two rows hold two bad ids each and fix the order of the checks: workspace
  // before project, project before transcript.
  const std::vector<Case> cases = {
      {{{"action", "create"}, {"scope", "session"}, {"session_id", "  "}},
       "session_id or transcript_id is required for action=create with scope=session"},
      {{{"action", "create"}, {"scope", "session"}, {"transcript_id", ""}},
       "Invalid transcript_id"},
      {{{"action", "create"}, {"workspace_id", "w"}, {"project_id", "p"}}, "Invalid workspace_id"},
      {{{"action", "create"}, {"project_id", "p"}, {"transcript_id", "t"}}, "Invalid project_id"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of(call(c.arguments)), c.message) << c.arguments.dump();
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CapsuleLifecycleTest, SessionCapsulesAreSharedAutomatically) {
  // The smallest arguments that make a session capsule; the cases below copy it and change only
  // the audience.
  const json session{{"action", "create"}, {"scope", "session"}, {"session_id", "s"}};

  // No audience: a token-gated share with the safe defaults.
  const auto shared = call(session);
  ASSERT_TRUE(shared) << message_of(shared);
  auto shares = search->calls(ep::CAPSULE_SHARE);
  ASSERT_EQ(shares.size(), 1u);
  EXPECT_EQ(shares[0].request.target, "/api/v1/capsules/cap_new/share");
  EXPECT_EQ(shares[0].body()["audience"], "external_agent");
  // The defaults keep the automatic link narrow: it lasts three days and can be used once.
  EXPECT_EQ(shares[0].body()["expires_in_days"], 3);
  EXPECT_EQ(shares[0].body()["max_uses"], 1);
  EXPECT_EQ(structured_of(shared)["auto_shared"], true);
  EXPECT_EQ(structured_of(shared)["share"]["audience"], "external_agent");
  EXPECT_NE(text_of(shared).find("\n\nSession capsule share links:\n"), std::string::npos);

  json team = session;
  team["audience"] = " TEAM ";
  ASSERT_TRUE(call(team));
  shares = search->calls(ep::CAPSULE_SHARE);
  // Calls accumulate through the whole test, so the first share is still at index 0 and the team
  // share is at index 1.
  ASSERT_EQ(shares.size(), 2u);
  EXPECT_EQ(shares[1].body()["audience"], "team");
  EXPECT_EQ(shares[1].body()["permissions"], "read_only");

  // Each failure leaves the created capsule a success with the reason.
  const std::string prefix = "Session share links were not created because ";
  struct Case {
    const char* name;
    // Runs just before its own call, and whatever it changes on the service stays in force for the
    // rows after it, so the order of the rows matters.
    std::function<void()> arrange;
    json arguments;
    std::string note;
  };
  json everyone = session;
  everyone["audience"] = "Everyone";
  const std::vector<Case> cases = {
      {"invalid audience", [] {}, everyone,
       prefix + "auto-share audience was invalid: Validation error: capsule token shares only "
                "support audiences: team, external_agent, public_link, support"},
      {"no capsule id",
       [this] {
         // The service answers with a capsule_id of two blanks, which counts as no id, so there is
         // no target to share.
         search->set_response(ep::CAPSULE_CREATE, R"({"schema_version":"1","capsule_id":"  ","sections":[]})");
       },
       session, prefix + "the capsule response did not include a capsule_id."},
      {"failed share",
       [this] {
         // Restores the normal create answer left overridden by the previous row. Without this the
         // call would stop at the missing id and never reach the failing share.
         search->reset(ep::CAPSULE_CREATE);
         search->fail(ep::CAPSULE_SHARE, 400, "BAD_POLICY", "policy refused");
       },
       session, prefix + "auto-share failed: "},
  };
  for (const Case& c : cases) {
    c.arrange();
    const auto outcome = call(c.arguments);
    // The capsule already exists on the service when sharing goes wrong. Reporting an error would
    // hide its id and invite a second create, so the outcome must remain a success.
    ASSERT_TRUE(outcome) << c.name << ": " << message_of(outcome);
    const json value = structured_of(outcome);
    EXPECT_EQ(value["auto_shared"], false) << c.name;
    ASSERT_TRUE(value["auto_share_error"].is_string()) << c.name;
    const std::string error = value["auto_share_error"];
    // Only the beginning is compared, because the failed-share note goes on with the error detail
    // after the colon.
    EXPECT_EQ(error.substr(0, c.note.size()), c.note) << c.name;
    EXPECT_FALSE(value.contains("share")) << c.name;
    const std::string text = text_of(outcome);
    // The same reason must close the visible text, so a caller who reads only the text learns of
    // it as well.
    EXPECT_EQ(text.substr(text.size() - error.size()), error) << c.name;
  }
  // The invalid audience and the missing id sent no share; the failed one did.
  EXPECT_EQ(search->call_count(ep::CAPSULE_SHARE), 3u);
}

TEST_F(CapsuleLifecycleTest, OpenRoutesByFormat) {
  // The document formats return the fetched text itself with no structured content. They go to
  // context.md or context.txt, and a share token swaps the capsule path for the one under shares.
  const auto markdown = call({{"action", "open"}, {"capsule_id", "cap_1"}, {"format", "markdown"}});
  EXPECT_EQ(text_of(markdown), "# Capsule\n");
  ASSERT_TRUE(markdown);
  EXPECT_FALSE(markdown->structured_content.has_value());
  EXPECT_EQ(text_of(call({{"action", "open"}, {"share_token", "zelth_abc"}, {"format", "txt"}})),
            "Capsule\n");

  // ndjson turns open into a POST to the stream endpoint, with the cursor in the body. The answer
  // holds one line of kind end, hence one line and no chunk records in the text.
  const auto stream = call({{"action", "open"},
                            {"capsule_id", "cap_1"},
                            {"format", "ndjson"},
                            {"cursor_chunk_id", "c7"}});
  EXPECT_EQ(text_of(stream), "Fetched Sablecrate stream with 1 line(s) and 0 chunk record(s).");
  EXPECT_EQ(structured_of(stream), (json{{"ndjson", "{\"kind\":\"end\"}\n"}}));
  ASSERT_EQ(search->bodies(ep::CAPSULE_STREAM).size(), 1u);
  EXPECT_EQ(search->bodies(ep::CAPSULE_STREAM)[0], (json{{"cursor_chunk_id", "c7"}}));

  const auto summary = call({{"action", "open"}, {"capsule_id", "cap_1"}, {"format", "summary"}});
  EXPECT_EQ(structured_of(summary)["capsule_id"], "cap_1");
  // Hydrating takes two requests, first the record and then its stream. The result changes shape
  // as well: a plain summary has capsule_id at the top, while here the record sits under capsule
  // beside ndjson.
  const auto hydrated = call({{"action", "open"},
                              {"capsule_id", "cap_1"},
                              {"format", "summary"},
                              {"hydrate", true}});
  const std::string text = text_of(hydrated);
  EXPECT_TRUE(text.ends_with("\nHydrated stream attached.")) << text;
  EXPECT_EQ(structured_of(hydrated)["capsule"]["capsule_id"], "cap_1");
  EXPECT_EQ(structured_of(hydrated)["ndjson"], "{\"kind\":\"end\"}\n");

  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "GET /api/v1/capsules/cap_1/context.md",
                           "GET /api/v1/capsules/shares/zelth_abc/context.txt",
                           "POST /api/v1/capsules/cap_1/stream",
                           "GET /api/v1/capsules/cap_1?format=summary",
                           "GET /api/v1/capsules/cap_1?format=summary&hydrate=true",
                           "POST /api/v1/capsules/cap_1/stream",
                       }));

  // Formats are compared exactly; an unknown one is refused before any request.
  fake.clear_requests();
  // The wording names other operations than the action the caller used; it is compared in full, so
  // it must stay as it is.
  const std::string refusal =
      "open_capsule only supports JSON/summary responses; use capsule_context_doc for "
      "markdown/text or capsule_stream for ndjson";
  // MARKDOWN shows that format, unlike the action word, is not lower-cased before it is matched.
  for (const char* format : {"MARKDOWN", "html"}) {
    EXPECT_EQ(message_of(call({{"action", "open"}, {"capsule_id", "cap_1"}, {"format", format}})),
              refusal)
        << format;
  }
  EXPECT_TRUE(fake.requests().empty());

  // A failing stream fails a hydrated open; the record fetched before is dropped.
  search->fail(ep::CAPSULE_STREAM, 503, "BUSY", "stream busy");
  // Leaves out the format, so hydration does not depend on asking for summary. The 503 must come
  // through as an HTTP error with its status, not as a validation message or a partial success.
  const auto failed = call({{"action", "open"}, {"capsule_id", "cap_1"}, {"hydrate", true}});
  ASSERT_FALSE(failed);
  const auto* http = failed.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr) << types::to_string(failed.error());
  EXPECT_EQ(http->status, 503);
  // Counts the plain summary, the hydrated one and this failed open. Clearing the fake's request
  // log did not reset this count, and the third fetch proves that the record was requested before
  // the stream failed.
  EXPECT_EQ(search->call_count(ep::CAPSULE_GET), 3u);
}

}  // namespace
}  // namespace qx::tools
