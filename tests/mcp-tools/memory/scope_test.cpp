#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-client/request_context.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/memory/scoped_write.hpp"
#include "mcp-tools/domains/scope/scope_resolution.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

constexpr const char* kScopeWsA = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kScopeWsB = "bbbbbbbb-0000-4000-8000-000000000002";
constexpr const char* kScopeWsC = "cccccccc-0000-4000-8000-000000000003";
constexpr const char* kScopeP1 = "11111111-0000-4000-8000-000000000001";
constexpr const char* kScopeP2 = "22222222-0000-4000-8000-000000000002";
constexpr const char* kScopeP3 = "33333333-0000-4000-8000-000000000003";

types::Uuid scope_uuid(const char* text) { return types::Uuid::parse(text).value(); }

std::string scope_validation(const types::ClientError& error) {
  const auto* v = error.get<types::ClientError::Validation>();
  return v == nullptr ? std::string("<not a validation error>") : v->text;
}

// A session manager on a client of its own, so the defaults that binding a
// session pushes into its client never reach the resolver's client.
struct ScopeWorld {
  std::optional<std::string> configured_workspace;
  std::optional<std::string> configured_project;

  ScopeServices services() const {
    types::ClientConfig config;
    config.base_url = "http://127.0.0.1:9";  // never contacted
    types::ClientConfig resolver_config = config;
    resolver_config.default_workspace_id = configured_workspace;
    resolver_config.default_project_id = configured_project;
    auto manager = std::make_shared<session::SessionManager>(
        client::new_mcp_client(config).value(), config);
    return {client::new_mcp_client(resolver_config).value(), manager};
  }
};

struct ScopeCase {
  const char* name;
  std::optional<const char*> session_ws, session_project;
  std::optional<const char*> request_ws, request_project;
  std::optional<const char*> configured_ws, configured_project;
  std::optional<std::string> workspace_text, project_text;
  std::optional<const char*> want_ws, want_project;
};

std::optional<types::Uuid> maybe_uuid(const std::optional<const char*>& text) {
  return text ? std::optional<types::Uuid>(scope_uuid(*text)) : std::nullopt;
}
std::optional<std::string> maybe_text(const std::optional<const char*>& text) {
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

TEST(ScopeResolution, SourcesInOrder) {
  const ScopeCase cases[] = {
      {"nothing anywhere", {}, {}, {}, {}, {}, {}, {}, {}, {}, {}},
      {"session binding", kScopeWsA, kScopeP1, kScopeWsB, kScopeP2, kScopeWsC, kScopeP3, {}, {},
       kScopeWsA, kScopeP1},
      {"request when no session", {}, {}, kScopeWsB, kScopeP2, kScopeWsC, kScopeP3, {}, {},
       kScopeWsB, kScopeP2},
      {"configured defaults", {}, {}, {}, {}, kScopeWsC, kScopeP3, {}, {}, kScopeWsC, kScopeP3},
      {"explicit ids win, upper case and blanks", kScopeWsA, kScopeP1, {}, {}, {}, {},
       std::string("  BBBBBBBB-0000-4000-8000-000000000002 "),
       std::string("{22222222-0000-4000-8000-000000000002}"), kScopeWsB, kScopeP2},
      {"blank texts read as absent", kScopeWsA, kScopeP1, {}, {}, {}, {}, std::string("  "),
       std::string(""), kScopeWsA, kScopeP1},
      // The session's project was bound under workspace A, not B.
      {"explicit workspace drops a project of another one", kScopeWsA, kScopeP1, {}, {}, {}, {},
       std::string(kScopeWsB), {}, kScopeWsB, {}},
      {"explicit workspace keeps a project bound with it", kScopeWsA, kScopeP1, {}, {}, {}, {},
       std::string(kScopeWsA), {}, kScopeWsA, kScopeP1},
      {"project without a workspace of its own", {}, {}, {}, {}, {}, kScopeP3,
       std::string(kScopeWsB), {}, kScopeWsB, kScopeP3},
      {"session workspace, configured project of another", kScopeWsA, {}, {}, {}, kScopeWsC,
       kScopeP3, {}, {}, kScopeWsA, {}},
  };
  for (const ScopeCase& c : cases) {
    ScopeWorld world{maybe_text(c.configured_ws), maybe_text(c.configured_project)};
    const ScopeServices services = world.services();
    if (c.session_ws || c.session_project) {
      services.sessions->update_scope(std::nullopt, maybe_uuid(c.session_ws),
                                      maybe_uuid(c.session_project));
    }
    client::RequestContext context;
    context.workspace_id = maybe_uuid(c.request_ws);
    context.project_id = maybe_uuid(c.request_project);
    const auto run = [&] {
      auto read = resolve_tool_scope(services, c.workspace_text, c.project_text);
      auto write = resolve_validated_scope(services, c.workspace_text, c.project_text);
      ASSERT_TRUE(read.ok()) << c.name;
      ASSERT_TRUE(write.ok()) << c.name;
      EXPECT_EQ(read.value().workspace_id, maybe_uuid(c.want_ws)) << c.name;
      EXPECT_EQ(read.value().project_id, maybe_uuid(c.want_project)) << c.name;
      EXPECT_FALSE(read.value().note) << c.name;
      EXPECT_EQ(write.value().workspace_id, maybe_uuid(c.want_ws)) << c.name;
      EXPECT_EQ(write.value().project_id, maybe_uuid(c.want_project)) << c.name;
      EXPECT_FALSE(write.value().note) << c.name;
      EXPECT_FALSE(write.value().reconnected) << c.name;
    };
    if (c.request_ws || c.request_project) {
      client::with_request_context(context, run);
    } else {
      run();
    }
  }
}

TEST(ScopeResolution, RefusesTextsThatAreNoIds) {
  const ScopeServices services = ScopeWorld{}.services();
  struct Case {
    std::optional<std::string> workspace, project;
    const char* message;
  };
  const Case cases[] = {
      {std::string(" abc "), std::string("also bad"), "Invalid workspace_id UUID: abc"},
      {std::nullopt, std::string(" My Project "), "Invalid project_id UUID: My Project"},
  };
  for (const Case& c : cases) {
    auto read = resolve_tool_scope(services, c.workspace, c.project);
    auto write = resolve_validated_scope(services, c.workspace, c.project);
    ASSERT_FALSE(read.ok());
    ASSERT_FALSE(write.ok());
    EXPECT_EQ(scope_validation(read.error()), c.message);
    EXPECT_EQ(scope_validation(write.error()), c.message);
  }
}

TEST(ScopeResolution, RelatedProjectsOfTheSession) {
  const ScopeServices services = ScopeWorld{}.services();
  services.sessions->update_scope(std::nullopt, scope_uuid(kScopeWsA), scope_uuid(kScopeP1));
  session::RelationGraph graph;
  graph["a"] = {kScopeP2, "a", "/a", session::RelationKind::Child};
  graph["b"] = {kScopeP2, "b", "/b", session::RelationKind::Child};
  graph["c"] = {kScopeP1, "c", "/c", session::RelationKind::Child};
  graph["d"] = {" 33333333-0000-4000-8000-000000000003", "d", "/d", session::RelationKind::Child};
  graph["e"] = {kScopeP3, "e", "/e", session::RelationKind::Sibling};
  services.sessions->set_relation_graph(graph);

  auto scope = resolve_tool_scope(services, std::nullopt, std::nullopt);
  ASSERT_TRUE(scope.ok());
  EXPECT_EQ(scope.value().related_project_ids,
            (std::vector<types::Uuid>{scope_uuid(kScopeP2), scope_uuid(kScopeP3)}));
  // A named project that stays ends the resolution before the entries.
  auto named = resolve_tool_scope(services, std::nullopt, std::string(kScopeP3));
  ASSERT_TRUE(named.ok());
  EXPECT_TRUE(named.value().related_project_ids.empty());
}

TEST(ScopeResolution, ValidatedSwitches) {
  const ScopeServices services = ScopeWorld{}.services();
  services.sessions->update_scope(std::nullopt, scope_uuid(kScopeWsA), std::nullopt);

  auto skipped = resolve_validated_scope(services, std::nullopt, std::nullopt, false, true);
  ASSERT_TRUE(skipped.ok());
  EXPECT_FALSE(skipped.value().workspace_id);

  auto stale = resolve_validated_scope(services, std::nullopt, std::string(kScopeP2), true, false);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(scope_validation(stale.error()),
            std::string("Project scope recovery failed: project_id ") + kScopeP2 +
                " is invalid and no current folder/session project could be validated. Re-run "
                "init(folder_path=\"...\") to reconnect this workspace.");

  services.sessions->update_scope(std::nullopt, scope_uuid(kScopeWsA), scope_uuid(kScopeP1));
  auto replaced =
      resolve_validated_scope(services, std::nullopt, std::string(kScopeP2), true, false);
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(replaced.value().project_id, scope_uuid(kScopeP1));
  EXPECT_EQ(replaced.value().stale_project_id, scope_uuid(kScopeP2));
  EXPECT_EQ(replaced.value().requested_project_id, scope_uuid(kScopeP2));

  auto no_text = resolve_validated_scope(services, std::nullopt, std::nullopt, true, false);
  ASSERT_TRUE(no_text.ok());
  EXPECT_FALSE(no_text.value().stale_project_id);
}

TEST(ScopeResolution, RecoveryDeclinesEveryFailure) {
  const ScopeServices services = ScopeWorld{}.services();
  const types::ClientError failures[] = {
      types::ClientError::Http{404, "project not found", types::ApiErrorCode::NotFound, {}},
      types::ClientError::Http{403, "forbidden", types::ApiErrorCode::Forbidden, {}},
      types::ClientError::Network{"connection refused"},
  };
  for (const types::ClientError& failure : failures) {
    auto recovered = recover_stale_scope(failure, services, std::nullopt, std::nullopt);
    ASSERT_FALSE(recovered.ok());
    EXPECT_EQ(to_string(recovered.error()), to_string(failure));
  }
}

TEST(ScopeRecoveryFields, SetOnlyWhenTheScopeCallsForThem) {
  const json original = {{"id", "n1"}, {"scope_recovered", "old"}};
  ValidatedScope plain{std::nullopt, scope_uuid(kScopeWsA), scope_uuid(kScopeP1),
                       std::nullopt, std::nullopt, false};
  json untouched = original;
  annotate_result_with_scope_recovery(untouched, plain);
  EXPECT_EQ(untouched.dump(), original.dump());

  ValidatedScope noted = plain;
  noted.note = "Adopted workspace_id ...";
  json annotated = original;
  annotate_result_with_scope_recovery(annotated, noted);
  EXPECT_EQ(annotated, (json{{"id", "n1"},
                             {"scope_recovered", false},
                             {"stale_project_id", nullptr},
                             {"requested_project_id", nullptr},
                             {"resolved_workspace_id", kScopeWsA},
                             {"resolved_project_id", kScopeP1},
                             {"scope_recovery_note", "Adopted workspace_id ..."}}));

  ValidatedScope recovered{std::nullopt, std::nullopt, scope_uuid(kScopeP2),
                           scope_uuid(kScopeP1), scope_uuid(kScopeP1), true};
  json after_retry = json::object();
  annotate_result_with_scope_recovery(after_retry, recovered);
  EXPECT_EQ(after_retry["scope_recovered"], true);
  EXPECT_EQ(after_retry["stale_project_id"], kScopeP1);
  EXPECT_EQ(after_retry["resolved_workspace_id"], nullptr);
  EXPECT_EQ(after_retry["scope_recovery_note"], nullptr);

  for (json other : {json::array({1}), json("text"), json(nullptr)}) {
    const std::string before = other.dump();
    annotate_result_with_scope_recovery(other, recovered);
    EXPECT_EQ(other.dump(), before);
  }
}

// ---- the scoped-write wrapper ----

struct WrapperRig {
  int resolutions = 0;
  int recoveries = 0;
  std::vector<std::optional<types::Uuid>> attempted_projects;
  std::optional<types::ClientError> resolve_failure;
  bool recovery_declines = false;

  ScopeRecoveryOps ops() {
    return {[this](const ScopeServices&, const std::optional<std::string>&,
                   const std::optional<std::string>& project)
                -> Result<ValidatedScope, types::ClientError> {
              ++resolutions;
              if (resolve_failure) return qx::err(*resolve_failure);
              ValidatedScope scope;
              scope.workspace_id = scope_uuid(kScopeWsA);
              scope.project_id = types::Uuid::parse_optional(project);
              scope.requested_project_id = scope.project_id;
              return scope;
            },
            [this](types::ClientError failure, const ScopeServices&,
                   const std::optional<std::string>&, const std::optional<std::string>&)
                -> Result<ValidatedScope, types::ClientError> {
              ++recoveries;
              if (recovery_declines) return qx::err(std::move(failure));
              ValidatedScope scope;
              scope.workspace_id = scope_uuid(kScopeWsA);
              scope.project_id = scope_uuid(kScopeP2);
              scope.stale_project_id = scope_uuid(kScopeP1);
              scope.note = "Recovered from stale project scope after " + to_string(failure) + ".";
              scope.reconnected = true;
              return scope;
            }};
  }
};

struct CreateRecord {
  std::string title;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
};

types::ClientError stale_project_failure() {
  return types::ClientError::Http{404, "project not found", types::ApiErrorCode::NotFound, {}};
}

TEST(ScopedWrite, OneRetryAfterARecoveredScope) {
  const ScopeServices services = ScopeWorld{}.services();
  struct Case {
    const char* name;
    int failing_attempts;  // the write fails this many times first
    bool recovery_declines;
    bool ok;
    int attempts;
    int recoveries;
  };
  const Case cases[] = {
      {"first attempt succeeds", 0, false, true, 1, 0},
      {"stale scope recovered, retry succeeds", 1, false, true, 2, 1},
      {"retry fails too: its error, no second recovery", 2, false, false, 2, 1},
      {"recovery declines: the first error", 1, true, false, 1, 1},
  };
  for (const Case& c : cases) {
    WrapperRig rig;
    rig.recovery_declines = c.recovery_declines;
    const CreateRecord record{"Ship it", scope_uuid(kScopeWsC), std::nullopt};
    int attempts = 0;
    auto outcome = run_with_validated_scope(
        record, services, std::nullopt, std::string(kScopeP1),
        [&](const client::McpClient&, CreateRecord attempt)
            -> Result<std::string, types::ClientError> {
          ++attempts;
          rig.attempted_projects.push_back(attempt.project_id);
          EXPECT_EQ(attempt.title, "Ship it");
          EXPECT_EQ(attempt.workspace_id, scope_uuid(kScopeWsA));
          if (attempts <= c.failing_attempts) {
            return qx::err(types::ClientError(types::ClientError::Http{
                404, "project gone (attempt " + std::to_string(attempts) + ")",
                types::ApiErrorCode::NotFound, {}}));
          }
          return std::string("stored");
        },
        rig.ops());
    EXPECT_EQ(outcome.ok(), c.ok) << c.name;
    EXPECT_EQ(attempts, c.attempts) << c.name;
    EXPECT_EQ(rig.recoveries, c.recoveries) << c.name;
    EXPECT_EQ(rig.resolutions, 1) << c.name;
    EXPECT_EQ(rig.attempted_projects.front(), scope_uuid(kScopeP1)) << c.name;
    if (c.attempts == 2) {
      EXPECT_EQ(rig.attempted_projects.back(), scope_uuid(kScopeP2)) << c.name;
    }
    if (!c.ok) {
      EXPECT_NE(to_string(outcome.error()).find("attempt " + std::to_string(c.attempts)),
                std::string::npos)
          << c.name;
      continue;
    }
    EXPECT_EQ(outcome.value().value, "stored");
    EXPECT_EQ(outcome.value().scope.reconnected, c.attempts == 2) << c.name;
    if (c.attempts == 2) {
      EXPECT_EQ(*outcome.value().scope.note,
                "Recovered from stale project scope after HTTP error (404): project gone "
                "(attempt 1).");
    }
  }
}

TEST(ScopedWrite, FailedResolutionWritesNothing) {
  const ScopeServices services = ScopeWorld{}.services();
  WrapperRig rig;
  rig.resolve_failure = types::ClientError::Validation{"Invalid workspace_id UUID: abc"};
  int attempts = 0;
  auto outcome = run_with_validated_scope(
      services, std::string("abc"), std::nullopt,
      [&](const client::McpClient&, const ValidatedScope&) -> Result<int, types::ClientError> {
        ++attempts;
        return 1;
      },
      rig.ops());
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(to_string(outcome.error()), "Validation error: Invalid workspace_id UUID: abc");
  EXPECT_EQ(attempts, 0);
  EXPECT_EQ(rig.recoveries, 0);
}

TEST(ScopedWrite, DefaultResolverHandsTheFailureBack) {
  const ScopeServices services = ScopeWorld{}.services();
  services.sessions->update_scope(std::nullopt, scope_uuid(kScopeWsB), scope_uuid(kScopeP3));
  std::vector<ValidatedScope> seen;
  auto outcome = run_with_validated_scope(
      services, std::nullopt, std::nullopt,
      [&](const client::McpClient&, const ValidatedScope& scope) -> Result<int, types::ClientError> {
        seen.push_back(scope);
        return qx::err(stale_project_failure());
      });
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(to_string(outcome.error()), to_string(stale_project_failure()));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].workspace_id, scope_uuid(kScopeWsB));
  EXPECT_EQ(seen[0].project_id, scope_uuid(kScopeP3));

  auto read = resolve_memory_scope(services, std::nullopt, std::string(kScopeP1));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value().workspace_id, scope_uuid(kScopeWsB));
  EXPECT_EQ(read.value().project_id, scope_uuid(kScopeP1));
}

}  // namespace
}  // namespace qx::tools
