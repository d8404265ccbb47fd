/*
 * Drives the help tool through call() with JSON arguments and checks the text, the structured data
 * or the error message that comes back. A FakeService plays the remote service and records the
 * path and deadline of each request; a null service puts the tool in limited mode. In that mode
 * tools, enable_bundle, workflow and editor_rules still answer, version falls back to local data,
 * and auth, billing and team_status fail for want of credentials. A test sets up the fake before
 * the call and reads its records afterwards.
 */
#include "mcp-tools/domains/help/help.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>

#include "mcp-tools/domains/help/help_version.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/teaching/teaching.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

using Json = nlohmann::json;
using types::ClientError;
using Strings = std::vector<std::string>;

// Answers from a canned reply per call and records the paths asked for.
class FakeService final : public HelpService {
 public:
  // Runs outside the lock, after the request has been recorded. Tests replace it before the call
  // to choose the reply.
  std::function<Result<Json, ClientError>(const std::string&)> answer = [](const std::string&) {
    return Result<Json, ClientError>(Json::object());
  };
  std::optional<types::Uuid> default_workspace;
  // When set, get_json blocks until release() or its deadline's end plus a
  // grace period, whichever comes first.
  bool hold = false;

  Result<Json, ClientError> get_json(const std::string& path, types::Deadline deadline) override {
    {
      // Recording comes before any hold, so a request that is still blocked can already be seen
      // through paths() and deadlines().
      std::lock_guard lock(mu_);
      paths_.push_back(path);
      deadlines_.push_back(deadline);
    }
    if (hold) {
      std::unique_lock lock(mu_);
      // The wait is capped at five seconds, so a test that does not call release() still ends. The
      // predicate covers spurious wake-ups and a release that came before the wait began. The
      // mutex is given up while waiting, so release() can take it.
      cv_.wait_for(lock, std::chrono::seconds(5), [&] { return released_; });
    }
    return answer(path);
  }
  std::optional<types::Uuid> default_workspace_id() override { return default_workspace; }

  void release() {
    {
      // Setting the flag under the mutex closes the gap between a waiter's check and its sleep, in
      // which a notification would be lost. The flag is not reset, so later held requests pass
      // straight through.
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }
  Strings paths() {
    std::lock_guard lock(mu_);
    return paths_;
  }
  std::vector<types::Deadline> deadlines() {
    std::lock_guard lock(mu_);
    return deadlines_;
  }

 private:
  // Guards released_, paths_ and deadlines_. The public members above are read without it and must
  // be set before the call starts.
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  Strings paths_;
  std::vector<types::Deadline> deadlines_;
};

struct Reply {
  std::string text;
  Json data;
};

// Unwraps a successful outcome. EXPECT is used because ASSERT works only in functions returning
// void; after an unexpected error an empty Reply is returned and the caller's own checks go on
// with that.
Reply ok(ToolOutcome outcome) {
  EXPECT_TRUE(outcome.ok()) << (outcome.ok() ? "" : types::to_string(outcome.error()));
  if (!outcome.ok()) return {};
  auto& r = outcome.value();
  EXPECT_FALSE(r.is_error);
  EXPECT_EQ(r.content.size(), 1u);
  // The test process runs with the structured-content switch at its default.
  EXPECT_TRUE(r.structured_content.has_value());
  // at() and std::get throw when there is no content item or the first one is not text, which
  // fails the test instead of reading a wrong value.
  return {std::get<types::ContentItem::Text>(r.content.at(0).item).text,
          r.structured_content ? r.structured_content->get() : Json()};
}

// An unexpected success gives an empty string, so the caller's comparison with a message fails
// too.
std::string failure(ToolOutcome outcome) {
  EXPECT_FALSE(outcome.ok());
  return outcome.ok() ? "" : types::to_string(outcome.error());
}

// Leaving the service out means limited mode. Each call makes a new tool, so no tool state carries
// over from one call to the next.
Reply run(const Json& args, std::shared_ptr<FakeService> service = nullptr) {
  return ok(make_help_tool(service)->call(args));
}

std::string run_failing(const Json& args, std::shared_ptr<FakeService> service = nullptr) {
  return failure(make_help_tool(service)->call(args));
}

// ---- definition, schema, input ----

TEST(HelpDefinition, StaticRecord) {
  const auto tool = make_help_tool();
  const ToolDefinition& d = tool->definition();
  EXPECT_EQ(d.name, "help");
  EXPECT_EQ(d.title, "Help & Utility");
  EXPECT_EQ(d.description.size(), 400u);
  EXPECT_TRUE(d.description.starts_with("Read-only utility and help. Actions: tools (list"));
  EXPECT_TRUE(d.read_only && d.idempotent && d.open_world);
  EXPECT_FALSE(d.destructive || d.requires_confirmation || d.long_running);
  EXPECT_EQ(d.category, ToolCategory::Utility);
  // The one tool of limited mode: on every surface and toolset.
  EXPECT_TRUE(d.facts.surfaces.core && d.facts.surfaces.consolidated && d.facts.surfaces.always_on);
  EXPECT_EQ(d.facts.surfaces.toolset, types::Toolset::Light);
}

TEST(HelpSchema, Shape) {
  const Json schema = make_help_tool()->input_schema();
  EXPECT_EQ(schema.at("type"), "object");
  EXPECT_EQ(schema.at("description"), "Help and utility operations");
  EXPECT_EQ(schema.at("required"), Json::array({"action"}));
  const Json& p = schema.at("properties");
  // The same 17 is the length that the positional form must have in the decoding tests.
  EXPECT_EQ(p.size(), 17u);
  EXPECT_EQ(p.at("action"), (Json{{"type", "string"},
                                  {"description", "Action to perform"},
                                  {"enum",
                                   {"tools", "auth", "billing", "version", "workflow",
                                    "editor_rules", "enable_bundle", "team_status"}}}));
  // The enum guides clients but does not bound what the tool accepts: later tests pass the
  // categories ai and deploy without a refusal.
  EXPECT_EQ(p.at("category").at("enum"), (Json{"session", "search", "memory", "graph", "workspace",
                                               "project", "reminders", "integrations", "utility"}));
  EXPECT_EQ(p.at("bundle").at("enum"), (Json{"session", "memory", "search", "graph", "workspace",
                                             "project", "reminders", "integrations", "feeds"}));
  EXPECT_EQ(p.at("format").at("enum"), (Json{"grouped", "minimal", "full"}));
  EXPECT_EQ(p.at("mode").at("enum"), (Json{"minimal", "full", "bootstrap"}));
  EXPECT_EQ(p.at("editors"), (Json{{"type", "array"},
                                   {"description", "Which editors to generate rules for"},
                                   {"items", {{"type", "string"}}}}));
  EXPECT_EQ(p.at("workspace_id"),
            (Json{{"type", "string"}, {"format", "uuid"}, {"description", "Workspace ID"}}));
  EXPECT_EQ(
      p.at("dry_run"),
      (Json{{"type", "boolean"},
            {"description", "Compatibility flag; editor_rules is always a no-write preview"}}));
  EXPECT_EQ(p.at("client_name").at("description"),
            "Exact MCP client or harness name for workflow syntax/capabilities; unknown values "
            "receive conservative generic guidance");
  // Every property the record decodes is in the schema.
  for (const auto& f : describe(static_cast<const HelpInput*>(nullptr)).fields) {
    EXPECT_TRUE(p.contains(std::string(f.name))) << f.name;
  }
}

TEST(HelpInputDecoding, Refusals) {
  // An array is read as the fields in order and must have exactly 17 elements. Three are too few
  // and 18 too many, and both arrays start with tools, so the length alone causes the refusal.
  Json short_array = Json::array({"tools", nullptr, nullptr});
  Json long_array = Json::array();
  for (int i = 0; i < 18; ++i) long_array.push_back(nullptr);
  long_array[0] = "tools";
  // Values are not converted between types: an encoded array in a string is no list of editors,
  // and yes is no boolean. The type of bundle is checked even though the action is tools.
  const struct {
    Json args;
    const char* message;
  } cases[] = {
      {Json::object(), "Validation error: missing field `action`"},
      {Json{{"category", "memory"}}, "Validation error: missing field `action`"},
      {"tools", "Validation error: invalid type: string \"tools\", expected struct HelpInput"},
      {nullptr, "Validation error: invalid type: null, expected struct HelpInput"},
      {short_array,
       "Validation error: invalid length 3, expected struct HelpInput with 17 elements"},
      {long_array, "Validation error: invalid length 18, expected fewer elements in array"},
      {Json{{"action", "editor_rules"}, {"editors", "[\"cursor\"]"}},
       "Validation error: invalid type: string \"[\\\"cursor\\\"]\", expected a sequence"},
      {Json{{"action", "editor_rules"}, {"dry_run", "yes"}},
       "Validation error: invalid type: string \"yes\", expected a boolean"},
      {Json{{"action", 3}}, "Validation error: invalid type: integer `3`, expected a string"},
      {Json{{"action", "tools"}, {"bundle", 1.5}},
       "Validation error: invalid type: floating point `1.5`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_failing(c.args), c.message) << c.args;
}

TEST(HelpInputDecoding, NullsUnknownKeysAndPositionalForm) {
  // A null counts as absent, so the category does not filter. Keys are case-sensitive: Action is
  // an unknown key like surprise, and both are ignored.
  const Reply object = run(Json{{"action", "tools"},
                                {"category", nullptr},
                                {"format", "minimal"},
                                {"Action", "billing"},
                                {"surprise", Json::array()}});
  EXPECT_TRUE(object.text.starts_with("Available tools (23): init,"));

  // Slots 0, 1 and 2 are action, category and format. The other 14 stay null, which fills the
  // array to its required 17 without setting anything.
  Json positional = Json::array();
  for (int i = 0; i < 17; ++i) positional.push_back(nullptr);
  positional[0] = "tools";
  positional[1] = "ai";
  positional[2] = "minimal";
  EXPECT_EQ(run(positional).text, "Available tools (1): answer");
}

// ---- dispatch ----

TEST(HelpDispatch, ActionsAreLowerCasedButNotTrimmed) {
  EXPECT_TRUE(run(Json{{"action", "TOOLS"}, {"format", "minimal"}}).text.starts_with("Available"));
  const char* available =
      ". Available actions: tools, auth, billing, version, workflow, editor_rules, "
      "enable_bundle, team_status";
  // The space before tools survives, which explains the two spaces after the colon. The checks
  // below show that the message names the lower-cased action, not the text as sent.
  EXPECT_EQ(run_failing(Json{{"action", " tools"}}),
            std::string("Validation error: Unknown action:  tools") + available);
  EXPECT_EQ(run_failing(Json{{"action", "Deploy"}}),
            std::string("Validation error: Unknown action: deploy") + available);
  EXPECT_EQ(run_failing(Json{{"action", "ÉTAT"}}),
            std::string("Validation error: Unknown action: état") + available);
}

TEST(HelpDispatch, FullUnicodeLowerCasing) {
  EXPECT_EQ(types::unicode_lowercase("ABC_def"), "abc_def");
  EXPECT_EQ(types::unicode_lowercase("\u0130"), "i\u0307");
  // Capital sigma depends on its place. At the end of a word, after other letters, it becomes the
  // final form U+03C2; alone or before another letter, as in the next two checks, it becomes
  // U+03C3.
  EXPECT_EQ(types::unicode_lowercase("\u039f\u0394\u039f\u03a3"), "\u03bf\u03b4\u03bf\u03c2");
  EXPECT_EQ(types::unicode_lowercase("\u03a3"), "\u03c3");
  EXPECT_EQ(types::unicode_lowercase("\u03a3\u0391"), "\u03c3\u03b1");
  EXPECT_EQ(types::unicode_lowercase("\u0416\u2160"), "\u0436\u2170");
}

// ---- tools and enable_bundle ----

TEST(HelpTools, ListsTheCatalogueWithoutTheService) {
  const Reply r = run(Json{{"action", "tools"}, {"category", "  session  "}});
  EXPECT_TRUE(r.text.starts_with("Available tools (4):\n\nsession:\n- init: "));
  EXPECT_EQ(r.data.at("category"), "  session  ");
  EXPECT_EQ(r.data.at("format"), "grouped");
  EXPECT_EQ(r.data.at("tools").size(), 4u);

  // A category that matches nothing is a successful reply with an empty list, not an error.
  const Reply none = run(Json{{"action", "tools"}, {"category", "deploy"}});
  EXPECT_EQ(none.text, "No tools matched the requested category.");
  EXPECT_EQ(none.data.at("tools"), Json::array());
}

TEST(HelpEnableBundle, ListAndPreview) {
  // Listing wins over a named bundle, and the name is then not validated: x is no bundle, yet the
  // call succeeds.
  const Reply list =
      run(Json{{"action", "enable_bundle"}, {"list_bundles", true}, {"bundle", "x"}});
  EXPECT_EQ(list.text, "Available bundles listed.");
  EXPECT_EQ(list.data,
            (Json{{"bundles",
                   {"session", "memory", "search", "graph", "workspace", "project", "reminders",
                    "integrations", "feeds"}},
                  {"description", "Available tool bundles for progressive disclosure mode"}}));

  // enabled and applied stay false because this action just describes the bundle; a caller must
  // not take success as a sign that tools were switched on.
  const Reply feeds =
      run(Json{{"action", "enable_bundle"}, {"bundle", "feeds"}, {"list_bundles", false}});
  EXPECT_EQ(feeds.text, "Bundle 'feeds' previewed; the live tool registry was not changed.");
  EXPECT_EQ(
      feeds.data,
      (Json{{"bundle", "feeds"},
            {"enabled", false},
            {"applied", false},
            {"preview", true},
            {"message", "Preview only: this help action did not change the live tool registry."}}));
}

TEST(HelpEnableBundle, Refusals) {
  EXPECT_EQ(run_failing(Json{{"action", "enable_bundle"}}),
            "Validation error: bundle is required for enable_bundle");
  // Bundle names are matched exactly, unlike categories, which are trimmed first. utility and ai
  // are catalogue categories without a bundle of that name.
  for (const char* bad : {"Memory", "utility", "ai", " memory"}) {
    EXPECT_EQ(run_failing(Json{{"action", "enable_bundle"}, {"bundle", bad}}),
              std::string("Validation error: Invalid bundle: ") + bad +
                  ". Valid bundles: session, memory, search, graph, workspace, project, reminders, "
                  "integrations, feeds");
  }
}

// ---- account facts ----

std::shared_ptr<FakeService> replying(Json reply) {
  auto service = std::make_shared<FakeService>();
  // The reply is captured by value, so it outlives this function's parameter, and it is the same
  // for every path.
  service->answer = [reply](const std::string&) { return Result<Json, ClientError>(reply); };
  return service;
}

TEST(HelpAuth, EmailAndPlanInTheText) {
  // A top-level email key takes precedence even when it holds null, so the third case says unknown
  // instead of using user.email. An empty email is kept, hence the two spaces before the bracket.
  // The plan can come from plan_name, a text plan or plan.name, and " ENTERPRISE " is trimmed and
  // recased to Enterprise. Without a plan the label is Free.
  const struct {
    Json reply;
    const char* text;
  } cases[] = {
      {Json{{"email", "ana@example.org"}, {"plan_name", "Pro"}},
       "Authenticated as: ana@example.org (plan: Pro). Upgrade options: Team."},
      {Json{{"user", {{"email", "bo@example.org"}}}},
       "Authenticated as: bo@example.org (plan: Free). Upgrade options: Pro, Team."},
      {Json{{"email", nullptr}, {"user", {{"email", "bo@example.org"}}}},
       "Authenticated as: unknown (plan: Free). Upgrade options: Pro, Team."},
      {Json{{"email", ""}, {"plan", "team"}},
       "Authenticated as:  (plan: Team). No self-serve upgrade path is available from this plan."},
      {Json{{"user", {{"email", 7}}}, {"plan", {{"name", " ENTERPRISE "}}}},
       "Authenticated as: unknown (plan: Enterprise). No self-serve upgrade path is available from "
       "this plan."},
      {Json::array({1, 2}), "Authenticated as: unknown (plan: Free). Upgrade options: Pro, Team."},
  };
  for (const auto& c : cases) {
    auto service = replying(c.reply);
    const Reply r = run(Json{{"action", "auth"}}, service);
    EXPECT_EQ(r.text, c.text) << c.reply;
    // An array reply is wrapped under items, which keeps the structured data an object; an object
    // reply passes through unchanged.
    const Json expected = c.reply.is_array() ? Json{{"items", c.reply}} : c.reply;
    EXPECT_EQ(r.data, expected);
    EXPECT_EQ(service->paths(), Strings{"/auth/me"});
  }
}

TEST(HelpAuth, BillingReadsTheSameReply) {
  // Billing fetches the same path as auth, and its data still holds the email that its text leaves
  // out.
  auto service = replying(Json{{"email", "ana@example.org"}, {"plan_name", "free"}});
  const Reply r = run(Json{{"action", "billing"}}, service);
  EXPECT_EQ(r.text, "Billing plan: Free. Upgrade options: Pro, Team.");
  EXPECT_EQ(r.data.at("email"), "ana@example.org");
  EXPECT_EQ(service->paths(), Strings{"/auth/me"});
}

TEST(HelpAuth, PlanOperations) {
  EXPECT_EQ(plan_display_label(""), "Free");
  EXPECT_EQ(plan_display_label("team"), "Team");
  EXPECT_EQ(plan_display_label("éclair"), "éclair");
  EXPECT_EQ(plan_options_note({}), "No self-serve upgrade path is available from this plan.");
  // An option with an empty label is skipped, and when no label remains the note is the same as
  // for an empty list.
  EXPECT_EQ(plan_options_note({{"x", ""}}),
            "No self-serve upgrade path is available from this plan.");
  EXPECT_EQ(plan_options_note({{"pro", "Pro"}, {"x", ""}, {"team", "Team"}}),
            "Upgrade options: Pro, Team.");
  EXPECT_EQ(account_plan_details(Json{{"plan_name", "ΣTARTER"}}).code, "σtarter");
}

TEST(HelpAuth, ServiceErrorsAndLimitedModeFailUnchanged) {
  auto service = std::make_shared<FakeService>();
  service->answer = [](const std::string&) {
    return Result<Json, ClientError>(
        err(ClientError(ClientError::Http{401, "nope", types::ApiErrorCode::Unauthorized, {}})));
  };
  // The expected text comes from an equal error, so any wording the tool added around the
  // service's error would show up.
  const std::string http = run_failing(Json{{"action", "auth"}}, service);
  EXPECT_EQ(http, types::to_string(ClientError(
                      ClientError::Http{401, "nope", types::ApiErrorCode::Unauthorized, {}})));
  for (const char* action : {"auth", "billing", "team_status"}) {
    const auto outcome = make_help_tool()->call(Json{{"action", action}});
    // ASSERT ends the test on an unexpected success, since error() on the next line needs a failed
    // outcome.
    ASSERT_FALSE(outcome.ok()) << action;
    EXPECT_EQ(outcome.error().kind(), types::ClientErrorKind::MissingCredentials) << action;
  }
}

TEST(HelpTeamStatus, WorkspaceQuery) {
  const auto given = types::Uuid::parse("3f2504e0-4f89-41d3-9a0c-0305e82c3301").value();
  const auto fallback = types::Uuid::parse("0b5f3a76-8f5e-4b35-9a53-5d0f7a1f0a11").value();
  // An id in the arguments beats the service's default, and with neither the query is left out.
  // The id is parsed and written back, so upper-case and braced forms both reach the path in lower
  // case with hyphens.
  const struct {
    std::optional<std::string> workspace_id;
    std::optional<types::Uuid> default_workspace;
    std::string path;
  } cases[] = {
      {std::nullopt, std::nullopt, "/team/overview"},
      {std::nullopt, fallback, "/team/overview?workspace_id=0b5f3a76-8f5e-4b35-9a53-5d0f7a1f0a11"},
      {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", fallback,
       "/team/overview?workspace_id=3f2504e0-4f89-41d3-9a0c-0305e82c3301"},
      {"{3f2504e0-4f89-41d3-9a0c-0305e82c3301}", std::nullopt,
       "/team/overview?workspace_id=" + given.to_string()},
  };
  for (const auto& c : cases) {
    auto service = replying(Json{{"plan", "team-plus"}});
    service->default_workspace = c.default_workspace;
    Json args = {{"action", "team_status"}};
    // The key is added only when the case has an id, so nullopt tests a missing argument rather
    // than a null one.
    if (c.workspace_id) args["workspace_id"] = *c.workspace_id;
    const Reply r = run(args, service);
    EXPECT_EQ(r.text, "Team plan: team-plus");
    EXPECT_EQ(service->paths(), Strings{c.path});
  }
}

TEST(HelpTeamStatus, PlanFallbackAndInvalidWorkspace) {
  // A missing plan, a plan that is not text and a reply that is not an object all read as unknown.
  // An empty text counts as a plan and is printed as it is.
  for (const Json& reply : {Json::object(), Json{{"plan", 3}}, Json::array()}) {
    EXPECT_EQ(run(Json{{"action", "team_status"}}, replying(reply)).text, "Team plan: unknown");
  }
  EXPECT_EQ(run(Json{{"action", "team_status"}}, replying(Json{{"plan", ""}})).text, "Team plan: ");

  auto service = replying(Json::object());
  EXPECT_EQ(run_failing(Json{{"action", "team_status"}, {"workspace_id", "my-team"}}, service),
            "Validation error: Invalid workspace_id");
  // The id is checked before a request goes out, so a bad one does not reach the service.
  EXPECT_TRUE(service->paths().empty());
  // Limited mode checks the id before failing for credentials.
  EXPECT_EQ(run_failing(Json{{"action", "team_status"}, {"workspace_id", ""}}),
            "Validation error: Invalid workspace_id");
  // Other actions ignore the id.
  EXPECT_TRUE(
      run(Json{{"action", "tools"}, {"workspace_id", "nope"}}).text.starts_with("Available"));
}

// ---- version ----

TEST(HelpVersion, LimitedModeAndErrorsAnswerFromTheLocalPayload) {
  auto failing = std::make_shared<FakeService>();
  failing->answer = [](const std::string&) {
    return Result<Json, ClientError>(err(ClientError(ClientError::Network{"refused"})));
  };
  // The null service gives limited mode, the other a failed request. Both lead to a normal reply
  // built from local data, in which the latest version equals the server's own, 1.0.5.
  for (auto service : {std::shared_ptr<FakeService>(), failing}) {
    const Reply r = run(Json{{"action", "version"}}, service);
    EXPECT_EQ(r.data.at("release_metadata_source"), "local_fallback");
    EXPECT_EQ(r.data.at("latest_version"), "1.0.5");
    EXPECT_NE(r.text.find("Server version: 1.0.5. Latest available: 1.0.5."), std::string::npos);
  }
  EXPECT_EQ(failing->paths(), Strings{"/mcp/version"});
}

TEST(HelpVersion, RequestCarriesTheTwoSecondLimit) {
  auto service = replying(Json{{"version", "1.0.5"},
                               {"latest_version", "1.1.0"},
                               {"release_url", "https://cdn.example.org/v"},
                               {"release_metadata_source", "svc"}});
  // Taken before the call, so the measured limit is the two seconds plus whatever passes until the
  // deadline is set. The bounds leave 10 ms below and 500 ms above.
  const auto before = std::chrono::steady_clock::now();
  const Reply r = run(Json{{"action", "version"}}, service);
  EXPECT_EQ(r.data.at("release_metadata_source"), "svc");
  EXPECT_EQ(r.data.at("latest_version"), "1.1.0");
  ASSERT_EQ(service->deadlines().size(), 1u);
  const auto limit = service->deadlines()[0].time_point() - before;
  EXPECT_GE(limit, std::chrono::milliseconds(1990));
  EXPECT_LE(limit, std::chrono::milliseconds(2500));
}

TEST(HelpVersion, SlowServiceIsCutOffAtTheLimit) {
  types::Runtime runtime(2);
  types::Runtime* previous = types::Runtime::current();
  // The runtime is a local object, so the previous pointer is put back before the test ends;
  // otherwise current() would be left with a destroyed runtime.
  types::Runtime::set_current(&runtime);
  auto service = replying(Json{{"version", "1.0.5"}, {"latest_version", "9.9.9"}});
  // The request now blocks for up to five seconds while the limit is 100 ms, so the tool has to
  // give up on it. Had it waited, 9.9.9 would appear as the latest version.
  service->hold = true;
  const auto tool = make_help_tool(service, HelpOptions{std::chrono::milliseconds(100)});
  const auto before = std::chrono::steady_clock::now();
  const Reply r = ok(tool->call(Json{{"action", "version"}}));
  const auto took = std::chrono::steady_clock::now() - before;
  // Frees the blocked request before the local runtime is destroyed; without this it could sit out
  // the rest of its five seconds.
  service->release();
  types::Runtime::set_current(previous);

  // Two seconds leaves room for slow machines above the 100 ms limit and is still well below the
  // five-second hold, so passing shows that the call did not wait for it.
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_EQ(r.data.at("release_metadata_source"), "local_fallback");
  EXPECT_EQ(r.data.at("latest_version"), "1.0.5");
  EXPECT_EQ(r.data.at("release_url"), RELEASE_METADATA_URL);
  EXPECT_TRUE(
      r.text.ends_with("\nRelease notes: not published in the release metadata for this build."));
}

// ---- workflow and editor_rules ----

TEST(HelpWorkflow, GenericWithoutOrWithUnknownClient) {
  for (const Json& args :
       {Json{{"action", "workflow"}}, Json{{"action", "workflow"}, {"client_name", "notepad"}}}) {
    const Reply r = run(args);
    const std::string heading = "Quorvelantrix workflow " + std::string(types::TEACHING_VERSION) +
                                " with conservative generic client guidance.";
    EXPECT_TRUE(r.text.starts_with(heading + "\n\n")) << r.text.substr(0, 120);
    // The text is the heading, two newlines and then the guidance exactly as it stands in the
    // data; the 2 skips those newlines.
    EXPECT_EQ(r.text.substr(heading.size() + 2), r.data.at("rendered_guidance").get<std::string>());
    // The key is left out, not set to null, so a reader of the data has to test for its presence.
    EXPECT_FALSE(r.data.contains("harness_id"));
    EXPECT_EQ(r.data.at("delivery"), "help_workflow");
    EXPECT_EQ(r.data.at("recognized_harness"), false);
  }
}

TEST(HelpWorkflow, KnownClientInAnyDetectedForm) {
  // Case is disregarded, as is a version after a slash or a space, so cursor/0.45 and CURSOR 1.2
  // both resolve to the id cursor.
  for (const char* name : {"cursor", "Cursor", "cursor/0.45", "CURSOR 1.2"}) {
    const Reply r = run(Json{{"action", "workflow"}, {"client_name", name}});
    EXPECT_TRUE(r.text.starts_with("Quorvelantrix workflow " +
                                   std::string(types::TEACHING_VERSION) + " for Cursor.\n\n"))
        << name;
    EXPECT_EQ(r.data.at("harness_id"), "cursor") << name;
    EXPECT_EQ(r.data.at("teaching_version"), types::TEACHING_VERSION);
    EXPECT_EQ(r.data.at("delivery"), "help_workflow");
  }
  const Reply copilot = run(Json{{"action", "workflow"}, {"client_name", "github-copilot"}});
  EXPECT_NE(copilot.text.find(" for GitHub Copilot (VS Code).\n\n"), std::string::npos);
}

TEST(HelpEditorRules, PreviewOnly) {
  // An absent dry_run is reported as requested_dry_run false, yet dry_run itself is true, since
  // the action just previews. Absent editors and mode become all and bootstrap, and an absent
  // folder path appears as null.
  const Json defaults = run(Json{{"action", "editor_rules"}}).data;
  EXPECT_EQ(defaults,
            (Json{{"editors", {"all"}},
                  {"mode", "bootstrap"},
                  {"dry_run", true},
                  {"requested_dry_run", false},
                  {"writes_files", false},
                  {"installs_hooks", false},
                  {"folder_path", nullptr},
                  {"message",
                   "Preview only: no editor files or hooks were changed. Use `quorvelantrix-mcp "
                   "update-rules --scope project` for the preservation-aware local write path."},
                  {"supported_editors",
                   {"codex", "opencode", "cursor", "windsurf", "cline", "kilo", "roo", "claude",
                    "aider", "antigravity"}}}));

  // An empty editors list is kept and does not turn into all, and the mode verbose passes although
  // the schema does not list it. Neither dry_run false nor install_hooks true changes the preview.
  // The workspace id is accepted without hyphens.
  const Reply given = run(Json{{"action", "editor_rules"},
                               {"editors", Json::array()},
                               {"mode", "verbose"},
                               {"dry_run", false},
                               {"install_hooks", true},
                               {"folder_path", "/src/app"},
                               {"project_name", "App"},
                               {"workspace_id", "3f2504e04f8941d39a0c0305e82c3301"}});
  EXPECT_EQ(given.text, "Editor rules preview generated; no files or hooks were changed.");
  EXPECT_EQ(given.data.at("editors"), Json::array());
  EXPECT_EQ(given.data.at("mode"), "verbose");
  EXPECT_EQ(given.data.at("dry_run"), true);
  EXPECT_EQ(given.data.at("requested_dry_run"), false);
  EXPECT_EQ(given.data.at("installs_hooks"), false);
  EXPECT_EQ(given.data.at("folder_path"), "/src/app");
  EXPECT_FALSE(given.data.contains("project_name"));
  // Editor names are echoed untrimmed, and a name outside the supported list is not refused.
  EXPECT_EQ(run(Json{{"action", "editor_rules"}, {"dry_run", true}, {"editors", {" cursor"}}})
                .data.at("editors"),
            Json::array({" cursor"}));
  EXPECT_EQ(run(Json{{"action", "editor_rules"}, {"dry_run", true}}).data.at("requested_dry_run"),
            true);
  // This action checks the workspace id as team_status does, even though it runs without a
  // service.
  EXPECT_EQ(run_failing(Json{{"action", "editor_rules"}, {"workspace_id", "ws-1"}}),
            "Validation error: Invalid workspace_id");
}

}  // namespace
}  // namespace qx::tools
