// A context turn run in-process on the tool object, against the fake
// service, with the structured object in view (as the HTTP transport
// carries it) and the local-file lookups replaced.
#include "mcp-tools/domains/context/context_turn.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp-session/session_fixture.hpp"
#include "mcp-tools/domains/context/context_tool.hpp"
#include "mcp-tools/wire_tokens.hpp"
#include "support/settings_scope.hpp"

namespace qx::tools {
namespace {

using Json = nlohmann::json;
namespace canned = qx::testing::replies;

// These two ids are passed as arguments by scoped(), or handed out by the fake session/init reply
// when a test sends no ids.
constexpr const char* kTurnWorkspace = "11111111-1111-4111-8111-111111111111";
constexpr const char* kTurnProject = "33333333-3333-4333-8333-333333333333";

// Gives each test a context tool whose local lookups find nothing and whose start hooks do
// nothing, so a turn depends only on the fake service's replies. A test that needs another lookup
// copies these services, replaces single members and builds a new tool from the copy.
class InProcessContextTurn : public qx::testing::SessionFixture {
 protected:
  InProcessContextTurn() {
    auto s = std::make_shared<ContextServices>();
    s->folder_binding = [](std::string_view) { return std::optional<session::FolderBinding>(); };
    s->persist_folder_association = [](std::string_view, const types::Uuid&,
                                       const std::optional<types::Uuid>&) {};
    s->indexed_project = [](std::string_view) { return std::optional<types::Uuid>(); };
    s->current_directory = [] { return std::optional<std::string>(); };
    s->checkout_locator = [](std::string_view) { return std::optional<CheckoutLocator>(); };
    s->cached_session_model = [](std::string_view) { return std::optional<std::string>(); };
    s->spawn_index_refresh_tasks = [] {};
    s->maybe_start_update_check = [] {};
    // The only stub here that records anything: each save adds its folder, so tests can check both
    // how often and for which folder state was saved.
    s->save_grounding_state = [this](std::string_view folder, session::GroundingSummary) {
      grounding_saves.emplace_back(folder);
    };
    s->start_turn_session_task = [](const types::Uuid&, const std::optional<types::Uuid>&,
                                    const std::string&, const std::string&) {};
    s->team = {};
    // Personal mode, no snapshot and both team checks answering false keep team state out of the
    // turns.
    s->team.configured_mode = [] { return types::AccountMode::Personal; };
    s->team.load_snapshot = [] { return std::optional<client::AccountContextSnapshot>(); };
    s->team.reconcile = [](types::AccountMode, std::optional<types::AccountMode>,
                           std::optional<client::AccountContextSnapshot>) {
      return AccountModeResolution{};
    };
    s->team.team_context_degraded = [] { return false; };
    s->team.team_scope_active = [] { return false; };
    tool = make_context_tool(ContextHandles{api, sessions, s}, ContextToolLayers{nullptr, nullptr, nullptr, &runtime});
  }
  ~InProcessContextTurn() override {
    // The destructor body runs before any member is destroyed, so tasks still on the runtime find
    // the tool and the list of saves alive while it winds down. The wait is limited to ten
    // seconds.
    runtime.shutdown(types::Deadline::after(std::chrono::seconds(10)));
  }

  // One call as the HTTP JSON-RPC transport makes it: structured content
  // carried.
  types::ToolResult call(Json arguments) {
    // Lives until the function returns, so the tool call below runs entirely under this wire
    // context.
    WireScope scope(wire_context_for_http_jsonrpc(std::make_shared<const Json>(1), {}, {}));
    auto outcome = tool->call(std::move(arguments));
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. A
    // failed call is reported here and yields an empty result.
    EXPECT_TRUE(outcome) << (outcome ? "" : types::to_string(outcome.error()));
    return outcome ? *outcome : types::ToolResult{};
  }
  static std::string text_of(const types::ToolResult& r) {
    // Reads the first content item only. An empty list or an item of another kind throws, which
    // fails the test instead of reading bad memory.
    return std::get<types::ContentItem::Text>(r.content.at(0).item).text;
  }
  static Json structured_of(const types::ToolResult& r) {
    // A result without structured content gives a null Json.
    return r.structured_content ? r.structured_content->get() : Json();
  }
  // Names workspace and project outright, and the tests that use it register no session/init
  // reply. Saving the exchange is turned off for the same reason: no reply is set up for it.
  static Json scoped(std::string message) {
    return Json{{"user_message", std::move(message)}, {"workspace_id", kTurnWorkspace},
                {"project_id", kTurnProject}, {"save_exchange", false}};
  }

  // Members are initialised before the constructor body, so grounding is already off when the tool
  // is built. A test that wants it on sets the value again.
  qx::testing::ScopedSettings settings{{{"QUORVELANTRIX_GROUNDING_ENABLED", "0"}}};
  types::Runtime runtime{2};
  std::vector<std::string> grounding_saves;
  // Declared last and so destroyed first, ahead of the runtime and the list of saves that it
  // refers to.
  ToolHandle tool;
};

TEST_F(InProcessContextTurn, FullRouteStructuredObject) {
  fake.route("POST", "/api/v1/context/smart",
             canned::json(R"({"context":"Use the auth module.","summary":"Auth notes","grounding_handle":" gh "})"));
  const types::ToolResult r = call(scoped("fix the login bug"));
  EXPECT_FALSE(r.is_error);
  // No folder asked for, so no checkout caution; grounding is off.
  EXPECT_FALSE(text_of(r).empty());
  EXPECT_EQ(text_of(r).find("[CHECKOUT_SCOPE]"), std::string::npos) << text_of(r);
  EXPECT_EQ(text_of(r).find("[GROUNDING_UNAVAILABLE]"), std::string::npos) << text_of(r);
  const Json s = structured_of(r);
  EXPECT_EQ(s["context"], "Use the auth module.");
  // Grounding that is turned off reads "disabled", as opposed to the "unavailable" of the next
  // test, and the list of hits is still an array.
  EXPECT_EQ(s["grounding_retrieval"]["status"], "disabled");
  EXPECT_TRUE(s["grounding_hits"].is_array());
  EXPECT_EQ(s["resolved_scope"]["workspace_id"], kTurnWorkspace);
  // The reply carries the handle with a blank on each side; the session must hold it trimmed.
  EXPECT_EQ(sessions->snapshot_state().grounding_handle, "gh");
  EXPECT_EQ(sessions->snapshot_state().context_calls, 1u);
}

TEST_F(InProcessContextTurn, GroundingThatDoesNotArriveIsReportedUnavailable) {
  // The tool was built while this was "0", so the test also shows that the setting is read during
  // the turn and not at construction.
  settings.set("QUORVELANTRIX_GROUNDING_ENABLED", "1");
  // The reply has no grounding member at all. With grounding on, that has to show up both in the
  // text and in the structured object.
  fake.route("POST", "/api/v1/context/smart", canned::json(R"({"context":"c"})"));
  const types::ToolResult r = call(scoped("fix the login bug"));
  EXPECT_NE(text_of(r).find("[GROUNDING_UNAVAILABLE] Prior-work retrieval did not complete."),
            std::string::npos)
      << text_of(r);
  EXPECT_EQ(structured_of(r)["grounding_retrieval"]["status"], "unavailable");
}

TEST_F(InProcessContextTurn, UnconfirmedCheckoutIsMarkedAndNotCached) {
  // Works on a copy of the fixture's services, so the recording of saves stays in place and only
  // the locator changes. The static cast is unchecked and relies on make_context_tool returning a
  // BoundTool.
  auto s = std::make_shared<ContextServices>(*std::static_pointer_cast<BoundTool>(tool)
                                                  ->handler_as<ContextTool>()
                                                  ->handles.services);
  const auto installation = uuid("eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee");
  s->checkout_locator = [installation](std::string_view) {
    return std::optional<CheckoutLocator>(CheckoutLocator{"checkout-locator-v1:x", installation});
  };
  tool = make_context_tool(ContextHandles{api, sessions, s},
                           ContextToolLayers{nullptr, nullptr, nullptr, &runtime});
  // The reply says "matched" and names the right installation, but its locator ends in "other"
  // where the turn sent "x". That one difference must be enough to leave the checkout unconfirmed.
  fake.route("POST", "/api/v1/context/smart",
             canned::json(R"({"context":"c","checkout_scope":{"matched":true,"installation_id":"eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee","checkout_locator":"checkout-locator-v1:other"}})"));
  Json args = scoped("fix the login bug");
  // Needed for this case: a turn that asks for no folder gives no checkout caution, as the first
  // test shows.
  args["folder_path"] = "/w/app";
  const types::ToolResult first = call(args);
  EXPECT_TRUE(text_of(first).starts_with("[CHECKOUT_SCOPE] Context used canonical project knowledge"))
      << text_of(first);
  EXPECT_EQ(structured_of(first)["checkout_scope_unconfirmed"], true);
  Json sent;
  // The fake records requests to every path, so the body is picked by path.
  for (const auto& r : fake.requests()) {
    if (r.path == "/api/v1/context/smart") sent = Json::parse(r.body);
  }
  EXPECT_EQ(sent["checkout_locator"], "checkout-locator-v1:x");
  EXPECT_EQ(sent["installation_id"], "eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee");
  // Grounding state is saved once, under the folder as the caller gave it, even though the
  // checkout was not confirmed.
  EXPECT_EQ(grounding_saves, std::vector<std::string>{"/w/app"});

  // Not stored locally: the same message fetches again.
  call(args);
  std::size_t fetches = 0;
  // The comparison adds 0 or 1, so the sum counts the fetches. A reply taken from a local cache
  // would leave it at one.
  for (const auto& r : fake.requests()) fetches += r.path == "/api/v1/context/smart";
  EXPECT_EQ(fetches, 2u);
}

// A remote caller's folder is a name the service hears, never a path this
// process looks under; a caller on this machine gets its folder read.
TEST_F(InProcessContextTurn, ARemoteCallersFolderIsANameOnly) {
  // The arguments below carry no ids, so workspace and project have to come from this reply.
  fake.route("POST", "/api/v1/session/init",
             canned::json(std::string(R"({"workspace_id":")") + kTurnWorkspace +
                          R"(","project_id":")" + kTurnProject + R"("})"));
  fake.route("POST", "/api/v1/context/smart", canned::json(R"({"context":"c"})"));
  struct Case {
    std::string name;
    bool remote;
  };
  for (const Case& c : {Case{"remote caller", true}, Case{"caller on this machine", false}}) {
    // Both cases start from nothing: without the clearing and the new session manager, requests,
    // saves or the folder of the first case would show up in the second.
    fake.clear_requests();
    grounding_saves.clear();
    sessions = make_manager(api);
    std::vector<std::string> looked_at;
    // The fixture's tool serves only as the source of the services; the turn itself runs on the
    // tool built below, with the new session manager.
    auto s = std::make_shared<ContextServices>(
        *std::static_pointer_cast<BoundTool>(tool)->handler_as<ContextTool>()->handles.services);
    s->folder_binding = [&](std::string_view folder) {
      looked_at.push_back("binding " + std::string(folder));
      return std::optional<session::FolderBinding>();
    };
    s->checkout_locator = [&](std::string_view folder) {
      looked_at.push_back("locator " + std::string(folder));
      return std::optional<CheckoutLocator>();
    };
    // Returns a real-looking folder, so a remote turn that fell back to the working directory
    // would leave "cwd" in the list.
    s->current_directory = [&] {
      looked_at.emplace_back("cwd");
      return std::optional<std::string>("/srv/operator");
    };
    s->persist_folder_association = [&](std::string_view folder, const types::Uuid&,
                                        const std::optional<types::Uuid>&) {
      looked_at.push_back("persist " + std::string(folder));
    };
    ToolHandle turn = make_context_tool(ContextHandles{api, sessions, s},
                                        ContextToolLayers{nullptr, nullptr, nullptr, &runtime});
    client::RequestContext context;
    // The same key is set in both cases, so the different outcome comes from the two flags below
    // and not from the key.
    context.api_key_override = "caller-key";
    context.remote_caller = c.remote;
    context.own_credential_only = c.remote;
    const Json args{
        {"user_message", "fix the login bug"}, {"folder_path", "/w/app"}, {"save_exchange", false}};
    // Does not go through call(), which would run the fixture's own tool instead of this one.
    auto outcome = client::with_request_context(context, [&] {
      WireScope scope(wire_context_for_http_jsonrpc(std::make_shared<const Json>(1), {}, {}));
      return turn->call(args);
    });
    ASSERT_TRUE(outcome) << c.name << ": " << types::to_string(outcome.error());
    EXPECT_FALSE(outcome->is_error) << c.name << ": " << text_of(*outcome);
    Json init_body;
    for (const auto& r : fake.requests()) {
      if (r.path == "/api/v1/session/init") init_body = Json::parse(r.body);
    }
    // The service hears the folder in both cases; only what happens on this machine differs.
    EXPECT_EQ(init_body.value("folder_path", ""), "/w/app") << c.name;
    if (c.remote) {
      // An empty list proves that the turn asked for no binding, locator or working directory and
      // stored no association.
      EXPECT_EQ(looked_at, std::vector<std::string>{}) << c.name;
      EXPECT_EQ(grounding_saves, std::vector<std::string>{}) << c.name;
      EXPECT_EQ(sessions->snapshot_state().folder_path.value_or(""), "") << c.name;
    } else {
      // Only the binding lookup is required here; other entries may stand beside it in the list.
      EXPECT_NE(std::find(looked_at.begin(), looked_at.end(), "binding /w/app"), looked_at.end())
          << c.name;
      EXPECT_EQ(sessions->snapshot_state().folder_path, "/w/app") << c.name;
    }
  }
}

// A folder in a remote caller's own session is a name it gave, not a folder
// of this disk: its turns record no grounding state for it.
TEST_F(InProcessContextTurn, ARemoteCallerRecordsNothingForTheFolderInItsSession) {
  fake.route("POST", "/api/v1/context/smart", canned::json(R"({"context":"c"})"));
  client::RequestContext remote;
  remote.api_key_override = "caller-key";
  remote.remote_caller = true;
  remote.own_credential_only = true;
  const types::ToolResult r = client::with_request_context(remote, [&] {
    // Done inside the request context, so the folder lands in the session that the turn below
    // uses.
    sessions->update_scope("/w/app", uuid(kTurnWorkspace), uuid(kTurnProject));
    // Makes sure the folder is really there. Without this check, the empty list of saves at the
    // end would prove nothing.
    EXPECT_EQ(sessions->snapshot_state().folder_path, "/w/app");
    // These arguments name no folder, so the one in the session is the only one the turn could
    // save for.
    return call(scoped("fix the login bug"));
  });
  EXPECT_FALSE(r.is_error) << text_of(r);
  EXPECT_EQ(grounding_saves, std::vector<std::string>{});
}

// After a compaction the restore answer joins the pack only when it restored
// something: the recall hint of the restore tool is not the pack's to give.
TEST_F(InProcessContextTurn, RestoreBlockOnlyWhenSomethingWasRestored) {
  fake.route("POST", "/api/v1/context/smart", canned::json(R"({"context":"c"})"));
  const struct {
    const char* restore_reply;
    bool block_expected;
  } cases[] = {
      {R"({"restored":false})", false},
      {R"({"restored":true,"source":"snapshot","summary":"We were fixing auth."})", true},
  };
  for (const auto& c : cases) {
    fake.route("POST", "/api/v1/session/restore", canned::json(c.restore_reply));
    // The wording of the message is the only argument that points to a compaction; no flag asks
    // for the restore.
    const std::string text = text_of(call(scoped("resume after compaction please")));
    // Checked in both cases: the hint must stay out even when the restore found nothing.
    EXPECT_EQ(text.find("No saved snapshot/transcript was found"), std::string::npos) << text;
    EXPECT_EQ(text.find("[POST_COMPACTION_RESTORE]") != std::string::npos, c.block_expected)
        << c.restore_reply << "\n" << text;
  }
}

}  // namespace
}  // namespace qx::tools
