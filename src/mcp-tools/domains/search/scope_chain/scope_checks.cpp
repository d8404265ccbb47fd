/*
 * Compares the scope that answered a search with the folder the call came from, and records the
 * outcome on the reply state. check_served_scope drives it once the chain has set `state.served`;
 * the small predicates above it take plain values instead of the run, so each choice depends only
 * on its arguments and, for folders, the file system. The steps build on each other: the target
 * folder and indexed root must be settled before the overlay check, the mapping note and the
 * session update read them.
 */
#include "mcp-tools/domains/search/scope_chain/scope_checks.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "mcp-client/calls/projects.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/keeper/keeper_log.hpp"
#include "mcp-tools/domains/search/checkout/checkout_lookup.hpp"
#include "mcp-tools/domains/search/checkout/index_keeper_handle.hpp"
#include "mcp-tools/domains/search/index_health/index_freshness.hpp"
#include "mcp-tools/domains/search/local_search/overlay.hpp"
#include "mcp-tools/domains/search/run_state/search_run.hpp"
#include "mcp-tools/local_path_guard.hpp"

namespace qx::tools {

std::string served_scope_label(const std::optional<types::Uuid>& served) {
  return served.has_value() ? fmt::format("project_id {}", served->to_string())
                            : std::string("workspace-wide scope");
}

// An absent served project differs from any pin, so a workspace-wide answer warns too: pin A with
// nothing served names "workspace-wide scope" as the source. An explicit project silences the
// warning, since the caller chose the scope.
std::optional<std::string> pin_routing_warning(const std::optional<types::Uuid>& explicit_project,
                                               const std::optional<types::Uuid>& pinned_project,
                                               const std::optional<types::Uuid>& served_project) {
  if (explicit_project.has_value() || !pinned_project.has_value() ||
      served_project == pinned_project) {
    return std::nullopt;
  }
  const std::string pinned = pinned_project->to_string();
  return fmt::format(
      "[PROJECT_ROUTING] This folder is pinned to project_id {} via .quorvelantrix/config.json, "
      "but these results come from {} (the pinned project returned no usable results for this "
      "query). Treat cross-project hits with caution — file paths may not exist in this "
      "checkout. To force the pinned scope, pass project_id=\"{}\" explicitly; if the pin is "
      "stale, re-run init(folder_path=\"...\").",
      pinned, served_scope_label(served_project), pinned);
}

std::string index_checkout_note(const std::filesystem::path& indexed_root,
                                const std::optional<std::string>& project_name,
                                const std::filesystem::path& local_folder) {
  return fmt::format(
      "[INDEX_CHECKOUT] Canonical results currently include checkout data rooted at `{}`{}; the "
      "active checkout is `{}`. Refreshing this checkout overlay without replacing other "
      "machines or worktrees — current results remain usable.",
      indexed_root.string(), project_name_suffix(project_name).value_or(""), local_folder.string());
}

namespace {

// weakly_canonical accepts paths whose tail does not exist, and the error_code overload reports
// failure without throwing a filesystem error. On failure the folder's own spelling is compared
// instead.
std::string scope_canonical(std::string_view folder) {
  std::error_code ec;
  const auto canonical = std::filesystem::weakly_canonical(std::filesystem::path(folder), ec);
  return ec ? std::string(folder) : canonical.string();
}

}  // namespace

// The plain string comparison comes first, so the disk is consulted only when the two spellings
// differ. An absent served project never equals the redirect's target.
bool is_local_twin_redirect(const std::optional<LocalTwinRedirect>& redirect,
                            const std::optional<types::Uuid>& served_project,
                            std::string_view folder) {
  return redirect.has_value() && served_project == redirect->target_project &&
         (redirect->target_folder == folder ||
          scope_canonical(redirect->target_folder) == scope_canonical(folder));
}

bool is_overlay_refresh_due(const std::optional<types::Uuid>& served_project,
                            const std::optional<types::Uuid>& pinned_project,
                            const std::optional<types::Uuid>& mapped_project,
                            const std::optional<std::string>& project_folder,
                            std::string_view folder) {
  // Without this return, an absent served project would equal an absent pin on the next line, and
  // a workspace-wide answer would count as due.
  if (!served_project.has_value()) return false;
  if (served_project == pinned_project || served_project == mapped_project) return true;
  return project_folder.has_value() && scope_canonical(*project_folder) == scope_canonical(folder);
}

bool session_scope_update_due(const SessionScopeFacts& f) {
  if (f.explicit_project.has_value() || !f.has_target_folder) {
    return false;
  }
  // Resolved A and served B has moved; resolved A and nothing served has moved; neither known has
  // not.
  const bool project_moved = f.served_project.has_value() ? f.served_project != f.resolved_project
                                                          : f.resolved_project.has_value();
  // Losing the workspace counts as a move as well: a session that holds one while the call has
  // none is due an update.
  const bool workspace_moved = f.effective_workspace.has_value()
                                   ? f.effective_workspace != f.session_workspace
                                   : f.session_workspace.has_value();
  return project_moved || workspace_moved;
}

}  // namespace qx::tools

namespace qx::tools {
namespace {

// Nesting in either direction counts as the same checkout, so an index rooted at /repo matches a
// call from /repo/src and the reverse. A path that fails to resolve comes back empty, and an empty
// path nests in any other, so such a failure raises no checkout note.
bool scope_same_checkout(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  const auto ca = std::filesystem::weakly_canonical(a, ec);
  const auto cb = std::filesystem::weakly_canonical(b, ec);
  // Compares whole path components, not characters: /work/app holds /work/app/src but not
  // /work/app2, which a string prefix test would accept.
  auto nested = [](const std::filesystem::path& outer, const std::filesystem::path& inner) {
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
      // The end test must come before the dereference; an inner path that runs out first is
      // shorter and cannot lie inside.
      if (i == inner.end() || *o != *i) return false;
    }
    return true;
  };
  return nested(ca, cb) || nested(cb, ca);
}

bool scope_folder_is_directory(const std::string& folder) {
  std::error_code ec;
  return std::filesystem::is_directory(folder, ec);
}

// The served index is rooted at another checkout than this folder.
void check_checkout_overlay(SearchRun& run, const std::optional<std::string>& project_folder) {
  // Served response, folder and indexed root are dereferenced unchecked, so the caller must have
  // established all three.
  auto& state = run.reply;
  const auto& served = *state.served;
  const std::string& folder = *run.checkout.folder;
  const std::string root = state.indexed_root->string();
  auto* keeper = run.context->index_keeper.get();
  auto redirect = run.checkout.twin_redirect;
  // The redirect already on the run is tried first; the keeper is asked only when that one does
  // not match. The same test then runs again, because the keeper's answer may not match either.
  if (!is_local_twin_redirect(redirect, served.project, folder) && keeper != nullptr) {
    redirect = local_twin_redirect_for(*keeper, folder);
  }
  if (is_local_twin_redirect(redirect, served.project, folder)) {
    keeper_log(KeeperLevel::Debug, "suppressing INDEX_SCOPE warning after local-twin redirect",
               {{"source_project_id", redirect->source_project.to_string()},
                {"target_project_id", redirect->target_project.to_string()},
                {"indexed_root", root},
                {"target_folder", folder}});
    return;
  }
  // Asking schedules a refresh, so it is wrapped to run only in the branches that want one.
  // Without a keeper the note stays absent.
  const auto ask_keeper = [&]() -> std::optional<std::string> {
    if (keeper == nullptr) return std::nullopt;
    return schedule_checkout_overlay_refresh(*keeper, run.checkout.workspace_id, served.project,
                                             folder, root);
  };
  // A folder that is not a directory here skips both the due test and the fixed note; only the
  // keeper can supply a note.
  if (!scope_folder_is_directory(folder)) {
    state.index_checkout_note = ask_keeper();
    return;
  }
  // A due refresh takes the keeper's wording. Otherwise the fixed note is shown only when
  // warn_once_index_scope lets this project, root and folder through.
  if (is_overlay_refresh_due(served.project, run.checkout.mapped_project,
                             run.checkout.registry_project, project_folder, folder)) {
    state.index_checkout_note = ask_keeper();
  } else if (warn_once_index_scope(served.project, root, folder)) {
    state.index_checkout_note = index_checkout_note(*state.indexed_root, state.project_name, folder);
  } else {
    spdlog::debug("suppressing repeated INDEX_SCOPE warning");
  }
}

}  // namespace

// When the run has a folder, `state.base_request` must be set, because it is dereferenced below.
// Without a served response nothing is touched, the session included.
void check_served_scope(SearchRun& run) {
  auto& state = run.reply;
  if (!state.served.has_value()) {
    return;
  }
  auto& served = *state.served;
  // The pre-search repair note was added when the cache missed.
  served.response.query = run.input.query;
  const auto& folder = run.checkout.folder;
  // Mind the names: the checkout's `mapped_project` plays the pinned role here and its
  // `registry_project` the mapped role. Swapping them would make the routing warning and the
  // mapping note name the wrong project.
  const auto pinned = run.checkout.mapped_project;
  const auto mapped = run.checkout.registry_project;
  const auto resolved = run.checkout.effective_project;

  if (folder.has_value()) {
    const auto& scope = served.response.checkout_scope;
    const auto& request = *state.base_request;
    // The last test keeps a request that carried no locator from ever counting as confirmed.
    state.checkout_confirmed =
        scope.has_value() && scope->matched && scope->installation_id == request.installation_id &&
        scope->checkout_locator == request.checkout_locator && request.checkout_locator.has_value();
    if (!state.checkout_confirmed) {
      add_search_note(state.notes, CHECKOUT_NOT_CONFIRMED_NOTE);
    }
  }

  // The call's folder serves the pinned or mapped project; another project
  // is read only where the local registry records it. The registry's
  // folders are the operator's: none of them serves a remote caller.
  const auto project = served.project.has_value() ? served.project : resolved;
  // If the folder is pinned to A but B served, the folder is passed over and B is looked up in the
  // registry. With nothing served the folder is taken, or, lacking one, the resolved project is
  // looked up.
  std::optional<std::string> candidate;
  if (folder.has_value() &&
      (!served.project.has_value() || served.project == pinned || served.project == mapped)) {
    candidate = folder;
  } else if (project.has_value()) {
    candidate = find_registered_folder_for_project(local_folders_serve_caller(), *project,
                                                   CheckoutLookupSources::for_process());
  }

  // A failed lookup is only logged and leaves the root and name as they were; with no root set,
  // the overlay check below is skipped.
  if (served.project.has_value()) {
    auto record = client::get_project_cached(run.context->client, *served.project);
    if (record.ok()) {
      if (record.value().path.has_value()) state.indexed_root = *record.value().path;
      state.project_name = record.value().name;
    } else {
      spdlog::warn(
          "search: failed to load project root; falling back to session folder path project_id={} "
          "error={}",
          served.project->to_string(), types::to_string(record.error()));
    }
  }
  // Only an existing directory becomes the target folder; without one, the mapping note and the
  // session update do not happen.
  if (candidate.has_value() && scope_folder_is_directory(*candidate)) {
    state.target_folder = *candidate;
  }

  state.project_routing_warning =
      pin_routing_warning(run.checkout.explicit_project, pinned, served.project);

  // These tests guard the dereferences inside check_checkout_overlay as well as deciding whether
  // it is needed.
  if (state.indexed_root.has_value() && folder.has_value() &&
      !scope_same_checkout(*state.indexed_root, *folder)) {
    check_checkout_overlay(run, candidate);
  }

  if (state.target_folder.has_value() && mapped.has_value() && served.project != mapped) {
    state.local_mapping_note = format_index_mapping_mismatch_note(
        *mapped, served.project.has_value() ? served.project->to_string() : "workspace-wide scope",
        state.target_folder->string());
  }

  SessionScopeFacts facts;
  facts.explicit_project = run.checkout.explicit_project;
  facts.served_project = served.project;
  facts.resolved_project = resolved;
  facts.effective_workspace = run.checkout.workspace_id;
  facts.has_target_folder = state.target_folder.has_value();
  if (run.context->sessions != nullptr) {
    facts.session_workspace = run.context->sessions->snapshot_state().workspace_id;
    // An update is due only with a target folder, which makes the dereference below valid. The
    // session gets the served project, or the resolved one when the whole workspace answered.
    if (session_scope_update_due(facts)) {
      run.context->sessions->update_scope(state.target_folder->string(), facts.effective_workspace,
                                          served.project.has_value() ? served.project : resolved);
    }
  }
}

}  // namespace qx::tools
