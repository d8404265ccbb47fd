/*
 * Takes a managed server entry back out of an editor's configuration and reports true when
 * something changed and false when there was nothing to do. The public functions find the path,
 * and remove_mcp_entry_at sends user-scope Codex to the TOML routine and all else to the JSON one.
 * Both routines first try to put the backup back, which works only if installation made the sole
 * change. Otherwise they edit the current text, using the backup as the record of what was there
 * before, and delete the file only when nothing of the user's is left. The backup is deleted after
 * the config, so an error can still follow a completed change.
 */
#include "mcp-server/setup/mcp_config/entry_uninstall.hpp"

#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "mcp-server/setup/mcp_config/codex_config.hpp"
#include "mcp-server/setup/mcp_config/codex_removal.hpp"
#include "mcp-server/setup/mcp_config/codex_trust.hpp"
#include "mcp-server/setup/mcp_config/entry_policy.hpp"
#include "mcp-server/setup/mcp_config/entry_removal.hpp"
#include "mcp-server/setup/mcp_config/entry_settings.hpp"
#include "mcp-server/setup/mcp_config/mcp_config_writer.hpp"
#include "mcp-server/setup/text_edit/config_edit.hpp"
#include "mcp-server/setup/text_edit/toml_edit.hpp"
#include "mcp-server/shared/safe_edit.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string kUninstallMember(kServerMemberName);

// Comments and trailing commas are the user's writing even around our
// entry alone, so such a file is edited rather than deleted.
bool uninstall_text_is_plain_json(const std::string& text) { return json::accept(text); }

// Answers false for a missing table, a table that is not an object, and an entry under our name
// that is not managed, so such an entry is never removed as ours.
bool uninstall_member_is_managed(const json& root, const std::string& key) {
  const auto table = root.find(key);
  if (table == root.end() || !table->is_object()) return false;
  const auto entry = table->find(kUninstallMember);
  return entry != table->end() && is_managed_server_entry(*entry);
}

// Lists the keys strip_setup_only_root can erase for each editor. The two must stay in step, or a
// key could go without being reported.
std::vector<std::string> uninstall_extra_keys(Editor editor) {
  if (editor == Editor::Kilo) return {"mcp", "instructions", "permission"};
  if (editor == Editor::Opencode) return {"mcp", "$schema"};
  return {};
}

// Keeps references to the project folder and the path, so it must not outlive the call that made
// it. An empty `key` means the editor has no JSON server table, and remove_json_entry then does
// nothing.
struct UninstallTarget {
  Editor editor;
  McpScope scope;
  const std::optional<fs::path>& project_dir;
  const fs::path& path;
  std::string key;
};

// Project files must not lead out of the checkout, whatever the change.
Result<void, std::string> uninstall_keep_inside(const UninstallTarget& target) {
  if (target.scope != McpScope::Project || !target.project_dir) return {};
  return refuse_outside_folder(*target.project_dir, target.path);
}

// The folder a project file's own change must stay in.
std::optional<fs::path> uninstall_root(const UninstallTarget& target) {
  if (target.scope != McpScope::Project) return std::nullopt;
  return target.project_dir;
}

// The project-scope counterpart of restore_config_if_only_setup_changed:
// no extras exist there.
Result<bool, std::string> restore_project_if_only_setup_changed(
    const UninstallTarget& target, const ConfigEditRecord& current,
    const std::optional<ConfigEditRecord>& backup) {
  if (!backup) return false;
  // A backup that already has a managed entry was taken after an earlier installation, so it is
  // not the state to return to.
  if (uninstall_member_is_managed(backup->root, target.key)) return false;
  json replayed = backup->root;
  if (!replayed.is_object()) return false;
  // Indexing inserts a null when the key is missing; the next line turns that, or any other kind
  // of value, into an empty table.
  json& table = replayed[target.key];
  if (!table.is_object()) table = json::object();
  // The at() calls rely on the caller having found a managed entry in the current root.
  table[kUninstallMember] = current.root.at(target.key).at(kUninstallMember);
  auto rendered = render_json_config(*backup, replayed);
  if (!rendered) return err(std::move(rendered).error());
  // The texts must match exactly. Any edit by the user since the installation, even in spacing,
  // leads to the ordinary removal instead.
  if (*rendered != current.text) return false;
  if (auto inside = uninstall_keep_inside(target); !inside) return err(std::move(inside).error());
  return restore_config_from_backup_guarded(target.path, current, backup->text,
                                            uninstall_root(target));
}

// Works in three stages: restore the backup if a replay explains the whole file, otherwise build
// an edited copy of the root, then delete or rewrite the file from that copy. Nothing is written
// before the copy is complete, so a refusal on the way leaves the file as it was.
Result<bool, std::string> remove_json_entry(const UninstallTarget& target) {
  const bool user = target.scope == McpScope::User;
  // Comments are accepted in user files only; a project file is always read as strict JSON.
  const bool comments = user && json_comments_allowed(target.editor, target.path);
  auto read = read_config_for_edit(target.path, comments);
  if (!read) return err(std::move(read).error());
  const ConfigEditRecord& current = *read;
  if (target.key.empty() || !current.root.is_object() ||
      !uninstall_member_is_managed(current.root, target.key)) {
    return false;
  }

  auto backup_path = recovery_backup_path(target.path);
  if (!backup_path) return err(std::move(backup_path).error());
  if (user) {
    auto restored = restore_config_if_only_setup_changed(target.editor, target.path, current);
    if (!restored) return err(std::move(restored).error());
    if (*restored) return true;
  }
  auto loaded = load_config_document(*backup_path, comments);
  if (!loaded) return err(std::move(loaded).error());
  const std::optional<ConfigEditRecord>& reference = *loaded;
  if (!user) {
    auto restored = restore_project_if_only_setup_changed(target, current, reference);
    if (!restored) return err(std::move(restored).error());
    if (*restored) return true;
  }

  auto holds_only_ours = [&](const ConfigEditRecord& document) {
    return user ? file_holds_only_managed_entry(target.editor, document)
                : document_holds_only_managed_entry(document, target.key, kServerMemberName);
  };
  // When there is a backup, it alone decides ownership. If it holds more than our content, or just
  // an empty table, the user had a file before the installation, so the file stays even if our
  // entry is all it holds now. The current text is judged only when there is no backup.
  const bool backup_owned = reference && holds_only_ours(*reference);
  bool owned = backup_owned || (!reference && holds_only_ours(current));

  json copy = current.root;
  std::vector<std::string> removed;
  const json* earlier_table = nullptr;
  if (reference) {
    const auto found = reference->root.find(target.key);
    if (found != reference->root.end()) {
      // The user had some other kind of value here and a table has since taken its place. Erasing
      // our entry would not bring that value back, so the removal stops before changing anything.
      if (!found->is_object()) {
        return err("Refusing to uninstall from " + target.path.string() +
                   " because recovery backup " + backup_path->string() + " has a non-object '" +
                   target.key +
                   "' value that cannot be restored without overwriting newer user changes");
      }
      earlier_table = &*found;
    }
  }
  const json* users_own = nullptr;
  if (earlier_table) {
    const auto entry = earlier_table->find(kUninstallMember);
    // An unmanaged entry under our name in the backup was the user's own and was replaced by ours.
    // It goes back in place instead of the member just being erased.
    if (entry != earlier_table->end() && !is_managed_server_entry(*entry)) users_own = &*entry;
  }

  if (users_own) {
    copy[target.key][kUninstallMember] = *users_own;
    if (user) removed = remove_setup_extras(target.editor, *reference, copy);
    // The file now holds an entry of the user's, so the deletion below must not apply.
    owned = false;
  } else {
    copy[target.key].erase(kUninstallMember);
    // With neither ownership nor a backup there is no telling who wrote the extras, so neither
    // branch runs and they stay.
    if (user && owned) {
      const std::vector<std::string> extras = uninstall_extra_keys(target.editor);
      const std::vector<std::string> present = keys_present_in(extras, copy);
      strip_setup_only_root(target.editor, copy);
      keys_now_absent(present, copy, removed);
    } else if (user && reference) {
      removed = remove_setup_extras(target.editor, *reference, copy);
    }
    // An emptied table goes only if it was not there before: a backup with `"mcp": {}` keeps its
    // empty table. If strip_setup_only_root has already erased the key, this call returns false
    // and the key is not reported twice.
    if ((owned || (reference && !reference->root.contains(target.key))) &&
        remove_key_if_empty_object(copy, target.key)) {
      removed.push_back(target.key);
    }
  }

  Result<bool, std::string> changed = false;
  // All three must hold. An owned file reduced to an empty root is still only edited if its text
  // has comments or trailing commas, because strict JSON parsing rejects those.
  if (owned && copy.empty() && uninstall_text_is_plain_json(current.text)) {
    if (auto inside = uninstall_keep_inside(target); !inside) return err(std::move(inside).error());
    changed = remove_managed_file(target.path, current.text, uninstall_root(target));
  } else if (user) {
    changed = write_json_config(target.path, current, copy, removed);
  } else {
    auto text = render_json_config(current, copy, removed);
    if (!text) return err(std::move(text).error());
    // `project_dir` is set whenever this branch runs, since remove_editor_mcp_entry finds no path
    // for a project without a folder.
    changed = write_config_file_within_root(*target.project_dir, target.path, *text, current, false,
                                            true);
  }
  // Tests for an error, not for the value false. Returning here keeps the backup if the config
  // could not be changed.
  if (!changed) return changed;
  // A backup with nothing but our content has no use once the entry is gone. One with content of
  // the user's is kept.
  if (backup_owned) {
    auto gone = remove_managed_file(*backup_path, reference->text, uninstall_root(target));
    if (!gone) return err(std::move(gone).error());
  }
  return changed;
}

Result<std::optional<TomlDocument>, std::string> parse_codex_backup(const fs::path& backup_path,
                                                                    const std::string& text) {
  auto parsed = parse_codex_document(text, backup_path);
  if (!parsed) return err(std::move(parsed).error());
  return std::optional<TomlDocument>(std::move(*parsed));
}

// The backup when installation alone turned it into the current text.
Result<bool, std::string> restore_codex_if_only_setup_changed(const fs::path& path,
                                                              const std::string& current_text,
                                                              const TomlDocument& current) {
  auto backup_path = recovery_backup_path(path);
  if (!backup_path) return err(std::move(backup_path).error());
  std::error_code ec;
  // Looks at the backup path itself without following a link, so a link with a missing target
  // counts as present and is not mistaken for having no backup.
  const bool present = fs::exists(fs::symlink_status(*backup_path, ec));
  // A missing file can also set the error code, so that one code passes and the check below
  // handles it.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return err(with_system_error("Could not inspect backup " + backup_path->string(), ec.value()));
  }
  if (!present) return false;
  auto text = read_file_stable(*backup_path);
  if (!text) return err(std::move(text).error());
  // The file was there a moment ago, so its absence is an error here rather than the ordinary case
  // of no backup.
  if (!*text) return err("Backup " + backup_path->string() + " disappeared");
  auto parsed = parse_codex_document(**text, *backup_path);
  if (!parsed) return err(std::move(parsed).error());
  TomlDocument& before = *parsed;
  if (const TomlItem* earlier = codex_server_entry(before);
      earlier && is_managed_codex_entry(*earlier)) {
    return false;
  }
  const TomlItem* entry = codex_server_entry(current);
  if (!entry || !is_managed_codex_entry(*entry)) return false;
  if (auto set = set_codex_server_entry(before, *entry); !set) return err(std::move(set).error());
  // Installation may also have marked projects as trusted. Each one found in the current text is
  // replayed too, or the rendering could not match.
  for (const std::string& key : list_managed_codex_projects(current)) {
    if (auto trusted = apply_codex_project_trust(before, key); !trusted) {
      return err(std::move(trusted).error());
    }
  }
  auto rendered = render_codex_document(before, **text);
  if (!rendered) return err(std::move(rendered).error());
  if (*rendered != current_text) return false;
  auto restored = restore_config_backup(path, current_text, **text);
  if (!restored) return err(std::move(restored).error());
  return true;
}

// The TOML counterpart of remove_json_entry, with the same order: restore if a replay explains the
// text, otherwise edit, then delete or write.
Result<bool, std::string> remove_codex_entry(const fs::path& path) {
  auto read = read_file_if_exists(path);
  if (!read) return err("Could not read Codex config " + path.string() + ": " + read.error());
  if (!*read) return false;
  const std::string& current_text = **read;
  auto parsed = parse_codex_document(current_text, path);
  if (!parsed) return err(std::move(parsed).error());
  const TomlDocument& current = *parsed;
  const TomlItem* entry = codex_server_entry(current);
  const bool managed_entry = entry && is_managed_codex_entry(*entry);
  // Managed project trust is reason enough to go on, even when the server entry itself is already
  // gone or is the user's own.
  if (!managed_entry && list_managed_codex_projects(current).empty()) return false;

  auto restored = restore_codex_if_only_setup_changed(path, current_text, current);
  if (!restored) return err(std::move(restored).error());
  if (*restored) return true;

  auto backup_path = recovery_backup_path(path);
  if (!backup_path) return err(std::move(backup_path).error());
  auto backup_text = read_file_stable(*backup_path);
  if (!backup_text) return err(std::move(backup_text).error());
  std::optional<TomlDocument> backup;
  if (*backup_text) {
    auto parsed_backup = parse_codex_backup(*backup_path, **backup_text);
    if (!parsed_backup) return err(std::move(parsed_backup).error());
    backup = std::move(*parsed_backup);
  }
  // The backup is passed as a pointer, null when there is none, so that the edit can consult the
  // earlier state.
  auto edited = remove_codex_entries(current_text, path, backup ? &*backup : nullptr);
  if (!edited) return err(std::move(edited).error());
  if (!edited->changed) return false;

  const bool blank = edited->text.find_first_not_of(" \t\r\n") == std::string::npos;
  // The file is deleted only if nothing but white space is left and the backup is missing or
  // wholly ours. If the backup has content of the user's, even a blank result is written as a
  // file, and the backup stays.
  if (!blank || (backup && !is_codex_config_fully_managed(**backup_text, *backup))) {
    return write_file_safely(path, edited->text, PreImage::expected(current_text));
  }
  auto gone = remove_managed_file(path, current_text);
  if (!gone) return gone;
  // `backup` is set only when its text was read, so the text can be used here without another
  // check.
  if (backup) {
    auto backup_gone = remove_managed_file(*backup_path, **backup_text);
    if (!backup_gone) return err(std::move(backup_gone).error());
  }
  return *gone;
}

Result<bool, std::string> remove_mcp_entry_at(Editor editor, McpScope scope,
                                              const std::optional<fs::path>& project_dir,
                                              const fs::path& file);

}  // namespace

Result<bool, std::string> remove_editor_mcp_entry(Editor editor, McpScope scope,
                                                  const std::optional<fs::path>& project_dir) {
  // Reports nothing to do before any path is looked up. A project scope without a folder ends the
  // same way below, as no path is found.
  if (scope == McpScope::User && editor == Editor::Aider) return false;
  std::optional<fs::path> path;
  if (scope == McpScope::User) {
    path = user_mcp_config_path(editor);
  } else if (project_dir) {
    path = project_mcp_config_path(editor, *project_dir);
  }
  if (!path) return false;
  return remove_mcp_entry_at(editor, scope, project_dir, *path);
}

Result<bool, std::string> remove_former_user_mcp_entry(Editor editor) {
  const auto path = former_user_mcp_config_path(editor);
  if (!path) return false;
  // The temporary made from nullopt lives until the call returns, which is long enough for the
  // reference kept in UninstallTarget.
  return remove_mcp_entry_at(editor, McpScope::User, std::nullopt, *path);
}

namespace {

Result<bool, std::string> remove_mcp_entry_at(Editor editor, McpScope scope,
                                              const std::optional<fs::path>& project_dir,
                                              const fs::path& file) {
  const std::optional<fs::path> path = file;
  std::error_code ec;
  // Follows links, so a link whose target is missing is treated as no file and gives false.
  const fs::file_status status = fs::status(*path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return err(with_system_error("Could not inspect config " + path->string(), ec.value()));
  }
  if (!fs::exists(status)) return false;
  // Only the user-scope Codex file is handled as TOML; the project scope goes on to the JSON path
  // like the other editors.
  if (scope == McpScope::User && editor == Editor::Codex) return remove_codex_entry(*path);
  const UninstallTarget target{
      editor, scope, project_dir, *path,
      std::string(mcp_server_table_key(editor, scope == McpScope::Project))};
  // The callback does the whole job from the read onwards, so a repeated run judges the file's new
  // text and keeps nothing from the run before.
  return edit_again_while_file_changes(*path, [&] { return remove_json_entry(target); });
}

}  // namespace

}  // namespace qx::server::setup
