/*
 * Checks how resolve_tool_scope turns optional workspace and project texts, the session, its
 * mapped folder and the configured defaults into one workspace, project, note and list of related
 * projects. The tests fill the session and folder through the fixture, resolve, and then compare
 * the scope, the requests the fake server saw and, for folder bindings, the session and client
 * config left behind. Rows of one table share the session and the request log, so a row must bind
 * or clear whatever its own expectations rest on before it resolves.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mcp-client/request_context.hpp"
#include "scope_fixture.hpp"

namespace qx::tools::testing {
namespace {

using qx::testing::StoreRoute;

// Expected when an accessible folder binding wins: the first id is the workspace given up, the
// second the one used. The comparison is on the whole text, so a changed word in the resolver's
// note fails the rows that use it.
std::string n1_tool(const char* before, const char* binding) {
  return std::string("workspace_id ") + before +
         " was stale for the current folder and was ignored; using workspace_id " + binding +
         " from folder mapping.";
}
std::string n2_tool(const char* binding) {
  return std::string("Ignored stale folder workspace_id ") + binding +
         " because it is not accessible. Run init(folder_path=\"...\") or pass workspace_id "
         "explicitly after checking workspace access.";
}
// The N3 text covers a project that can no longer be loaded, while N4 below covers one that loads
// but sits in another workspace. Both tell the caller to omit the id, so they differ only in the
// reason.
std::string n3_tool(const char* project) {
  return std::string("project_id ") + project +
         " no longer exists and was ignored. Do NOT pass this project_id again \u2014 omit it and "
         "let the session resolve the correct project scope automatically.";
}
std::string n4_tool(const char* project) {
  return std::string("project_id ") + project +
         " belongs to a different workspace and was ignored. Do NOT pass this project_id again "
         "\u2014 omit it and let the session resolve the correct project scope automatically.";
}

using ToolScope = ScopeResolverFixture;

// With no source at all the resolver still succeeds, with an empty scope. A tool call without any
// scope is therefore not an error at this level, and it costs no request.
TEST_F(ToolScope, NothingAnywhereAsksNothing) {
  auto scope = resolve_tool_scope(services(), std::nullopt, std::nullopt);
  ASSERT_TRUE(scope.ok()) << types::to_string(scope.error());
  EXPECT_FALSE(scope.value().workspace_id);
  EXPECT_FALSE(scope.value().project_id);
  EXPECT_FALSE(scope.value().note);
  EXPECT_TRUE(scope.value().related_project_ids.empty());
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(ToolScope, WorkspaceTexts) {
  // The session workspace gives the blank text something to fall back on: "   " must yield B,
  // which shows that blank counts as absent and not as an invalid id.
  bind_session(std::nullopt, kWsB, std::nullopt);
  struct Case {
    std::string text;
    std::optional<const char*> want;
    const char* error;
  };
  const Case cases[] = {
      {"  AAAAAAAA-0000-4000-8000-00000000000A ", kWsA, nullptr},
      {"   ", kWsB, nullptr},
      {" abc ", std::nullopt, "Invalid workspace_id UUID: abc"},
  };
  for (const Case& c : cases) {
    // The log is emptied for each row so that the zero count in the failing row covers that row
    // alone.
    fake.clear_requests();
    // The name lookup comes after the workspace, so a bad workspace fails
    // before the project listing is ever asked for.
    auto scope = resolve_tool_scope(
        services(), c.text, c.error ? std::optional<std::string>("alpha-app") : std::nullopt);
    // The message quotes the trimmed text: " abc " is reported as abc.
    if (c.error != nullptr) {
      ASSERT_FALSE(scope.ok()) << c.text;
      EXPECT_EQ(message_of(scope.error()), c.error);
      EXPECT_EQ(fake.request_count(), 0u) << c.text;
      continue;
    }
    ASSERT_TRUE(scope.ok()) << c.text << ": " << types::to_string(scope.error());
    EXPECT_EQ(scope.value().workspace_id, id_of(c.want)) << c.text;
  }
}

TEST_F(ToolScope, FolderBindings) {
  struct Case {
    const char* name;
    std::optional<const char*> session_ws;
    const char* folder_ws;
    std::optional<std::string> workspace_text;
    std::optional<const char*> want_ws;
    std::optional<const char*> want_project;
    std::optional<std::string> want_note;
    // True where the resolver is expected to wipe the session's scope and the configured defaults
    // as well as answer without a workspace.
    bool reset;
  };
  const Case cases[] = {
      {"reachable binding replaces the session workspace", kWsA, kWsB, std::nullopt, kWsB, kPB1,
       n1_tool(kWsA, kWsB), false},
      {"unreachable binding equal to the workspace removes it", kWsGone, kWsGone, std::nullopt,
       std::nullopt, std::nullopt, n2_tool(kWsGone), true},
      {"unreachable binding of another workspace leaves it", kWsA, kWsGone, std::nullopt, kWsA,
       std::nullopt, n2_tool(kWsGone), false},
      {"an explicit workspace ignores the binding", kWsA, kWsB, std::string(kWsA), kWsA,
       std::nullopt, std::nullopt, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The folder_ws comparison is between pointers, so a row has to use the kWsB constant itself;
    // an equal string stored elsewhere would map the folder to kPGone. The counter gives each row
    // its own folder.
    const std::string folder =
        mapped_folder("f" + std::to_string(n++), c.folder_ws, c.folder_ws == kWsB ? kPB1 : kPGone);
    bind_session(folder, c.session_ws, std::nullopt);
    // Kept in a variable because the client config is read back from this same object after the
    // call, to see whether its defaults survived.
    const ScopeServices s = services(kWsA);
    fake.clear_requests();
    auto scope = resolve_tool_scope(s, c.workspace_text, std::nullopt);
    ASSERT_TRUE(scope.ok()) << c.name << ": " << types::to_string(scope.error());
    EXPECT_EQ(scope.value().workspace_id, id_of(c.want_ws)) << c.name;
    EXPECT_EQ(scope.value().note, c.want_note) << c.name;
    if (c.want_project) {
      EXPECT_EQ(scope.value().project_id, id_of(c.want_project)) << c.name;
    }
    if (c.workspace_text) {
      // An explicit workspace must also save the lookups: neither the bound workspace nor its
      // project may be asked for.
      EXPECT_EQ(requests_to(std::string("/api/v1/workspaces/") + c.folder_ws), 0u) << c.name;
      // The binding's project was never a candidate.
      EXPECT_FALSE(scope.value().project_id) << c.name;
      EXPECT_EQ(requests_to(std::string("/api/v1/projects/") + kPB1), 0u) << c.name;
    }
    const auto snapshot = sessions->snapshot_state();
    const types::ClientConfig after = s.client.effective_config();
    // A reset clears workspace and project but keeps the folder path. In that row the configured
    // default A is dropped too, so the result has no workspace even though A was available as a
    // default.
    if (c.reset) {
      EXPECT_FALSE(snapshot.workspace_id) << c.name;
      EXPECT_FALSE(snapshot.project_id) << c.name;
      EXPECT_EQ(snapshot.folder_path, folder) << c.name;
      EXPECT_FALSE(after.default_workspace_id) << c.name;
      EXPECT_FALSE(after.default_project_id) << c.name;
    } else {
      // Without a reset nothing is written back. In the first row the answer is workspace B while
      // the session still holds A afterwards.
      EXPECT_EQ(snapshot.workspace_id, id_of(c.session_ws)) << c.name;
      EXPECT_EQ(after.default_workspace_id, std::optional<std::string>(kWsA)) << c.name;
    }
  }
}

// A folder mapped and indexed here, bound in the caller's own session,
// serves a caller on this machine; for a remote caller that bound the same
// path it is only a name, so nothing of it is looked up or served.
TEST_F(ToolScope, TheSessionsFolderServesOnlyACallerOnThisMachine) {
  const std::string folder = mapped_folder("shared", kWsB, kPB1);
  // The folder is both mapped and indexed, so the remote row has to ignore two separate sources of
  // a project.
  index_folder(folder, kPB1);
  client::RequestContext remote;
  remote.api_key_override = "remote-key";
  remote.own_credential_only = true;
  remote.remote_caller = true;
  struct Case {
    const char* name;
    // Without a context the row runs directly, which stands for the local caller.
    std::optional<client::RequestContext> context;
    std::optional<const char*> want_ws;
    std::optional<const char*> want_project;
  };
  const Case cases[] = {
      {"caller on this machine", std::nullopt, kWsB, kPB1},
      {"remote caller", remote, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Binding happens inside the lambda so that it runs under the row's request context, just like
    // the resolution. The snapshot check proves that the remote caller really did bind the folder,
    // so its empty result is not due to a missing path.
    const auto resolve = [&] {
      bind_session(folder, std::nullopt, std::nullopt);
      EXPECT_EQ(sessions->snapshot_state().folder_path, folder) << c.name;
      fake.clear_requests();
      return resolve_tool_scope(services(), std::nullopt, std::nullopt);
    };
    auto scope = c.context ? client::with_request_context(*c.context, resolve) : resolve();
    ASSERT_TRUE(scope.ok()) << c.name << ": " << types::to_string(scope.error());
    EXPECT_EQ(scope.value().workspace_id, id_of(c.want_ws)) << c.name;
    EXPECT_EQ(scope.value().project_id, id_of(c.want_project)) << c.name;
    if (!c.want_ws) EXPECT_EQ(fake.request_count(), 0u) << c.name;
  }
}

TEST_F(ToolScope, ExplicitProjects) {
  struct Case {
    const char* name;
    std::optional<const char*> session_ws;
    std::optional<const char*> session_project;
    bool folder_b;  // a folder mapped to B with its project
    // Either an id or a project name; " alpha docs " with its blanks must find kPA2 by name.
    std::string project_text;
    std::optional<const char*> want_ws;
    std::optional<const char*> want_project;
    std::optional<std::string> want_note;
  };
  const Case cases[] = {
      {"gone: N3, the folder project instead", kWsB, std::nullopt, true, kPGone, kWsB, kPB1,
       n3_tool(kPGone)},
      {"another workspace: N4, candidates checked against the workspace", kWsA, kPA1, false, kPB1,
       kWsA, kPA1, n4_tool(kPB1)},
      {"no workspace known: the project's own, no note", std::nullopt, std::nullopt, false, kPB1,
       kWsB, kPB1, std::nullopt},
      {"a project of no workspace stays", kWsA, std::nullopt, false, kPFree, kWsA, kPFree,
       std::nullopt},
      {"N1 then a stale project: N3 alone", kWsA, std::nullopt, true, kPGone, kWsB, kPB1,
       n3_tool(kPGone)},
      {"a name of the workspace", kWsA, std::nullopt, false, " alpha docs ", kWsA, kPA2,
       std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::optional<std::string> folder;
    if (c.folder_b) folder = mapped_folder("p" + std::to_string(n++), kWsB, kPB1);
    bind_session(folder, c.session_ws, c.session_project);
    session::RelationGraph graph;
    // One related project, kPA2, is set for every row, so an empty list in the result comes from
    // the resolver's decision and not from missing data.
    graph["child"] = {kPA2, "child", "/child", session::RelationKind::Child};
    sessions->set_relation_graph(graph);
    auto scope = resolve_tool_scope(services(), std::nullopt, c.project_text);
    ASSERT_TRUE(scope.ok()) << c.name << ": " << types::to_string(scope.error());
    EXPECT_EQ(scope.value().workspace_id, id_of(c.want_ws)) << c.name;
    EXPECT_EQ(scope.value().project_id, id_of(c.want_project)) << c.name;
    EXPECT_EQ(scope.value().note, c.want_note) << c.name;
    // A project that stayed ends the call before the session's entries.
    const bool stayed = !c.want_note;
    // The list is empty if the requested project stayed, or if the answer is kPA2 itself, which is
    // not listed as related to itself. After N3 the answer is kPB1, so kPA2 remains and the list
    // is not empty. Like the folder comparison above, this one compares pointers.
    EXPECT_EQ(scope.value().related_project_ids.empty(), stayed || c.want_project == kPA2)
        << c.name;
  }
}

// Separates load failures that mean the project is stale from those that must reach the caller.
// Status alone does not decide: a 500 naming the project foreign key counts as stale, a 500 for an
// unavailable database does not.
TEST_F(ToolScope, ExplicitProjectLoadFailures) {
  bind_session(std::nullopt, kWsA, kPA1);
  struct Case {
    int status;
    const char* code;
    const char* message;
    bool stale;
  };
  const Case cases[] = {
      {400, "bad_request", "project_id is invalid for this workspace", true},
      {500, "internal", "insert violates foreign key constraint \"docs_project_id_fkey\"", true},
      {500, "internal", "database unavailable", false},
      {403, "forbidden", "Forbidden", false},
  };
  for (const Case& c : cases) {
    // The failure is tied to kPB1 only, so the session's kPA1 still loads and can replace it.
    store->fail_record(StoreRoute::GetProject, kPB1, c.status, c.code, c.message);
    auto scope = resolve_tool_scope(services(), std::nullopt, std::string(kPB1));
    if (c.stale) {
      ASSERT_TRUE(scope.ok()) << c.message;
      EXPECT_EQ(scope.value().note, n3_tool(kPB1)) << c.message;
      EXPECT_EQ(scope.value().project_id, uuid(kPA1)) << c.message;
    } else {
      ASSERT_FALSE(scope.ok()) << c.message;
      EXPECT_NE(types::to_string(scope.error()).find(c.message), std::string::npos);
    }
  }
}

TEST_F(ToolScope, CandidatesAndRelatedProjects) {
  // The indexed and the folder project are one id: it is checked once.
  const std::string folder = mapped_folder("repo", kWsA, kPA2);
  index_folder(folder, kPA2);
  bind_session(folder, kWsA, kPA1);
  session::RelationGraph graph;
  // Four entries for one expected id: kPB1 appears twice and is listed once, kPA2 is left out as
  // the resolved project, and the malformed id is skipped without failing the call.
  graph["a"] = {kPB1, "a", "/a", session::RelationKind::Child};
  graph["b"] = {kPB1, "b", "/b", session::RelationKind::Child};
  graph["c"] = {kPA2, "c", "/c", session::RelationKind::Child};
  graph["d"] = {"not an id", "d", "/d", session::RelationKind::Child};
  sessions->set_relation_graph(graph);
  fake.clear_requests();
  const auto resolve = [this] {
    return as_stdio([this] { return resolve_tool_scope(services(), std::nullopt, std::nullopt); });
  };
  auto scope = resolve();
  ASSERT_TRUE(scope.ok()) << types::to_string(scope.error());
  EXPECT_EQ(scope.value().project_id, uuid(kPA2));
  EXPECT_EQ(requests_to(std::string("/api/v1/projects/") + kPA2), 1u);
  EXPECT_EQ(requests_to(std::string("/api/v1/projects/") + kPA1), 0u) << "the loop stops";
  EXPECT_EQ(scope.value().related_project_ids, std::vector<types::Uuid>{uuid(kPB1)});

  // Within the cache lifetime the same resolution asks nothing.
  fake.clear_requests();
  auto again = resolve();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value().project_id, uuid(kPA2));
  EXPECT_EQ(fake.request_count(), 0u);

  // No candidate valid: no project, the workspace and the entries stay.
  bind_session(std::nullopt, kWsB, kPA1);
  auto none = resolve_tool_scope(services(), std::nullopt, std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.value().workspace_id, uuid(kWsB));
  EXPECT_FALSE(none.value().project_id);
  // The graph set earlier survives the new binding. With no project resolved, kPA2 is no longer
  // excluded and joins the list.
  EXPECT_EQ(none.value().related_project_ids, (std::vector<types::Uuid>{uuid(kPB1), uuid(kPA2)}));
}

}  // namespace
}  // namespace qx::tools::testing
