// The capsule calls: the locator rule and the list paths as pure functions,
// then each operation against the fake (paths, Accept values, bodies, the
// single attempt of the text requests, the record and list decoding).
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "fake-service/search_service.hpp"
#include "mcp-client/calls/capsule.hpp"
#include "mcp-client/client_fixture.hpp"

namespace qx::testing::capsule_calls {
namespace {

using namespace std::chrono_literals;
using client::CapsuleLocator;
using nlohmann::json;
using types::Uuid;

// Checks the capsule calls on two levels. Pure functions turn ids, tokens and client defaults into
// paths or validation errors and are compared as strings; the fixture tests then send requests to
// a fake service, set its replies and read back what arrived. Two request styles are told apart
// throughout: text requests make a single attempt, while record calls go through the client's core
// with its retries and session refresh. Replies and recorded calls accumulate in the fake within a
// test, so loops clear them before they count.
const std::string kWs = "0e0f4a7b-5d43-4c3b-9a8e-3f2f0f2c9b11";
// Differs from kWs so that a path shows which of the two ids was chosen. Some rows pass it where a
// workspace id belongs, for the same reason.
const std::string kProject = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// For the constants above, which are known to parse; the result is unwrapped without a check.
Uuid uuid(const std::string& text) { return Uuid::parse(text).value(); }

// Puts the path or text and the error into one string, so a table can list accepted and refused
// inputs side by side.
std::string outcome(const Result<std::string, types::ClientError>& r) {
  return r ? *r : "error: " + to_string(r.error());
}

// The fields are tried in the order capsule_id, share_token, url, and the first one present
// decides alone: an id next to a token leaves the token unused. The suffix is appended after the
// chosen path.
TEST(CapsuleLocator, FirstPresentFieldDecides) {
  struct Row {
    const char* label;
    CapsuleLocator locator;
    const char* suffix;
    std::string expected;
  };
  // Contains a share reference and, in its query, a capsule path. It settles which one wins when a
  // URL matches both: the share.
  const std::string both =
      "https://h/api/v1/capsules/shares/capsule_s1?next=/api/v1/capsules/cap_2";
  // The fallbacks differ by field. An id or token that is not recognised is trimmed and used as
  // one path segment, so "a/b? c" becomes a%2Fb%3F%20c and cannot add segments or a query. A URL
  // with nothing recognisable in it is an error, although the same text given as a token is
  // accepted.
  const Row rows[] = {
      {"id padded with blanks", {.capsule_id = "  cap_1  "}, "", "/capsules/cap_1"},
      {"id inside an API URL",
       {.capsule_id = "https://h/api/v1/capsules/cap_1/x?y"},
       "",
       "/capsules/cap_1"},
      {"id without a capsule id is used as it stands",
       {.capsule_id = " abc "},
       "",
       "/capsules/abc"},
      {"id wins over a token",
       {.capsule_id = "cap_1", .share_token = "capsule_s"},
       "/stream",
       "/capsules/cap_1/stream"},
      {"token holding a capsule id", {.share_token = " cap_9 "}, "", "/capsules/cap_9"},
      {"share id token", {.share_token = "capsule_abc.md"}, "", "/capsules/shares/capsule_abc"},
      {"share link token",
       {.share_token = "https://h/c/tok.txt?x=1"},
       "/context.md",
       "/capsules/shares/tok/context.md"},
      {"unrecognised token stays one segment",
       {.share_token = " a/b? c "},
       "",
       "/capsules/shares/a%2Fb%3F%20c"},
      {"URL of a share that also names a capsule",
       {.url = both},
       "",
       "/capsules/shares/capsule_s1"},
      {"URL of a capsule",
       {.url = " https://h/api/v1/capsules/cap_7#top "},
       "/stream",
       "/capsules/cap_7/stream"},
      {"URL with neither",
       {.url = "https://h/elsewhere"},
       "",
       "error: Validation error: Unsupported Sablecrate locator URL"},
      {"the same text as a token",
       {.share_token = "https://h/elsewhere"},
       "",
       "/capsules/shares/https%3A%2F%2Fh%2Felsewhere"},
      {"nothing given",
       {},
       "",
       "error: Validation error: capsule_id, share_token, or url is required"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // No request is made here; the locator is resolved to a path by a plain function.
    EXPECT_EQ(outcome(client::capsule_locator(row.locator, row.suffix)), row.expected);
  }
}

// Two kinds of text count as a reference: a bare token with a known lower-case prefix, and a path
// or URL with a known marker before the token. Anything else gives no value.
TEST(CapsuleShareReference, TokensMarkersAndDocumentSuffixes) {
  struct Row {
    const char* text;
    std::optional<std::string> expected;
  };
  // Endings are removed in a fixed order, .md first and then .txt, each as often as it repeats.
  // "zelth_abc.txt.md" loses both, but "zelth_abc.md.txt" loses only .txt, as the .md step is
  // already over. A bare token keeps its ? and #, while after a marker they end the token. The API
  // markers beat /c/ even when they stand later in the text, and a marker with an empty token lets
  // the next one be tried.
  const Row rows[] = {
      {"  zelth_abc.md  ", "zelth_abc"},
      {"capsule_x.md.md", "capsule_x"},
      {"zelth_abc.txt.md", "zelth_abc"},
      {"zelth_abc.md.txt", "zelth_abc.md"},
      {"capsule_a.txt.txt", "capsule_a"},
      {"zelth_abc?x=1#f/g", "zelth_abc?x=1#f/g"},
      {"\u00a0zelth_nbsp\u2003", "zelth_nbsp"},  // Unicode blanks are trimmed too
      {"ZELTH_abc", std::nullopt},
      {"capsule", std::nullopt},
      {"https://h/c/TOKEN?x=1#frag", "TOKEN"},
      {"/api/v1/zelth/shares/abc/ack", "abc"},
      {"/api/v1/capsules/shares/abc.md", "abc"},
      {"https://h/api/v1/capsules/shares/abc.txt?download=1", "abc"},
      {"/docs/c/abc", "abc"},
      {"https://h/c/abc#/api/v1/zelth/shares/zz", "zz"},
      {"https://h/c/one/api/v1/capsules/shares/two", "two"},
      {"/c/", std::nullopt},
      {"/c/.md", std::nullopt},
      {"/api/v1/capsules/shares//c/xyz", "xyz"},
      {"/api/v1/zelth/shares/?q=1", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Both sides are optional strings, so a missing value matches only a missing value and would
    // differ from an empty string.
    EXPECT_EQ(client::parse_share_reference(row.text), row.expected);
  }
}

// The summary is counted from the text itself, and the rows mark where that differs from reading
// each line as JSON.
TEST(CapsuleStreamSummary, CountsLinesAndChunkRecords) {
  struct Row {
    const char* text;
    const char* summary;
  };
  // A final newline ends its line and does not begin another, and a lone carriage return is no
  // line break. A chunk record needs the exact bytes "kind":"chunk", so the record with a blank
  // after the colon is not counted: four lines, the blank one included, give two chunk records.
  const Row rows[] = {
      {"", "Fetched Sablecrate stream with 0 line(s) and 0 chunk record(s)."},
      {"{\"kind\":\"section\"}\n{\"id\":1,\"kind\":\"chunk\"}\n",
       "Fetched Sablecrate stream with 2 line(s) and 1 chunk record(s)."},
      {"{\"kind\":\"chunk\"}\r\n{\"kind\": \"chunk\"}\r\n\r\n{\"kind\":\"chunk\"}",
       "Fetched Sablecrate stream with 4 line(s) and 2 chunk record(s)."},
      {"\n", "Fetched Sablecrate stream with 1 line(s) and 0 chunk record(s)."},
      {"a\rb", "Fetched Sablecrate stream with 1 line(s) and 0 chunk record(s)."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(client::summarize_capsule_stream(row.text), row.summary);
  }
}

// Fixes the order in which a scope is chosen: a capsule id, then a project, then a workspace. An
// explicit project or workspace comes before the default of its own kind, but a default project
// still beats an explicit workspace.
TEST(CapsulePaths, ScopePrecedenceAndQuery) {
  // Three configurations: both defaults, a workspace default alone, and none. The last one is what
  // makes the "is required" errors reachable.
  types::ClientConfig defaults;
  defaults.default_workspace_id = kWs;
  defaults.default_project_id = kProject;
  types::ClientConfig workspace_only;
  workspace_only.default_workspace_id = kWs;
  const types::ClientConfig bare;
  const std::optional<std::string> none;

  // The id is encoded with its leading blank, so " cap 1" becomes %20cap%201. This path does not
  // trim as the locator does.
  EXPECT_EQ(outcome(client::capsule_share_list_path(" cap 1", std::nullopt, std::nullopt, bare)),
            "/capsules/%20cap%201/shares");
  // An id made up of blanks counts as absent. The choice then falls to the default project,
  // although a workspace was given explicitly.
  EXPECT_EQ(outcome(client::capsule_share_list_path(std::string("  "), std::nullopt, uuid(kWs),
                                                    defaults)),
            "/projects/" + kProject + "/capsules/shares");
  // The third argument is the workspace. kProject is passed there on purpose: its appearance under
  // /workspaces/ shows that the explicit id replaced the default kWs.
  EXPECT_EQ(
      outcome(client::capsule_share_list_path(none, std::nullopt, uuid(kProject), workspace_only)),
      "/workspaces/" + kProject + "/capsules/shares");
  EXPECT_EQ(outcome(client::capsule_share_list_path(none, std::nullopt, std::nullopt, bare)),
            "error: Validation error: capsule_id, project_id, or workspace_id is required for "
            "listing capsule shares");

  // Sets the filters and leaves the capsule out. Text filters are percent-encoded, so the & in
  // "a&b" does not split the query, and an offset of 0 is still written because it was given.
  client::CapsuleAuditQuery audit{.project_id = uuid(kProject),
                                  .event_kind = "share opened",
                                  .access_scope = "a&b",
                                  .limit = 5,
                                  .offset = 0};
  EXPECT_EQ(outcome(client::capsule_audit_path(audit, bare)),
            "/projects/" + kProject +
                "/capsules/audit?event_kind=share%20opened&access_scope=a%26b&limit=5&offset=0");
  // The capsule id wins over both defaults. No limit was set and none is added, unlike the capsule
  // listing below, which fills in 50.
  EXPECT_EQ(outcome(client::capsule_audit_path({.capsule_id = "cap_1"}, defaults)),
            "/capsules/cap_1/audit");
  EXPECT_EQ(outcome(client::capsule_audit_path({}, bare)),
            "error: Validation error: capsule_id, project_id, or workspace_id is required for "
            "capsule audit");

  // A default project wins over an explicit workspace; the limit is held to 1..200.
  EXPECT_EQ(outcome(client::capsule_list_path(std::nullopt, uuid(kWs), std::nullopt, defaults)),
            "/projects/" + kProject + "/capsules?limit=50");
  // Here the limit comes first, then workspace, then project, which is not the order of the share
  // list function. A limit of 0 is raised to 1 and 500 is lowered to 200; neither is an error.
  EXPECT_EQ(outcome(client::capsule_list_path(0, std::nullopt, std::nullopt, workspace_only)),
            "/workspaces/" + kWs + "/capsules?limit=1");
  EXPECT_EQ(outcome(client::capsule_list_path(500, std::nullopt, uuid(kProject), bare)),
            "/projects/" + kProject + "/capsules?limit=200");
  EXPECT_EQ(outcome(client::capsule_list_path(10, std::nullopt, std::nullopt, bare)),
            "error: Validation error: workspace_id or project_id is required for listing "
            "capsules (set init defaults or pass explicit ids)");
}

// Nine members are written even when unset, as null. The other five are left out until they hold a
// value.
TEST(CapsuleShareRequest, NineMembersAlwaysFiveWhenPresentInByteOrder) {
  // A default-made request gives the shortest body, with the nine nulls and nothing more.
  const client::SablecrateShareRequest absent;
  EXPECT_EQ(client::write_capsule_share_request(absent),
            R"({"audience":null,"expires_at":null,"expires_in_days":null,"include_code":null,)"
            R"("include_personal":null,"multi_use":null,"name":null,"permissions":null,)"
            R"("redaction_level":null})");

  // Uses values that are easily mistaken for "not set": false, 0, a negative number and an empty
  // list. Each must be written, since presence is what counts and not whether the value is zero or
  // empty.
  client::SablecrateShareRequest present;
  present.name = "handoff";
  present.expires_in_days = -3;
  present.max_uses = 0;
  present.allow_risky_policy = false;
  present.unlock_destinations = std::vector<std::string>{};
  const std::string text = client::write_capsule_share_request(present);
  EXPECT_EQ(text,
            R"({"allow_risky_policy":false,"audience":null,"expires_at":null,)"
            R"("expires_in_days":-3,"include_code":null,"include_personal":null,"max_uses":0,)"
            R"("multi_use":null,"name":"handoff","permissions":null,"redaction_level":null,)"
            R"("unlock_destinations":[]})");
  // The request has two writers, one to text and one to a JSON value. This keeps them from
  // drifting apart.
  EXPECT_EQ(client::sablecrate_share_request_to_value(present), json::parse(text));

  // Starts from `present` and sets the remaining members, so all fourteen are in the body.
  client::SablecrateShareRequest full = present;
  full.audience = "team";
  full.include_personal = true;
  full.include_code = "snippets";
  full.redaction_level = "strict";
  full.permissions = "read";
  full.expires_at = "2026-01-01T00:00:00Z";
  full.multi_use = true;
  full.auto_install_skill = true;
  full.require_unlock_key = true;
  full.unlock_destinations = std::vector<std::string>{"explorer", "chunks"};
  std::vector<std::string> names;
  // Parsed keeping the text's own order of members.
  const auto sent = nlohmann::ordered_json::parse(client::write_capsule_share_request(full));
  for (const auto& [name, value] : sent.items()) {
    names.push_back(name);
  }
  const std::vector<std::string> byte_order = {"allow_risky_policy", "audience",
                                               "auto_install_skill", "expires_at",
                                               "expires_in_days",    "include_code",
                                               "include_personal",   "max_uses",
                                               "multi_use",          "name",
                                               "permissions",        "redaction_level",
                                               "require_unlock_key", "unlock_destinations"};
  EXPECT_EQ(names, byte_order);
}

// Adds the search service to the inherited fake before each test. The handle is kept so that tests
// can replace replies and read the calls per endpoint, while `fake` shows each request whatever
// its route.
class CapsuleCallTest : public ClientFixture {
 protected:
  void SetUp() override { service = SearchService::install(fake); }
  std::shared_ptr<SearchService> service;
};

// The format comes before hydrate in the query. With no format and hydrate set to false there is
// no query at all, so false is sent as silence and not as hydrate=false.
TEST_F(CapsuleCallTest, OpenAsksForTheSummaryAndHydrationInOrder) {
  auto c = make_client();
  auto opened = client::open_capsule(c, {.capsule_id = "cap_1"}, "summary", true);
  ASSERT_TRUE(opened) << to_string(opened.error());
  EXPECT_EQ(opened->capsule_id, "cap_1");
  ASSERT_TRUE(client::open_capsule(c, {.share_token = "capsule_s"}, std::nullopt, false));

  const auto capsule = service->calls(search_endpoint::CAPSULE_GET);
  // Stops before the element is read; an index into an empty list would be undefined.
  ASSERT_EQ(capsule.size(), 1u);
  EXPECT_EQ(capsule[0].request.target, "/api/v1/capsules/cap_1?format=summary&hydrate=true");
  const auto share = service->calls(search_endpoint::CAPSULE_SHARE_GET);
  ASSERT_EQ(share.size(), 1u);
  EXPECT_EQ(share[0].request.target, "/api/v1/capsules/shares/capsule_s");
}

// Each format is tried with a usable locator and with an empty one. The empty one would give an
// error of its own, so the same message in both cases proves that the format is checked first.
// "Summary" is refused too, as the comparison respects case.
TEST_F(CapsuleCallTest, OpenRefusesOtherFormatsBeforeTheLocator) {
  auto c = make_client();
  for (const char* format : {"json", "markdown", "Summary"}) {
    for (const CapsuleLocator& locator :
         {CapsuleLocator{.capsule_id = "cap_1"}, CapsuleLocator{}}) {
      auto opened = client::open_capsule(c, locator, std::string(format), std::nullopt);
      ASSERT_FALSE(opened);
      EXPECT_EQ(to_string(opened.error()),
                "Validation error: open_capsule only supports JSON/summary responses; use "
                "capsule_context_doc for markdown/text or capsule_stream for ndjson");
    }
  }
  // A refused format must not reach the network, not even for a session.
  EXPECT_EQ(fake.request_count(), 0u);
}

// The format picks both the file ending and the Accept value, and the two must agree. "text" means
// the markdown document here; the plain one is asked for with "plain" or "txt". "TEXT" shows that
// case is ignored, unlike in open_capsule.
TEST_F(CapsuleCallTest, ContextDocumentByFormat) {
  auto c = make_client();
  struct Row {
    std::optional<std::string> format;
    const char* target;
    const char* accept;
  };
  const Row rows[] = {
      {std::nullopt, "/api/v1/capsules/cap_1/context.md", "text/markdown"},
      {"TEXT", "/api/v1/capsules/cap_1/context.md", "text/markdown"},
      {"md", "/api/v1/capsules/cap_1/context.md", "text/markdown"},
      {"plain", "/api/v1/capsules/cap_1/context.txt", "text/plain"},
      {"txt", "/api/v1/capsules/cap_1/context.txt", "text/plain"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format.value_or("(none)"));
    // Clears the rows before, so that one recorded request means one request for this row.
    fake.clear_requests();
    auto doc = client::capsule_context_doc(c, {.capsule_id = "cap_1"}, row.format);
    ASSERT_TRUE(doc) << to_string(doc.error());
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, row.target);
    EXPECT_EQ(requests[0].header("Accept"), row.accept);
    // The Accept text is wrapped in a string_view because comparing two char pointers would
    // compare addresses.
    EXPECT_EQ(*doc, std::string_view(row.accept) == "text/plain" ? "Capsule\n" : "# Capsule\n");
  }
}

// The first call sends an empty object rather than no body. The cursor is passed on with its
// blanks, since trimming could turn it into a different cursor.
TEST_F(CapsuleCallTest, StreamBodyHoldsTheCursorUntrimmed) {
  auto c = make_client();
  auto first = client::capsule_stream(c, {.share_token = "capsule_s"}, std::nullopt);
  ASSERT_TRUE(first) << to_string(first.error());
  EXPECT_EQ(*first, "{\"kind\":\"end\"}\n");
  ASSERT_TRUE(client::capsule_stream(c, {.share_token = "capsule_s"}, std::string(" c1 ")));
  const auto calls = service->calls(search_endpoint::CAPSULE_SHARE_STREAM);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].request.body, "{}");
  EXPECT_EQ(calls[1].request.body, R"({"cursor_chunk_id":" c1 "})");
  EXPECT_EQ(calls[0].request.header("Accept"), "application/x-ndjson");
}

// Uses statuses that the record calls react to, a 403 with a refresh and a 503 with a repeat, and
// shows that a text request hands both straight to the caller.
TEST_F(CapsuleCallTest, TextRequestsMakeOneAttempt) {
  auto c = make_client();
  // The hook reports success, so if a 403 were taken as a reason to refresh, the counter would
  // rise and a second call would follow.
  int refreshes = 0;
  c.set_session_refresh_hook(client::SessionRefreshHook([&] {
    ++refreshes;
    return true;
  }));
  const CapsuleLocator locator{.capsule_id = "cap_1"};
  struct Row {
    const char* label;
    Reply reply;
    std::string expected;
  };
  // The invalid byte is in a literal of its own because "\xffb" would be read as one longer hex
  // escape. In the result it becomes the three bytes EF BF BD, the UTF-8 form of U+FFFD, and the
  // text around it stays.
  const Row rows[] = {
      {"403 is not refreshed", replies::error(403, "denied"), "error: HTTP error (403): denied"},
      {"503 is not retried", replies::error(503, "busy"), "error: HTTP error (503): busy"},
      {"204 is empty text", replies::no_content(), ""},
      {"invalid UTF-8 is replaced",
       replies::text("a\xff"
                     "b"),
       "a\xef\xbf\xbd"
       "b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // The reply is replaced for each row, and the calls are cleared next so that the count of one
    // belongs to this row.
    service->set_reply(search_endpoint::CAPSULE_STREAM, row.reply);
    service->clear_calls();
    EXPECT_EQ(outcome(client::capsule_stream(c, locator, std::nullopt)), row.expected);
    EXPECT_EQ(service->call_count(search_endpoint::CAPSULE_STREAM), 1u);
  }
  EXPECT_EQ(refreshes, 0);
  // A retry would have waited first and left a delay here, so an empty list confirms the single
  // attempt from the client's side.
  EXPECT_TRUE(recorded_delays().empty());

  // An unknown method comes back as a validation error, not as a failed request.
  EXPECT_EQ(outcome(client::request_text(c, "FETCH", "/capsules/cap_1", nullptr, std::nullopt)),
            "error: Validation error: Invalid HTTP method: FETCH");
}

// The same single attempt for client_get_text, plus how it joins the base address and the path.
TEST_F(CapsuleCallTest, TextGetSendsOnceUnderThePrefix) {
  auto c = make_client();
  int refreshes = 0;
  c.set_session_refresh_hook(client::SessionRefreshHook([&] {
    ++refreshes;
    return true;
  }));
  for (const int status : {503, 403}) {
    SCOPED_TRACE(status);
    service->set_reply(search_endpoint::CAPSULE_CONTEXT_MD, replies::error(status, "no"));
    fake.clear_requests();
    auto text = client::client_get_text(c, "/capsules/cap_1/context.md", "text/markdown");
    ASSERT_FALSE(text);
    // The reply text "no" must arrive unchanged behind the status, so the caller sees what the
    // service said.
    EXPECT_EQ(to_string(text.error()), "HTTP error (" + std::to_string(status) + "): no");
    // Nothing else reached the service: no repeat and no /session/init.
    ASSERT_EQ(fake.request_count(), 1u);
    EXPECT_EQ(fake.requests()[0].target, "/api/v1/capsules/cap_1/context.md");
  }
  EXPECT_EQ(refreshes, 0);
  EXPECT_TRUE(recorded_delays().empty());
  // Takes the 403 of the last round off the route. The lines below ask for a context document
  // again and expect the fake's own text.
  service->reset(search_endpoint::CAPSULE_CONTEXT_MD);

  // A path already under /api/ is sent as it is; every trailing slash of
  // the base address goes.
  types::ClientConfig slashes = config();
  // Two more slashes at the end of the base address. If they were kept, they would show up in the
  // request target checked below.
  slashes.base_url += "//";
  auto s = make_client(slashes);
  fake.clear_requests();
  auto doc = client::client_get_text(s, "/api/v1/capsules/cap_2/context.md", "text/markdown");
  ASSERT_TRUE(doc) << to_string(doc.error());
  EXPECT_EQ(*doc, "# Capsule\n");
  ASSERT_EQ(fake.request_count(), 1u);
  EXPECT_EQ(fake.requests()[0].target, "/api/v1/capsules/cap_2/context.md");
  EXPECT_EQ(fake.requests()[0].header("Accept"), "text/markdown");
}

// There is no record for a diff: the reply text is the result. The path carries both capsule ids
// in order, which the fake repeats in its text.
TEST_F(CapsuleCallTest, DiffIsMarkdownTextFromOneGet) {
  auto c = make_client();
  auto diff = client::client_get_text(c, "/capsules/cap_1/diff/cap_2", "text/markdown");
  ASSERT_TRUE(diff) << to_string(diff.error());
  EXPECT_EQ(*diff, "# Capsule diff\n\ncap_1 -> cap_2\n");
  const auto calls = service->calls(search_endpoint::CAPSULE_DIFF);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request.method, "GET");
  EXPECT_EQ(calls[0].request.target, "/api/v1/capsules/cap_1/diff/cap_2");
  EXPECT_EQ(calls[0].request.header("Accept"), "text/markdown");
}

// Each action route of the fake is reached by its own method and path
// alone (no neighbour catches it), and answers what the action reads.
TEST_F(CapsuleCallTest, FakeRoutesOfTheActions) {
  auto c = make_client();
  // The body is optional because only the POST rows send one. `reply` is the compact text with
  // sorted members, as dump() writes it.
  struct Row {
    const char* method;
    std::string path;
    SearchEndpoint endpoint;
    std::optional<json> body;
    std::string reply;
  };
  // A real UUID, since a revoke goes to this path and the reply carries the same text as its id.
  const std::string share = "5f1d7c2e-8a4b-4c3d-9e6f-0a1b2c3d4e5f";
  // Several paths differ in one segment or in the method alone, such as DELETE on a share and on a
  // schedule, or /schedule and /schedules. They sit in one table because such neighbours could
  // catch each other's requests.
  const Row rows[] = {
      {"DELETE", "/capsules/cap_1", search_endpoint::CAPSULE_DELETE, std::nullopt,
       R"({"capsule_id":"cap_1","deleted":true})"},
      {"DELETE", "/capsules/shares/" + share, search_endpoint::CAPSULE_REVOKE, std::nullopt,
       R"({"id":")" + share +
           R"(","revoked_at":"2026-01-02T03:04:05Z","single_use":false,"token_prefix":"zelth_ab",)"
           R"("unlock_key_active":false,"use_count":0,"warnings":[]})"},
      {"DELETE", "/capsules/schedules/sched_1", search_endpoint::CAPSULE_SCHEDULE_DELETE,
       std::nullopt, R"({"deleted":true,"schedule_id":"sched_1"})"},
      {"POST", "/capsules/shares/zelth_a/ack", search_endpoint::CAPSULE_ACK,
       json{{"sections_read", {"s1"}}, {"notes", "ok"}},
       R"({"acked_at":"2026-01-02T03:04:05Z","notes":"ok","sections_read":["s1"],)"
       R"("share_id":"zelth_a"})"},
      {"GET", "/capsules/shares/zelth_a/explorer", search_endpoint::CAPSULE_SHARE_EXPLORER,
       std::nullopt, R"({"edges":[],"nodes":[],"share_id":"zelth_a","view":"explorer"})"},
      {"GET", "/capsules/shares/zelth_a/knowledge-graph",
       search_endpoint::CAPSULE_SHARE_KNOWLEDGE_GRAPH, std::nullopt,
       R"({"edges":[],"nodes":[],"share_id":"zelth_a","view":"knowledge-graph"})"},
      {"GET", "/capsules/shares/zelth_a/code-graph", search_endpoint::CAPSULE_SHARE_CODE_GRAPH,
       std::nullopt, R"({"edges":[],"nodes":[],"share_id":"zelth_a","view":"code-graph"})"},
      {"POST", "/capsules/primer", search_endpoint::CAPSULE_PRIMER, json{{"project_id", kProject}},
       R"({"doc_id":"doc_primer_1","next_steps":["Read the capsule"],"project_id":")" + kProject +
           R"(","title":"Primer"})"},
      {"POST", "/capsules/cap_1/schedule", search_endpoint::CAPSULE_SCHEDULE,
       json{{"cron", "0 * * * *"}, {"refresh_shares", true}},
       R"({"capsule_id":"cap_1","cron":"0 * * * *","next_run_at":"2026-01-03T00:00:00Z",)"
       R"("refresh_shares":true,"schedule_id":"sched_1"})"},
      {"GET", "/capsules/cap_1/schedules", search_endpoint::CAPSULE_SCHEDULES, std::nullopt,
       R"({"capsule_id":"cap_1","schedules":[]})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.path);
    service->clear_calls();
    // Declared outside the condition because the request receives a pointer to it, so it must live
    // until the call returns. A null pointer stands for no body.
    std::optional<client::OutgoingBody> body;
    if (row.body) body = client::OutgoingBody::from_json(*row.body);
    auto reply = c.request<types::JsonValue>(row.method, row.path, body ? &*body : nullptr);
    ASSERT_TRUE(reply) << to_string(reply.error());
    EXPECT_EQ((*reply)->dump(), row.reply);
    // The calls were cleared at the start of the round, so one call on exactly this endpoint rules
    // out that another route answered.
    EXPECT_EQ(service->call_count(row.endpoint), 1u);
    const auto calls = service->calls(row.endpoint);
    ASSERT_EQ(calls.size(), 1u);
    // A request without a body reads as JSON null, which is also what a default json is, so both
    // kinds of row share this line.
    EXPECT_EQ(calls[0].body(), row.body.value_or(json()));
  }

  // The key comes with the minting reply only, and only when asked for.
  client::SablecrateShareRequest keyed;
  // Asks for a key and names one destination. The second mint below uses an empty request, so the
  // difference in the replies comes from these two members.
  keyed.require_unlock_key = true;
  keyed.unlock_destinations = std::vector<std::string>{"explorer"};
  auto minted = client::client_create_capsule_share(c, "cap_1", keyed);
  ASSERT_TRUE(minted) << to_string(minted.error());
  EXPECT_EQ(minted->unlock_key, "key_fake_1");
  EXPECT_TRUE(minted->unlock_key_active);
  EXPECT_EQ(minted->unlock_destinations, std::vector<std::string>{"explorer"});
  auto plain = client::client_create_capsule_share(c, "cap_1", {});
  ASSERT_TRUE(plain) << to_string(plain.error());
  EXPECT_FALSE(plain->unlock_key);
  // Revokes the share that had a key, as this shows that a later reply leaves the key out even for
  // such a share.
  auto revoked = client::client_revoke_capsule_share(c, minted->id);
  ASSERT_TRUE(revoked) << to_string(revoked.error());
  EXPECT_FALSE(revoked->unlock_key);

  // A coded error on demand reaches the caller with its status and code.
  service->fail(search_endpoint::CAPSULE_ACK, 409, "CONFLICT", "already acknowledged");
  auto refused = c.request<types::JsonValue>("POST", "/capsules/shares/zelth_a/ack");
  ASSERT_FALSE(refused);
  // The accessor gives a null pointer when the error is of another kind, so the check below has to
  // come before the fields are read.
  const auto* http = refused.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->status, 409);
  EXPECT_EQ(http->message, "already acknowledged");
  EXPECT_EQ(http->code, types::ApiErrorCode::Conflict);
}

TEST_F(CapsuleCallTest, RecordCallsRetryAndRefreshThroughTheRequestCore) {
  // Unlike the text requests, the record calls keep the core's retries and
  // its one session refresh after a 403.
  auto c = make_client();
  int refreshes = 0;
  c.set_session_refresh_hook(client::SessionRefreshHook([&] {
    ++refreshes;
    return true;
  }));
  // The replies are used up in order: the 503 first, then a good one. Two calls with a single
  // delay between them are one retry. The "id" in the reply is no member of the record and is
  // ignored, so only success is checked.
  service->set_replies(search_endpoint::CAPSULE_GET,
                       {replies::error(503, "busy"), replies::json(R"({"id":"cap_1"})")});
  auto opened = client::open_capsule(c, {.capsule_id = "cap_1"}, std::nullopt, std::nullopt);
  ASSERT_TRUE(opened) << to_string(opened.error());
  EXPECT_EQ(service->call_count(search_endpoint::CAPSULE_GET), 2u);
  EXPECT_EQ(recorded_delays().size(), 1u);

  // A 403 runs the hook, and because the hook returns true the request is sent again. One refresh
  // and two calls show that the second attempt used the good reply.
  service->set_replies(
      search_endpoint::CAPSULE_REVOKE,
      {replies::error(403, "expired"), replies::json(R"({"id":")" + kProject + R"("})")});
  auto revoked = client::client_revoke_capsule_share(c, uuid(kProject));
  ASSERT_TRUE(revoked) << to_string(revoked.error());
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(service->call_count(search_endpoint::CAPSULE_REVOKE), 2u);
}

// The reply takes three seconds against a limit of 1.2 seconds, a wide margin, so a slow machine
// does not change the outcome.
TEST_F(CapsuleCallTest, TextRequestTimesOutWithItsLimit) {
  service->set_reply(search_endpoint::CAPSULE_STREAM, replies::slow(replies::text("late"), 3s));
  auto c = make_client();
  // A named variable because the request takes its address.
  const auto body = client::OutgoingBody::empty_object();
  auto reply = client::request_text(c, "POST", "/capsules/cap_1/stream", &body,
                                    std::string_view("application/x-ndjson"), 1200ms);
  ASSERT_FALSE(reply);
  ASSERT_NE(reply.error().get<types::ClientError::Timeout>(), nullptr);
  // The error carries whole seconds, so 1200 ms is reported as 1. The fraction is dropped and not
  // rounded up.
  EXPECT_EQ(reply.error().get<types::ClientError::Timeout>()->seconds, 1u);
  EXPECT_EQ(service->call_count(search_endpoint::CAPSULE_STREAM), 1u);
}

// Creating uses /share, while listing and revoking use /shares. The id holds a blank and a slash
// to show that it is encoded into one segment.
TEST_F(CapsuleCallTest, ShareIsMintedOnTheSingularPath) {
  auto c = make_client();
  client::SablecrateShareRequest request;
  request.audience = "team";
  auto share = client::client_create_capsule_share(c, "cap 1/x", request);
  ASSERT_TRUE(share) << to_string(share.error());
  EXPECT_EQ(share->token_prefix, "zelth_ab");
  EXPECT_EQ(share->audience, "team");
  // No key was asked for, so the reply must not hold one.
  EXPECT_FALSE(share->unlock_key);
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/v1/capsules/cap%201%2Fx/share");
  // Compares the sent body with the tested writer, which ties this call to the byte order fixed in
  // the request test.
  EXPECT_EQ(requests[0].body, client::write_capsule_share_request(request));
}

// A listing has to end up as an array, either directly or inside a "data" envelope. The envelope
// is opened only when the reply has a JSON type, so the same text sent as plain text fails.
TEST_F(CapsuleCallTest, ListsReadArraysOnly) {
  auto c = make_client();
  const std::string path = "/projects/" + kProject + "/capsules?limit=5";
  struct Row {
    const char* label;
    Reply reply;
    std::string expected;  // the number of capsules, or the error kind
  };
  // No content is an error for a list, whereas the chunk call below reads it as an empty record.
  const Row rows[] = {
      {"empty array", replies::json("[]"), "0"},
      {"two capsules", replies::json(R"([{"id":"cap_1","x":{"y":1}},{"id":"cap_2"}])"), "2"},
      {"array in a JSON envelope", replies::data_wrapped("[]"), "0"},
      {"object without an envelope", replies::json(R"({"items":[]})"), "serialization"},
      {"envelope without a JSON type", replies::text(R"({"data":[]})"), "serialization"},
      {"no content", replies::no_content(), "serialization"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    service->set_reply(search_endpoint::PROJECT_CAPSULES, row.reply);
    auto list = client::client_list_capsules(c, path);
    // Both branches compare with `expected`, so an unexpected success and an unexpected failure
    // are both caught: "2" does not equal "serialization" in either direction.
    if (list) {
      EXPECT_EQ(std::to_string(list->size()), row.expected);
    } else {
      EXPECT_EQ(row.expected, "serialization") << to_string(list.error());
      EXPECT_EQ(list.error().kind(), types::ClientErrorKind::Serialization);
    }
  }
  // Members the record does not name are dropped; free blocks are kept.
  service->set_response(search_endpoint::PROJECT_CAPSULES,
                        R"([{"capsule_id":"cap_1","x":1,"status":{"y":[1,null]}}])");
  auto kept = client::client_list_capsules(c, path);
  ASSERT_TRUE(kept) << to_string(kept.error());
  EXPECT_EQ(client::sablecrate_response_list_to_value(*kept).dump(),
            R"([{"capsule_id":"cap_1","links":{},"policy":{"allowed_sections":[],)"
            R"("denied_sections":[],"include_personal":false},"schema_version":"",)"
            R"("sections":[],"status":{"y":[1,null]}}])");
}

// A chunk has a "data" member of its own, which looks like the reply envelope. The rows settle
// when "data" is the wrapper and when it is content.
TEST_F(CapsuleCallTest, ChunkDecoding) {
  auto c = make_client();
  const std::string path = "/capsules/cap_1/chunks/k1";
  struct Row {
    const char* label;
    Reply reply;
    std::string expected;  // the chunk written back
  };
  // With a JSON type, "data" is content as soon as a known chunk member stands beside it, and a
  // wrapper when it stands alone or beside unknown names. So chunk_id next to data gives "k1", but
  // request_id next to data gives "inner". A text reply skips this question and is read as the
  // chunk itself.
  const Row rows[] = {
      {"ids missing", replies::json(R"({"section_title":"S","other":1})"),
       R"({"capsule_id":"","chunk_id":"","section_id":"","section_title":"S"})"},
      {"no content", replies::no_content(), R"({"capsule_id":"","chunk_id":"","section_id":""})"},
      {"JSON type: data beside the chunk's members stays the chunk's",
       replies::json(R"({"chunk_id":"k1","data":{"chunk_id":"inner"}})"),
       R"({"capsule_id":"","chunk_id":"k1","section_id":"","data":{"chunk_id":"inner"}})"},
      {"JSON type: data beside unknown members only is an envelope",
       replies::json(R"({"request_id":"r","data":{"chunk_id":"inner"}})"),
       R"({"capsule_id":"","chunk_id":"inner","section_id":""})"},
      {"JSON type: an envelope around the chunk keeps its data",
       replies::json(R"({"data":{"chunk_id":"k1","data":[1]}})"),
       R"({"capsule_id":"","chunk_id":"k1","section_id":"","data":[1]})"},
      {"text type: read without the envelope rule",
       replies::text(R"({"chunk_id":"k1","data":{"chunk_id":"inner"}})"),
       R"({"capsule_id":"","chunk_id":"k1","section_id":"","data":{"chunk_id":"inner"}})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    service->set_reply(search_endpoint::CAPSULE_CHUNK, row.reply);
    auto chunk = client::client_get_capsule_chunk(c, path);
    ASSERT_TRUE(chunk) << to_string(chunk.error());
    // This writer puts "data" after section_id, so it does not sort by name. The expected texts
    // here cannot be swapped for those made with dump().
    EXPECT_EQ(types::json::to_text(*chunk), row.expected);
  }
  // A repeated member fails the text form; the parsed value kept the last one.
  service->set_reply(search_endpoint::CAPSULE_CHUNK,
                     replies::text(R"({"chunk_id":"a","chunk_id":"b"})"));
  auto twice = client::client_get_capsule_chunk(c, path);
  // The text reply is decoded straight from its text, where the repetition can still be seen.
  // Below, the same body goes in through set_response and is parsed first.
  ASSERT_FALSE(twice.ok());
  EXPECT_NE(to_string(twice.error()).find("duplicate field `chunk_id`"), std::string::npos);
  service->set_response(search_endpoint::CAPSULE_CHUNK, R"({"chunk_id":"a","chunk_id":"b"})");
  auto last = client::client_get_capsule_chunk(c, path);
  ASSERT_TRUE(last) << to_string(last.error());
  EXPECT_EQ(last->chunk_id, "b");
}

// The slash in the chunk id is encoded, so "../a b?c" stays one segment and the two dots cannot
// climb to another path. A locator error is passed on as it is, without a chunk path being built.
TEST(CapsuleChunkPath, ChunkIdStaysOneSegment) {
  EXPECT_EQ(outcome(client::capsule_chunk_path({.capsule_id = "cap_1"}, "k1")),
            "/capsules/cap_1/chunks/k1");
  EXPECT_EQ(outcome(client::capsule_chunk_path({.share_token = "capsule_s"}, "../a b?c")),
            "/capsules/shares/capsule_s/chunks/..%2Fa%20b%3Fc");
  EXPECT_EQ(outcome(client::capsule_chunk_path({}, "k1")),
            "error: Validation error: capsule_id, share_token, or url is required");
}

// Follows the share and audit calls through the client: one builds its path from the client, the
// other gets a ready one.
TEST_F(CapsuleCallTest, SharesAuditAndRevocation) {
  auto c = make_client();
  // The shares come as a bare array and the audit events below inside "data", so both accepted
  // list shapes are used.
  service->set_response(search_endpoint::CAPSULE_SHARES,
                        R"([{"id":")" + kProject + R"("},{"id":")" + kWs + R"("}])");
  service->set_response(search_endpoint::WORKSPACE_CAPSULE_AUDIT,
                        R"({"data":[{"id":")" + kWs + R"(","event_kind":"stream"}]})");
  auto path =
      client::capsule_share_list_path_for(c, std::string("cap_1"), std::nullopt, std::nullopt);
  ASSERT_TRUE(path);
  auto shares = client::client_list_capsule_shares(c, *path);
  ASSERT_TRUE(shares) << to_string(shares.error());
  EXPECT_EQ(shares->size(), 2u);

  auto audit =
      client::client_list_capsule_audit_events(c, "/workspaces/" + kWs + "/capsules/audit?limit=2");
  ASSERT_TRUE(audit) << to_string(audit.error());
  ASSERT_EQ(audit->size(), 1u);
  // The event in the reply has only an id and a kind, which is enough because the remaining
  // members may be missing.
  EXPECT_EQ(audit->at(0).event_kind, "stream");

  // Revoking goes by the share's id, not by its token, and returns the share with revoked_at
  // filled in instead of an empty reply.
  auto revoked = client::client_revoke_capsule_share(c, uuid(kProject));
  ASSERT_TRUE(revoked) << to_string(revoked.error());
  EXPECT_EQ(revoked->id, uuid(kProject));
  EXPECT_TRUE(revoked->revoked_at);
  const auto calls = service->calls(search_endpoint::CAPSULE_REVOKE);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request.method, "DELETE");
  EXPECT_EQ(calls[0].request.path, "/api/v1/capsules/shares/" + kProject);
}

}  // namespace
}  // namespace qx::testing::capsule_calls
