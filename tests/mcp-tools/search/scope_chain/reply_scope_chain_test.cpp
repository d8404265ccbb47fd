/*
 * Checks how a search falls back through project scopes until one gives usable results.
 * ScopeSignals become an ordered, duplicate-free list of candidates, and run_candidate_chain tries
 * them in turn through an AttemptRunner. It records the winner and the stage labels in
 * SearchReplyState, from which the fallback notes are built. ScriptedService plays the search
 * service: it answers by project id and keeps the requests it saw, so tests can count attempts as
 * well as check the outcome. Some errors let the chain continue and others stop it.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-tools/domains/search/scope_chain/scope_chain.hpp"

namespace qx::tools {
namespace {

// The number is padded to the twelve digits of the last group, so 7 ends in 000000000007. It must
// not be negative, since a minus sign would spoil the UUID.
types::Uuid chain_id(int n) {
  return types::Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012d}", n)).value();
}

std::vector<std::optional<types::Uuid>> chain_ids(std::initializer_list<int> ns) {
  std::vector<std::optional<types::Uuid>> out;
  for (int n : ns) {
    if (n == 0) {
      out.emplace_back(std::nullopt);
    } else {
      out.emplace_back(chain_id(n));
    }
  }
  return out;
}

std::vector<std::optional<types::Uuid>> chain_seeded(const ScopeSignals& signals,
                                                     std::string_view query = "parse config") {
  ScopeCandidates candidates;
  seed_scope_candidates(candidates, signals);
  finish_scope_candidates(candidates, signals, query);
  return candidates.entries();
}

TEST(ReplyScopeChain, CandidateOrderFollowsTheScopeSignals) {
  // 0 stands for the workspace-wide entry.
  ScopeSignals none;
  EXPECT_EQ(chain_seeded(none), chain_ids({0}));

  ScopeSignals explicit_first;
  explicit_first.explicit_project = chain_id(1);
  explicit_first.mapped_project = chain_id(2);
  explicit_first.pinned_project = chain_id(1);
  // The pinned project repeats the explicit one and is dropped, giving 1 then 2. No workspace-wide
  // entry appears until team mode adds it at the end.
  EXPECT_EQ(chain_seeded(explicit_first), chain_ids({1, 2}));
  explicit_first.mode = SearchMode::team;
  EXPECT_EQ(chain_seeded(explicit_first), chain_ids({1, 2, 0}));

  ScopeSignals pinned_mapped;
  pinned_mapped.pinned_project = chain_id(3);
  pinned_mapped.mapped_project = chain_id(4);
  pinned_mapped.resolved_project = chain_id(3);
  pinned_mapped.resolution_candidates = {chain_id(5), chain_id(4)};
  // The resolved project repeats 3 and the second resolution candidate repeats 4, so 5 is the one
  // new entry from them.
  EXPECT_EQ(chain_seeded(pinned_mapped), chain_ids({3, 4, 5}));
  EXPECT_EQ(chain_seeded(pinned_mapped, "  Search ACROSS PROJECTS for retries "),
            chain_ids({3, 4, 5, 0}));

  ScopeSignals only_resolution;
  only_resolution.resolution_candidates = {chain_id(6)};
  // With no explicit, pinned or mapped project, the workspace-wide entry is tried ahead of a mere
  // resolution candidate.
  EXPECT_EQ(chain_seeded(only_resolution), chain_ids({0, 6}));
}

TEST(ReplyScopeChain, TeamExpansionAddsAtMostTwelveNewProjects) {
  ScopeCandidates candidates;
  candidates.add(chain_id(1));
  // The empty entry and project 1 do not count as new. From the thirty ids 100 to 129 the first
  // twelve are taken, 100 to 111, which makes 13 with the one already there.
  std::vector<std::optional<types::Uuid>> listed = {std::nullopt, chain_id(1)};
  for (int n = 100; n < 130; ++n) {
    listed.emplace_back(chain_id(n));
  }
  EXPECT_EQ(add_team_projects(candidates, listed), 12u);
  EXPECT_EQ(candidates.size(), 13u);
  EXPECT_EQ(candidates.entries().back(), chain_id(111));
  EXPECT_EQ(team_expansion_note(12),
            "Team/cross-project query expanded fallback scope to 12 additional workspace "
            "projects.");
}

client::SearchResult chain_hit(std::string path) {
  client::SearchResult r;
  // The id is copied before the path is moved out on the next line; the other order would read a
  // moved-from string.
  r.id = path;
  r.file_path = std::move(path);
  return r;
}

// Answers per candidate project (absent key: the workspace-wide entry).
struct ScriptedService {
  std::map<std::optional<types::Uuid>, qx::Result<AttemptOutcome, types::ClientError>> replies;
  std::vector<client::SearchRequest> seen;

  AttemptRunner runner() {
    // The lambda keeps a pointer to this object, so the service must outlive the runner and stay
    // where it is.
    return [this](client::SearchRequest request, SearchMode mode, bool) {
      // Recorded before the lookup, so an attempt with no scripted reply is counted too.
      seen.push_back(request);
      auto it = replies.find(request.project_id);
      if (it == replies.end()) {
        // A project with no script acts as unreachable, which the chain tolerates and moves past.
        return qx::Result<AttemptOutcome, types::ClientError>(
            qx::err(types::ClientError(types::ClientError::Network{"unreachable"})));
      }
      // A copy, so that stamping the executed mode leaves the script unchanged for later calls.
      auto reply = it->second;
      if (reply.ok()) {
        reply.value().executed_mode = mode;
      }
      return reply;
    };
  }
};

// An unset scope_valid leaves the hits usable; false makes the chain pass over them.
AttemptOutcome chain_answer(std::vector<client::SearchResult> results,
                            std::optional<bool> scope_valid = std::nullopt) {
  AttemptOutcome outcome;
  outcome.response.results = std::move(results);
  outcome.response.scope_valid = scope_valid;
  return outcome;
}

SearchReplyState chain_state(std::initializer_list<int> candidates,
                             std::optional<types::Uuid> workspace = std::nullopt) {
  SearchReplyState state;
  for (const auto& id : chain_ids(candidates)) {
    state.candidates.add(id);
  }
  state.base_request = client::SearchRequest{};
  state.base_request->query = "parse config";
  state.base_request->workspace_id = workspace;
  return state;
}

TEST(ReplyScopeChain, ExplicitProjectMissThenMappedProjectServes) {
  ScriptedService service;
  service.replies.emplace(chain_id(1), chain_answer({}));
  service.replies.emplace(chain_id(2), chain_answer({chain_hit("src/a.rs")}));
  ScopeSignals signals;
  signals.explicit_project = chain_id(1);
  auto state = chain_state({1, 2});
  // Candidate 1 answers with no hits, so the chain goes on and candidate 2 serves at index 1.
  ASSERT_TRUE(run_candidate_chain(state, signals, service.runner()).ok());
  ASSERT_TRUE(state.served.has_value());
  EXPECT_EQ(state.served->index, 1u);
  EXPECT_EQ(state.served->project, chain_id(2));
  EXPECT_EQ(
      state.stages.labels(),
      (std::vector<std::string>{"requested:hybrid", "candidate:0:hybrid", "candidate:1:hybrid"}));
  EXPECT_EQ(scope_fallback_notes(state, SearchMode::hybrid),
            std::vector<std::string>{
                "Explicit project_id returned no results; retried folder/local project mapping."});
}

TEST(ReplyScopeChain, FirstAnsweredEmptyResponseServesWhenLaterCandidatesFail) {
  ScriptedService service;
  service.replies.emplace(chain_id(1), chain_answer({}));
  service.replies.emplace(
      chain_id(2), qx::err(types::ClientError(types::ClientError::Http{
                       404, "Project not found", types::ApiErrorCode::NotFound, std::nullopt})));
  auto state = chain_state({1, 2});
  // The 404 from candidate 2 does not discard the empty answer kept from candidate 1, and having
  // an answer rules out the workspace retry.
  ASSERT_TRUE(run_candidate_chain(state, ScopeSignals{}, service.runner()).ok());
  EXPECT_EQ(state.served->index, 0u);
  EXPECT_EQ(service.seen.size(), 2u);  // no workspace retry
  EXPECT_TRUE(scope_fallback_notes(state, SearchMode::hybrid).empty());
}

TEST(ReplyScopeChain, ResultsFromAnInvalidScopeAreNotUsable) {
  ScriptedService service;
  service.replies.emplace(chain_id(1), chain_answer({chain_hit("x.rs")}, false));
  service.replies.emplace(std::nullopt, chain_answer({chain_hit("y.rs")}));
  auto state = chain_state({1, 0});
  // Candidate 1 returns a hit but marks its scope invalid, so the workspace-wide entry serves,
  // with no project.
  ASSERT_TRUE(run_candidate_chain(state, ScopeSignals{}, service.runner()).ok());
  EXPECT_EQ(state.served->index, 1u);
  EXPECT_FALSE(state.served->project.has_value());
  EXPECT_EQ(scope_fallback_notes(state, SearchMode::team),
            (std::vector<std::string>{
                "Project-scoped search returned no results; retried workspace-wide scope.",
                "Cross-project fallback matched only in workspace-wide scope after checking "
                "project scopes."}));
}

TEST(ReplyScopeChain, WorkspaceRetryDropsTheInheritedWorkspace) {
  ScriptedService service;
  AttemptOutcome retried = chain_answer({chain_hit("z.rs")});
  retried.note = "Semantic pass empty.";
  service.replies.emplace(std::nullopt, retried);
  const auto inherited = chain_id(77);
  auto state = chain_state({1}, inherited);
  // Candidate 1 has no script and fails, so one more request goes out with neither project nor
  // workspace id. It matches the empty map key and serves at index 1, one past the last candidate.
  ASSERT_TRUE(run_candidate_chain(state, ScopeSignals{}, service.runner()).ok());
  ASSERT_EQ(service.seen.size(), 2u);
  EXPECT_FALSE(service.seen[1].workspace_id.has_value());
  EXPECT_EQ(state.served->index, 1u);
  EXPECT_TRUE(state.stages.contains("workspace_scope_retry:hybrid"));
  // The attempt's own note is kept and comes last, after the reason for the retry and the dropped
  // workspace id.
  EXPECT_EQ(state.served->attempt_note,
            "Project scope was unresolvable in this session — falling back to a broader search "
            "scope. Call init() in this folder (or pass project_id explicitly) to restore "
            "project-scoped results. Dropped inherited workspace_id " +
                inherited.to_string() +
                " for this retry because it may be stale or inaccessible. Semantic pass empty.");
}

// The error code is fixed to UnknownError, so the tests built on this rest on the status and
// message.
types::ClientError chain_http_error(std::uint16_t status, std::string message) {
  return types::ClientError(types::ClientError::Http{
      status, std::move(message), types::ApiErrorCode::UnknownError, std::nullopt});
}

TEST(ReplyScopeChain, EndsWhenNothingAnswers) {
  ScriptedService service;
  // The 0 entry scripts the retry, which has no project id; it is not a candidate in the state
  // below.
  for (const auto& id : chain_ids({1, 2, 0})) {
    service.replies.emplace(id, qx::err(chain_http_error(404, "Project not found")));
  }
  auto state = chain_state({1, 2});
  ScopeSignals signals;
  auto ended = run_candidate_chain(state, signals, service.runner());
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(service.seen.size(), 3u);  // two candidates, one retry
  EXPECT_EQ(types::to_string(ended.error()),
            "Validation error: Project not found for current context. Call init(...) in this "
            "folder or pass a valid project_id explicitly.");

  signals.scope_message = "Ignored project_id abc (not a UUID).";
  // A fresh state is used because the chain writes its results into it. The scope message goes
  // ahead of the not-found text.
  auto state2 = chain_state({1});
  auto ended2 = run_candidate_chain(state2, signals, service.runner());
  EXPECT_EQ(types::to_string(ended2.error()),
            "Validation error: Ignored project_id abc (not a UUID). Project not found for current "
            "context. Call init(...) in this folder or pass a valid project_id explicitly.");
}

TEST(ReplyScopeChain, AnOutageIsReportedAsItselfNotAsAMissingProject) {
  const types::ClientError missing = chain_http_error(404, "Project not found");
  // A 500 whose message names a foreign key on the project id counts as a missing project, not as
  // an outage, as the last row shows.
  const types::ClientError stale =
      chain_http_error(500, "insert violates foreign key constraint \"docs_project_id_fkey\"");
  const types::ClientError gateway = chain_http_error(502, "Bad gateway");
  const types::ClientError reset =
      types::ClientError(types::ClientError::Network{"Recv failure: Connection reset by peer"});
  struct Case {
    const char* name;
    // Candidate 1, candidate 2, then the workspace retry.
    std::vector<types::ClientError> errors;
    std::string reported;
  };
  const std::string not_found =
      "Validation error: Project not found for current context. Call init(...) in this folder or "
      "pass a valid project_id explicitly.";
  // The second row ends in a 404, yet the 502 is reported: the last outage wins, not the last
  // error. The third shows that one outage among missing projects is enough.
  const Case cases[] = {
      {"outage everywhere", {gateway, gateway, gateway}, types::to_string(gateway)},
      {"the last outage wins", {reset, gateway, missing}, types::to_string(gateway)},
      {"an outage among missing projects", {missing, reset, missing}, types::to_string(reset)},
      {"missing and stale projects only", {missing, stale, missing}, not_found},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ScriptedService service;
    const auto ids = chain_ids({1, 2, 0});
    for (std::size_t i = 0; i < ids.size(); ++i)
      service.replies.emplace(ids[i], qx::err(k.errors[i]));
    auto state = chain_state({1, 2});
    auto ended = run_candidate_chain(state, ScopeSignals{}, service.runner());
    ASSERT_FALSE(ended.ok());
    EXPECT_EQ(service.seen.size(), 3u);  // the retry ran
    EXPECT_EQ(types::to_string(ended.error()), k.reported);
  }
}

TEST(ReplyScopeChain, NoAttemptStartsAfterATimeOut) {
  const types::ClientError timeout = types::ClientError(types::ClientError::Timeout{30});
  ScriptedService service;
  service.replies.emplace(chain_id(1), qx::err(timeout));
  // Candidate 2 would serve if it were tried, so the single request seen proves that the time-out
  // stopped the chain.
  service.replies.emplace(chain_id(2), chain_answer({chain_hit("a.rs")}));
  auto state = chain_state({1, 2});
  auto ended = run_candidate_chain(state, ScopeSignals{}, service.runner());
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(types::to_string(ended.error()), types::to_string(timeout));
  EXPECT_EQ(service.seen.size(), 1u);  // neither candidate 2 nor the workspace retry

  // A scope that answered before the time-out still serves.
  ScriptedService answered_first;
  // Candidate 1 answers empty, candidate 2 times out and candidate 3 is not asked. The chain still
  // succeeds, serving index 0.
  answered_first.replies.emplace(chain_id(1), chain_answer({}));
  answered_first.replies.emplace(chain_id(2), qx::err(timeout));
  auto kept = chain_state({1, 2, 3});
  ASSERT_TRUE(run_candidate_chain(kept, ScopeSignals{}, answered_first.runner()).ok());
  EXPECT_EQ(answered_first.seen.size(), 2u);
  ASSERT_TRUE(kept.served.has_value());
  EXPECT_EQ(kept.served->index, 0u);
}

TEST(ReplyScopeChain, UntoleratedErrorEndsTheChainAtOnce) {
  ScriptedService service;
  service.replies.emplace(chain_id(1),
                          qx::err(types::ClientError(types::ClientError::Http{
                              401, "bad token", types::ApiErrorCode::Unauthorized, std::nullopt})));
  service.replies.emplace(chain_id(2), chain_answer({chain_hit("a.rs")}));
  auto state = chain_state({1, 2});
  // Unlike a 404, a 401 comes back as an HTTP error instead of the not-found text, and candidate
  // 2, which has a hit, is not asked.
  auto ended = run_candidate_chain(state, ScopeSignals{}, service.runner());
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().kind(), types::ClientErrorKind::Http);
  EXPECT_EQ(service.seen.size(), 1u);
  EXPECT_FALSE(state.served.has_value());
}

TEST(ReplyScopeChain, ProseQueriesAndAdvisory) {
  // Prose needs the first flag set, the second clear and wording that is more than a lone
  // identifier.
  EXPECT_TRUE(is_prose_query(true, false, "how does the retry budget work"));
  EXPECT_FALSE(is_prose_query(false, false, "how does the retry budget work"));
  EXPECT_FALSE(is_prose_query(true, true, "how does the retry budget work"));
  EXPECT_FALSE(is_prose_query(true, false, "parse_config"));
  // No count gives no advisory, while a count of zero still gives one.
  EXPECT_FALSE(editor_activity_advisory(std::nullopt).has_value());
  const auto advisory = editor_activity_advisory(0);
  ASSERT_TRUE(advisory.has_value());
  EXPECT_EQ(advisory->advisory,
            "Current editor activity supplied as a bounded search advisory (0 paths).");
}

}  // namespace
}  // namespace qx::tools
