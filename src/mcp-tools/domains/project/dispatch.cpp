/*
 * Turns one decoded `project` call into the bundle of values its action runs on. run_project_call
 * copies the session state, the configuration and the request context once, derives the scope
 * values from those copies, looks the lower-cased action word up in a fixed table and calls the
 * function found there. A word the table does not hold ends the call with a validation error
 * before an action runs. The action is thus handed the state as it stood when the call began, and
 * the scope values agree with the session copy beside them.
 */
#include "mcp-tools/domains/project/dispatch.hpp"

#include "mcp-client/request_context.hpp"
#include "mcp-tools/local_path_guard.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

// Workspace and project fall back separately: the argument first, then the session, then the
// request context, and for the workspace alone the configured default. A workspace from the
// session can therefore be paired with a project from the request context.
ProjectScopeValues derive_project_scope_values(
    const ProjectInput& input, const session::SessionSnapshot& session,
    const std::optional<client::RequestContext>& request_context,
    const types::ClientConfig& config) {
  ProjectScopeValues out;
  out.explicit_workspace = types::Uuid::parse_optional(input.workspace_id);
  out.active_workspace = session.workspace_id;
  if (!out.active_workspace && request_context) {
    out.active_workspace = request_context->workspace_id;
  }
  if (!out.active_workspace) {
    out.active_workspace = types::Uuid::parse_optional(config.default_workspace_id);
  }
  out.effective_workspace = out.explicit_workspace ? out.explicit_workspace : out.active_workspace;

  out.explicit_project = types::Uuid::parse_optional(input.project_id);
  out.active_project = session.project_id;
  if (!out.active_project && request_context) out.active_project = request_context->project_id;
  if (out.explicit_project) {
    out.effective_project = out.explicit_project;
  } else {
    // A workspace named in the arguments that is not the bound one leaves
    // the bound project behind: it belongs to another workspace. A name
    // that is no UUID only counts against a workspace actually bound.
    const bool names_workspace =
        input.workspace_id && !types::trim_white_space(*input.workspace_id).empty();
    // With workspace A bound, naming B drops the bound project, and so does text that is no UUID;
    // naming A keeps it. With nothing bound, naming B still counts as another workspace, because a
    // filled optional differs from an empty one.
    bool other_workspace = false;
    if (names_workspace) {
      other_workspace = out.explicit_workspace ? out.explicit_workspace != out.active_workspace
                                               : out.active_workspace.has_value();
    }
    if (!other_workspace) out.effective_project = out.active_project;
  }

  // A folder from the arguments is taken as written; only the session's folder goes through the
  // check for remote callers here.
  if (input.folder_path) {
    out.effective_folder_path = input.folder_path;
  } else if (input.path) {
    out.effective_folder_path = input.path;
  } else {
    // A folder in a remote caller's session is only a name it gave: the same
    // text on this disk names one of the operator's folders.
    out.effective_folder_path = folder_on_this_disk(session.folder_path);
  }
  return out;
}

std::optional<ProjectAction> project_action_of(std::string_view action_key) {
  struct Route {
    std::string_view action;
    ProjectAction run;
  };
  static constexpr Route kProjectRoutes[] = {
      {"list", &run_project_list},
      {"get", &run_project_get},
      {"create", &run_project_create},
      {"update", &run_project_update},
      {"merge", &run_project_merge},
      {"combine", &run_project_merge},
      {"index", &run_project_index},
      {"delete", &run_project_delete},
      {"purge", &run_project_purge},
      {"forget_local", &run_project_forget_local},
      {"remove_paths", &run_project_remove_paths},
      {"overview", &run_project_overview},
      {"statistics", &run_project_statistics},
      {"files", &run_project_files},
      {"index_status", &run_project_index_status},
      {"index_history", &run_project_index_history},
      {"ingest_local", &run_project_ingest_local},
      {"team_projects", &run_project_team_projects},
      {"recent_changes", &run_project_recent_changes},
  };
  for (const Route& route : kProjectRoutes) {
    if (route.action == action_key) return route.run;
  }
  return std::nullopt;
}

// The list is written out by hand, apart from kProjectRoutes, so a new route has to be added in
// both places.
std::string unknown_project_action_message(std::string_view action) {
  return "Unknown action: " + std::string(action) +
         ". Available actions: list, get, create, update, merge, combine, index, delete, purge, "
         "forget_local, remove_paths, overview, statistics, files, index_status, index_history, "
         "ingest_local, team_projects, recent_changes.";
}

ToolOutcome run_project_call(const ProjectToolHandles& handles, const ProjectInput& input,
                             ToolContext& context) {
  session::SessionSnapshot snapshot =
      handles.sessions ? handles.sessions->snapshot_state() : session::SessionSnapshot{};
  types::ClientConfig config = handles.client.effective_config();
  std::optional<client::RequestContext> request_context = client::current_request_context();
  // Has to come before the ProjectCall is built, which moves the snapshot, configuration and
  // request context out of these locals.
  ProjectScopeValues scope = derive_project_scope_values(input, snapshot, request_context, config);
  std::string action_key = types::unicode_lowercase(input.action);
  const auto action = project_action_of(action_key);
  if (!action) {
    return err(types::ClientError(
        types::ClientError::Validation{unknown_project_action_message(input.action)}));
  }
  const ProjectCall call{.handles = handles,
                         .input = input,
                         .action_key = std::move(action_key),
                         .session = std::move(snapshot),
                         .config = std::move(config),
                         .request_context = std::move(request_context),
                         .scope = std::move(scope),
                         .context = context};
  // `call` is a local that ends with this function, so work that outlives the action must hold its
  // own copies.
  return (*action)(call);
}

}  // namespace qx::tools
