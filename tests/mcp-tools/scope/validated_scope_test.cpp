/*
 * Exercises resolve_validated_scope, which may write a repaired scope back to the session, and
 * recover_stale_scope, which reacts to a failed HTTP call by resolving again. The main table gives
 * a session, folder and agent texts and checks the answer together with the session afterwards.
 * Further tests cover refusals, the reset after an unreachable folder workspace, caching, and the
 * recovery notes. The last part runs the same inputs through this resolver and resolve_tool_scope
 * and expects equal scopes when nothing is stale.
 */
#include <gtest/gtest.h>

#include <string>

#include "scope_fixture.hpp"

namespace qx::tools::testing {
namespace {

using qx::testing::StoreRoute;

// These builders hold the full expected note texts. The resolver can join two of them with a
// single space, so a row writes a combined note as one builder, a space and the next.
std::string vn1(const char* before, const char* binding) {
  return std::string("Ignored stale workspace_id ") + before +
         " because the current folder resolves to workspace_id " + binding + ".";
}
std::string vn2(const char* binding) {
  return std::string("Ignored stale folder workspace_id ") + binding +
         " because it is not accessible. Run init(folder_path=\"...\") or pass workspace_id "
         "explicitly after checking workspace access.";
}
std::string vn3(const char* project) {
  return std::string("Ignored stale project_id ") + project +
         " because it is no longer valid; reconnecting to the current folder project.";
}
// Used when the requested project decides the workspace, which needs a workspace the agent did not
// name. With a named workspace the same project is rejected with the vn5 text instead.
std::string vn4(const char* workspace, const char* project) {
  return std::string("Adopted workspace_id ") + workspace +
         " from explicitly requested project_id " + project +
         " because the active workspace was soft/drifted.";
}
std::string vn5(const char* project) {
  return std::string("Ignored stale project_id ") + project +
         " because it belongs to a different workspace; reconnecting to the current folder "
         "project.";
}
// Unlike vn4, the project here was not requested: it is a candidate that loads but belongs to
// another workspace.
std::string vn6(const char* workspace, const char* project) {
  return std::string("Adopted workspace_id ") + workspace + " from project " + project +
         " because the active workspace had no reachable project.";
}
// The short form follows another note that already gave the reason; vn7_alone adds the reason
// itself because nothing precedes it. Both take the label of the source that supplied the project.
std::string vn7_short(const char* project, const char* label) {
  return std::string("Reconnected to project_id ") + project + " from " + label + ".";
}
std::string vn7_alone(const char* project, const char* label) {
  return std::string("Reconnected to project_id ") + project + " from " + label +
         " because the prior project scope was stale.";
}
// An error message, not a note: it is expected where a known stale project finds no replacement.
std::string vn_recovery_failed(const char* project) {
  return std::string("Project scope recovery failed: project_id ") + project +
         " is invalid and no current folder/session project could be validated. Re-run "
         "init(folder_path=\"...\") to reconnect this workspace.";
}

using ValidatedScopeTest = ScopeResolverFixture;

// One row: the session, an optional folder binding (and index entry), the
// agent's texts and switches, and what must come out, the session included.
struct ValidatedCase {
  const char* name;
  std::optional<const char*> session_ws;
  std::optional<const char*> session_project;
  std::optional<const char*> folder_ws;       // a mapped folder of this workspace
  std::optional<const char*> folder_project;  // its mapped project
  std::optional<const char*> indexed;         // the folder's indexed project
  std::optional<std::string> workspace_text;
  std::optional<std::string> project_text;
  // The caller already knows the project is stale, so it must not be accepted again even if it
  // would load.
  bool requested_stale;
  // Keeps the session workspace out of the answer. The row using it expects no workspace, yet the
  // session still holds A afterwards.
  bool skip_fallback;
  // Expected:
  std::optional<const char*> want_ws;
  std::optional<const char*> want_project;
  // Filled where the agent's own project text was rejected. The row that only declares staleness,
  // without a text, expects no id here.
  std::optional<const char*> want_stale;
  std::optional<std::string> want_note;
  // True if the project came from another source than the request and the session was updated to
  // it, or if the workspace was adopted along with a candidate.
  bool reconnected;
  // The session afterwards is stated separately from the wanted scope because the two can differ:
  // the N4 row answers B with kPB1 but leaves the session on A with no project.
  std::optional<const char*> session_ws_after;
  std::optional<const char*> session_project_after;
};

// Each row binds the session afresh, so the writes made by one reconnection do not leak into the
// next row. In the second pass row, session A holds kPB1: nothing fits A, but kPB1 loads, so B is
// adopted and written with it.
TEST_F(ValidatedScopeTest, Table) {
  // One row per case reads better than one field per line.
  // clang-format off
  const ValidatedCase cases[] = {
      {"nothing anywhere", {}, {}, {}, {}, {}, {}, {}, false, false,
       {}, {}, {}, {}, false, {}, {}},
      {"skip_fallback_workspace leaves the session workspace unused", kWsA, {}, {}, {}, {}, {},
       {}, false, true, {}, {}, {}, {}, false, kWsA, {}},
      {"accessible binding of another workspace: N1, folder project reconnected", kWsA, kPA1,
       kWsB, kPB1, {}, {}, {}, false, false, kWsB, kPB1, {},
       vn1(kWsA, kWsB) + " " + vn7_short(kPB1, "current folder mapping"), true, kWsB, kPB1},
      {"requested project gone: N3, reconnect to the folder project", kWsA, {}, kWsA, kPA2, {},
       {}, std::string(kPGone), false, false, kWsA, kPA2, kPGone,
       vn3(kPGone) + " " + vn7_short(kPA2, "current folder mapping"), true, kWsA, kPA2},
      {"declared stale without text, nothing valid: no project, no failure", kWsA, kPGone, {},
       {}, {}, {}, {}, true, false, kWsA, {}, {}, {}, false, kWsA, kPGone},
      {"project of another workspace, soft workspace: N4 adopts it", kWsA, {}, {}, {}, {}, {},
       std::string(kPB1), false, false, kWsB, kPB1, {}, vn4(kWsB, kPB1), false, kWsA, {}},
      {"the same with the workspace named: N5, reconnect within it", kWsA, kPA1, {}, {}, {},
       std::string(kWsA), std::string(kPB1), false, false, kWsA, kPA1, kPB1,
       vn5(kPB1) + " " + vn7_short(kPA1, "session/default scope"), true, kWsA, kPA1},
      {"indexed and folder project are one: tried once under the index label", kWsA, kPA1, kWsA,
       kPA2, kPA2, {}, {}, false, false, kWsA, kPA2, {},
       vn7_alone(kPA2, "local index metadata"), true, kWsA, kPA2},
      {"the session's own project, nothing stale: no note, no write", kWsA, kPA1, {}, {}, {}, {},
       {}, false, false, kWsA, kPA1, {}, {}, false, kWsA, kPA1},
      {"second pass adopts the workspace of a loadable candidate", kWsA, kPB1, {}, {}, {}, {}, {},
       false, false, kWsB, kPB1, {},
       vn6(kWsB, kPB1) + " " + vn7_short(kPB1, "session/default scope"), true, kWsB, kPB1},
      {"a step-8 note replaced by the step-11 one, then the reconnection", kWsA, {}, kWsB, kPB1,
       {}, {}, std::string(kPGone), false, false, kWsB, kPB1, kPGone,
       vn3(kPGone) + " " + vn7_short(kPB1, "current folder mapping"), true, kWsB, kPB1},
  };
  // clang-format on
  int n = 0;
  for (const ValidatedCase& c : cases) {
    std::optional<std::string> folder;
    if (c.folder_ws) {
      folder = mapped_folder("v" + std::to_string(n++), *c.folder_ws, c.folder_project);
      // An index entry needs a folder, so a row's indexed project has no effect unless it also
      // names a folder workspace.
      if (c.indexed) index_folder(*folder, *c.indexed);
    }
    bind_session(folder, c.session_ws, c.session_project);
    auto scope = resolve_validated_scope(services(), c.workspace_text, c.project_text,
                                         c.requested_stale, c.skip_fallback);
    ASSERT_TRUE(scope.ok()) << c.name << ": " << types::to_string(scope.error());
    const ValidatedScope& v = scope.value();
    EXPECT_EQ(v.workspace_id, id_of(c.want_ws)) << c.name;
    EXPECT_EQ(v.project_id, id_of(c.want_project)) << c.name;
    EXPECT_EQ(v.stale_project_id, id_of(c.want_stale)) << c.name;
    EXPECT_EQ(v.note, c.want_note) << c.name;
    EXPECT_EQ(v.reconnected, c.reconnected) << c.name;
    const auto snapshot = sessions->snapshot_state();
    // A reconnection has to reach the session, or the next call would start from the stale scope
    // again. Rows without one expect the session exactly as it was bound.
    EXPECT_EQ(snapshot.workspace_id, id_of(c.session_ws_after)) << c.name;
    EXPECT_EQ(snapshot.project_id, id_of(c.session_project_after)) << c.name;
    // Compared as an optional: the folder path must survive a scope write, and a row without a
    // folder must not gain one.
    EXPECT_EQ(snapshot.folder_path, folder) << c.name;
  }
}

TEST_F(ValidatedScopeTest, Refusals) {
  bind_session(std::nullopt, kWsA, std::nullopt);
  // The text is trimmed before it is parsed and quoted, and it is rejected before any lookup.
  auto bad = resolve_validated_scope(services(), std::string("  not-a-uuid "), std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(message_of(bad.error()), "Invalid workspace_id UUID: not-a-uuid");
  EXPECT_EQ(fake.request_count(), 0u);

  // Known stale and nothing to replace it: the call fails.
  auto unreplaced =
      resolve_validated_scope(services(), std::nullopt, std::string(kPB1), true, false);
  // kPB1 exists in the store, but the fourth argument declares it stale, so it cannot serve as its
  // own replacement. The session holds no project and no folder is bound, which leaves no
  // candidate.
  ASSERT_FALSE(unreplaced.ok());
  EXPECT_EQ(message_of(unreplaced.error()), vn_recovery_failed(kPB1));
  EXPECT_EQ(sessions->snapshot_state().workspace_id, uuid(kWsA)) << "nothing written";

  // A candidate that fails with anything but the access answers ends it.
  bind_session(std::nullopt, kWsA, kPB1);
  store->fail_record(StoreRoute::GetProject, kPB1, 500, "internal", "database unavailable");
  // The broken candidate is the session's project, not a requested one. Skipping it like a stale
  // project would hide a server failure and could move the session to a wrong scope.
  auto broken = resolve_validated_scope(services(), std::nullopt, std::nullopt);
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(types::to_string(broken.error()).find("database unavailable"), std::string::npos);
}

// The folder, the session and the configured defaults all point to the unreachable workspace, so
// no source may bring it back.
TEST_F(ValidatedScopeTest, UnreachableFolderWorkspaceResetsTheSession) {
  const std::string folder = mapped_folder("lost", kWsGone);
  bind_session(folder, kWsGone, std::nullopt);
  const ScopeServices s = services(kWsGone, kPGone);
  auto scope = resolve_validated_scope(s, std::nullopt, std::nullopt);
  ASSERT_TRUE(scope.ok()) << types::to_string(scope.error());
  EXPECT_FALSE(scope.value().workspace_id);
  EXPECT_FALSE(scope.value().project_id);
  EXPECT_EQ(scope.value().note, vn2(kWsGone));
  const auto snapshot = sessions->snapshot_state();
  EXPECT_FALSE(snapshot.workspace_id);
  // The folder path stays so that the session still knows where it is, though it has lost its
  // workspace.
  EXPECT_EQ(snapshot.folder_path, folder);
  EXPECT_FALSE(s.client.effective_config().default_workspace_id);
  EXPECT_FALSE(s.client.effective_config().default_project_id);
}

TEST_F(ValidatedScopeTest, WarmCacheAsksNothing) {
  const std::string folder = mapped_folder("warm", kWsA, kPA2);
  bind_session(folder, kWsA, kPA2);
  // Runs both resolvers in one go and returns their projects. A failed result becomes an empty
  // optional, so the comparison below fails cleanly instead of reading the value of an error.
  const auto both = [this] {
    return as_stdio([this] {
      auto write = resolve_validated_scope(services(), std::nullopt, std::nullopt);
      auto read = resolve_tool_scope(services(), std::nullopt, std::nullopt);
      EXPECT_TRUE(write.ok() && read.ok());
      return std::make_pair(write.ok() ? write.value().project_id : std::nullopt,
                            read.ok() ? read.value().project_id : std::nullopt);
    });
  };
  EXPECT_EQ(both(), std::make_pair(id_of(kPA2), id_of(kPA2)));
  // Shows that the first run really did ask the server. Without this the zero count after the
  // second run would prove nothing about the cache.
  EXPECT_GT(lookups(), 0u);
  fake.clear_requests();
  EXPECT_EQ(both(), std::make_pair(id_of(kPA2), id_of(kPA2)));
  EXPECT_EQ(fake.request_count(), 0u);
}

// ---- recovery ----

using ScopeRecovery = ScopeResolverFixture;

// Builds the HTTP form of the client error from its status, code and message, leaving its last
// member empty.
types::ClientError scope_http_failure(std::uint16_t status, types::ApiErrorCode code,
                                      std::string message) {
  return types::ClientError::Http{status, std::move(message), code, {}};
}

// Recovery declines three kinds of failure: one with no HTTP answer, a 403 for a workspace the
// agent named itself, and a conflict. The 403 is declined because of the explicit text; the next
// test recovers from the same error without it.
TEST_F(ScopeRecovery, DeclinedFailuresComeBackUnchanged) {
  bind_session(std::nullopt, kWsA, kPA1);
  struct Case {
    types::ClientError failure;
    std::optional<std::string> workspace_text;
  };
  const Case cases[] = {
      {types::ClientError::Network{"connection refused"}, std::nullopt},
      {scope_http_failure(403, types::ApiErrorCode::Forbidden, "Forbidden"), std::string(kWsA)},
      {scope_http_failure(409, types::ApiErrorCode::Conflict, "conflict"), std::nullopt},
  };
  for (const Case& c : cases) {
    fake.clear_requests();
    auto got = recover_stale_scope(c.failure, services(), c.workspace_text, std::nullopt);
    ASSERT_FALSE(got.ok());
    // The errors are compared by their rendered text, so the original status and message must both
    // come through.
    EXPECT_EQ(types::to_string(got.error()), types::to_string(c.failure));
    EXPECT_EQ(fake.request_count(), 0u) << "no resolution ran";
  }
}

TEST_F(ScopeRecovery, RefusedFallbackWorkspace) {
  const types::ClientError refused =
      scope_http_failure(403, types::ApiErrorCode::Forbidden, "Forbidden");
  // The folder gives another accessible workspace: the resolver's note.
  const std::string folder = mapped_folder("mapped", kWsA, kPA1);
  bind_session(folder, kWsB, kPB1);
  // The blank project text counts as absent, so no stale id is involved.
  auto mapped = recover_stale_scope(refused, services(), std::nullopt, std::string("  "));
  ASSERT_TRUE(mapped.ok()) << types::to_string(mapped.error());
  EXPECT_EQ(mapped.value().workspace_id, uuid(kWsA));
  EXPECT_EQ(mapped.value().project_id, uuid(kPA1));
  EXPECT_TRUE(mapped.value().reconnected);
  // The session was on B and the answer is A, yet the note has only the reconnection sentence and
  // no vn1 part about a replaced workspace.
  EXPECT_EQ(mapped.value().note, vn7_alone(kPA1, "current folder mapping"));

  // Nothing to say from the resolver: the workspace recovery note.
  bind_session(std::nullopt, kWsA, kPB1);
  // Session A carries a project of B. The retry leaves out A, and the project leads to its own
  // workspace B.
  auto plain = recover_stale_scope(refused, services(), std::nullopt, std::nullopt);
  ASSERT_TRUE(plain.ok()) << types::to_string(plain.error());
  EXPECT_EQ(plain.value().workspace_id, uuid(kWsB));
  EXPECT_EQ(plain.value().project_id, uuid(kPB1));
  EXPECT_TRUE(plain.value().reconnected);
  // The status and message of the original failure are worked into the note, so the caller can see
  // what was recovered from.
  EXPECT_EQ(plain.value().note,
            "Recovered from stale workspace scope after HTTP error (403): Forbidden; retried "
            "without the forbidden fallback workspace.");
}

TEST_F(ScopeRecovery, StaleProject) {
  const types::ClientError gone =
      scope_http_failure(404, types::ApiErrorCode::NotFound, "Project not found");
  const std::string folder = mapped_folder("repo", kWsA, kPA2);
  // The session and the agent's text name the same missing project, which leaves the folder's kPA2
  // as the replacement.
  bind_session(folder, kWsA, kPGone);
  auto got = recover_stale_scope(gone, services(), std::nullopt, std::string(kPGone));
  ASSERT_TRUE(got.ok()) << types::to_string(got.error());
  EXPECT_EQ(got.value().stale_project_id, uuid(kPGone));
  EXPECT_EQ(got.value().project_id, uuid(kPA2));
  EXPECT_TRUE(got.value().reconnected);
  // Only the reconnection sentence is expected; the vn3 text that the table shows for a missing
  // requested project does not appear here.
  EXPECT_EQ(got.value().note, vn7_alone(kPA2, "current folder mapping"));
  // The annotation adds its keys to the tool's own result object, in place, so the agent learns
  // both the dropped id and the one used instead.
  nlohmann::json result = {{"id", "n1"}};
  annotate_result_with_scope_recovery(result, got.value());
  EXPECT_EQ(result["stale_project_id"], kPGone);
  EXPECT_EQ(result["resolved_project_id"], kPA2);
  EXPECT_EQ(result["scope_recovered"], true);

  // No project anywhere and no stale id known: the recovery itself fails.
  bind_session(std::nullopt, kWsA, std::nullopt);
  auto none = recover_stale_scope(gone, services(), std::nullopt, std::nullopt);
  ASSERT_FALSE(none.ok());
  // With no id to name, the message carries the HTTP failure instead. The case below knows the id
  // and so gets the resolver's message, which quotes it.
  EXPECT_EQ(message_of(none.error()),
            "Project scope recovery failed after HTTP error (404): Project not found. Re-run "
            "init(folder_path=\"...\") to reconnect this workspace.");

  // A known stale id with nothing valid: the resolver's own failure.
  auto unreplaced = recover_stale_scope(gone, services(), std::nullopt, std::string(kPGone));
  ASSERT_FALSE(unreplaced.ok());
  EXPECT_EQ(message_of(unreplaced.error()), vn_recovery_failed(kPGone));
}

}  // namespace
}  // namespace qx::tools::testing

namespace qx::tools::testing {
namespace {

using ScopeSources = ScopeResolverFixture;

// Where the workspace and project come from when nothing is stale: the
// same answer from both resolvers.
TEST_F(ScopeSources, InOrderForBothResolvers) {
  // A third workspace with its own project lets session, request and configuration each hold
  // different ids, so the answer tells which source won.
  const char* ws_c = "cccccccc-0000-4000-8000-00000000000c";
  const char* pc1 = "c1c1c1c1-0000-4000-8000-0000000000c1";
  store->add_workspace("Gamma", ws_c);
  store->add_project("gamma-app", std::string(ws_c), std::nullopt, pc1);
  struct Case {
    const char* name;
    std::optional<const char*> session_ws, session_project;
    std::optional<const char*> request_ws, request_project;
    std::optional<const char*> configured_ws, configured_project;
    // A blank text must behave exactly like a missing one, both for "  " and for the empty string.
    std::optional<std::string> workspace_text, project_text;
    std::optional<const char*> want_ws, want_project;
  };
  // One row per case reads better than one field per line.
  // clang-format off
  const Case cases[] = {
      {"session binding first", kWsA, kPA1, kWsB, kPB1, ws_c, pc1, {}, {}, kWsA, kPA1},
      {"the request's when no session", {}, {}, kWsB, kPB1, ws_c, pc1, {}, {}, kWsB, kPB1},
      {"configured defaults last", {}, {}, {}, {}, ws_c, pc1, {}, {}, ws_c, pc1},
      {"explicit ids win, upper case and blanks", kWsA, kPA1, {}, {}, {}, {},
       std::string("  BBBBBBBB-0000-4000-8000-00000000000B "),
       std::string("{b1b1b1b1-0000-4000-8000-0000000000b1}"), kWsB, kPB1},
      {"blank texts read as absent", kWsA, kPA1, {}, {}, {}, {}, std::string("  "),
       std::string(""), kWsA, kPA1},
      {"an explicit workspace drops a project of another one", kWsA, kPA1, {}, {}, {}, {},
       std::string(kWsB), {}, kWsB, {}},
      {"an explicit workspace keeps a project of its own", kWsA, kPA1, {}, {}, {}, {},
       std::string(kWsA), {}, kWsA, kPA1},
      {"a project of no workspace fits any", {}, {}, {}, {}, {}, kPFree, std::string(kWsB), {},
       kWsB, kPFree},
  };
  // clang-format on
  for (const Case& c : cases) {
    bind_session(std::nullopt, c.session_ws, c.session_project);
    const ScopeServices s = services(
        c.configured_ws ? std::optional<std::string>(*c.configured_ws) : std::nullopt,
        c.configured_project ? std::optional<std::string>(*c.configured_project) : std::nullopt);
    client::RequestContext context;
    // The ids go into the context as optionals, so a row without request values leaves them unset.
    context.workspace_id = id_of(c.request_ws);
    context.project_id = id_of(c.request_project);
    // The lambda returns nothing because the ASSERT macros leave the enclosing function with a
    // plain return. A failed assertion therefore ends this row only, and the loop goes on.
    const auto run = [&] {
      // The resolver that writes nothing for these rows' inputs runs first, and both see the same
      // session binding and the same services object.
      auto read = resolve_tool_scope(s, c.workspace_text, c.project_text);
      auto write = resolve_validated_scope(s, c.workspace_text, c.project_text);
      ASSERT_TRUE(read.ok()) << c.name << ": " << types::to_string(read.error());
      ASSERT_TRUE(write.ok()) << c.name << ": " << types::to_string(write.error());
      EXPECT_EQ(read.value().workspace_id, id_of(c.want_ws)) << c.name;
      EXPECT_EQ(read.value().project_id, id_of(c.want_project)) << c.name;
      // An explicit workspace that drops the session's project is not staleness: the row with B
      // named loses kPA1 without any note.
      EXPECT_FALSE(read.value().note) << c.name;
      EXPECT_EQ(write.value().workspace_id, id_of(c.want_ws)) << c.name;
      EXPECT_EQ(write.value().project_id, id_of(c.want_project)) << c.name;
      EXPECT_FALSE(write.value().note) << c.name;
      EXPECT_FALSE(write.value().reconnected) << c.name;
    };
    // The context is installed only for rows that fill it; the others run with no request context
    // at all, not with an empty one.
    if (c.request_ws || c.request_project) {
      client::with_request_context(context, run);
    } else {
      run();
    }
  }
}

}  // namespace
}  // namespace qx::tools::testing
