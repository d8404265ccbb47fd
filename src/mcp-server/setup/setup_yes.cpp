#include "mcp-server/setup/setup_yes.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>

#include "mcp-client/calls/account.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-server/hook_handlers/git_common.hpp"
#include "mcp-server/setup/account/setup_credentials.hpp"
#include "mcp-server/setup/apply_editor.hpp"
#include "mcp-server/setup/doctor/doctor.hpp"
#include "mcp-server/setup/doctor/doctor_readiness.hpp"
#include "mcp-server/setup/editors/editor_list.hpp"
#include "mcp-server/setup/hooks/git_hooks.hpp"
#include "mcp-server/setup/indexing/context_warmup.hpp"
#include "mcp-server/setup/indexing/folder_content.hpp"
#include "mcp-server/setup/indexing/index_start.hpp"
#include "mcp-server/setup/mcp_config/mcp_config_writer.hpp"
#include "mcp-server/setup/project/checkout_trust.hpp"
#include "mcp-server/setup/project/project_scope.hpp"
#include "mcp-server/setup/project/project_selection.hpp"
#include "mcp-server/setup/project/workspace_selection.hpp"
#include "mcp-server/setup/prompts/prompts.hpp"
#include "mcp-server/setup/rules/rules_install.hpp"
#include "mcp-server/setup/setup_outcome.hpp"
#include "mcp-server/setup/setup_summary.hpp"
#include "mcp-server/setup/transport_mode.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/rehearsal.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

constexpr auto kYesCredentialDeadline = std::chrono::seconds(10);

void yes_line(const std::string& text) { write_console(text + "\n"); }

std::string yes_warning(const std::string& text) { return mark(Mark::WarningLabel) + " " + text; }

// The signed-in user, or the message setup stops with. The request races
// a ten-second timer; a late answer is left to the runtime's shutdown.
Result<client::User, std::string> yes_signed_in_user(const client::McpClient& client,
                                                     const std::string& api_url) {
  const auto invalid = [&api_url](const types::ClientError& error) {
    if (auto unreached = unreached_service_text(error, api_url)) return std::move(*unreached);
    return "Saved credentials are invalid (" + types::to_string(error) +
           "); run `quorvelantrix-mcp setup` interactively.";
  };
  types::Runtime* runtime = types::Runtime::current();
  if (runtime == nullptr) {
    auto user = client::get_auth_me(client);
    if (!user) return err(invalid(user.error()));
    return std::move(user).value();
  }
  auto task = runtime->spawn_blocking([client] { return client::get_auth_me(client); });
  auto answered = run_with_wait_spinner("Checking saved credentials...", [&] {
    return task.join_for(types::Deadline::after(kYesCredentialDeadline));
  });
  if (!answered) {
    task.detach();
    return err(std::string("Credential validation timed out; check connectivity and re-run."));
  }
  if (!*answered) return err(invalid(answered->error()));
  return std::move(*answered).value();
}

// The follow-up a bound folder without an index still gets: the context
// warm-up beside the process, never in a dry run.
void yes_follow_up(const client::McpClient& client, const std::optional<std::string>& workspace) {
  if (is_dry_run()) return;
  spawn_context_warmup(client, workspace);
}

struct YesFacts {
  std::vector<Editor> editors;
  std::optional<fs::path> folder;
  std::optional<SetupWorkspace> workspace;
  std::optional<SelectedProject> project;
  bool trusted = false;
  bool binding_changed = false;
  bool editors_changed = false;
  bool indexed_before = false;
  FirstIndex first_index = FirstIndex::NotRun;
  bool ready_without_index = false;
  bool connections_https = false;
};

bool yes_report(const client::User& user, const YesFacts& facts, const SetupYesRequest& request,
                std::optional<std::chrono::steady_clock::time_point> bridge_started) {
  const DoctorReport report = run_with_wait_spinner("Running setup checks...", [&] {
    return doctor_after_setup(facts.editors, facts.folder, bridge_started);
  });
  print_readiness_warnings(report);
  SetupRoadEnd end;
  end.account_label = user.email;
  end.editors = facts.editors;
  if (facts.workspace) end.workspace_name = facts.workspace->name;
  end.project_folder = facts.folder;
  end.project_selected = facts.project.has_value() && facts.workspace.has_value();
  end.binding_established = facts.trusted;
  end.first_index = facts.first_index;
  end.connections_https = facts.connections_https;
  end.awaiting_first_files = facts.ready_without_index;
  end.account_only_requested = request.account_only;
  end.editors_changed = facts.editors_changed;
  end.binding_changed = facts.binding_changed;
  end.indexed_before = facts.indexed_before;
  refresh_hooks_after_setup(request.editors);
  return print_road_end_summary(end, report);
}

}  // namespace

Result<bool, std::string> run_setup_yes(const SetupYesRequest& request) {
  // A run that cannot start leaves standard output empty: only the reason,
  // on standard error, says why.
  auto key = resolve_setup_api_key();
  if (!key) return err(std::move(key).error());
  if (!*key) return err(std::string(kYesNeedsCredentials));

  print_setup_intro();
  print_data_privacy_notice(true);
  yes_line(styled_info_prefix() +
           "Non-interactive setup (--yes): saved credentials, detected editors, hosted remote, "
           "background index.");
  types::ClientConfig config = setup_client_config(std::move(**key));
  const std::string api_url = config.base_url;
  auto made = client::new_mcp_client(std::move(config));
  if (!made) return err(std::move(made).error());
  const client::McpClient client = std::move(made).value();

  auto user = yes_signed_in_user(client, api_url);
  if (!user) return err(std::move(user).error());
  const bool styled = stdout_console_style().styled;
  // A preview's check of the key is no check of a run: it is told, not ticked.
  yes_line((is_dry_run() ? styled_info_prefix(styled) : std::string(success_mark()) + " ") +
           "Authenticated as " + paint(user->email, sgr::cyan, styled));

  YesFacts facts;
  const bool requested = request.editors.has_value();
  facts.editors = requested ? *request.editors : detect_installed_editors();

  std::error_code ec;
  const fs::path here = fs::current_path(ec);
  if (ec) return err("Could not read the current directory: " + ec.message());
  auto scope = resolve_project_scope(here, request.project_path, request.account_only);
  if (!scope) return err(std::move(scope.error().message));
  facts.folder = std::move(scope).value();

  if (facts.editors.empty()) {
    if (auto saved = save_editor_selection(facts.editors); !saved) {
      return err(std::move(saved).error());
    }
    facts.connections_https =
        remote_connections_use_https(api_url, TransportMode::Remote, facts.editors, {});
    yes_line(yes_warning("No editors selected or detected; no coding harness was configured."));
    return yes_report(*user, facts, request, std::nullopt);
  }

  yes_line(styled_info_prefix() + (is_dry_run() ? " Would configure " : " Configuring ") +
           std::to_string(facts.editors.size()) + " editor(s) (" +
           (requested ? "requested" : "detected") + "): " + format_editor_list(facts.editors));
  const TransportMode transport = resolve_setup_transport_mode();

  auto workspace = run_with_wait_spinner("Resolving the workspace...", [&] {
    return resolve_workspace_non_interactive(facts.folder.value_or(here), client);
  });
  if (!workspace) return err(std::move(workspace).error());
  facts.workspace = std::move(workspace).value();

  if (!facts.folder) {
    if (!request.account_only) {
      yes_line(yes_warning(
          "No safe project folder was selected. Editor-global setup will continue, but project "
          "binding and indexing will remain incomplete."));
    }
  } else {
    auto project = run_with_wait_spinner("Choosing the project...", [&] {
      return select_project_for_folder(*facts.folder, facts.workspace, client,
                                       ProjectSelectionFlags{false, true, true});
    });
    if (!project) return err(std::move(project).error());
    facts.project = std::move(project).value();
  }

  const WrittenMcpUrls written;
  std::optional<EditorSetupRun> run;
  // The editors whose files the rehearsal refused, each with why: the run
  // leaves them as they are and configures the others.
  std::vector<std::pair<Editor, std::string>> refused;
  const auto refusal_of = [&](Editor editor) -> const std::string* {
    for (const auto& [which, why] : refused) {
      if (which == editor) return &why;
    }
    return nullptr;
  };
  // Every editor's files are judged before the first of them, or the saved
  // selection, is changed: a file setup cannot change stops that editor
  // there, and one the system refuses to write in the run stops it all.
  auto applied = rehearse_then_run([&]() -> Result<void, std::string> {
    run.emplace();
    if (auto saved = save_editor_selection(facts.editors); !saved) return saved;
    if (auto marked = write_transport_marker(transport); !marked) return marked;
    for (Editor editor : facts.editors) {
      if (const std::string* why = refusal_of(editor)) {
        yes_line("  " + mark(Mark::Failure) + std::string(editor_display_name(editor)) +
                 " was left as it is: " + *why);
        continue;
      }
      EditorSetupRequest one;
      one.editor = editor;
      one.workspace = facts.workspace;
      if (facts.project && !facts.project->to_create) one.project_id = facts.project->id;
      one.project_folder = facts.folder;
      one.transport = transport;
      if (auto done = run->apply(client, one); !done) {
        // Only the rehearsal of a run learns what to leave: its own dry
        // run (--dry-run) says so the same way.
        if (!is_dry_run() || facts.editors.size() == 1) return done;
        refused.emplace_back(editor, std::move(done).error());
        yes_line("  " + mark(Mark::Failure) + std::string(editor_display_name(editor)) +
                 " would be left as it is: " + refused.back().second);
      }
    }
    if (!refused.empty() && refused.size() == facts.editors.size()) {
      return err(refused.front().second);
    }
    return {};
  });
  if (!applied) return err(std::move(applied).error());
  facts.editors_changed = run->changed_files();
  // Asked once the entries are written: an entry may keep an earlier address.
  facts.connections_https =
      remote_connections_use_https(api_url, transport, facts.editors, written.urls());

  const std::optional<std::string> workspace_id = facts.workspace->id;
  if (facts.project && facts.folder) {
    auto bound = run_with_wait_spinner("Binding the checkout...", [&] {
      return establish_trusted_checkout_identity(*facts.folder, *facts.workspace, facts.project,
                                                 client);
    });
    if (!bound) return err(std::move(bound).error());
    facts.trusted = true;
    facts.binding_changed = *bound;
  }
  if (facts.trusted && facts.folder) {
    if (auto top = hooks::git_toplevel_of(facts.folder->string());
        top && hooks::git_capture_enabled(*top)) {
      // A hook it cannot write fails the run, which then takes back
      // every file it wrote, as a failed editor file does.
      if (auto installed = install_git_hooks(*top); !installed) {
        return err("Could not install git hooks: " + installed.error());
      }
    }
    if (folder_has_indexable_files(facts.folder->string())) {
      facts.indexed_before = client::IndexedProjects::user().entry(*facts.folder).has_value();
      if (facts.project->to_create) {
        plan_background_index(*facts.folder, "the new project " + facts.project->name);
      } else {
        auto project_id = types::Uuid::parse(facts.project->id);
        if (!project_id) return err("Invalid selected project ID: " + facts.project->id);
        start_index_status_notification(client, *facts.folder, workspace_id, *project_id);
      }
      if (!is_dry_run()) facts.first_index = FirstIndex::Started;
    } else {
      yes_follow_up(client, workspace_id);
      print_project_ready();
      facts.ready_without_index = true;
    }
  } else {
    yes_follow_up(client, workspace_id);
  }

  // Nothing below can fail the run; the checks that follow see the bridge.
  const auto bridge_started = run->start_bridge();
  // An editor left as it was is a setup not complete, whatever the checks say.
  return yes_report(*user, facts, request, bridge_started) && refused.empty();
}

}  // namespace qx::server::setup
