#include "mcp-server/setup/maintenance/update_hooks.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>

#include "mcp-server/setup/editors/editor_list.hpp"
#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-server/setup/hooks/hook_files.hpp"
#include "mcp-server/setup/install/managed_binary.hpp"
#include "mcp-server/setup/mcp_config/stale_paths.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/watch/sync_bridge_service.hpp"
#include "mcp-server/watch/watch_lock.hpp"
#include "mcp-types/files/fd_io.hpp"

namespace qx::server::setup {

void start_bridge_and_watcher(std::optional<SyncBridgeStart>& pending) {
  bool replacing = false;
  if (pending) {
    const SyncBridgeActivation started = start_sync_bridge_service(*pending);
    replacing = pending->replace_running;
    pending.reset();
    // The service manager runs the watcher itself (a second launch beside it
    // would only race it for the lock), or one runs already.
    if (started != SyncBridgeActivation::NotLoaded) return;
  }
  launch_background_watcher(replacing);
}

namespace {

void print_hooks_line(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// What was not kept of an editor's entries of ours, a line each: where it
// stood and the command it held, its line breaks shown.
void print_hook_changes(const HookChanges& changes, bool planned) {
  for (const HookEntryChange& change : changes) {
    std::string command;
    for (const char c : change.command) {
      if (c == '\n') {
        command += "\\n";
      } else {
        command += c;
      }
    }
    if (!change.left.empty()) {
      print_hooks_line("    " + std::string(planned ? "Would leave" : "Left") + " in " +
                       change.event + ": " + command + " (" + change.left + ")");
      continue;
    }
    const std::string_view verb = change.added      ? (planned ? "Would add" : "Added")
                                  : change.replaced ? (planned ? "Would replace" : "Replaced")
                                                    : (planned ? "Would remove" : "Removed");
    print_hooks_line("    " + std::string(verb) +
                     (change.added || change.replaced ? " in " : " from ") + change.event + ": " +
                     command);
  }
}

std::string joined_failures(const std::vector<std::string>& failures) {
  std::string out;
  for (const std::string& item : failures) {
    if (!out.empty()) out += "; ";
    out += item;
  }
  return out;
}

}  // namespace

HookRefreshSteps default_hook_refresh_steps(bool verbose_helper) {
  HookRefreshSteps steps;
  steps.install_helper = [verbose_helper]() -> Result<void, std::string> {
    auto installed = ensure_managed_binary(verbose_helper);
    if (!installed) return err(std::move(installed).error());
    return {};
  };
  steps.install_hooks = install_editor_hooks;
  // The registration is written as the command goes; what it starts waits
  // for launch_watcher, which runs only once the command has succeeded.
  auto pending = std::make_shared<std::optional<SyncBridgeStart>>();
  steps.register_bridge = [pending]() -> Result<std::string, std::string> {
    auto written = write_sync_bridge_registration();
    if (!written) return err(std::move(written).error());
    *pending = written->start;
    return std::string(service_kind_label(written->state.kind));
  };
  steps.launch_watcher = [pending] { start_bridge_and_watcher(*pending); };
  steps.repair_stale_paths = [](std::span<const Editor> editors) {
    return repair_stale_local_mcp_paths(editors);
  };
  return steps;
}

Result<void, std::string> run_update_hooks(
    const std::optional<std::vector<types::ClientKind>>& editors, std::string_view scope,
    bool only_configured, const TargetSources& sources, const HookRefreshSteps& steps,
    std::optional<TransportMode> transport) {
  if (auto ok = validate_scope_arg(scope, "update-hooks"); !ok) return ok;
  const bool styled = types::styled_output(2);
  const std::string info = styled_info_prefix(styled);
  const std::string ok_mark(success_mark());
  const std::string fail_mark(failure_mark());
  if (scope == "all" || scope == "project") {
    print_hooks_line(info +
                     " update-hooks currently installs global hook files only; project scope is "
                     "ignored.");
  }
  auto targets = resolve_target_editors(editors, only_configured, sources);
  if (!targets) return err(std::move(targets).error());
  if (targets->editors.empty()) {
    print_hooks_line(no_target_editors_message(only_configured, styled));
    return {};
  }
  const std::vector<Editor>& list = targets->editors;
  auto marker = transport ? Result<std::optional<TransportMode>, std::string>(transport)
                          : load_transport_mode_marker();
  if (!marker) return err(std::move(marker).error());

  std::vector<std::string> failures;
  const bool all_aider =
      std::all_of(list.begin(), list.end(), [](Editor editor) { return editor == Editor::Aider; });
  bool helper_ready = true;
  if (!all_aider) {
    if (auto installed = steps.install_helper(); !installed) {
      print_hooks_line(fail_mark +
                       "Could not install the managed helper; hook files were left untouched: " +
                       installed.error());
      failures.push_back("managed helper binary: " + installed.error());
      helper_ready = false;
    }
  }

  // A dry run writes nothing, and its lines say what a run would do.
  const bool planned = is_dry_run();
  print_hooks_line(info + (planned ? " Would update hooks for " : " Updating hooks for ") +
                   std::to_string(list.size()) + " editor(s) (" + targets->source +
                   "): " + format_editor_list(list));
  for (Editor editor : list) {
    const std::string name(editor_display_name(editor));
    // Said once, by the editor's name: a line about no editor at all after
    // the header that named it would read as if it had not been found.
    if (!editor_has_hooks(editor)) {
      print_hooks_line(info + " " + name + " does not support filesystem hooks; skipping.");
      continue;
    }
    if (!helper_ready) continue;
    const std::uint64_t before = changes_so_far();
    if (auto installed = steps.install_hooks(editor); installed) {
      print_hooks_line(changes_so_far() == before ? info + " Hooks unchanged for " + name
                       : planned                  ? info + " Would update hooks for " + name
                                                  : ok_mark + "Hooks updated for " + name);
      print_hook_changes(*installed, planned);
    } else {
      const std::string why = naming_hooks_file(editor, installed.error());
      print_hooks_line(fail_mark + "Could not update hooks for " + name + ": " + why);
      failures.push_back(name + " hooks: " + why);
      // A dry run names every file it could not change; a run stops at the
      // first, so that what it changed can be put back (rehearsal.hpp).
      if (!planned) break;
    }
  }

  bool bridge_registered = false;
  if (helper_ready && (planned || failures.empty())) {
    const bool local = *marker == TransportMode::Local;
    if (!local && !all_aider && watch_env_enabled()) {
      const std::uint64_t before = changes_so_far();
      if (auto kind = steps.register_bridge(); kind) {
        print_hooks_line(changes_so_far() == before
                             ? info + " Hosted sync bridge registration unchanged: " + *kind
                         : planned ? info + " Would register the hosted sync bridge: " + *kind
                                   : ok_mark + "Hosted sync bridge registration: " + *kind);
        bridge_registered = true;
      } else {
        print_hooks_line(fail_mark + "Could not register the hosted sync bridge: " + kind.error());
        failures.push_back("hosted sync bridge: " + kind.error());
      }
    }
    if (auto repaired = steps.repair_stale_paths(list); repaired) {
      if (*repaired > 0) {
        print_hooks_line((planned ? info + " Would repair " : ok_mark + "Repaired ") +
                         std::to_string(*repaired) + " stale local MCP config path" +
                         (*repaired == 1 ? "" : "s"));
      }
    } else {
      spdlog::warn("Could not repair stale local MCP config paths during hook refresh: {}",
                   repaired.error());
      failures.push_back("stale local MCP config repair: " + repaired.error());
    }
  }

  if (!failures.empty()) {
    return err(std::to_string(failures.size()) +
               " hook refresh operation(s) failed: " + joined_failures(failures));
  }
  // A failed run starts nothing that would outlive it; a dry run's plan
  // names what a run would start.
  if (bridge_registered) steps.launch_watcher();
  return {};
}

}  // namespace qx::server::setup
