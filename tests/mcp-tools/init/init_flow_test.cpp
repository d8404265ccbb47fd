// Init transcripts against the fake service: a temporary HOME, real git
// checkouts bound on disk, the process's own services with only the
// outward-reaching ones (git hook installer, self-update) replaced.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>

#include "mcp-client/request_context.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-session/session_fixture.hpp"
#include "mcp-tools/domains/init/init.hpp"
#include "support/settings_scope.hpp"

namespace qx::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Well-formed ids that are easy to tell apart in a failure message. kOther serves as a second
// project in the listings and as a foreign workspace in the stale project cases.
constexpr const char* kWs = "11111111-1111-4111-8111-111111111111";
constexpr const char* kPj = "33333333-3333-4333-8333-333333333333";
constexpr const char* kOther = "44444444-4444-4444-8444-444444444444";

// Points HOME at a fresh temporary folder, so that bindings and settings files land there and not
// in the developer's own home. Tests serve workspaces, projects and listings, call the tool, then
// read the recorded requests and the reply text.
class InitFlowTest : public SessionFixture {
 public:
  InitFlowTest() {
    // mkdtemp fills in the X characters in place, so it needs a writable buffer. The canonical
    // path has links resolved, which keeps the folder strings used in comparisons equal to
    // resolved ones.
    std::string pattern = (fs::temp_directory_path() / "qx-initflow-XXXXXX").string();
    home = fs::canonical(fs::path(::mkdtemp(pattern.data())));
    settings.set("HOME", home.string());
    // Git capture is off by default, and the hook test turns it on for itself.
    settings.set("QUORVELANTRIX_GIT_CAPTURE", "0");
    // The reply is built at request time from `init_reply`, so a test changes what the service
    // answers by assigning that member, even after the tool was made.
    fake.route("POST", "/api/v1/session/init", [this](const RecordedRequest&) {
      return replies::json(init_reply.dump());
    });
  }
  ~InitFlowTest() override {
    // Background tasks write into the home folder, so they must end before it is removed. The
    // error code overload keeps a failed removal from throwing out of the destructor.
    runtime->shutdown(types::Deadline::after(std::chrono::seconds(10)));
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  // Takes `api`, `sessions` and the runtime as they are at this moment, so a test that replaces
  // one of them must make its tool afterwards. The hook installer only notes the folder, and the
  // version notice is always empty, which keeps the reply text the same from run to run.
  tools::ToolHandle make_tool() {
    tools::InitServices s = tools::init_services_for_process(api, sessions, runtime.get());
    s.git_capture.spawn = [this](const std::string& folder) { hook_installs.push_back(folder); };
    s.version_notice = [](const Json&) { return std::optional<std::string>(); };
    return tools::make_init_tool(api, sessions, std::move(s));
  }

  // Runs the real git, which must be installed. The single quotes cope with spaces in the path but
  // not with a quote in `name`. A failure is an EXPECT because ASSERT needs a function that
  // returns void.
  std::string git_checkout(const std::string& name) {
    const fs::path folder = home / name;
    fs::create_directories(folder);
    const std::string command = "git init -q '" + folder.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return folder.string();
  }
  // Without a project only the workspace is bound, which leaves the project to be found by folder
  // name. A failed ASSERT leaves just this helper; the test itself goes on.
  void bind(const std::string& folder, std::optional<types::Uuid> project) {
    auto bound = session::auto_init_folder(folder, uuid(kWs), "Acme", project,
                                           project ? std::optional<std::string>("api")
                                                   : std::nullopt);
    ASSERT_TRUE(bound) << session::to_string(bound.error());
  }
  // Any status but 200 makes the workspace lookup answer with that error.
  void serve_workspace(int status = 200) {
    if (status != 200) {
      fake.route("GET", std::string("/api/v1/workspaces/") + kWs, replies::error(status, "gone"));
      return;
    }
    fake.route("GET", std::string("/api/v1/workspaces/") + kWs,
               replies::json(Json{{"id", kWs}, {"name", "Acme"}, {"created_at", ""},
                                  {"updated_at", ""}}.dump()));
  }
  // Serving the same id again replaces the earlier answer, which the stale project cases depend
  // on.
  void serve_project(const char* id, const char* name, const char* workspace = kWs) {
    fake.route("GET", std::string("/api/v1/projects/") + id,
               replies::json(Json{{"id", id}, {"name", name}, {"workspace_id", workspace}}.dump()));
  }
  // `has_next` is false, so the listing is a single page and one request reads it all.
  void serve_listing(Json items) {
    fake.route("GET", "/api/v1/projects",
               replies::json(Json{{"items", std::move(items)}, {"has_next", false}}.dump()));
  }

  // The requests that decide the scope, as "METHOD path", in order, up to
  // the session-init request (later ones come from the relation graph and
  // the background tasks).
  std::vector<std::string> scope_requests() {
    // regex_match needs the whole path to fit, and each id is a single segment, so deeper paths
    // below a project or workspace are left out.
    static const std::regex scope(
        R"(^/api/v1/(session/init|workspaces/[^/]+|projects|projects/[^/]+)$)");
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) {
      if (std::regex_match(r.path, scope)) out.push_back(r.method + " " + r.path);
      // The break comes after the push, so the session-init request is kept as the last entry.
      if (r.path == "/api/v1/session/init") break;
    }
    return out;
  }
  // Gives the first session-init body since the requests were last cleared, so clear them before a
  // second call in the same test. If none was sent the result is a null value, which a test can
  // compare with to show that the call stopped earlier.
  Json init_body() {
    for (const auto& r : fake.requests()) {
      if (r.path == "/api/v1/session/init") return Json::parse(r.body);
    }
    return Json();
  }
  // Both at() and std::get throw, so an empty reply or a first item that is not text fails the
  // test.
  static std::string text_of(const types::ToolResult& result) {
    return std::get<types::ContentItem::Text>(result.content.at(0).item).text;
  }

  fs::path home;
  ScopedSettings settings;
  // Background work of one call (automatic indexing, the relation graph)
  // writes into the home folder after the call returns; a case that starts
  // afresh first lets it end.
  void settle_background_work() {
    // A runtime that has been shut down is replaced, not reused. Tools made before this call still
    // point at the old one, so make a new tool afterwards.
    runtime->shutdown(types::Deadline::after(std::chrono::seconds(10)));
    runtime = std::make_unique<types::Runtime>(2);
  }
  std::unique_ptr<types::Runtime> runtime = std::make_unique<types::Runtime>(2);
  // By default the service answers with both ids, which settles the session's project even when
  // the request carried none.
  Json init_reply = Json{{"workspace_id", kWs}, {"project_id", kPj}};
  std::vector<std::string> hook_installs;
};

const std::string kWsPath = std::string("/api/v1/workspaces/") + kWs;
const std::string kPjPath = std::string("/api/v1/projects/") + kPj;

TEST_F(InitFlowTest, ScopeSourceTranscripts) {
  struct Case {
    const char* name;
    // Runs inside the loop, after the reset, because it creates the checkouts and bindings that
    // the reset would wipe. It receives the fixture since the table itself captures nothing.
    std::function<Json(InitFlowTest&)> arrange;  // gives the call's arguments
    std::string label;
    bool sends_ids;
    std::vector<std::string> requests;
  };
  const std::vector<Case> cases = {
      {"explicit",
       [](InitFlowTest& t) {
         // Ids named by the caller are each confirmed with one lookup, and the folder is not bound
         // at all.
         t.serve_workspace();
         t.serve_project(kPj, "api");
         return Json{{"workspace_id", kWs}, {"project_id", kPj},
                     {"folder_path", t.git_checkout("api")}};
       },
       "explicit", true,
       {"GET " + kWsPath, "GET " + kPjPath, "POST /api/v1/session/init"}},
      {"local_mapping",
       [](InitFlowTest& t) {
         const std::string folder = t.git_checkout("api");
         t.bind(folder, t.uuid(kPj));
         t.serve_workspace();
         t.serve_project(kPj, "api");
         return Json{{"folder_path", folder}};
       },
       "local_mapping", true,
       // The folder check reads the project again: no user scope, no cache.
       {"GET " + kWsPath, "GET " + kPjPath, "GET " + kPjPath, "POST /api/v1/session/init"}},
      {"folder_match",
       [](InitFlowTest& t) {
         // The binding holds a workspace only, so the project is searched by name in the listing:
         // "API" matches the folder "api" regardless of case, "web" does not.
         const std::string folder = t.git_checkout("api");
         t.bind(folder, std::nullopt);
         t.serve_workspace();
         t.serve_listing(Json::array({Json{{"id", kOther}, {"name", "web"}},
                                      Json{{"id", kPj}, {"name", "API"}}}));
         return Json{{"folder_path", folder}};
       },
       "folder_match", true,
       {"GET " + kWsPath, "GET /api/v1/projects", "POST /api/v1/session/init"}},
      {"unresolved",
       [](InitFlowTest& t) {
         // A plain folder with no git and no binding offers nothing to look up, so session-init is
         // the only request and carries null ids.
         fs::create_directories(t.home / "loose");
         return Json{{"folder_path", (t.home / "loose").string()}};
       },
       "unresolved", false, {"POST /api/v1/session/init"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InitFlowTest& t = *this;
    // Must come first. A task left from the previous case could otherwise add requests after the
    // clearing, or write files into folders that are being removed.
    settle_background_work();
    fake.clear_requests();
    // Removes the checkout together with its binding, and the next line the state kept in the home
    // folder, so no case can resolve its scope from an earlier one.
    fs::remove_all(home / "api");
    fs::remove_all(home / ".quorvelantrix");
    api = make_client();  // no stored ids from the case before
    sessions = make_manager(api);
    const Json args = c.arrange(t);
    auto result = make_tool()->call(args);
    ASSERT_TRUE(result) << types::to_string(result.error());
    // The exact list also proves the absence of extra lookups. Add a request to the matching row
    // if the resolution ever needs one more.
    EXPECT_EQ(scope_requests(), c.requests);
    const Json body = init_body();
    EXPECT_EQ(body["scope_provenance"], c.label);
    EXPECT_EQ(body["folder_path"], args["folder_path"]);
    if (c.sends_ids) {
      EXPECT_EQ(body["workspace_id"], kWs);
      EXPECT_EQ(body["project_id"], kPj);
    } else {
      EXPECT_TRUE(body["workspace_id"].is_null());
      EXPECT_TRUE(body["project_id"].is_null());
    }
    // Options the caller did not give must be left out of the body altogether, not sent as null or
    // false.
    EXPECT_FALSE(body.contains("force"));
    EXPECT_FALSE(body.contains("account_mode"));
    // Holds for the unresolved case too: the request had no project, and the session takes it from
    // the reply.
    EXPECT_EQ(sessions->snapshot_state().project_id, uuid(kPj));
    // The relation graph asks for the workspace's catalog after the request.
    const auto all = fake.requests();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const RecordedRequest& r) {
      return r.path == "/api/v1/projects" && r.query.find(kWs) != std::string::npos;
    }));
  }
}

TEST_F(InitFlowTest, PinnedScopeComesBackAsInherited) {
  // A folder with neither git nor a binding, so the scope can come only from the request context.
  fs::create_directories(home / "hosted");
  client::RequestContext pinned;
  pinned.workspace_id = uuid(kWs);
  pinned.project_id = uuid(kPj);
  serve_workspace();
  serve_project(kPj, "api");
  auto tool = make_tool();
  // The tool was made outside the context, so the pinned ids have to be picked up during the call
  // and not when the tool is built.
  auto result = client::with_request_context(pinned, [&] {
    return tool->call(Json{{"folder_path", (home / "hosted").string()}});
  });
  ASSERT_TRUE(result) << types::to_string(result.error());
  EXPECT_EQ(init_body()["scope_provenance"], "inherited");
  EXPECT_EQ(init_body()["workspace_id"], kWs);
  EXPECT_NE(text_of(*result).find("\n\nFolder-based resolution found no local mapping for this "
                                  "folder (expected on the hosted remote gateway"),
            std::string::npos);

  // A pinned workspace alone: the notice, but nothing settled.
  fake.clear_requests();
  // With the project gone and a reply that names only the workspace, nothing can fill the gap. A
  // workspace alone does not earn the "inherited" label.
  pinned.project_id.reset();
  init_reply = Json{{"workspace_id", kWs}};
  auto ws_only = client::with_request_context(pinned, [&] {
    return tool->call(Json{{"folder_path", (home / "hosted").string()}});
  });
  ASSERT_TRUE(ws_only);
  EXPECT_EQ(init_body()["scope_provenance"], "unresolved");
  EXPECT_NE(text_of(*ws_only).find("Folder-based resolution found no local mapping"),
            std::string::npos);
}

TEST_F(InitFlowTest, StaleScopeFromDiskIsANoticeAndExplicitScopeIsAFailure) {
  const std::string folder = git_checkout("api");
  bind(folder, uuid(kPj));
  // The binding on disk is intact, but the service no longer knows its workspace.
  serve_workspace(404);
  // An empty reply offers no replacement workspace, which leads to the heading without one.
  init_reply = Json::object();
  auto result = make_tool()->call(Json{{"folder_path", folder}});
  ASSERT_TRUE(result) << types::to_string(result.error());
  const Json body = init_body();
  EXPECT_EQ(body["scope_provenance"], "unresolved");
  // The stale id must not travel on to the service; null asks it to choose.
  EXPECT_TRUE(body["workspace_id"].is_null());
  EXPECT_NE(text_of(*result).find(std::string("\n\nLocal/default workspace_id ") + kWs +
                                  " was stale or inaccessible; cleared it and asked the API to "
                                  "resolve an accessible workspace."),
            std::string::npos);
  // The heading still opens the text, so the notice about the stale id has to come after it.
  EXPECT_TRUE(text_of(*result).starts_with(
      "Session initialized without a resolved workspace_id.\nNo usable workspace_id"));

  // The same id named by the caller fails before any session-init request.
  fake.clear_requests();
  auto named = make_tool()->call(Json{{"workspace_id", kWs}, {"folder_path", folder}});
  // An id from disk may be outdated through no act of the caller and is dropped with a notice. One
  // the caller names is a request that cannot be met, so the 404 becomes the error.
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().kind(), types::ClientErrorKind::Http);
  // The workspace lookup stays the only request: no project check and no session-init follow a
  // refused id.
  EXPECT_EQ(scope_requests(), std::vector<std::string>{"GET " + kWsPath});
}

TEST_F(InitFlowTest, StaleProjectsFromDiskAreNotices) {
  const std::string folder = git_checkout("api");
  // Bound once for all three cases, so each call has to leave the mapping on disk for the next one
  // to find stale again.
  bind(folder, uuid(kPj));
  serve_workspace();
  init_reply = Json::object();
  struct Case {
    const char* name;
    std::function<void()> serve;
    std::string notice;
  };
  // A missing project and one in a foreign workspace share a wording. A project that exists in the
  // right workspace but is called "billing" gets its own, naming both the project and the folder.
  const std::vector<Case> cases = {
      {"gone", [this] { fake.route("GET", kPjPath, replies::error(404, "gone")); },
       std::string("Local folder mapping project_id ") + kPj +
           " was stale; resolved current project from workspace data."},
      {"other workspace", [this] { serve_project(kPj, "api", kOther); },
       std::string("Local folder mapping project_id ") + kPj +
           " was stale; resolved current project from workspace data."},
      {"other folder", [this] { serve_project(kPj, "billing"); },
       std::string("Local folder mapping project_id ") + kPj +
           " points to project 'billing' which does not match folder '" + folder +
           "'; resolved current project from workspace data."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear_requests();
    c.serve();
    // The folder-name fallback finds nothing in an empty workspace.
    serve_listing(Json::array());
    auto result = make_tool()->call(Json{{"folder_path", folder}});
    ASSERT_TRUE(result) << types::to_string(result.error());
    // The leading newlines require the notice to be a paragraph of its own.
    EXPECT_NE(text_of(*result).find("\n\n" + c.notice), std::string::npos) << text_of(*result);
    EXPECT_EQ(init_body()["scope_provenance"], "unresolved");
    // Only the project was stale, so the workspace from the binding is still sent.
    EXPECT_EQ(init_body()["workspace_id"], kWs);
    EXPECT_TRUE(init_body()["project_id"].is_null());
  }
}

TEST_F(InitFlowTest, TwoProjectsNamedLikeTheFolderFailTheCall) {
  const std::string folder = git_checkout("api");
  bind(folder, std::nullopt);
  serve_workspace();
  // Names are compared without case and hyphens, so "api" and "A-P-I" both equal the folder "api".
  // Taking either could tie the session to the wrong project, hence the error that asks for an
  // explicit choice.
  serve_listing(Json::array({Json{{"id", kPj}, {"name", "api"}},
                             Json{{"id", kOther}, {"name", "A-P-I"}}}));
  auto result = make_tool()->call(Json{{"folder_path", folder}});
  ASSERT_FALSE(result);
  EXPECT_EQ(types::to_string(result.error()),
            "Validation error: Multiple projects match folder name 'api'; pass an explicit "
            "project_id or repository_url.");
  // A null body means that no session-init request was sent.
  EXPECT_EQ(init_body(), Json());
}

TEST_F(InitFlowTest, BoundCheckoutWritesBackAndGetsItsHooks) {
  // Overrides the fixture's default, without which no hook would be installed.
  settings.set("QUORVELANTRIX_GIT_CAPTURE", "1");
  const std::string folder = git_checkout("api");
  bind(folder, uuid(kPj));
  serve_workspace();
  serve_project(kPj, "api");
  // The service calls the workspace "Acme Corp" while the binding says "Acme". The difference is
  // what makes the write-back visible at the end.
  init_reply = Json{{"workspace_id", kWs},
                    {"project_id", kPj},
                    {"workspace", {{"name", "Acme Corp"}}},
                    {"project_name", "api"},
                    {"context", "remember this"}};
  auto result = make_tool()->call(Json{{"folder_path", folder}, {"auto_index", false}});
  ASSERT_TRUE(result) << types::to_string(result.error());
  const std::string text = text_of(*result);
  // Exactly one installation, for the bound folder itself.
  EXPECT_EQ(hook_installs, std::vector<std::string>{folder});
  // Heading, git capture, index block, team context, context pack: in that order.
  const auto at = [&text](std::string_view part) { return text.find(part); };
  // find gives npos, the largest value, for a missing part, so presence is checked before
  // positions are compared.
  ASSERT_NE(at("Git capture: hooks installed"), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("Session ready for workspace: Acme Corp, project: api\n"));
  // Blocks are separated by one blank line. Three newlines in a row would mean an empty block or a
  // separator added twice.
  EXPECT_EQ(at("\n\n\n"), std::string::npos) << text;
  // auto_index off, but the new config file is a local change the index
  // lacks, and the folder has no index entry: a run starts.
  const auto index = at("\n\nIndex update started in background");
  ASSERT_NE(index, std::string::npos) << text;
  EXPECT_LT(at("Git capture:"), index);
  EXPECT_LT(index, at("[ACCOUNT_CONTEXT]"));
  EXPECT_LT(at("[ACCOUNT_CONTEXT]"), at("--- Context Pack ---\nremember this"));
  // The service's workspace name reaches the folder's own binding.
  std::ifstream config(fs::path(folder) / ".quorvelantrix" / "config.json");
  // Read from the checkout's own config after the call. The binding stored "Acme" there, so the
  // longer name can only have come from the reply.
  const Json stored = Json::parse(config);
  EXPECT_EQ(stored["workspace_name"], "Acme Corp");
  // Checked with ASSERT because the next line dereferences it.
  ASSERT_TRUE(result->structured_content);
  EXPECT_EQ(result->structured_content->get()["resolved_scope"]["project_id"], kPj);
}

TEST_F(InitFlowTest, PostCompactRestoreFailureIsReportedNotRaised) {
  serve_workspace();
  serve_project(kPj, "api");
  // Only the restore lookup fails. Scope and session-init succeed, so the call as a whole has to
  // succeed as well.
  fake.route("POST", "/api/v1/session/restore", replies::error(500, "restore down"));
  auto result = make_tool()->call(
      Json{{"workspace_id", kWs}, {"project_id", kPj}, {"is_post_compact", true}});
  ASSERT_TRUE(result) << types::to_string(result.error());
  const std::string text = text_of(*result);
  const std::string marker = "\n\n--- Post-Compaction Restore ---\n[POST_COMPACTION_RESTORE] "
                             "Restore lookup failed: ";
  const auto at = text.find(marker);
  ASSERT_NE(at, std::string::npos) << text;
  // The fallback hint closes the text, so the restore block must stay the last one.
  EXPECT_TRUE(text.ends_with("Use `session(action=\"recall\", query=\"what were we doing before "
                             "compaction\")` as fallback."));
  ASSERT_TRUE(result->structured_content);
  const Json& members = result->structured_content->get();
  const std::string error = members["post_compact_restore_error"].get<std::string>();
  // The structured member and the text must carry the same error. Joining marker, error and the
  // start of the hint also checks that nothing stands between them.
  EXPECT_NE(text.find(marker + error + ". Use"), std::string::npos);
  // The call returned normally, yet after a failed restore the session must not count as fully
  // initialized.
  EXPECT_FALSE(sessions->snapshot_state().init_complete);
}

TEST(InitReplyText, BlocksKeepTheirOrder) {
  // Filled by hand and passed to a plain function, so this test needs neither service nor home
  // folder.
  tools::InitReplyFacts facts;
  facts.workspace = types::Uuid::parse(kWs).value();
  facts.project = types::Uuid::parse(kPj).value();
  facts.workspace_name = "W";
  facts.project_name = "P";
  facts.notice = "notice";
  facts.scope_confirmation = "confirm";
  // The git and index texts bring their own leading blank line, while the others are bare and get
  // theirs when the text is put together. The expected string shows the same spacing for both
  // kinds.
  facts.git_capture_line = "\n\ngit";
  facts.index_block = "\n\nindex";
  facts.version_line = "[VERSION_NOTICE] v";
  facts.project_map_line = "map";
  facts.local_delta_block = "delta";
  facts.team_block = "team";
  facts.restore_block = "[POST_COMPACTION_RESTORE] r";
  // Concise replies leave out the system reminders, so the expected text has none.
  facts.concise = true;
  // Two blocks come from the reply and not from the facts: the suggested action, which goes ahead
  // of the notice, and the context pack, which follows the team block.
  const Json reply = {{"project_routing", {{"status", "auto_created"}, {"suggested_action", "act"}}},
                      {"context", "pack"}};
  // The text is compared whole, so a new block, a changed separator or a moved part fails here and
  // has to be placed on purpose.
  EXPECT_EQ(tools::init_reply_text(facts, reply),
            std::string("Session ready for workspace: W, project: P\nResolved workspace_id: ") +
                kWs + "\nResolved project_id: " + kPj +
                "\n\nact\n\nnotice\n\nconfirm\n\ngit\n\nindex\n\n[VERSION_NOTICE] v\n\nmap"
                "\n\ndelta\n\nteam\n\n--- Context Pack ---\npack\n\n--- Post-Compaction Restore "
                "---\n[POST_COMPACTION_RESTORE] r");

  // Reminders only without concise texts; the Windsurf one after the first.
  tools::InitReplyFacts plain;
  // With no ids, no names and an empty reply, only the heading and the reminders remain.
  plain.concise = false;
  plain.windsurf = true;
  const std::string text = tools::init_reply_text(plain, Json::object());
  EXPECT_TRUE(text.starts_with("Session initialized without a resolved workspace_id.\nNo usable"));
  const auto first = text.find("\n\n<system-reminder>\nCRITICAL");
  const auto second = text.find("\n\n<system-reminder>\nWindsurf-specific");
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(first, second);
  // Ending on the closing tag shows that no empty block or stray newline follows the last
  // reminder.
  EXPECT_TRUE(text.ends_with("</system-reminder>"));
}

}  // namespace
}  // namespace qx::testing
