// The scope chain: which projects (and whether the whole workspace) a search
// tries, in which order, and which answer serves it. The hosted attempt is
// handed in, so the chain's choices are tested without a service.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-tools/domains/search/run_state/reply_state.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

struct SearchRun;

// What the flow knows about scope before the first attempt.
struct ScopeSignals {
  SearchMode mode = SearchMode::hybrid;
  bool mode_auto = false;
  // Withdrawn (absent) when scope resolution returned a scope message.
  std::optional<types::Uuid> explicit_project;
  std::optional<types::Uuid> explicit_workspace;
  std::optional<types::Uuid> effective_workspace;
  std::optional<types::Uuid> pinned_project;
  std::optional<types::Uuid> mapped_project;
  std::optional<types::Uuid> resolved_project;
  std::optional<std::string> scope_message;
  std::vector<types::Uuid> resolution_candidates;
};

inline constexpr std::size_t TEAM_EXPANSION_LIMIT = 12;

// The explicit, pinned, mapped and resolved projects in their order; the
// workspace-wide entry when none is known.
void seed_scope_candidates(ScopeCandidates& candidates, const ScopeSignals& signals);
// Adds workspace projects not yet listed, at most 12; the number added.
std::size_t add_team_projects(ScopeCandidates& candidates,
                              std::span<const std::optional<types::Uuid>> workspace_projects);
std::string team_expansion_note(std::size_t added);
// Resolution candidates (not in team mode, without an explicit project), then
// the workspace-wide entry when the query or the mode asks across projects.
void finish_scope_candidates(ScopeCandidates& candidates, const ScopeSignals& signals,
                             std::string_view query);

struct EditorAdvisory {
  std::string advisory;
  std::string authority;
};
// Present whenever activity was supplied, even none.
std::optional<EditorAdvisory> editor_activity_advisory(std::optional<std::size_t> entries);

// An automatically chosen mode, no continuation cursor, and a query that is
// not code-shaped.
bool is_prose_query(bool mode_auto, bool has_cursor, std::string_view query);

// Results (or a positive total) from a scope the service accepted.
bool is_usable_response(const client::SearchResponse& response);

// One hosted attempt as the chain sees it.
struct AttemptOutcome {
  client::SearchResponse response;
  SearchMode executed_mode = SearchMode::hybrid;
  std::optional<std::string> note;
  std::optional<types::Uuid> learning_request_id;
};
using AttemptRunner = std::function<qx::Result<AttemptOutcome, types::ClientError>(
    client::SearchRequest request, SearchMode mode, bool prose_query)>;

// Errors after which the chain moves on to the next candidate.
bool is_tolerated_attempt_error(const types::ClientError& error);
// The tolerated errors that tell of an outage (no answer, a time-out, a 5xx)
// rather than of a missing or stale project.
bool is_transport_attempt_error(const types::ClientError& error);

std::string project_not_found_message(const std::optional<std::string>& scope_message);

// Steps from the "requested:" stage to the fallback notes: each candidate in
// order, the workspace-scope retry, or the failure: the last outage error
// when one was dropped, else project-not-found. After a time-out no further
// attempt starts. Needs `state.base_request`.
qx::Result<void, types::ClientError> run_candidate_chain(SearchReplyState& state,
                                                         const ScopeSignals& signals,
                                                         const AttemptRunner& attempt);

// The notes of a search served by a fallback, in their order.
std::vector<std::string> scope_fallback_notes(const SearchReplyState& state, SearchMode mode);

// The hosted request of this call's query and result options, in the given
// workspace and no project yet.
client::SearchRequest search_request_of(const SearchRun& run,
                                        const std::optional<types::Uuid>& workspace);

// The whole step on the run: candidates, base request, the parallel local
// identifier search, the chain. `attempt` is the per-candidate mode ladder.
qx::Result<void, types::ClientError> run_scope_chain(SearchRun& run, const AttemptRunner& attempt);

}  // namespace qx::tools
