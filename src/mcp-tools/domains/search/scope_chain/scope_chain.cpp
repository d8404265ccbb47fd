#include "mcp-tools/domains/search/scope_chain/scope_chain.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp-client/calls/projects.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-tools/domains/scope/scope_resolution.hpp"
#include "mcp-tools/domains/search/local_search/overlay.hpp"
#include "mcp-tools/domains/search/query/query_words.hpp"
#include "mcp-tools/domains/search/run_state/search_run.hpp"
#include "mcp-types/text/code_identifier.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {
namespace {

constexpr std::string_view PROJECT_NOT_FOUND =
    "Project not found for current context. Call init(...) in this folder or pass a valid "
    "project_id explicitly.";

constexpr std::string_view WORKSPACE_RETRY_NOTE =
    "Project scope was unresolvable in this session — falling back to a broader search scope. "
    "Call init() in this folder (or pass project_id explicitly) to restore project-scoped "
    "results.";

}  // namespace

void seed_scope_candidates(ScopeCandidates& candidates, const ScopeSignals& s) {
  if (s.explicit_project.has_value()) {
    candidates.add(s.explicit_project);
    if (s.mapped_project.has_value() && s.mapped_project != s.explicit_project) {
      candidates.add(s.mapped_project);
    }
    if (s.pinned_project.has_value() && s.pinned_project != s.explicit_project) {
      candidates.add(s.pinned_project);
    }
    if (s.resolved_project.has_value()) {
      candidates.add(s.resolved_project);
    }
    return;
  }
  for (const auto* project : {&s.pinned_project, &s.mapped_project, &s.resolved_project}) {
    if (project->has_value()) {
      candidates.add(*project);
    }
  }
  if (candidates.size() == 0) {
    candidates.add(std::nullopt);
  }
}

std::size_t add_team_projects(ScopeCandidates& candidates,
                              std::span<const std::optional<types::Uuid>> workspace_projects) {
  std::size_t added = 0;
  for (const auto& project : workspace_projects) {
    if (added == TEAM_EXPANSION_LIMIT) {
      break;
    }
    if (project.has_value() && candidates.add(project)) {
      ++added;
    }
  }
  return added;
}

std::string team_expansion_note(std::size_t added) {
  return fmt::format(
      "Team/cross-project query expanded fallback scope to {} additional workspace projects.",
      added);
}

void finish_scope_candidates(ScopeCandidates& candidates, const ScopeSignals& s,
                             std::string_view query) {
  if (s.mode != SearchMode::team && !s.explicit_project.has_value()) {
    for (const auto& id : s.resolution_candidates) {
      candidates.add(id);
    }
  }
  if (candidates.project_count() == 0) {
    candidates.add(std::nullopt);
    return;
  }
  const std::string lowered = types::unicode_lowercase(types::trim_white_space(query));
  if (s.mode == SearchMode::team || query_mentions_cross_project(lowered)) {
    candidates.add(std::nullopt);
  }
}

std::optional<EditorAdvisory> editor_activity_advisory(std::optional<std::size_t> entries) {
  if (!entries.has_value()) {
    return std::nullopt;
  }
  return EditorAdvisory{
      fmt::format("Current editor activity supplied as a bounded search advisory ({} paths).",
                  *entries),
      "Search relevance remains authoritative; activity-path context cannot manufacture a match."};
}

bool is_prose_query(bool mode_auto, bool has_cursor, std::string_view query) {
  return mode_auto && !has_cursor && !types::looks_like_code_identifier(query) &&
         !is_identifier_style_query(query);
}

bool is_usable_response(const client::SearchResponse& response) {
  return response.scope_valid != false &&
         (!response.results.empty() || response.total.value_or(0) > 0);
}

bool is_tolerated_attempt_error(const types::ClientError& error) {
  if (is_stale_project_error(error)) {
    return true;
  }
  switch (error.kind()) {
    case types::ClientErrorKind::Network:
    case types::ClientErrorKind::Timeout:
      return true;
    case types::ClientErrorKind::Http:
      return error.get<types::ClientError::Http>()->status >= 500;
    default:
      return false;
  }
}

bool is_transport_attempt_error(const types::ClientError& error) {
  switch (error.kind()) {
    case types::ClientErrorKind::Network:
    case types::ClientErrorKind::Timeout:
      return true;
    case types::ClientErrorKind::Http:
      return error.get<types::ClientError::Http>()->status >= 500 && !is_stale_project_error(error);
    default:
      return false;
  }
}

std::string project_not_found_message(const std::optional<std::string>& scope_message) {
  if (scope_message.has_value()) {
    return fmt::format("{} {}", *scope_message, PROJECT_NOT_FOUND);
  }
  return std::string(PROJECT_NOT_FOUND);
}

qx::Result<void, types::ClientError> run_candidate_chain(SearchReplyState& state,
                                                         const ScopeSignals& s,
                                                         const AttemptRunner& attempt) {
  state.stages.add(fmt::format("requested:{}", search_mode_label(s.mode)));
  const auto& entries = state.candidates.entries();
  // An outage is reported as itself: an empty chain after one would
  // otherwise read as a project that does not exist.
  std::optional<types::ClientError> last_outage;
  // A service that let one attempt run out its time would hold every
  // further scope just as long.
  bool timed_out = false;
  const auto note_outage = [&](types::ClientError&& error) {
    if (!is_transport_attempt_error(error)) {
      return;
    }
    timed_out = timed_out || error.kind() == types::ClientErrorKind::Timeout;
    last_outage = std::move(error);
  };
  for (std::size_t i = 0; i < entries.size() && !timed_out; ++i) {
    client::SearchRequest request = *state.base_request;
    request.project_id = entries[i];
    request.default_project = entries[i].has_value();
    auto outcome = attempt(std::move(request), s.mode, state.prose_query);
    if (!outcome.ok()) {
      if (is_tolerated_attempt_error(outcome.error())) {
        note_outage(std::move(outcome).error());
        continue;
      }
      state.served.reset();
      return qx::err(std::move(outcome).error());
    }
    auto& answer = outcome.value();
    state.stages.add(fmt::format("candidate:{}:{}", i, search_mode_label(answer.executed_mode)));
    const bool usable = is_usable_response(answer.response);
    if (s.explicit_project.has_value() && i == 0 && !usable) {
      state.explicit_project_missed = true;
    }
    if (usable || !state.served.has_value()) {
      state.served = ServedResponse{
          std::move(answer.response), i, entries[i], answer.executed_mode, std::move(answer.note),
          answer.learning_request_id};
    }
    if (usable) {
      break;
    }
  }
  const bool had_workspace_wide = state.candidates.has_workspace_wide();
  const bool inherited_workspace =
      !s.explicit_workspace.has_value() && state.base_request->workspace_id.has_value();
  if (!state.served.has_value() && !timed_out && !s.explicit_project.has_value() &&
      (!had_workspace_wide || inherited_workspace)) {
    client::SearchRequest request = *state.base_request;
    request.project_id.reset();
    request.default_project = false;
    std::optional<types::Uuid> dropped;
    if (!s.explicit_workspace.has_value()) {
      dropped = request.workspace_id;
      request.workspace_id.reset();
      // A dropped id must not come back as the configured default.
      request.default_workspace = !dropped.has_value();
    }
    auto outcome = attempt(std::move(request), s.mode, state.prose_query);
    if (outcome.ok()) {
      auto& answer = outcome.value();
      state.stages.add(
          fmt::format("workspace_scope_retry:{}", search_mode_label(answer.executed_mode)));
      std::string note(WORKSPACE_RETRY_NOTE);
      if (dropped.has_value()) {
        note = fmt::format(
            "{} Dropped inherited workspace_id {} for this retry because it may be stale or "
            "inaccessible.",
            note, dropped->to_string());
      }
      if (answer.note.has_value()) {
        note = fmt::format("{} {}", note, *answer.note);
      }
      state.served =
          ServedResponse{std::move(answer.response), entries.size(),  std::nullopt,
                         answer.executed_mode,       std::move(note), answer.learning_request_id};
    } else {
      note_outage(std::move(outcome).error());
    }
  }
  if (!state.served.has_value()) {
    if (last_outage.has_value()) {
      return qx::err(std::move(*last_outage));
    }
    return qx::err(types::ClientError(
        types::ClientError::Validation{project_not_found_message(s.scope_message)}));
  }
  return {};
}

std::vector<std::string> scope_fallback_notes(const SearchReplyState& state, SearchMode mode) {
  std::vector<std::string> notes;
  if (!state.served.has_value() || state.served->index == 0) {
    return notes;
  }
  if (state.explicit_project_missed) {
    notes.emplace_back(
        "Explicit project_id returned no results; retried folder/local project mapping.");
  }
  const bool workspace_wide = !state.served->project.has_value();
  if (workspace_wide) {
    notes.emplace_back("Project-scoped search returned no results; retried workspace-wide scope.");
  }
  if (mode == SearchMode::team) {
    if (workspace_wide) {
      notes.emplace_back(
          "Cross-project fallback matched only in workspace-wide scope after checking project "
          "scopes.");
    } else {
      notes.push_back(fmt::format(
          "Cross-project fallback matched in workspace project `{}` after checking the primary "
          "project scope.",
          state.served->project->to_string()));
    }
  }
  return notes;
}

}  // namespace qx::tools

namespace qx::tools {
namespace {

ScopeSignals scope_signals_of(const SearchRun& run) {
  ScopeSignals s;
  s.mode = run.mode;
  s.mode_auto = run.mode_auto_selected;
  s.explicit_project = run.checkout.explicit_project;
  s.explicit_workspace = types::Uuid::parse_optional(run.input.workspace_id);
  s.effective_workspace = run.checkout.workspace_id;
  // The checkout's own binding pins the folder; the index registry maps it.
  s.pinned_project = run.checkout.mapped_project;
  s.mapped_project = run.checkout.registry_project;
  s.resolved_project = run.checkout.effective_project;
  s.scope_message = run.scope.note;
  s.resolution_candidates = run.scope.related_project_ids;
  return s;
}

}  // namespace

client::SearchRequest search_request_of(const SearchRun& run,
                                        const std::optional<types::Uuid>& workspace) {
  const auto& o = run.options;
  client::SearchRequest r;
  r.query = run.input.query;
  r.limit = o.limit > 0 ? std::optional<std::uint64_t>(o.limit) : std::nullopt;
  if (!o.file_types.empty()) {
    r.file_types = o.file_types;
  }
  r.cursor = run.input.cursor;
  r.workspace_id = workspace;
  client::put_checkout_scope(r, run.checkout.checkout_scope);
  r.output_format = o.output_format;
  r.include_content = o.include_content;
  if (o.context_lines.has_value() && *o.context_lines >= 0) {
    r.context_lines = static_cast<std::uint32_t>(*o.context_lines);
  }
  if (o.content_max_chars > 0) {
    r.content_max_chars = static_cast<std::uint64_t>(o.content_max_chars);
  }
  r.exact_match_boost = o.exact_match_boost;
  if (o.offset.has_value() && *o.offset >= 0) {
    r.offset = static_cast<std::uint64_t>(*o.offset);
  }
  r.include_memory = o.include_memory;
  r.code_rerank_learning_opt_in = run.input.code_rerank_learning_opt_in;
  r.code_rerank_learning_request_id = o.learning_request_id;
  if (o.hot_paths.has_value()) {
    client::SearchHotPathsHint hint;
    for (const auto& entry : o.hot_paths->paths) {
      hint.entries.push_back({entry.path, entry.weight, entry.source});
    }
    hint.confidence = o.hot_paths->strength;
    hint.generated_at = o.hot_paths->generated_at;
    hint.profile_version = static_cast<std::uint32_t>(o.hot_paths->profile_version);
    r.hot_paths_hint = std::move(hint);
  }
  r.session_id = run.session.session_id.has_value() ? run.session.session_id
                                                    : client::current_request_session_id();
  return r;
}

namespace {

client::SearchRequest base_request_of(const SearchRun& run, const ScopeSignals& s) {
  return search_request_of(run, s.effective_workspace);
}

}  // namespace

qx::Result<void, types::ClientError> run_scope_chain(SearchRun& run, const AttemptRunner& attempt) {
  auto& state = run.reply;
  const ScopeSignals signals = scope_signals_of(run);
  const auto& client = run.context->client;

  seed_scope_candidates(state.candidates, signals);
  if (signals.mode == SearchMode::team && signals.effective_workspace.has_value()) {
    auto page = client::list_projects_page(client, signals.effective_workspace, 1, 100);
    if (page.ok()) {
      std::vector<std::optional<types::Uuid>> listed;
      for (const auto& project : page.value().items) {
        listed.emplace_back(project.id);
      }
      if (const std::size_t added = add_team_projects(state.candidates, listed); added > 0) {
        state.expansion_note = team_expansion_note(added);
      }
    }
  }
  finish_scope_candidates(state.candidates, signals, run.input.query);

  state.base_request = base_request_of(run, signals);
  state.prose_query =
      is_prose_query(signals.mode_auto, run.input.cursor.has_value(), run.input.query);

  // The local search bounds its own rows; it takes the snippet length, never
  // below its least, as the other local searches do.
  if (types::looks_like_code_identifier(run.input.query) && run.checkout.folder.has_value()) {
    run.enrichment.identifier_task = start_early_local_search(
        *run.checkout.folder, run.input.query, file_extension_set(run.input.file_types),
        static_cast<std::size_t>(std::max<std::int64_t>(run.input.context_lines.value_or(0), 0)),
        std::max(static_cast<std::size_t>(std::max<std::int64_t>(run.options.content_max_chars, 0)),
                 kMinSnippetChars));
  }

  auto chained = run_candidate_chain(state, signals, attempt);
  if (!chained.ok()) {
    // The identifier search runs on unobserved.
    run.enrichment.identifier_task.detach();
    state.base_request.reset();
    return chained;
  }
  state.fallback_notes = scope_fallback_notes(state, signals.mode);
  return {};
}

}  // namespace qx::tools
