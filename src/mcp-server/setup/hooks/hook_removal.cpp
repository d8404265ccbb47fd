#include "mcp-server/setup/hooks/hook_removal.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>

#include "mcp-client/readiness/activation.hpp"
#include "mcp-server/hook_handlers/common.hpp"
#include "mcp-server/setup/hooks/hook_commands.hpp"
#include "mcp-server/setup/hooks/hook_files.hpp"
#include "mcp-server/setup/mcp_config/entry_removal.hpp"
#include "mcp-server/setup/text_edit/file_stamp.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-server/shared/rehearsal.hpp"
#include "mcp-server/shared/safe_edit.hpp"
#include "mcp-types/files/guarded_read.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool hook_removal_path_is_there(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The backup beside a hooks file, parsed; none when there is none.
struct HooksFileBackup {
  fs::path path;
  std::optional<ConfigEditRecord> record;
};

Result<HooksFileBackup, std::string> read_hooks_backup(const fs::path& config) {
  auto path = recovery_backup_path(config);
  if (!path) return qx::err(std::move(path.error()));
  auto text = read_file_stable(*path);
  if (!text) return qx::err(std::move(text.error()));
  HooksFileBackup backup{*path, std::nullopt};
  if (!*text) return backup;
  auto record = parse_config_for_modification(path->string(), std::move(**text), false, *path);
  if (!record) return qx::err(std::move(record.error()));
  backup.record = std::move(*record);
  return backup;
}

Result<void, std::string> remove_json_hooks(const std::optional<fs::path>& path, Editor editor) {
  if (!path || !hook_removal_path_is_there(*path)) return {};
  auto record = read_config_for_edit(*path, false);
  if (!record) return qx::err(std::move(record.error()));
  const bool flat = editor != Editor::Claude;

  auto backup = read_hooks_backup(*path);
  if (!backup) return qx::err(std::move(backup.error()));
  if (backup->record && !value_has_managed_hook_command(backup->record->root)) {
    // Replay the installer on the backup: when that gives the file as it is,
    // nothing but our hooks changed it and the user's own file comes back.
    auto merged = editor == Editor::Claude   ? merge_claude_hooks(*backup->record, *path)
                  : editor == Editor::Cursor ? merge_cursor_hooks(*backup->record)
                                             : merge_windsurf_hooks(*backup->record);
    if (!merged) return qx::err(std::move(merged.error()));
    auto rendered = render_json_config(*backup->record, *merged);
    if (!rendered) return qx::err(std::move(rendered.error()));
    if (*rendered == record->text) {
      auto restored = restore_config_from_backup_guarded(*path, *record, backup->record->text);
      if (!restored) return qx::err(std::move(restored.error()));
      return {};
    }
  }

  json document = record->root;
  const auto hooks = document.find("hooks");
  if (hooks == document.end() || !hooks->is_object()) return {};
  // Ours goes from each line of the user's it stands in; a line it cannot
  // be taken out of stays, said with its file, so that the user can.
  HookChanges changes;
  strip_our_commands(*hooks, !flat, changes);
  const bool dry = is_dry_run();
  bool still_runs = false;
  for (const HookEntryChange& change : changes) {
    const std::string where = change.event + " (" + path->string() + "): ";
    std::string said;
    if (!change.left.empty()) {
      still_runs = true;
      said = std::string(dry ? "    Would leave in " : "    Left in ") + where + change.command +
             " (" + change.left + ")\n";
    } else if (change.rest && change.rest->empty()) {
      said = std::string(dry ? "    Would remove from " : "    Removed from ") + where +
             change.command + " (nothing of the user's but true, : or cd was left in it)\n";
    } else if (change.rest) {
      said = std::string(dry ? "    Would take ours out of " : "    Took ours out of ") + where +
             change.command + "; left: " + *change.rest + "\n";
    }
    std::fwrite(said.data(), 1, said.size(), stderr);
  }
  if (still_runs) {
    const std::string said =
        "    Those lines still start " + std::string(kProductExecutable) +
        "; take it out of them by hand. Until setup runs for " +
        std::string(editor_display_name(editor)) +
        " again, the hook they start answers that it has nothing to do and sends nothing.\n";
    std::fwrite(said.data(), 1, said.size(), stderr);
  }
  if (flat && !hooks_have_entries(*hooks)) *hooks = json::object();
  return finish_hooks_removal(*path, *record, document, flat);
}

Result<void, std::string> remove_hook_wrappers(Editor editor) {
  const auto dir = hook_wrapper_dir(editor);
  if (!dir || !hook_removal_path_is_there(*dir)) return {};
  bool handled = false;
  for (const HookWrapper& wrapper : kHookWrappers) {
    const fs::path path = *dir / std::string(wrapper.file_name);
    if (!hook_removal_path_is_there(path)) continue;
    auto text = types::read_guarded(path, {.limit = kUserFileLimit});
    if (!text) {
      return qx::err("Could not inspect hook " + path.string() + ": " +
                     types::describe(text.error(), kUserFileLimit));
    }
    if (!is_managed_hook_wrapper(*text)) continue;
    auto backup_path = recovery_backup_path(path);
    if (!backup_path) return qx::err(std::move(backup_path.error()));
    auto backup = read_file_stable(*backup_path);
    if (!backup) return qx::err(std::move(backup.error()));
    if (*backup && !is_managed_hook_wrapper(**backup)) {
      return qx::err("Refusing to remove " + path.string() + " because recovery backup " +
                     backup_path->string() + " is not a recognized Quorvelantrix wrapper");
    }
    if (auto removed = remove_managed_file(path, *text); !removed) {
      return qx::err(std::move(removed.error()));
    }
    // The wrapper goes whole, so what the user added to it goes with it:
    // said, so that it can be put back.
    if (const auto added = hook_wrapper_user_lines(*text); !added.empty()) {
      std::string said = std::string(is_dry_run() ? "    Would remove " : "    Removed ") +
                         path.string() + ", with lines not ours:";
      for (const std::string& line : added) said += "\n      " + line;
      said += '\n';
      std::fwrite(said.data(), 1, said.size(), stderr);
    }
    if (*backup) {
      if (auto removed = remove_managed_file(*backup_path, **backup); !removed) {
        return qx::err(std::move(removed.error()));
      }
    }
    handled = true;
  }
  if (!handled || is_dry_run()) return {};
  std::error_code ec;
  const bool empty = fs::is_empty(*dir, ec);
  if (ec) return qx::err("Could not list " + dir->string() + ": " + ec.message());
  // A folder someone else fills at this moment stays; so does one we may
  // not remove.
  if (empty) remove_empty_folder(*dir);
  return {};
}

}  // namespace

bool is_owned_hooks_document(const ConfigEditRecord& record, bool flat) {
  if (record.not_plain_json || !record.root.is_object()) return false;
  for (const auto& [key, value] : record.root.items()) {
    if (key != "hooks" && !(flat && key == "version")) return false;
  }
  if (flat) {
    const auto version = record.root.find("version");
    if (version == record.root.end() || !version->is_number_integer() || *version != 1) {
      return false;
    }
  }
  const auto hooks = record.root.find("hooks");
  if (hooks == record.root.end() || !hooks->is_object()) return false;
  json stripped = *hooks;
  if (flat) {
    strip_managed_flat_hooks(stripped);
  } else {
    strip_managed_claude_hooks(stripped);
  }
  return stripped.empty();
}

bool value_has_managed_hook_command(const json& value) {
  if (value.is_object()) {
    const auto command = value.find("command");
    if (command != value.end() && command->is_string() &&
        is_managed_hook_command(command->get_ref<const std::string&>())) {
      return true;
    }
    for (const auto& [key, member] : value.items()) {
      if (value_has_managed_hook_command(member)) return true;
    }
    return false;
  }
  if (value.is_array()) {
    for (const json& element : value) {
      if (value_has_managed_hook_command(element)) return true;
    }
  }
  return false;
}

bool hooks_have_entries(const json& hooks) {
  if (!hooks.is_object()) return false;
  for (const auto& [event, entries] : hooks.items()) {
    if (!entries.is_array() || !entries.empty()) return true;
  }
  return false;
}

Result<void, std::string> finish_hooks_removal(const fs::path& path, const ConfigEditRecord& record,
                                               const json& new_document, bool flat) {
  auto backup = read_hooks_backup(path);
  if (!backup) return qx::err(std::move(backup.error()));
  if (is_owned_hooks_document(record, flat) &&
      (!backup->record || is_owned_hooks_document(*backup->record, flat))) {
    if (auto removed = remove_managed_file(path, record.text); !removed) {
      return qx::err(std::move(removed.error()));
    }
    if (backup->record) {
      if (auto removed = remove_managed_file(backup->path, backup->record->text); !removed) {
        return qx::err(std::move(removed.error()));
      }
    }
    return {};
  }
  // Without an earlier backup the file is one setup created: what is
  // written keeps every hook of the user's, so a backup now would only
  // hold our hooks and outlive the uninstall.
  auto text = render_json_config(record, new_document);
  if (!text) return qx::err(std::move(text.error()));
  if (auto written = write_edited_config(path, *text, record, false, backup->record.has_value());
      !written) {
    return qx::err(std::move(written.error()));
  }
  return {};
}

namespace {

// The ids the mark holds, as written.
std::vector<std::string> marked_ids(const client::InstallationState& state) {
  std::vector<std::string> out;
  const auto member = state.extra.find(hooks::kHooksUninstalledMember);
  if (member == state.extra.end() || !member->second->is_array()) return out;
  for (const json& id : *member->second) {
    if (id.is_string()) out.push_back(id.get<std::string>());
  }
  return out;
}

// The state with `id` in its mark or out of it; none where that is so.
std::optional<client::InstallationState> with_mark(client::InstallationState state,
                                                   const std::string& id, bool uninstalled) {
  std::vector<std::string> ids = marked_ids(state);
  const bool there = std::find(ids.begin(), ids.end(), id) != ids.end();
  if (there == uninstalled) return std::nullopt;
  if (uninstalled) {
    ids.push_back(id);
    std::sort(ids.begin(), ids.end());
  } else {
    std::erase(ids, id);
  }
  if (ids.empty()) {
    state.extra.erase(std::string(hooks::kHooksUninstalledMember));
  } else {
    state.extra[std::string(hooks::kHooksUninstalledMember)] = json(ids);
  }
  return state;
}

// The state file as the mark last read it in a rehearsal or the run after
// it: setup and update-hooks ask the mark of each editor with hooks in
// both, and the file seldom changes in between. Taken again only while the
// file shows the stamp it had when it was read.
struct MarkRead {
  std::uint64_t serial = 0;
  fs::path path;
  FileStamp stamp;
  std::optional<client::InstallationState> state;
};
std::mutex g_mark_read_mu;
std::optional<MarkRead> g_mark_read;

client::IoResult<std::optional<client::InstallationState>> read_state_for_mark(
    const fs::path& path) {
  const std::uint64_t serial = rehearsal_serial();
  if (serial == 0) return client::read_installation_state(path);
  // Stamped before the read: a change while it reads shows at the next look.
  const std::optional<FileStamp> stamp = file_stamp(path);
  if (stamp) {
    const std::lock_guard lock(g_mark_read_mu);
    if (g_mark_read && g_mark_read->serial == serial && g_mark_read->path == path &&
        g_mark_read->stamp == *stamp) {
      return g_mark_read->state;
    }
  }
  auto read = client::read_installation_state(path);
  if (read && stamp) {
    const std::lock_guard lock(g_mark_read_mu);
    g_mark_read = MarkRead{serial, path, *stamp, *read};
  }
  return read;
}

}  // namespace

Result<void, std::string> mark_hooks_uninstalled(Editor editor, bool uninstalled,
                                                 bool start_state) {
  if (!editor_has_hooks(editor)) return {};
  const std::string id(editor_id(editor));
  const fs::path path = client::installation_state_path();
  const auto failed = [&](const client::IoError& error) {
    return qx::err("Could not record in " + path.string() + " that the hooks of " +
                   std::string(editor_display_name(editor)) + " are " +
                   (uninstalled ? "uninstalled: " : "installed: ") + error.message);
  };
  // Read first, unlocked: most runs change nothing, and take no lock (nor
  // make the folder the lock would be made in) for it.
  const auto changes = [&](const std::optional<client::InstallationState>& state) {
    return state ? with_mark(*state, id, uninstalled).has_value() : uninstalled && start_state;
  };
  auto read = read_state_for_mark(path);
  if (!read) return failed(read.error());
  if (!changes(*read)) return {};
  if (is_dry_run() || !client::installation_persistence_enabled()) {
    if (is_dry_run()) {
      record_planned_change(path.string(),
                            *read ? PlannedChangeKind::Modify : PlannedChangeKind::Create, "");
    }
    return {};
  }
  auto lock = client::lock_installation_state(path);
  if (!lock) return failed(lock.error());
  read = client::read_installation_state(path);
  if (!read) return failed(read.error());
  if (!changes(*read)) return {};
  auto changed =
      with_mark(*read ? std::move(**read) : client::new_installation_state(), id, uninstalled);
  if (auto written = client::write_installation_state(path, *changed); !written) {
    return failed(written.error());
  }
  return {};
}

Result<void, std::string> remove_editor_hooks(Editor editor) {
  const std::uint64_t before = changes_so_far();
  Result<void, std::string> removed;
  switch (editor) {
    case Editor::Claude:
      removed = remove_json_hooks(claude_settings_path(), editor);
      break;
    case Editor::Cursor:
      removed = remove_json_hooks(cursor_hooks_path(), editor);
      break;
    case Editor::Windsurf:
      removed = remove_json_hooks(windsurf_hooks_path(), editor);
      break;
    case Editor::Cline:
    case Editor::Roo:
      removed = remove_hook_wrappers(editor);
      break;
    default:
      return {};
  }
  if (!removed) return removed;
  // Whatever still runs our hook from this editor (a line or script of the
  // user's, a copy of the settings elsewhere) finds it marked and sends
  // nothing. Where nothing of ours was found and setup never ran, there is
  // no state to keep the mark in, and no reason to start one.
  return mark_hooks_uninstalled(editor, true, changes_so_far() != before);
}

}  // namespace qx::server::setup
