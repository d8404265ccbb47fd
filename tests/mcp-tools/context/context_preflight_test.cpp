// The binding phases of a context turn against the fake service, with the
// local-file lookups replaced by tables the tests fill.
#include "mcp-tools/domains/context/context_preflight.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "mcp-session/session_fixture.hpp"

namespace qx::tools {
namespace {

using Json = nlohmann::json;
namespace canned = qx::testing::replies;

// The four ids differ from one another, so a check that names one cannot pass when a workspace or
// project from another source was used.
constexpr const char* kWs = "11111111-1111-4111-8111-111111111111";
constexpr const char* kWs2 = "22222222-2222-4222-8222-222222222222";
constexpr const char* kPj = "33333333-3333-4333-8333-333333333333";
constexpr const char* kPj2 = "44444444-4444-4444-8444-444444444444";

// The closures below capture this and read the tables when they are called, not when they are
// built. A test can therefore fill or change bindings and cwd at any point before the turn it
// wants to affect.
class ContextPreflightTest : public qx::testing::SessionFixture {
 protected:
  ContextPreflightTest() {
    auto s = std::make_shared<ContextServices>();
    s->folder_binding = [this](std::string_view folder) -> std::optional<session::FolderBinding> {
      // The read is recorded before the lookup, so a folder without a binding counts too. The size
      // of binding_reads is how a test tells a fresh read from a cached binding.
      binding_reads.emplace_back(folder);
      auto it = bindings.find(std::string(folder));
      if (it == bindings.end()) return std::nullopt;
      return it->second;
    };
    // Keeps one "folder=workspace" string per call and drops the project, so a test sees both the
    // number of writes and their order.
    s->persist_folder_association = [this](std::string_view folder, const types::Uuid& w,
                                           const std::optional<types::Uuid>&) {
      persisted.push_back(std::string(folder) + "=" + w.to_string());
    };
    s->indexed_project = [this](std::string_view folder) -> std::optional<types::Uuid> {
      auto it = indexed.find(std::string(folder));
      if (it == indexed.end()) return std::nullopt;
      return it->second;
    };
    // An unset cwd stands for a process whose folder is not known, which is the state a test
    // starts in.
    s->current_directory = [this] { return cwd; };
    services = s;
  }

  ContextHandles handles() { return ContextHandles{api, sessions, services}; }

  // The scope as the turn hands it over: input first, then the session.
  TurnScope scope_for(const ContextInput& in) {
    TurnScope scope;
    // The snapshot is a copy of the session at this moment. A test has to call apply_init_scope
    // before scope_for, or the turn starts from the older scope.
    scope.snapshot = sessions->snapshot_state();
    const auto w = types::Uuid::parse_optional(in.workspace_id);
    const auto p = types::Uuid::parse_optional(in.project_id);
    // An id the input does not give falls back to the session's, but the explicit flags below look
    // at the input alone. That difference lets a binding replace a session id while an id from the
    // input stands.
    scope.workspace_id = w ? w : scope.snapshot.workspace_id;
    scope.project_id = p ? p : scope.snapshot.project_id;
    scope.workspace_explicit = w.has_value();
    scope.project_explicit = p.has_value();
    if (in.folder_path) {
      scope.folder = in.folder_path;
      // This flag separates a folder named by the caller from one remembered by the session; the
      // binding cache test depends on the difference.
      scope.folder_from_input = true;
    } else {
      scope.folder = scope.snapshot.folder_path;
    }
    return scope;
  }

  std::size_t init_requests() {
    std::size_t n = 0;
    // The comparison adds 0 or 1, so requests to other paths do not change the count.
    for (const auto& r : fake.requests()) n += r.path == "/api/v1/session/init";
    return n;
  }

  std::map<std::string, session::FolderBinding> bindings;
  std::map<std::string, types::Uuid> indexed;
  std::optional<std::string> cwd;
  std::vector<std::string> binding_reads;
  std::vector<std::string> persisted;
  // Declared after the tables, so this reference to the closures is released before the members
  // they reach through this.
  std::shared_ptr<const ContextServices> services;
};

// Sets the message and leaves the rest of the input at its defaults, so whatever a test adds is
// what drives its outcome. The default text comes back as context_hint in the request body checked
// below.
ContextInput message(std::string text = "fix the login") {
  ContextInput in;
  in.user_message = std::move(text);
  return in;
}

TEST_F(ContextPreflightTest, NoScopeAndNoFolderGivesTheNoFolderReply) {
  ContextInput in = message();
  TurnScope scope = scope_for(in);
  auto reply = run_context_preflight(handles(), in, scope);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text, SETUP_NO_FOLDER_TEXT);
  Json structured = reply->structured.get();
  const Json resolved = structured["resolved_scope"];
  EXPECT_TRUE(resolved["workspace_id"].is_null());
  EXPECT_TRUE(resolved["project_id"].is_null());
  // The nested scope is checked above and then taken out of this local copy, so the rest can be
  // compared as a whole object. An additional or missing field in the reply fails the comparison.
  structured.erase("resolved_scope");
  EXPECT_EQ(structured, (Json{{"setup_required", true},
                              {"timeout", false},
                              {"workspace_id", nullptr},
                              {"project_id", nullptr},
                              {"folder_path", nullptr},
                              {"context", nullptr},
                              {"summary", "Context setup required"}}));
  // A setup reply ends the turn and counts as one context call, although without a folder nothing
  // was sent to the service.
  EXPECT_EQ(sessions->snapshot_state().context_calls, 1u);
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(ContextPreflightTest, SetupRepliesFromTheSessionInit) {
  // A row pairs the service's answer with the start of the text expected from it. An answer
  // without a workspace gives the unresolved text, with a notice line if one came along; a failed
  // request gives the preflight text and an error field.
  struct Case {
    qx::testing::Reply reply;
    std::string text;
    std::string summary;
    bool has_error;
  };
  const Case cases[] = {
      {canned::json(R"({"version_notice":{"behind":true,"current":"1.0.5","latest":"1.1.0"}})"),
       std::string(SETUP_UNRESOLVED_TEXT) +
           "\n[VERSION_NOTICE] MCP update recommended (1.0.5 -> 1.1.0). Run `quorvelantrix-mcp "
           "update`.",
       "Context setup required", false},
      {canned::json("{}"), std::string(SETUP_UNRESOLVED_TEXT), "Context setup required", false},
      {canned::error(404, "gone"), std::string(SETUP_PREFLIGHT_FAILED_TEXT), "Context setup preflight failed",
       true},
  };
  for (const auto& c : cases) {
    // Routing the same path again puts this row's answer in place of the previous one. The session
    // and the list of recorded requests carry on from row to row.
    fake.route("POST", "/api/v1/session/init", c.reply);
    ContextInput in = message();
    in.folder_path = "/w/app";
    TurnScope scope = scope_for(in);
    auto reply = run_context_preflight(handles(), in, scope);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->text.starts_with(c.text)) << reply->text;
    const Json& s = reply->structured.get();
    EXPECT_EQ(s["summary"], c.summary);
    EXPECT_EQ(s["folder_path"], "/w/app");
    EXPECT_EQ(s.contains("error"), c.has_error);
    if (c.has_error) {
      // For a failure the whole text is fixed: the constant followed directly by the same string
      // that the error field holds.
      EXPECT_EQ(reply->text, std::string(SETUP_PREFLIGHT_FAILED_TEXT) + s["error"].get<std::string>());
    }
  }
  // Requests pile up over the loop, so front() is the first one sent, from the first row.
  const Json sent = Json::parse(fake.requests().front().body);
  EXPECT_EQ(sent["context_hint"], "fix the login");
  EXPECT_EQ(sent["allow_no_workspace"], true);
  EXPECT_EQ(sent["auto_index"], false);
  EXPECT_EQ(sent["include_decisions"], false);
  // The key has to be present with a null value: sent is const, and operator[] on a const json
  // object requires the key to exist.
  EXPECT_TRUE(sent["workspace_id"].is_null());
}

TEST_F(ContextPreflightTest, AFailedInitWithAWorkspaceIsSilent) {
  fake.route("POST", "/api/v1/session/init", canned::error(500, "down"));
  ContextInput in = message();
  in.folder_path = "/w/app";
  in.workspace_id = kWs;
  TurnScope scope = scope_for(in);
  // No reply means that the turn goes on. The input already names a workspace, so the failed init
  // is not turned into a setup reply.
  EXPECT_FALSE(run_context_preflight(handles(), in, scope));
  // At least one rather than exactly one, which leaves room for repeated attempts after the 500.
  EXPECT_GE(init_requests(), 1u);
  const auto snap = sessions->snapshot_state();
  // The scope from the input reaches the session and the folder association even though the
  // service gave no answer.
  EXPECT_EQ(snap.workspace_id, uuid(kWs));
  EXPECT_EQ(snap.folder_path, "/w/app");
  EXPECT_TRUE(snap.initialized);
  EXPECT_EQ(persisted, std::vector<std::string>{std::string("/w/app=") + kWs});
  // The count stays at 0 because the preflight produced no reply; compare the setup reply above,
  // which raises it to 1.
  EXPECT_EQ(snap.context_calls, 0u);
}

TEST_F(ContextPreflightTest, InitAnswerFillsTheScopeAndTheGroundingHandle) {
  fake.route("POST", "/api/v1/session/init",
             canned::json(Json{{"workspace_id", kWs}, {"grounding_handle", "  g-1 "}}.dump()));
  ContextInput in = message();
  in.folder_path = "/w/app";
  in.project_id = kPj;
  TurnScope scope = scope_for(in);
  EXPECT_FALSE(run_context_preflight(handles(), in, scope));
  // The workspace comes from the answer and the project from the input, so the two sources are
  // merged rather than one replacing the other.
  EXPECT_EQ(scope.workspace_id, uuid(kWs));
  EXPECT_EQ(scope.project_id, uuid(kPj));
  EXPECT_TRUE(scope.project_confirmed);  // explicit
  // The handle arrives as "  g-1 " and is stored without the surrounding spaces.
  EXPECT_EQ(scope.snapshot.grounding_handle, "g-1");
  EXPECT_EQ(sessions->snapshot_state().project_id, uuid(kPj));
  // The answer's ids land in the session, and its resolved scope on the reply of a later
  // setup: the resolved ids travel with the turn.
  EXPECT_EQ(sessions->snapshot_state().workspace_id, uuid(kWs));
}

TEST_F(ContextPreflightTest, LocalBindingOutranksTheSessionButNotTheInput) {
  bindings["/w/app"] = session::FolderBinding{uuid(kWs2), "Other", uuid(kPj2), "api"};
  // The session starts with a full scope for another folder, so scope_for hands over kWs and kPj
  // as ids that are not explicit, and the binding has something to override.
  sessions->apply_init_scope("/w/old", std::nullopt, std::nullopt, uuid(kWs), uuid(kPj));

  ContextInput in = message();
  in.folder_path = "/w/app";
  TurnScope scope = scope_for(in);
  EXPECT_FALSE(run_context_preflight(handles(), in, scope));
  EXPECT_EQ(scope.workspace_id, uuid(kWs2));
  EXPECT_EQ(scope.project_id, uuid(kPj2));
  // The project was not explicit here; coming from the folder's binding is enough to confirm it.
  EXPECT_TRUE(scope.project_confirmed);
  EXPECT_EQ(sessions->snapshot_state().folder_path, "/w/app");

  ContextInput pinned = message();
  pinned.folder_path = "/w/app";
  pinned.workspace_id = kWs;
  TurnScope pinned_scope = scope_for(pinned);
  EXPECT_FALSE(run_context_preflight(handles(), pinned, pinned_scope));
  EXPECT_EQ(pinned_scope.workspace_id, uuid(kWs));
  // Precedence is decided per id: the input's workspace holds against the binding's kWs2, while
  // the project, which the input leaves open, is still kPj2.
  EXPECT_EQ(pinned_scope.project_id, uuid(kPj2));
  // Both turns had workspace and project from local sources, so no init request was needed.
  EXPECT_EQ(init_requests(), 0u);
}

TEST_F(ContextPreflightTest, CachedBindingOfASessionFolderLastsUnderFiveMinutes) {
  bindings["/w/app"] = session::FolderBinding{uuid(kWs), "Acme", uuid(kPj), "api"};
  ContextInput first = message();
  first.folder_path = "/w/app";
  TurnScope scope = scope_for(first);
  ASSERT_FALSE(run_context_preflight(handles(), first, scope));
  ASSERT_EQ(binding_reads.size(), 1u);

  // The input's folder always reads the files.
  TurnScope again = scope_for(first);
  ASSERT_FALSE(run_context_preflight(handles(), first, again));
  EXPECT_EQ(binding_reads.size(), 2u);

  ContextInput later = message();  // the folder comes from the session now
  // 200 seconds after the last read the binding is still served from the cache, so the count stays
  // at 2.
  advance(std::chrono::seconds(200));
  TurnScope cached = scope_for(later);
  // Guards the premise: the folder must come from the session, where the first turn stored it, or
  // the files would be read regardless of age.
  ASSERT_FALSE(cached.folder_from_input);
  ASSERT_FALSE(run_context_preflight(handles(), later, cached));
  EXPECT_EQ(binding_reads.size(), 2u);

  // 200 + 100 makes exactly 300 seconds since the last read, and that already counts as stale. The
  // cached use at 200 seconds did not extend the binding's life.
  advance(std::chrono::seconds(100));
  TurnScope stale = scope_for(later);
  ASSERT_FALSE(run_context_preflight(handles(), later, stale));
  EXPECT_EQ(binding_reads.size(), 3u);
}

TEST_F(ContextPreflightTest, ExplicitProjectElsewhereMovesTheFolderToTheProcessFolder) {
  bindings["/w/app"] = session::FolderBinding{uuid(kWs), "Acme", uuid(kPj), "api"};
  bindings["/w/other"] = session::FolderBinding{uuid(kWs), "Acme", uuid(kPj2), "web"};
  cwd = "/w/other";
  // The session sits in a folder bound to kPj, while the turn asks for kPj2. The folder no longer
  // fits the project, so the process folder is tried, and its binding does name kPj2.
  sessions->apply_init_scope("/w/app", std::nullopt, std::nullopt, uuid(kWs), uuid(kPj));

  ContextInput in = message();
  in.project_id = kPj2;
  TurnScope scope = scope_for(in);
  ASSERT_FALSE(run_context_preflight(handles(), in, scope));
  EXPECT_TRUE(scope.folder_rederived);
  EXPECT_EQ(scope.folder, "/w/other");
  const auto snap = sessions->snapshot_state();
  EXPECT_EQ(snap.folder_path, "/w/other");
  EXPECT_EQ(snap.project_id, uuid(kPj2));

  // A process folder bound elsewhere leaves no folder at all; the scope is
  // replaced, not merged.
  cwd = "/w/app";
  ContextInput third = message();
  third.project_id = kPj2;
  // The first half moved the session to /w/other and kPj2, so the mismatch has to be set up again
  // before the scope is taken.
  sessions->apply_init_scope("/w/app", std::nullopt, std::nullopt, uuid(kWs), uuid(kPj));
  TurnScope none = scope_for(third);
  ASSERT_FALSE(run_context_preflight(handles(), third, none));
  EXPECT_EQ(none.folder, std::nullopt);
  EXPECT_EQ(sessions->snapshot_state().folder_path, std::nullopt);
}

TEST_F(ContextPreflightTest, SelfHealReplies) {
  const types::ClientError timeout = types::ClientError::Timeout{15};
  {
    ContextInput in = message();
    TurnScope scope = scope_for(in);
    // Without a folder there is nothing to run an init with: setup counts as checked but not
    // refreshed, setup_error stays null and no request goes out.
    const ContextReply reply = context_self_heal(handles(), in, scope, timeout);
    EXPECT_EQ(reply.text,
              "\u26a0\ufe0f [CTX_TIMEOUT] Context fetch timed out, so this turn is continuing "
              "without refreshed context.\nRetry `context(user_message=\"...\")` if you want a "
              "fresh context pack before the next tool call.\n[SELF_HEAL] Setup was checked but "
              "not recovered automatically. Run `init(folder_path=\"...\")` and retry.");
    const Json& s = reply.structured.get();
    EXPECT_EQ(s["setup_checked"], true);
    EXPECT_EQ(s["setup_refreshed"], false);
    EXPECT_EQ(s["timeout"], true);
    EXPECT_EQ(s["error"], types::to_string(timeout));
    EXPECT_TRUE(s["setup_error"].is_null());
    EXPECT_EQ(s["summary"], "Context timeout fallback");
    EXPECT_EQ(fake.request_count(), 0u);
  }
  // Routed after the first block, which expects an untouched service.
  fake.route("POST", "/api/v1/session/init",
             canned::json(Json{{"workspace_id", kWs},
                       {"version_notice", {{"behind", true}}}}.dump()));
  {
    ContextInput in = message();
    in.folder_path = "/w/app";
    TurnScope scope = scope_for(in);
    const ContextReply reply = context_self_heal(handles(), in, scope, timeout);
    EXPECT_NE(reply.text.find("\n[SELF_HEAL] Refreshed workspace/project setup via quick init. "
                              "Retry `context(...)` now.\n[VERSION_NOTICE]"),
              std::string::npos)
        << reply.text;
    EXPECT_EQ(reply.structured.get()["workspace_id"], kWs);
    EXPECT_EQ(reply.structured.get()["setup_refreshed"], true);
    EXPECT_EQ(sessions->snapshot_state().workspace_id, uuid(kWs));
    // The key is absent from the quick init's body altogether, not sent as null.
    EXPECT_FALSE(Json::parse(fake.requests().back().body).contains("client_name"));
  }
  fake.route("POST", "/api/v1/session/init", canned::error(500, "down"));
  {
    ContextInput in = message();
    in.folder_path = "/w/app";
    // The session still holds the workspace from the block before, so this scope has one; a failed
    // init is nevertheless reported as not recovered.
    TurnScope scope = scope_for(in);
    const ContextReply reply = context_self_heal(handles(), in, scope, timeout);
    EXPECT_NE(reply.text.find("not recovered automatically"), std::string::npos);
    EXPECT_NE(reply.text.find("\nSetup preflight error: "), std::string::npos);
    EXPECT_TRUE(reply.structured.get()["setup_error"].is_string());
  }
  // The three blocks share one session, and each self-heal reply adds one context call.
  EXPECT_EQ(sessions->snapshot_state().context_calls, 3u);
}

}  // namespace
}  // namespace qx::tools
