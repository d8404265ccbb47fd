/*
 * Settles which workspace, project and folder a context turn works in before the context is
 * fetched, and offers a fallback reply when that fetch times out. The scope is filled from the
 * cheapest source first: local bindings, then the session-init call to the service, which fills
 * only ids that are still missing. The result is written to the session, and the scope's snapshot
 * is read again after each such write. A preflight that cannot find any id ends the turn with a
 * setup reply. The fallback repeats the init call on its own and reports whether it helped.
 */
#include "mcp-tools/domains/context/context_preflight.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/calls/session.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-tools/domains/context/context_session_init.hpp"
#include "mcp-tools/domains/init/init.hpp"
#include "mcp-tools/domains/init/scope_block.hpp"
#include "mcp-types/json/json_or_null.hpp"

namespace qx::tools {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kTimeoutLead =
    "\u26a0\ufe0f [CTX_TIMEOUT] Context fetch timed out, so this turn is continuing without "
    "refreshed context.\nRetry `context(user_message=\"...\")` if you want a fresh context pack "
    "before the next tool call.";
constexpr std::string_view kSelfHealRefreshed =
    "\n[SELF_HEAL] Refreshed workspace/project setup via quick init. Retry `context(...)` now.";
constexpr std::string_view kSelfHealNotRecovered =
    "\n[SELF_HEAL] Setup was checked but not recovered automatically. Run "
    "`init(folder_path=\"...\")` and retry.";

// An absent text becomes JSON null, so its key stays in the object.
Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

client::SessionInitRequestBody init_request(const TurnScope& scope, const ContextInput& input,
                                            bool with_client_name) {
  client::SessionInitRequestBody body;
  // A remote folder name stands in only when there is no folder. The repository URL below is
  // looked up only for a real folder, never for that name.
  body.folder_path = scope.folder ? scope.folder : scope.remote_folder_name;
  if (scope.folder) {
    auto url = folder_repository_url(*scope.folder);
    // The result has two layers, and either can be empty. Both are tested before the double
    // dereference.
    if (url && *url) body.repository_url = std::move(**url);
  }
  body.session_id = client::current_request_session_id();
  body.context_hint = input.user_message;
  if (with_client_name) body.client_name = input.client_name;
  body.include_recent_memory = false;
  body.include_decisions = false;
  // The service may then answer without a workspace, so both callers check the ids again after the
  // call.
  body.allow_no_workspace = true;
  body.auto_index = false;
  return body;
}

ContextReply setup_reply(const ContextHandles& h, const TurnScope& scope, std::string text,
                         Json folder_path, std::string_view summary,
                         std::optional<std::string> error) {
  // An early setup reply counts as a context call too.
  h.sessions->count_context_call();
  Json structured = {{"setup_required", true},
                     {"timeout", false},
                     {"workspace_id", nullptr},
                     {"project_id", nullptr},
                     {"folder_path", std::move(folder_path)},
                     {"context", nullptr},
                     {"summary", summary}};
  // The key exists only when an error was passed in, which is the case for a failed init call but
  // not for a missing folder or an unresolved scope.
  if (error) structured["error"] = std::move(*error);
  insert_resolved_scope(structured, scope.workspace_id, scope.project_id);
  return ContextReply{std::move(text), std::move(structured)};
}

// Phase B1: the folder's binding from local files, adopted where the input
// named nothing.
void bind_from_local_files(const ContextHandles& h, TurnScope& scope) {
  if (!scope.folder) return;
  const std::string& folder = *scope.folder;
  std::optional<session::FolderBinding> binding;
  // The session's remembered result is used only for a folder the input did not name. A folder
  // from the input is looked up afresh, and a binding found that way is remembered for later
  // turns.
  if (!scope.folder_from_input) binding = h.sessions->recent_init_result(folder);
  if (!binding) {
    binding = h.services->folder_binding(folder);
    if (binding) h.sessions->remember_init_result(*binding, folder);
  }
  if (binding) {
    // An id the input named wins over the binding. A binding without a project leaves the project
    // as it was.
    if (!scope.workspace_explicit) scope.workspace_id = binding->workspace_id;
    if (binding->project_id && !scope.project_explicit) scope.project_id = binding->project_id;
  }
  // Kept even when explicit ids overrode it, because the project check and the confirmation test
  // read it afterwards. The move comes last, as the lines above still read the local.
  scope.binding = std::move(binding);
}

// Phase B2: an explicit project that the folder says belongs elsewhere
// moves the folder to the process's own, when that one names the project.
void check_explicit_project(const ContextHandles& h, TurnScope& scope) {
  if (!scope.project_explicit || scope.folder_from_input || !scope.folder) return;
  // An explicit project must come with its id set, since it is dereferenced without a test.
  const types::Uuid& wanted = *scope.project_id;
  const auto indexed = h.services->indexed_project(*scope.folder);
  const auto bound = scope.binding ? scope.binding->project_id : std::nullopt;
  if (bound == wanted) return;
  // A folder with neither a bound nor an indexed project says nothing against the wanted one. If
  // it is bound to B, asked for A and not indexed, that is a mismatch; if the index names A, the
  // binding to B is overruled.
  const bool mismatch = (bound.has_value() || indexed.has_value()) && indexed != wanted;
  if (!mismatch) return;

  std::optional<std::string> rederived;
  if (auto cwd = h.services->current_directory()) {
    const auto cwd_binding = h.services->folder_binding(*cwd);
    const auto cwd_indexed = h.services->indexed_project(*cwd);
    if ((cwd_binding && cwd_binding->project_id == wanted) || cwd_indexed == wanted) {
      rederived = std::move(cwd);
    }
  }
  // When the current directory does not name the project either, the folder becomes empty. The
  // flag is set in both cases, so that the session's old folder is replaced and not kept.
  scope.folder = std::move(rederived);
  scope.folder_rederived = true;
}

// Any one of three grounds is enough: the input named the project, the folder's binding names the
// same one the scope holds, or the session is initialised with both ids.
bool project_confirmed_by(const TurnScope& scope) {
  if (scope.project_explicit) return true;
  if (scope.binding && scope.binding->project_id && scope.binding->project_id == scope.project_id) {
    return true;
  }
  return scope.snapshot.initialized && scope.snapshot.workspace_id && scope.snapshot.project_id;
}

// Phase B5: the session's scope, written only when something changed.
void write_session_scope(const ContextHandles& h, TurnScope& scope) {
  const auto& snap = scope.snapshot;
  // A missing value counts as unchanged, since it has nothing to write. A re-derived folder always
  // forces a write, as it may be empty on purpose and would otherwise look unchanged.
  const bool unchanged = (!scope.workspace_id || scope.workspace_id == snap.workspace_id) &&
                         (!scope.project_id || scope.project_id == snap.project_id) &&
                         (!scope.folder || scope.folder == snap.folder_path) &&
                         !scope.folder_rederived;
  if (unchanged) {
    // The session already matches, but the client is still given the ids for its calls.
    client::set_client_scope_ids(h.client, scope.workspace_id, scope.project_id);
    return;
  }
  // This case must be tested first: a re-derived folder has to replace the scope even in a session
  // that is already initialised.
  if (scope.folder_rederived) {
    h.sessions->replace_scope(scope.folder, scope.workspace_id, scope.project_id);
  } else if (snap.initialized) {
    h.sessions->update_scope(scope.folder, scope.workspace_id, scope.project_id);
  } else {
    h.sessions->apply_init_scope(scope.folder.value_or(std::string()), std::nullopt, std::nullopt,
                                 scope.workspace_id, scope.project_id);
  }
  // The turn works on a copy of the session state, so it is read again after the write.
  scope.snapshot = h.sessions->snapshot_state();
  if (scope.folder && scope.workspace_id) {
    h.services->persist_folder_association(*scope.folder, *scope.workspace_id, scope.project_id);
  }
}

}  // namespace

// An empty result means the turn can go on with the scope as filled in here; a reply means it ends
// now. The local binding has to be read before the explicit project is checked against it, and
// confirmation is judged before the service is asked, so a project learned from the init answer
// does not change it.
std::optional<ContextReply> run_context_preflight(const ContextHandles& h,
                                                  const ContextInput& input, TurnScope& scope) {
  bind_from_local_files(h, scope);
  check_explicit_project(h, scope);
  scope.project_confirmed = project_confirmed_by(scope);

  // Phase B4: whether the service has to initialise the session.
  bool initialise = false;
  const bool folder_named = scope.folder || scope.remote_folder_name;
  if (!scope.workspace_id) {
    if (!folder_named) {
      // Without a workspace and a folder, a project alone is enough to go on, and no init call is
      // made.
      if (!scope.project_id) {
        return setup_reply(h, scope, std::string(SETUP_NO_FOLDER_TEXT), Json(),
                           "Context setup required", std::nullopt);
      }
    } else {
      initialise = true;
    }
  } else {
    // With a workspace known, the service is asked only if the project is missing, the session is
    // not yet initialised and there is a folder to name. In an initialised session the turn goes
    // on without a project.
    initialise = !scope.project_id && !scope.snapshot.initialized && folder_named;
  }

  std::optional<std::string> init_grounding_handle;
  if (initialise) {
    auto answer = context_session_init(h.client, init_request(scope, input, true));
    if (answer) {
      init_grounding_handle = grounding_handle_from_reply(answer->get());
      // The answer fills gaps only; an id from the input or a local binding is not overwritten.
      if (!scope.workspace_id) scope.workspace_id = json_uuid_field(answer->get(), "workspace_id");
      if (!scope.project_id) scope.project_id = json_uuid_field(answer->get(), "project_id");
      if (!scope.workspace_id && !scope.project_id) {
        std::string text(SETUP_UNRESOLVED_TEXT);
        if (auto notice = version_notice_line(answer->get())) text += "\n" + *notice;
        return setup_reply(h, scope, std::move(text), text_or_null(scope.folder),
                           "Context setup required", std::nullopt);
      }
    } else if (!scope.workspace_id && !scope.project_id) {
      // Reached only when no id is known at all. If either one is, a failed init call is passed
      // over and the turn goes on with what it has.
      std::string error = types::to_string(answer.error());
      // The text copies the error before it is moved into the structured part.
      std::string text = std::string(SETUP_PREFLIGHT_FAILED_TEXT) + error;
      return setup_reply(h, scope, std::move(text), text_or_null(scope.folder),
                         "Context setup preflight failed", std::move(error));
    }
  }

  write_session_scope(h, scope);

  // Phase B6.
  if (init_grounding_handle) {
    // The handle was read from the answer earlier but is stored only after the scope has been
    // written, so a setup reply leaves the session's handle untouched.
    h.sessions->set_grounding_handle(*init_grounding_handle);
    scope.snapshot = h.sessions->snapshot_state();
  }
  return std::nullopt;
}

// Answers a timed-out fetch without trying it again: it runs the init call once if there is a
// folder to name, and then reports the outcome. A failure here does not end the function; it goes
// into the reply beside the fetch error.
ContextReply context_self_heal(const ContextHandles& h, const ContextInput& input,
                               TurnScope& scope, const types::ClientError& fetch_error) {
  h.sessions->count_context_call();
  bool refreshed = false;
  std::optional<std::string> setup_error;
  std::optional<std::string> version_notice;
  if (scope.folder || scope.remote_folder_name) {
    // Unlike the preflight, this request leaves out the client name.
    auto answer = context_session_init(h.client, init_request(scope, input, false));
    if (!answer) {
      setup_error = types::to_string(answer.error());
    } else {
      version_notice = version_notice_line(answer->get());
      const auto handle = grounding_handle_from_reply(answer->get());
      if (!scope.workspace_id) scope.workspace_id = json_uuid_field(answer->get(), "workspace_id");
      if (!scope.project_id) scope.project_id = json_uuid_field(answer->get(), "project_id");
      // Ids the scope already had count too, so after a successful answer the setup is reported as
      // refreshed even if the answer named no id. Without any id, neither the client nor the
      // session is touched.
      if (scope.workspace_id || scope.project_id) {
        client::set_client_scope_ids(h.client, scope.workspace_id, scope.project_id);
        h.sessions->update_scope(scope.folder, scope.workspace_id, scope.project_id);
        if (handle) h.sessions->set_grounding_handle(*handle);
        refreshed = true;
      }
    }
  }

  std::string text(kTimeoutLead);
  // The second wording also covers the case where there was no folder, so no init call was made.
  text += refreshed ? kSelfHealRefreshed : kSelfHealNotRecovered;
  if (version_notice) text += "\n" + *version_notice;
  if (setup_error) text += "\nSetup preflight error: " + *setup_error;
  Json structured = {{"timeout", true},
                     {"error", types::to_string(fetch_error)},
                     {"setup_checked", true},
                     {"setup_refreshed", refreshed},
                     {"setup_error", text_or_null(setup_error)},
                     {"version_notice", text_or_null(version_notice)},
                     {"workspace_id", types::json_or_null(scope.workspace_id)},
                     {"project_id", types::json_or_null(scope.project_id)},
                     {"context", nullptr},
                     {"summary", "Context timeout fallback"}};
  insert_resolved_scope(structured, scope.workspace_id, scope.project_id);
  return ContextReply{std::move(text), std::move(structured)};
}

}  // namespace qx::tools
