/*
 * Exercises the scope annotation of JSON results and the scoped-write wrapper that resolves a
 * scope, runs a write with it and retries after a recovery. In the wrapper tests a WrapperRig
 * supplies the resolve and recover callbacks through ops(), counts their calls and keeps the
 * project each write attempt received. Control goes from resolve to the write, then on failure to
 * recover and a second write with the recovered scope. The rig is shared state: its switches must
 * be set before the run, and it must outlive the callbacks.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/memory/scoped_write.hpp"
#include "mcp-tools/domains/scope/scope_resolution.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Both rig callbacks answer with workspace A, while C stands only in the record to be written, so
// a write that sees C has not had the scope applied. P1 is the stale project and P2 the one
// recovery gives.
constexpr const char* kScopeWsA = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kScopeWsC = "cccccccc-0000-4000-8000-000000000003";
constexpr const char* kScopeP1 = "11111111-0000-4000-8000-000000000001";
constexpr const char* kScopeP2 = "22222222-0000-4000-8000-000000000002";

types::Uuid scope_uuid(const char* text) { return types::Uuid::parse(text).value(); }

// The wrapper's tests put their own resolver operations in, so the
// services' client is never contacted.
struct ScopeWorld {
  ScopeServices services() const {
    types::ClientConfig config;
    config.base_url = "http://127.0.0.1:9";
    auto manager = std::make_shared<session::SessionManager>(
        client::new_mcp_client(config).value(), config);
    return {client::new_mcp_client(config).value(), manager};
  }
};

TEST(ScopeRecoveryFields, SetOnlyWhenTheScopeCallsForThem) {
  const json original = {{"id", "n1"}, {"scope_recovered", "old"}};
  ValidatedScope plain{std::nullopt, scope_uuid(kScopeWsA), scope_uuid(kScopeP1),
                       std::nullopt, std::nullopt, false};
  // With neither a note nor a reconnect the result stays as it was, so even the "old" value under
  // a field name the annotation uses survives.
  json untouched = original;
  annotate_result_with_scope_recovery(untouched, plain);
  EXPECT_EQ(untouched.dump(), original.dump());

  // A note alone is enough, without a reconnect: six fields are written, "old" is overwritten with
  // false, and absent ids appear as null instead of being left out.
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

  // A reconnect alone is enough too; the missing note does not suppress the fields.
  ValidatedScope recovered{std::nullopt, std::nullopt, scope_uuid(kScopeP2),
                           scope_uuid(kScopeP1), scope_uuid(kScopeP1), true};
  json after_retry = json::object();
  annotate_result_with_scope_recovery(after_retry, recovered);
  EXPECT_EQ(after_retry["scope_recovered"], true);
  EXPECT_EQ(after_retry["stale_project_id"], kScopeP1);
  EXPECT_EQ(after_retry["resolved_workspace_id"], nullptr);
  EXPECT_EQ(after_retry["scope_recovery_note"], nullptr);

  // Fields need an object to sit in. Null matters here because writing to a null json by key would
  // turn it into an object.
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
  // Filled by the test's own write callback, not by ops(): one entry per attempt, in order.
  std::vector<std::optional<types::Uuid>> attempted_projects;
  std::optional<types::ClientError> resolve_failure;
  bool recovery_declines = false;

  // Both callbacks capture this, so the rig must not be destroyed or moved while the returned
  // operations are in use.
  ScopeRecoveryOps ops() {
    return {[this](const ScopeServices&, const std::optional<std::string>&,
                   const std::optional<std::string>& project)
                -> Result<ValidatedScope, types::ClientError> {
              ++resolutions;
              if (resolve_failure) return qx::err(*resolve_failure);
              // The requested workspace is ignored in favour of A, but the project follows the
              // request, which lets a test tell what the wrapper passed in.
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
              // Declining hands back the very failure received, so the caller ends up with the
              // write's first error.
              if (recovery_declines) return qx::err(std::move(failure));
              ValidatedScope scope;
              scope.workspace_id = scope_uuid(kScopeWsA);
              scope.project_id = scope_uuid(kScopeP2);
              scope.stale_project_id = scope_uuid(kScopeP1);
              // The note embeds the failure's text, which shows later that recovery was given the
              // first attempt's error.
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
  // In the second row attempt 1 fails on P1, recovery yields P2 and attempt 2 stores. In the third
  // row attempt 2 fails as well, and the run ends there with one recovery.
  const Case cases[] = {
      {"first attempt succeeds", 0, false, true, 1, 0},
      {"stale scope recovered, retry succeeds", 1, false, true, 2, 1},
      {"retry fails too: its error, no second recovery", 2, false, false, 2, 1},
      {"recovery declines: the first error", 1, true, false, 1, 1},
  };
  for (const Case& c : cases) {
    WrapperRig rig;
    rig.recovery_declines = c.recovery_declines;
    // Workspace C and no project go in; the write must see A and P1, so both are taken from the
    // scope while the title passes through.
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
    // The retry takes its scope from recovery and does not resolve afresh.
    EXPECT_EQ(rig.resolutions, 1) << c.name;
    EXPECT_EQ(rig.attempted_projects.front(), scope_uuid(kScopeP1)) << c.name;
    if (c.attempts == 2) {
      EXPECT_EQ(rig.attempted_projects.back(), scope_uuid(kScopeP2)) << c.name;
    }
    if (!c.ok) {
      // The attempt number in the message tells which error came out: "attempt 2" when the retry
      // failed, "attempt 1" when recovery declined.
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

// This overload takes no record and hands the scope itself to the write. A failed resolution is
// returned as it is, before any write and without asking for recovery.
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

}  // namespace
}  // namespace qx::tools
