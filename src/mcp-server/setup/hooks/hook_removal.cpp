#include "mcp-server/setup/hooks/hook_removal.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <system_error>

#include "mcp-server/setup/hooks/hook_commands.hpp"
#include "mcp-server/setup/hooks/hook_files.hpp"
#include "mcp-server/setup/mcp_config/entry_removal.hpp"
#include "mcp-server/shared/dry_run.hpp"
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
  // What holds the user's commands beside ours stays, said, so that the
  // user can take ours out of it.
  for (const HookEntryChange& left : hook_entries_left(*hooks, !flat)) {
    const std::string said = std::string(is_dry_run() ? "    Would leave in " : "    Left in ") +
                             left.event + ": " + left.command + " (" + left.left + ")\n";
    std::fwrite(said.data(), 1, said.size(), stderr);
  }
  if (flat) {
    strip_managed_flat_hooks(*hooks);
    if (!hooks_have_entries(*hooks)) *hooks = json::object();
  } else {
    strip_managed_claude_hooks(*hooks);
  }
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

Result<void, std::string> remove_editor_hooks(Editor editor) {
  switch (editor) {
    case Editor::Claude:
      return remove_json_hooks(claude_settings_path(), editor);
    case Editor::Cursor:
      return remove_json_hooks(cursor_hooks_path(), editor);
    case Editor::Windsurf:
      return remove_json_hooks(windsurf_hooks_path(), editor);
    case Editor::Cline:
    case Editor::Roo:
      return remove_hook_wrappers(editor);
    default:
      return {};
  }
}

}  // namespace qx::server::setup
