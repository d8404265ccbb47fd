/*
 * Takes setup's traces out of a list of editors, then retires what they shared. run_uninstall
 * builds the list, cleans each editor's files, and only afterwards drops the editors from the
 * readiness ledger and the saved selection; the bridge comes last, because whether it may go
 * depends on the selection that is left. Failed steps report into one UninstallFailures list: a
 * real run returns at the next halt check, a dry run carries on and records planned changes
 * instead. Whether a step changed something is read from the changes_so_far counter, taken before
 * and after it.
 */
#include "mcp-server/setup/maintenance/uninstall.hpp"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "mcp-client/readiness/activation.hpp"
#include "mcp-client/readiness/harness_readiness.hpp"
#include "mcp-client/readiness/harness_remote.hpp"
#include "mcp-server/hook_handlers/git_common.hpp"
#include "mcp-server/setup/editors/editor_list.hpp"
#include "mcp-server/setup/hooks/git_hooks.hpp"
#include "mcp-server/setup/hooks/hook_files.hpp"
#include "mcp-server/setup/hooks/hook_removal.hpp"
#include "mcp-server/setup/mcp_config/entry_uninstall.hpp"
#include "mcp-server/setup/rules/rules_removal.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-server/watch/sync_bridge_service.hpp"
#include "mcp-types/files/fd_io.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

// Writes by length, not as a C string, and ignores a short write.
void uninstall_print(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

std::string uninstall_joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const std::string& item : items) {
    // The separator depends on the text so far, not on the position: "a" and "b" with ", " give
    // "a, b", while an empty first item adds no separator.
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

void uninstall_push_unique(std::vector<Editor>& list, Editor editor) {
  if (std::find(list.begin(), list.end(), editor) == list.end()) list.push_back(editor);
}

// Compares by id text because the saved selection holds strings; an id that belongs to no editor
// in the list gives false.
bool uninstall_names_removed(const std::string& id, const std::vector<Editor>& removed) {
  return std::any_of(removed.begin(), removed.end(),
                     [&](Editor editor) { return editor_id(editor) == id; });
}

// One run's failures, each logged as a warning when it is recorded.
struct UninstallFailures {
  std::vector<std::string> entries;

  // Takes two texts: a full sentence for the log and a shorter entry that ends up in the joined
  // error. Any entry also makes halted() true in a real run.
  void add(const std::string& warning, std::string entry) {
    spdlog::warn("{}", warning);
    entries.push_back(std::move(entry));
  }
};

// Drops the ledger records of the removed editors. No installation id, no ledger and no matching
// record all count as success and leave the file unwritten.
Result<void, std::string> forget_readiness_evidence(const std::vector<Editor>& removed) {
  auto owned = [&](const client::HarnessReadinessEvidence& evidence) {
    return std::find(removed.begin(), removed.end(), evidence.harness_id) != removed.end();
  };
  auto id = client::read_installation_id();
  if (!id) return err(std::move(id.error().message));
  if (!*id) return {};
  const auto now = types::Timestamp::now();
  const fs::path path = client::harness_readiness_path();
  // Taken before the read and kept in scope until the function returns, so that the rewrite is
  // based on what was read under the lock.
  auto lock = client::lock_harness_readiness_state(path);
  if (!lock) return err(std::move(lock.error().message));
  auto loaded = client::read_harness_readiness_state(path);
  if (!loaded) return err(std::move(loaded.error().message));
  if (!*loaded) return {};
  client::HarnessReadinessLedger ledger = (*loaded)->ledger;
  // A ledger that carries another installation id is not edited; the mismatch is an error and
  // nothing is written.
  if (ledger.installation_id != **id) {
    return err("Harness readiness installation id does not match " + path.string());
  }
  const auto before = ledger.evidence.size();
  std::erase_if(ledger.evidence, owned);
  // An unchanged size means no record matched, so the file and its updated_at stay as they are.
  if (ledger.evidence.size() == before) return {};
  // Keeps the time from moving backwards when the clock did: with now 12:03, updated_at 12:05 and
  // created_at 12:00 the result stays 12:05.
  ledger.updated_at = std::max({now, ledger.updated_at, ledger.created_at});
  if (auto written = client::write_harness_readiness_file(path, ledger, (*loaded)->raw); !written) {
    return err(std::move(written.error().message));
  }
  return {};
}

// Dry-run counterpart of forget_readiness_evidence: it loads the ledger, takes no lock here and
// records one planned change if a record of these editors exists.
void plan_readiness_removal(const std::vector<Editor>& removed, UninstallFailures& failures) {
  auto ledger = client::load_harness_readiness_ledger();
  if (!ledger) {
    failures.add("Could not inspect harness readiness evidence: " + ledger.error().message,
                 "harness readiness evidence: " + ledger.error().message);
    return;
  }
  if (!*ledger) return;
  const auto& evidence = (*ledger)->evidence;
  const bool touched = std::any_of(evidence.begin(), evidence.end(), [&](const auto& record) {
    return std::find(removed.begin(), removed.end(), record.harness_id) != removed.end();
  });
  if (touched) {
    record_planned_change(client::harness_readiness_path().string(), PlannedChangeKind::Modify, "");
  }
}

}  // namespace

UninstallSteps default_uninstall_steps() {
  UninstallSteps steps;
  steps.current_dir = []() -> std::optional<fs::path> {
    std::error_code ec;
    // The error_code overload lets a directory that cannot be read come back as none instead of an
    // exception.
    fs::path dir = fs::current_path(ec);
    if (ec) return std::nullopt;
    return dir;
  };
  steps.sources = default_target_sources();
  // Reduces the service state to the one fact the caller prints: whether anything changed.
  steps.remove_bridge = []() -> Result<bool, std::string> {
    auto state = remove_sync_bridge_service();
    if (!state) return err(std::move(state).error());
    return state->changed;
  };
  steps.stop_bridge = [] { return request_sync_bridge_stop(); };
  return steps;
}

Result<void, std::string> run_uninstall(const std::optional<std::vector<Editor>>& editors,
                                        std::string_view scope, bool git_hooks,
                                        const UninstallSteps& steps) {
  if (auto valid = validate_scope_arg(scope, "uninstall"); !valid) return valid;
  const bool global = scope == "global" || scope == "all";
  const std::optional<fs::path> cwd = steps.current_dir();
  // Without a working directory the project part is dropped and no failure is recorded: "all" then
  // acts on user-level files only, and "project" on no editor files.
  const bool project = (scope == "project" || scope == "all") && cwd.has_value();
  const bool dry_run = is_dry_run();
  const bool out_styled = types::styled_output(STDOUT_FILENO);
  const bool err_styled = types::styled_output(STDERR_FILENO);
  const std::string ok = "  " + paint(success_mark(), "32", out_styled) + " ";
  // A line for what changed nothing, or would only change in a run.
  const std::string info = "  " + styled_info_prefix(out_styled);

  UninstallFailures failures;
  // A dry run names every file it could not change; a run stops at the
  // first, so that nothing more is changed (or ticked) before the changes
  // made so far are undone (rehearsal.hpp).
  const auto halted = [&] { return !dry_run && !failures.entries.empty(); };
  // Two entries "a" and "b" give "2 uninstall operation(s) failed: a; b".
  const auto failed = [&]() -> Result<void, std::string> {
    return err(std::to_string(failures.entries.size()) +
               " uninstall operation(s) failed: " + uninstall_joined(failures.entries, "; "));
  };
  // Set when the saved ids could not be read, so that the later selection and bridge steps neither
  // work from the same unreadable state nor report it a second time.
  bool selection_failed = false;
  // The hosted sync bridge is stopped only once every file is changed:
  // nothing after it can fail and leave it stopped.
  bool bridge_due = false;
  std::vector<Editor> list;
  if (editors) {
    // An explicit list is taken as it is. Without one, saved editors come first and detected ones
    // are appended, so an editor set up earlier is cleaned even if it is no longer found here.
    for (Editor editor : *editors) uninstall_push_unique(list, editor);
  } else {
    auto saved = steps.sources.read_configured_clients();
    if (!saved) {
      failures.add("Could not read the saved editor selection: " + saved.error(),
                   "saved editor selection: " + saved.error());
      selection_failed = true;
    } else if (*saved) {
      for (const std::string& id : (*saved)->ids) {
        auto kind = types::client_kind_from_name(id);
        // Saved ids that are unknown or do not name an editor are skipped without a failure.
        if (kind && types::is_editor_kind(*kind)) uninstall_push_unique(list, *kind);
      }
    }
    // Detection never fails; an error here only means nothing was found.
    if (auto detected = steps.sources.detect_installed_editors(); detected) {
      for (Editor editor : *detected) uninstall_push_unique(list, editor);
    }
  }

  if (list.empty()) {
    uninstall_print(stderr, "No editors to clean up.\n");
  } else {
    uninstall_print(stderr, styled_info_prefix(err_styled) + "Removing Quorvelantrix from " +
                                std::to_string(list.size()) +
                                " editor(s): " + format_editor_list(list) + "\n");
    for (Editor editor : list) {
      const std::string name(editor_display_name(editor));
      // Surfaces that were dealt with without a failure; the line of a real run lists these, while
      // a dry run lists changed.
      std::vector<std::string> handled;
      // The surfaces whose files changed, or would change in a run.
      std::vector<std::string> changed;
      // Each step counts the changes from its own start, so a step that
      // failed part-way lends none of its changes to the next.
      const auto handle = [&](std::string label, std::uint64_t before) {
        // The label is copied here before it is moved below. With before = 4, a counter at 6 puts
        // the label in both lists, and a counter still at 4 puts it only in handled.
        if (changes_so_far() != before) changed.push_back(label);
        handled.push_back(std::move(label));
      };
      if (global) {
        std::uint64_t before = changes_so_far();
        // Removal is called for every editor in the list, but only those that have hooks get the
        // label.
        if (auto done = remove_editor_hooks(editor); !done) {
          const std::string why = naming_hooks_file(editor, done.error());
          failures.add("Could not remove hooks for " + name + ": " + why, name + " hooks: " + why);
        } else if (editor_has_hooks(editor)) {
          handle("hooks", before);
        }
        before = changes_so_far();
        // No entry removal is tried for these: before was just taken, so the label joins handled
        // but not changed.
        if (editor == Editor::Aider || !user_mcp_config_path(editor)) {
          handle("global MCP config", before);
        } else if (auto done = remove_editor_mcp_entry(editor, McpScope::User, std::nullopt);
                   !done) {
          failures.add("Could not remove global MCP config for " + name + ": " + done.error(),
                       name + " global MCP config: " + done.error());
        } else if (auto former = remove_former_user_mcp_entry(editor); !former) {
          // The former entry is tried only after the current one was dealt with; a failure of
          // either is reported under the same label.
          failures.add("Could not remove global MCP config for " + name + ": " + former.error(),
                       name + " global MCP config: " + former.error());
        } else {
          handle("global MCP config", before);
        }
        before = changes_so_far();
        if (auto done = remove_rules_for_editor(editor, std::nullopt); !done) {
          failures.add("Could not remove global rules for " + name + ": " + done.error(),
                       name + " global rules: " + done.error());
        } else if (*done) {
          handle("global rules", before);
        }
      }
      if (project) {
        std::uint64_t before = changes_so_far();
        if (project_mcp_config_path(editor, *cwd)) {
          // A false result leaves this surface out of the printed list altogether, unlike the
          // global MCP step, which is listed whenever it succeeds.
          if (auto done = remove_editor_mcp_entry(editor, McpScope::Project, cwd); !done) {
            failures.add("Could not remove project MCP config for " + name + ": " + done.error(),
                         name + " project MCP config: " + done.error());
          } else if (*done) {
            handle("project MCP config", before);
          }
        }
        before = changes_so_far();
        if (auto done = remove_rules_for_editor(editor, cwd); !done) {
          failures.add("Could not remove project rules for " + name + ": " + done.error(),
                       name + " project rules: " + done.error());
        } else if (*done) {
          handle("project rules", before);
        }
      }
      // Checked after all surfaces of one editor: their failures come back together, no success
      // line is printed for it, and the next editor is not touched.
      if (halted()) return failed();
      if (changed.empty()) {
        uninstall_print(stdout, info + name + " (nothing to remove)\n");
      } else if (dry_run) {
        uninstall_print(stdout, info + "Would remove Quorvelantrix from " +
                                    paint(name, "1", out_styled) + ": " +
                                    uninstall_joined(changed, ", ") + "\n");
      } else {
        uninstall_print(stdout, ok + paint(name, "1", out_styled) +
                                    console_text(" \u2014 checked ") +
                                    uninstall_joined(handled, ", ") + "\n");
      }
    }

    if (dry_run) {
      // One pass for the whole list, since the evidence of all editors sits in a single ledger.
      plan_readiness_removal(list, failures);
    } else if (auto forgotten = forget_readiness_evidence(list); !forgotten) {
      failures.add("Could not remove harness readiness evidence: " + forgotten.error(),
                   "harness readiness evidence: " + forgotten.error());
    }
    if (halted()) return failed();

    // A project-only run leaves the saved selection and the bridge alone.
    if (global && !selection_failed) {
      std::vector<std::string> ids;
      for (Editor editor : list) ids.emplace_back(editor_id(editor));
      if (dry_run) {
        // Read here as well, because with an explicit editor list the selection has not been read
        // yet.
        auto saved = steps.sources.read_configured_clients();
        if (!saved) {
          failures.add("Could not read the saved editor selection: " + saved.error(),
                       "saved editor selection: " + saved.error());
        } else if (*saved && std::any_of((*saved)->ids.begin(), (*saved)->ids.end(),
                                         [&](const std::string& id) {
                                           return uninstall_names_removed(id, list);
                                         })) {
          // Only a selection that names one of these editors would be rewritten; a missing one
          // plans nothing.
          record_planned_change(client::installation_state_path().string(),
                                PlannedChangeKind::Modify, "");
        }
      } else if (auto updated = client::remove_configured_clients(ids); !updated) {
        failures.add("Could not update the saved editor selection: " + updated.error().message,
                     "saved editor selection: " + updated.error().message);
      }

      // Also reached in a real run when the update above failed; the next halted() check then
      // returns before the bridge is touched.
      bridge_due = true;
    }
  }

  if (!git_hooks && cwd) {
    // They are this checkout's, not an editor's: only --git-hooks takes
    // them out, so the run says that they keep running and how to stop it.
    if (auto top = hooks::git_toplevel_of(cwd->string());
        top && std::any_of(kManagedGitHookFiles.begin(), kManagedGitHookFiles.end(),
                           [&](std::string_view file) {
                             return git_hook_is_managed(fs::path(*top), file);
                           })) {
      uninstall_print(stdout, info + (dry_run ? "Would leave" : "Left") +
                                  " the managed git hooks of " + *top +
                                  " in place; `quorvelantrix-mcp uninstall --git-hooks` run "
                                  "there removes them too\n");
    }
  }
  // The hooks belong to the repository, so this runs whatever the scope and even when no editor
  // was found.
  if (git_hooks && cwd) {
    if (auto top = hooks::git_toplevel_of(cwd->string())) {
      const std::uint64_t before = changes_so_far();
      // The counter, not the result, tells a removal that found nothing from one that took
      // something out.
      if (auto removed = remove_managed_git_hooks(fs::path(*top)); !removed) {
        failures.add("Could not remove git hooks: " + removed.error(),
                     "managed git hooks: " + removed.error());
      } else if (changes_so_far() == before) {
        uninstall_print(stdout, info + "managed git hooks (nothing to remove)\n");
      } else {
        uninstall_print(stdout, dry_run ? info + "Would remove the managed git hooks\n"
                                        : ok + "managed git hooks\n");
      }
    }
  }

  if (halted()) return failed();
  if (bridge_due) {
    // Read after the selection was updated, so a real run sees the editors that are truly left.
    auto remaining = steps.sources.read_configured_clients();
    if (!remaining) {
      failures.add("Could not verify remaining editor selection before sync bridge cleanup: " +
                       remaining.error(),
                   "sync bridge editor selection: " + remaining.error());
    } else {
      // No saved state counts as no editors left, so the bridge is retired then too.
      std::vector<std::string> left = *remaining ? (*remaining)->ids : std::vector<std::string>{};
      // A dry run wrote nothing, so the selection is judged as if it had.
      if (dry_run) {
        // With "a" and "b" saved and only "a" in the list, "b" is left and the bridge stays.
        std::erase_if(left,
                      [&](const std::string& id) { return uninstall_names_removed(id, list); });
      }
      if (left.empty()) {
        if (auto removed = steps.remove_bridge(); !removed) {
          failures.add("Could not remove hosted sync bridge registration: " + removed.error(),
                       "hosted sync bridge registration: " + removed.error());
        } else if (*removed) {
          // A false result, with no registration taken out, prints nothing, but the stop below is
          // still requested.
          uninstall_print(stdout, dry_run ? info +
                                                "Would remove the hosted sync bridge startup "
                                                "registration\n"
                                          : ok + "hosted sync bridge startup registration\n");
        }
        // A registration that could not be taken out leaves the process running.
        if (halted()) return failed();
        if (auto stopped = steps.stop_bridge(); !stopped) {
          failures.add("Could not stop the hosted sync bridge process: " + stopped.error(),
                       "hosted sync bridge process: " + stopped.error());
        } else if (*stopped) {
          uninstall_print(stdout, dry_run
                                      ? info + "Would ask the hosted sync bridge process to stop\n"
                                      : ok + "hosted sync bridge process stop requested\n");
        }
      }
    }
  }

  if (!dry_run && global && !list.empty()) {
    // A line or script of the user's may still start it; the mark keeps
    // what it runs for the editors taken out from sending anything.
    std::error_code ec;
    // An error while looking counts as absent and only drops this note.
    if (fs::exists(managed_binary_path(), ec)) {
      uninstall_print(stdout, "\n  " +
                                  paint("The managed program in ~/.quorvelantrix/bin was left in "
                                        "place; a hook it runs for an editor uninstalled here "
                                        "sends nothing until setup installs that editor again.",
                                        "2", out_styled) +
                                  "\n");
    }
  }

  if (!dry_run) {
    uninstall_print(stdout, "\n  " +
                                paint("Credentials in ~/.quorvelantrix were left in place. Delete "
                                      "that directory to remove them too.",
                                      "2", out_styled) +
                                "\n");
  }
  // Failures can still be here: those a dry run gathered, and in a real run a failed read of the
  // remaining selection or a failed bridge stop, neither of which is followed by a halt check.
  if (failures.entries.empty()) return {};
  return failed();
}

}  // namespace qx::server::setup
