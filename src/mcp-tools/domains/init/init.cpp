/*
 * Answers an init call by settling a workspace and project, asking the service to start the
 * session, and writing the outcome into the session manager, the client's scope and the reply.
 * Candidates gather in one Resolution: the call's ids, then the folder binding, a folder-name
 * match and the request's pinned ids, with stale ones dropped on the way. Ids in the service's
 * answer then outrank them. Text parts collect in InitReplyFacts and are joined last, because
 * several steps still add members to the JSON reply.
 */
#include "mcp-tools/domains/init/init.hpp"

#include "mcp-tools/domains/init/agent_reminders.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "mcp-client/calls/projects.hpp"
#include "mcp-client/calls/restore.hpp"
#include "mcp-client/calls/session.hpp"
#include "mcp-client/calls/workspaces.hpp"
#include "mcp-client/readiness/activation_events.hpp"
#include "mcp-client/request_context.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-session/manager.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/init/background_tasks.hpp"
#include "mcp-tools/domains/init/index_status.hpp"
#include "mcp-tools/domains/init/init_matching.hpp"
#include "mcp-tools/domains/init/relation_graph.hpp"
#include "mcp-tools/domains/init/restore_render.hpp"
#include "mcp-tools/domains/init/routing_context.hpp"
#include "mcp-tools/local_path_guard.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/service/product_layer.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

using nlohmann::json;

namespace {

constexpr std::string_view kHostedNotice =
    "Folder-based resolution found no local mapping for this folder (expected on the hosted "
    "remote gateway, which cannot read local .quorvelantrix config); using the session-pinned "
    "workspace_id/project_id from request headers. Pass explicit workspace_id/project_id to "
    "override.";

// A missing member, a non-string and text that is no UUID all give nothing, so callers can chain
// one fallback after another without telling these cases apart.
std::optional<types::Uuid> uuid_member(const json& object, const char* name) {
  const std::string* text = types::json_string_member(object, name);
  if (!text) return std::nullopt;
  auto id = types::Uuid::parse(*text);
  if (!id) return std::nullopt;
  return *id;
}

// For the diagnostic log lines: a known id appears in quotes, an absent one as the bare word null.
std::string render(const std::optional<types::Uuid>& id) {
  return id ? json(id->to_string()).dump() : std::string("null");
}

// False for an error that is not an HTTP answer, whatever the codes. A lost connection is thus not
// mistaken for proof that an id is stale.
bool http_code_in(const types::ClientError& error,
                  std::initializer_list<types::ApiErrorCode> codes) {
  const auto* http = error.get<types::ClientError::Http>();
  if (http == nullptr) return false;
  for (types::ApiErrorCode code : codes) {
    if (http->code == code) return true;
  }
  return false;
}

// The working scope of one call before the service is asked.
struct Resolution {
  std::optional<types::Uuid> workspace;
  std::optional<std::string> workspace_name;
  std::optional<types::Uuid> project;
  std::optional<std::string> project_name;
  // Set when the project came out of the folder's binding. It turns on the folder-name check and
  // yields the label "local_mapping".
  bool from_folder_binding = false;
  // Set when the workspace came back from the request's pinned scope; it outranks the other
  // sources in the label.
  bool pinned_restored = false;
  std::optional<std::string> notice;

  // Clears id, name and origin together, so that a dropped project cannot leave its name in the
  // reply or its origin in the label. The workspace stays as it is.
  void forget_project() {
    project.reset();
    project_name.reset();
    from_folder_binding = false;
  }
};

std::string render_name(const std::optional<std::string>& name) { return name.value_or(""); }

// Carries its own blank line in front, since the restore text is appended directly after it.
constexpr std::string_view kRestoreHeading = "\n\n--- Post-Compaction Restore ---\n";

}  // namespace

std::string_view scope_source_label(bool resolved_project, bool pinned_restored,
                                    bool explicit_project_matches, bool from_folder_binding) {
  // The order of the tests is the precedence. A project that matches the call's id while the
  // workspace was restored from the pinned scope is therefore "inherited", not "explicit".
  if (!resolved_project) return "unresolved";
  if (pinned_restored) return "inherited";
  if (explicit_project_matches) return "explicit";
  if (from_folder_binding) return "local_mapping";
  // What is left when a project is known but no other source claims it, as after a match by folder
  // name in the project list.
  return "folder_match";
}

std::string workspace_display_name(const json& reply, const std::optional<std::string>& fallback) {
  // Strings are taken as they are, so an empty `workspace_name` is returned as empty and does not
  // open the way to the fallbacks.
  if (const std::string* name = types::json_string_member(reply, "workspace_name")) return *name;
  if (const json* workspace = types::json_member(reply, "workspace")) {
    if (const std::string* name = types::json_string_member(*workspace, "name")) return *name;
  }
  return fallback ? *fallback : std::string("Unknown");
}

std::optional<std::string> grounding_handle_from_reply(const json& reply) {
  const json* handle = types::json_member(reply, "grounding_handle");
  // Only absence leads to `data`. A top-level handle of the wrong type, such as a number, is kept
  // and then refused by the string test, even if `data` holds a good one.
  if (handle == nullptr) {
    if (const json* data = types::json_member(reply, "data"))
      handle = types::json_member(*data, "grounding_handle");
  }
  if (handle == nullptr || !handle->is_string()) return std::nullopt;
  const auto trimmed = types::trim_white_space(handle->get_ref<const std::string&>());
  // The limit applies after trimming and counts bytes, not characters. A longer handle is dropped
  // whole, since a shortened one would be a different value.
  if (trimmed.empty() || trimmed.size() > 1024) return std::nullopt;
  return std::string(trimmed);
}

// Appends the parts in a fixed order and skips absent ones. It reads both the facts and the reply,
// so the caller must run it after the last change to either and before the reply is moved away.
std::string init_reply_text(const InitReplyFacts& facts, const json& reply) {
  std::string text;
  if (facts.workspace) {
    text = "Session ready for workspace: " + workspace_display_name(reply, facts.workspace_name);
  } else {
    text = "Session initialized without a resolved workspace_id.";
  }
  if (facts.project_name) text += ", project: " + *facts.project_name;
  if (facts.workspace) {
    text += "\nResolved workspace_id: " + facts.workspace->to_string();
    if (facts.project) text += "\nResolved project_id: " + facts.project->to_string();
  } else {
    text +=
        "\nNo usable workspace_id was returned. Run init(folder_path=\"...\") after checking "
        "workspace access, or pass workspace_id explicitly.";
  }
  // The service's suggested action is shown only for the status "auto_created"; other statuses add
  // nothing here.
  if (const json* routing = types::json_member(reply, "project_routing")) {
    const std::string* status = types::json_string_member(*routing, "status");
    const std::string* action = types::json_string_member(*routing, "suggested_action");
    if (status && *status == "auto_created" && action) text += "\n\n" + *action;
  }
  // Supplies the blank line before a part, so parts passed through it must not begin with one of
  // their own.
  const auto block = [&text](const std::optional<std::string>& part) {
    if (part) text += "\n\n" + *part;
  };
  block(facts.notice);
  block(facts.scope_confirmation);
  // This line and the index block are appended with no separator, so each has to bring its own
  // leading line breaks, as checkout_overlay_notice does.
  if (facts.git_capture_line) text += *facts.git_capture_line;
  if (facts.index_block) text += *facts.index_block;
  block(facts.version_line);
  block(facts.project_map_line);
  block(facts.local_delta_block);
  if (!facts.team_block.empty()) text += "\n\n" + facts.team_block;
  if (const std::string* pack = types::json_string_member(reply, "context");
      pack && !pack->empty()) {
    text += "\n\n--- Context Pack ---\n" + *pack;
  }
  if (facts.restore_block) {
    text += kRestoreHeading;
    text += *facts.restore_block;
  }
  // A concise reply leaves out both reminders, even when the Windsurf flag is set.
  if (!facts.concise) {
    text += "\n\n";
    text += SEARCH_FIRST_REMINDER;
    if (facts.windsurf) {
      text += "\n\n";
      text += WINDSURF_REMINDER;
    }
  }
  return text;
}

std::shared_ptr<BoundTool> make_init_tool(client::McpClient client,
                                          std::shared_ptr<session::SessionManager> sessions) {
  // The services are built before the next statement moves from the client and the session
  // manager; the other order would hand over emptied objects.
  InitServices services = init_services_for_process(client, sessions, types::Runtime::current());
  return make_init_tool(std::move(client), std::move(sessions), std::move(services));
}

std::shared_ptr<BoundTool> make_init_tool(client::McpClient client,
                                          std::shared_ptr<session::SessionManager> sessions,
                                          InitServices services) {
  // The services sit behind a shared pointer to const, so copies of the tool use one unchanging
  // set.
  return bind_tool<InitInput>(
      INIT_TOOL, InitTool{std::move(client), std::move(sessions),
                          std::make_shared<const InitServices>(std::move(services))});
}

// Errors are returned no later than the session-start request. Once that has been answered or its
// parser error suppressed, later troubles, such as a failed restore, become part of the reply. An
// early error leaves apply_init_scope uncalled, though a cached init result may already have been
// forgotten.
ToolOutcome InitTool::operator()(const InitInput& input, ToolContext&) const {
  // A remote caller's folder is a name only: it goes to the service and is
  // matched by name, but nothing under it is read, no binding is written and
  // the session keeps no local folder for later calls to read.
  const std::optional<std::string> local_folder = folder_on_this_disk(input.folder_path);
  // Three outcomes matter below: an error ends the call, an empty value means no repository
  // identity, and a URL turns off the match by folder name and leaves the project for the service
  // to find.
  auto repository = canonical_repository_url(input.repository_url, local_folder);
  if (!repository) return err(std::move(repository).error());
  const auto context = client::current_request_context();
  InitDerived derived = derive_init_values(input, client::current_request_session_id(),
                                           context ? context->workspace_id : std::nullopt,
                                           context ? context->project_id : std::nullopt);
  const bool concise = concise_tool_text_enabled();
  const InitServices& svc = *services;
  const std::optional<std::string>& folder = input.folder_path;

  // Already bound and asked for nothing new: answer without a request.
  if (!folder && !derived.full_init && sessions->is_initialized()) {
    // One snapshot serves both the checks and the answer, so the ids reported are the ones that
    // were compared.
    const session::SessionSnapshot snapshot = sessions->snapshot_state();
    // An id the call leaves out counts as agreeing. With a session bound to W and P, a call naming
    // W alone is answered here, while one naming another project goes on to the full path.
    if (snapshot.workspace_id && snapshot.project_id &&
        (!derived.workspace || derived.workspace == snapshot.workspace_id) &&
        (!derived.project || derived.project == snapshot.project_id)) {
      const std::string ws = snapshot.workspace_id->to_string();
      const std::string proj = snapshot.project_id->to_string();
      std::string text = concise ? "Session already initialized."
                                 : "Session already initialized (workspace: " + ws +
                                       ", project: " + proj + "). Use force=true to re-initialize.";
      // A remote caller's session holds its folder as a name only, never
      // as a folder bound on this machine.
      const std::optional<std::string> bound = folder_on_this_disk(snapshot.folder_path);
      // The structured value carries the ids in concise mode too, where the text leaves them out.
      json value = {{"workspace_id", ws},
                    {"project_id", proj},
                    {"folder_path", bound ? json(*bound) : json()},
                    {"session_id", snapshot.session_id ? json(*snapshot.session_id) : json()},
                    {"cached", true}};
      return tool_result_from_text_and_json(std::move(text), std::move(value));
    }
  }
  spdlog::debug("[INIT_DIAG] start force={} folder_path={} requested_ws={} requested_proj={}",
                derived.full_init, folder.value_or(""), render(derived.workspace),
                render(derived.project));

  Resolution r;
  r.workspace = derived.workspace;
  r.project = derived.project;

  // The folder's stored binding fills what the call left open.
  if (!r.workspace && local_folder) {
    // Runs before the lookup, so the earlier init result is dropped whether or not this folder
    // turns out to have a binding.
    sessions->forget_init_result();
    std::optional<session::FolderBinding> binding =
        svc.folder_binding ? svc.folder_binding(*local_folder) : std::nullopt;
    if (binding) {
      sessions->remember_init_result(*binding, *folder);
      r.workspace = binding->workspace_id;
      // A binding that names no workspace says "Unknown"; the service's
      // record has the real name.
      if (binding->workspace_name != "Unknown") r.workspace_name = binding->workspace_name;
      // A project id from the call wins over the bound one. The origin flag then stays false, and
      // the folder-name check further down is skipped.
      if (!r.project && binding->project_id) {
        r.project = binding->project_id;
        r.project_name = binding->project_name;
        r.from_folder_binding = true;
      }
    }
  }

  if (r.workspace) {
    auto record = client::get_workspace_cached(client, *r.workspace);
    // Tells an id the caller typed from one that was derived or bound. If the service refuses a
    // typed id, the caller gets the error; a derived one is cleared so that resolution can go on.
    const bool named_by_caller =
        input.workspace_id && session::parse_trimmed_uuid(*input.workspace_id) == r.workspace;
    if (record) {
      if (!r.workspace_name) r.workspace_name = record->name;
    } else if (!named_by_caller &&
               http_code_in(record.error(),
                            {types::ApiErrorCode::NotFound, types::ApiErrorCode::Unauthorized,
                             types::ApiErrorCode::Forbidden})) {
      // The notice is written before the reset because it quotes the id about to be cleared.
      r.notice = "Local/default workspace_id " + r.workspace->to_string() +
                 " was stale or inaccessible; cleared it and asked the API to resolve an "
                 "accessible workspace.";
      r.workspace.reset();
      r.workspace_name.reset();
      // A project is only meaningful within its workspace, so it goes too, which also skips the
      // project check below.
      r.forget_project();
      sessions->forget_init_result();
      client::clear_client_scope_ids(client, true, true);
    } else {
      // Reached for a caller's own id and for failures that say nothing about access, such as a
      // server error, where clearing the scope would throw away a binding that may be good.
      return err(record.error());
    }
  }

  if (r.project) {
    auto record = client::get_project(client, *r.project);
    bool stale = false;
    if (!record) {
      // Only a 404 marks the project as stale. Other failures, a refusal included, end the call.
      if (!http_code_in(record.error(), {types::ApiErrorCode::NotFound}))
        return err(record.error());
      stale = true;
    } else if (r.workspace && record->workspace_id != r.workspace) {
      // An existing project that belongs to another workspace is dropped as well. With no
      // workspace known there is nothing to compare, and the project stays.
      stale = true;
    }
    if (stale) {
      r.notice = "Local folder mapping project_id " + r.project->to_string() +
                 " was stale; resolved current project from workspace data.";
      // Leaves the workspace in place, so the match by folder name can still look for a
      // replacement inside it.
      r.forget_project();
      client::clear_client_scope_ids(client, false, true);
    } else if (r.from_folder_binding && folder) {
      auto cached = client::get_project_cached(client, *r.project);
      if (!cached) return err(cached.error());
      // Applies to bound projects alone: a folder may have been renamed or its binding copied,
      // whereas an id given in the call needs no likeness to the folder.
      if (project_matches_folder(*folder, *cached)) {
        if (!r.project_name) r.project_name = cached->name;
      } else {
        r.notice = "Local folder mapping project_id " + r.project->to_string() +
                   " points to project '" + cached->name + "' which does not match folder '" +
                   *folder + "'; resolved current project from workspace data.";
        r.forget_project();
        sessions->forget_init_result();
        client::clear_client_scope_ids(client, false, true);
      }
    }
  }
  spdlog::debug("[INIT_DIAG] post_folder ws={} proj={} local_proj_name={}", render(r.workspace),
                render(r.project), render_name(r.project_name));

  // A folder whose name is one project's name in the workspace.
  if (!*repository && !r.project && folder && r.workspace) {
    auto listed = client::list_all_projects(client, r.workspace, 200, 100000);
    if (!listed) {
      // A validation error is returned because the request itself was refused. Other listing
      // failures only lose a shortcut, and the service can still resolve the project from the
      // folder.
      if (listed.error().kind() == types::ClientErrorKind::Validation) return err(listed.error());
      spdlog::debug(
          "Project-name preflight unavailable; deferring resolution to session init error={}",
          types::to_string(listed.error()));
      spdlog::debug("[INIT_DIAG] fallback_no_match folder_path={}", *folder);
    } else {
      auto matched = match_project_by_folder_name(*listed, *folder);
      // Matching can fail outright, which ends the call, or find nothing, which leaves the project
      // open for the service.
      if (!matched) return err(matched.error());
      if (*matched) {
        spdlog::debug("[INIT_DIAG] fallback_matched resolved_proj={} resolved_name={} folder_path={}",
                      (*matched)->id.to_string(), (*matched)->name, *folder);
        r.project = (*matched)->id;
        r.project_name = (*matched)->name;
      } else {
        spdlog::debug("[INIT_DIAG] fallback_no_match folder_path={}", *folder);
      }
    }
  }

  // Scope the request pinned comes back when the folder resolved nothing.
  // With a repository identity the service finds the project itself.
  if (*repository) {
    // Only the workspace is filled in, without the inherited mark. Adding the pinned project here
    // would preempt the service's own lookup by repository.
    if (!r.workspace) r.workspace = derived.pinned_workspace;
  } else if (!r.workspace && derived.pinned_workspace) {
    r.workspace = derived.pinned_workspace;
    // A project already settled is kept. If the call gave project P and the request pinned W and
    // Q, the result is W with P.
    if (!r.project) r.project = derived.pinned_project;
    r.pinned_restored = true;
    spdlog::debug(
        "[INIT_DIAG] restored header-injected scope after empty folder resolution ws={} proj={}",
        render(r.workspace), render(r.project));
    // Gives way to an earlier notice, so the reason a stale workspace was cleared is not lost.
    if (!r.notice) r.notice = std::string(kHostedNotice);
  }

  // Read before apply_init_scope, because the freshness check needs to know how the session stood
  // before this call.
  const bool previously_initialized = sessions->is_initialized();
  // Two empty optionals compare equal, so the comparison with the call's id is guarded by
  // has_value; otherwise an absent project would count as an explicit match.
  const std::string_view label =
      scope_source_label(r.project.has_value(), r.pinned_restored,
                         r.project.has_value() && derived.project == r.project,
                         r.from_folder_binding);
  spdlog::debug("[INIT_DIAG] pre_api ws={} proj={} local_proj_name={}", render(r.workspace),
                render(r.project), render_name(r.project_name));

  client::SessionInitRequestBody body;
  body.folder_path = folder;
  body.repository_url = *repository;
  body.session_id = derived.session_id;
  body.context_hint = input.context_hint;
  body.client_name = input.client_name;
  // The same label goes into the scope confirmation, so the service and the reader are told one
  // origin.
  body.scope_provenance = std::string(label);
  body.workspace_id = r.workspace;
  body.project_id = r.project;
  body.include_recent_memory = input.include_recent_memory;
  body.include_decisions = input.include_decisions;
  body.allow_no_workspace = input.allow_no_workspace;
  body.skip_project_creation = input.skip_project_creation;
  body.auto_index = input.auto_index;
  // Starts as an empty object so that a suppressed parser error or a null answer lets the rest run
  // on the locally resolved ids.
  json reply = json::object();
  auto answered = client::session_init(client, std::move(body));
  if (!answered) {
    // Non-blocking parser errors are passed over; the others are reported through the hook, if one
    // is wired, and then returned.
    if (!types::is_nonblocking_parser_error(answered.error())) {
      if (svc.report_init_failure) {
        svc.report_init_failure(r.workspace, r.project, derived.session_id, answered.error());
      }
      return err(answered.error());
    }
    spdlog::debug("init suppressed non-blocking ParserError from session init response");
  } else if (!answered->get().is_null()) {
    reply = answered->take();
  } else {
    spdlog::debug("init suppressed non-blocking ParserError from session init response");
  }

  sessions->set_vexal_capabilities(types::decode_vexal_remote_capabilities(reply));
  std::optional<std::string> version_line;
  if (input.auto_update != false && svc.version_notice) version_line = svc.version_notice(reply);

  // These pointers reach into the reply, so they must be used up before its members are changed or
  // it is moved.
  const json* reply_project = types::json_member(reply, "project");
  const json* reply_project_id = reply_project ? types::json_member(*reply_project, "id") : nullptr;
  const std::string* reply_project_name =
      reply_project ? types::json_string_member(*reply_project, "name") : nullptr;
  spdlog::debug("[INIT_DIAG] api_response api_proj_id={} api_proj_name={}",
                reply_project_id ? reply_project_id->dump() : "null",
                reply_project_name ? *reply_project_name : "");
  // The service's id wins and the local one fills a gap. For the project there is a step between:
  // `project_id`, then the nested project's `id`, then the local value.
  std::optional<types::Uuid> final_workspace = uuid_member(reply, "workspace_id");
  if (!final_workspace) final_workspace = r.workspace;
  std::optional<types::Uuid> final_project = uuid_member(reply, "project_id");
  if (!final_project && reply_project) final_project = uuid_member(*reply_project, "id");
  if (!final_project) final_project = r.project;
  std::optional<std::string> search_mode;
  // The workspace is asked first, so its default search mode hides one set on the project.
  for (const char* scope : {"workspace", "project"}) {
    if (const json* object = types::json_member(reply, scope)) {
      if (const std::string* mode = types::json_string_member(*object, "default_search_mode")) {
        search_mode = *mode;
        break;
      }
    }
  }
  std::optional<std::string> project_name = r.project_name;
  // Follows the service even when a local name is known, so a renamed project appears under its
  // current name.
  if (const std::string* name = types::json_string_member(reply, "project_name")) {
    project_name = *name;
  } else if (reply_project_name) {
    project_name = *reply_project_name;
  }

  // The session and the client get the same final ids, which keeps later calls that rely on either
  // one in the same scope. A folder not on this disk is stored as an empty string.
  sessions->apply_init_scope(local_folder.value_or(""), search_mode, derived.session_id,
                             final_workspace, final_project);
  // Set on each full init, so a reply without a usable handle passes an empty value and not the
  // one from an earlier init.
  sessions->set_grounding_handle(grounding_handle_from_reply(reply));
  client::set_client_scope_ids(client, final_workspace, final_project);
  if (local_folder && final_workspace && svc.persist_folder_association) {
    // Without a name from the service or the lookups the stored one stays:
    // "Unknown" would overwrite it.
    const std::string display = workspace_display_name(reply, r.workspace_name);
    if (display != "Unknown") {
      svc.persist_folder_association(*local_folder, *final_workspace, display, final_project,
                                     project_name);
    }
  }

  // Captures the tool itself, so it must not be kept beyond this call.
  const WorkspaceProjectLister lister = [this](const types::Uuid& workspace) {
    return client::list_all_projects(client, workspace, 200, 100000);
  };
  build_project_relation_graph(
      reply, RelationInputs{local_folder, final_workspace, final_project, project_name}, lister,
      *sessions);

  FreshnessInputs freshness_inputs;
  freshness_inputs.folder = local_folder;
  freshness_inputs.workspace_id = final_workspace;
  freshness_inputs.project_id = final_project;
  freshness_inputs.auto_index = input.auto_index;
  freshness_inputs.previously_initialized = previously_initialized;
  const FreshnessReport freshness = assess_local_freshness(freshness_inputs, svc.freshness, client);

  InitReplyFacts facts;
  facts.workspace = final_workspace;
  facts.project = final_project;
  facts.workspace_name = r.workspace_name;
  facts.project_name = project_name;
  facts.notice = r.notice;
  facts.concise = concise;
  facts.windsurf = derived.windsurf;
  // Built before insert_resolved_scope fills the final ids into the reply, so that it can still
  // tell what the service itself returned.
  facts.scope_confirmation =
      init_scope_confirmation(reply, concise, label, final_workspace, final_project, folder);
  insert_resolved_scope(reply, final_workspace, final_project);
  // Capture works on files, so it runs for a folder on this disk alone. Without a switch callback
  // the step is given no setting.
  if (local_folder) {
    facts.git_capture_line =
        run_git_capture_step(svc.git_capture, *local_folder, final_workspace, final_project,
                             svc.git_capture_switch ? svc.git_capture_switch() : std::nullopt);
  }
  facts.index_block = freshness.index_block;
  // Indexing by name throws on an array or a scalar, hence the object test. An unknown checkout
  // state is reported as not confirmed.
  if (reply.is_object() && freshness.canonical_index_ready) {
    reply["canonical_index_ready"] = *freshness.canonical_index_ready;
    reply["checkout_scope_confirmed"] = freshness.checkout_scope_confirmed.value_or(false);
  }
  facts.version_line = version_line;
  facts.project_map_line = freshness.project_map_line;
  facts.local_delta_block = freshness.local_delta_block;
  facts.team_block = build_team_context_block(
      svc.team, TeamBlockRequest{input.account_mode, input.context_hint, concise});

  // Comes after the scope is final, because the restore request is limited by the resolved
  // workspace and project.
  if (derived.post_compact) {
    client::SessionRestoreRequest restore;
    restore.max_snapshots = 3;
    restore.session_id = derived.session_id;
    restore.trigger = "manual_post_compact";
    restore.include_durable_context = true;
    restore.workspace_id = final_workspace;
    restore.project_id = final_project;
    auto restored = client::restore_session(client, restore);
    // Null is allowed because indexing by name turns it into an object; arrays and scalars would
    // throw.
    const bool takes_members = reply.is_object() || reply.is_null();
    if (!restored) {
      const std::string error = types::to_string(restored.error());
      // A failed restore does not fail the init: the session is already bound, so the reader gets
      // the error and a fallback command instead.
      facts.restore_block = "[POST_COMPACTION_RESTORE] Restore lookup failed: " + error +
                            ". Use `session(action=\"recall\", query=\"what were we doing before "
                            "compaction\")` as fallback.";
      if (takes_members) reply["post_compact_restore_error"] = error;
    } else {
      const json& restore_reply = restored->get();
      facts.restore_block = render_post_compaction_restore(restore_reply, true);
      const bool complete = reply_restored(restore_reply);
      if (takes_members) reply["post_compact_restore"] = restore_reply;
      // Marked only when the service says `restored` is true. An answer without that flag is still
      // shown, but leaves the mark unset.
      if (complete) sessions->mark_init_complete();
    }
  }

  // A check-in needs both a session id and a workspace. It is detached, so it neither delays the
  // reply nor changes it.
  if (derived.session_id && final_workspace) {
    spawn_coordination_check_in(
        svc.freshness.background, client,
        CheckInRequest{*derived.session_id, *final_workspace, final_project,
                       input.context_hint ? summarize_task_hint(*input.context_hint)
                                          : std::nullopt});
  }

  // The text is made first because the next line moves the reply away.
  std::string text = init_reply_text(facts, reply);
  return tool_result_from_text_and_json(std::move(text), std::move(reply));
}

}  // namespace qx::tools
