/*
 * Judges how much of a parsed editor configuration setup put there, and takes that share out or
 * puts the backup text back. The predicates only read, and the pruning functions change a JSON
 * root in memory, which their caller then renders and writes. Only the two restore functions at
 * the end touch the file on disk. One replays the installation on the backup and compares texts,
 * then hands over to the other, which checks the symlink target before writing. Each of these
 * judgements leans towards leaving content alone: an extra is taken out only while it still equals
 * what setup writes.
 */
#include "mcp-server/setup/mcp_config/entry_removal.hpp"

#include <algorithm>

#include "mcp-server/setup/mcp_config/entry_policy.hpp"
#include "mcp-server/setup/mcp_config/entry_settings.hpp"
#include "mcp-server/setup/mcp_config/mcp_config_writer.hpp"
#include "mcp-server/setup/mcp_config/mcp_entry.hpp"
#include "mcp-server/setup/text_edit/jsonc_edit.hpp"
#include "mcp-server/shared/safe_edit.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

json kilo_instructions_extra() { return json::array({std::string(kKiloRulesGlob)}); }
json kilo_permission_extra() { return json{{"quorvelantrix_*", "allow"}}; }

// An empty key means the editor keeps no JSON server table. The `false` asks for the user-scope
// key, so callers here deal with user files only.
bool editor_has_json_server_table(Editor editor) {
  return !mcp_server_table_key(editor, false).empty();
}

// Tests for a subset, not for an exact match: missing keys are fine and an empty root passes.
bool entry_root_has_only_keys(const json& root, std::initializer_list<std::string_view> allowed) {
  for (const auto& [key, value] : root.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) return false;
  }
  return true;
}

// Absent, or equal to the extra as a whole value.
bool entry_extra_absent_or_equal(const json& root, std::string_view key, const json& extra) {
  const auto found = root.find(key);
  return found == root.end() || *found == extra;
}

// Compares the text with itself after stripping, so a single comment makes it differ. A failed
// strip also counts as having comments, which steers callers away from treating the file as wholly
// ours.
bool entry_file_has_no_comments(const ConfigEditRecord& document) {
  auto stripped = strip_json_comments(document.text);
  return stripped && *stripped == document.text;
}

// A missing key and a value that is not an object count as empty too.
bool entry_table_is_empty(const json& root, std::string_view key) {
  const auto found = root.find(key);
  return found == root.end() || !found->is_object() || found->empty();
}

}  // namespace

bool json_comments_allowed(Editor editor, const fs::path& path) {
  if (editor == Editor::Cline || editor == Editor::Kilo || editor == Editor::Roo) return true;
  return path.extension() == ".jsonc";
}

Result<std::optional<ConfigEditRecord>, std::string> load_config_document(const fs::path& path,
                                                                          bool comments_allowed) {
  auto text = read_file_stable(path);
  if (!text) return qx::err(std::move(text.error()));
  // A missing file is an empty optional rather than an error, so callers can treat having no
  // backup as an ordinary case.
  if (!*text) return std::optional<ConfigEditRecord>{};
  auto record =
      parse_config_for_modification(path.string(), std::move(**text), comments_allowed, path);
  if (!record) return qx::err(std::move(record.error()));
  return std::optional<ConfigEditRecord>(std::move(*record));
}

bool server_table_holds_only_entry(const json& root, std::string_view key) {
  const auto table = root.find(key);
  return table != root.end() && table->is_object() && table->size() == 1 &&
         table->contains(kServerMemberName);
}

// An extra may be missing, but one that is there must match as a whole. For example, a Kilo root
// with our `mcp` entry and `permission` holding both "quorvelantrix_*" and a second pattern gives
// false, because the object no longer equals the single-member one setup writes.
bool file_holds_only_managed_entry(Editor editor, const ConfigEditRecord& document) {
  if (!entry_file_has_no_comments(document) || !editor_has_json_server_table(editor)) return false;
  const json& root = document.root;
  const std::string_view key = mcp_server_table_key(editor, false);
  // This test must come first: it proves that the table and the member exist, which the two at()
  // calls after it rely on.
  if (!server_table_holds_only_entry(root, key) ||
      !is_managed_server_entry(root.at(key).at(kServerMemberName))) {
    return false;
  }
  if (editor == Editor::Kilo) {
    return entry_root_has_only_keys(root, {"mcp", "instructions", "permission"}) &&
           entry_extra_absent_or_equal(root, "instructions", kilo_instructions_extra()) &&
           entry_extra_absent_or_equal(root, "permission", kilo_permission_extra());
  }
  if (editor == Editor::Opencode) {
    return entry_root_has_only_keys(root, {"mcp", "$schema"}) &&
           entry_extra_absent_or_equal(root, "$schema", json(std::string(kOpencodeSchemaUrl)));
  }
  // The server table was found above, so a size of one means it is the only key.
  return root.size() == 1;
}

// Takes the table key and member from the caller and allows no extras at all, so even a "$schema"
// beside the table gives false. The uninstall code uses it for project files.
bool document_holds_only_managed_entry(const ConfigEditRecord& document, std::string_view key,
                                       std::string_view member) {
  if (!entry_file_has_no_comments(document)) return false;
  const json& root = document.root;
  if (root.size() != 1) return false;
  const auto table = root.find(key);
  if (table == root.end() || !table->is_object() || table->size() != 1) return false;
  const auto entry = table->find(member);
  return entry != table->end() && is_managed_server_entry(*entry);
}

// Works on two roots: `reference` is only consulted for what was there before, and `root` is
// edited. An extra that the reference already had is treated as the user's and stays, even if its
// value is the same as ours.
std::vector<std::string> remove_setup_extras(Editor editor, const ConfigEditRecord& reference,
                                             json& root) {
  std::vector<std::string> removed;
  const json& before = reference.root;
  if (editor == Editor::Kilo) {
    // The list goes only while it is exactly the one setup writes. If the user has since added a
    // second path to it, the whole list stays, ours included.
    const auto instructions = root.find("instructions");
    if (!before.contains("instructions") && instructions != root.end() &&
        *instructions == kilo_instructions_extra()) {
      root.erase(instructions);
      removed.emplace_back("instructions");
    }
    const auto earlier = before.find("permission");
    // The pattern was in the file before installation, with whatever value, so `permission` is
    // left untouched. The early return still reports `instructions` if that went above.
    if (earlier != before.end() && earlier->is_object() && earlier->contains("quorvelantrix_*")) {
      return removed;
    }
    const auto permission = root.find("permission");
    if (permission != root.end() && permission->is_object()) {
      const auto ours = permission->find("quorvelantrix_*");
      // A value changed from "allow" to something else is the user's decision and stays.
      if (ours != permission->end() && *ours == "allow") {
        permission->erase(ours);
        // The emptied object goes only if installation created it. With `"permission": {}` in the
        // reference, the result is again an empty object and nothing is reported, since no
        // top-level key disappeared.
        if (earlier == before.end() && permission->empty()) {
          root.erase("permission");
          removed.emplace_back("permission");
        }
      }
    }
  }
  if (editor == Editor::Opencode && !before.contains("$schema")) {
    const auto schema = root.find("$schema");
    if (schema != root.end() && *schema == kOpencodeSchemaUrl) {
      root.erase(schema);
      removed.emplace_back("$schema");
    }
  }
  return removed;
}

// Returns whether the key went, so the caller can report it. A missing key, another kind of value
// and a table that still has members are all left as they are.
bool remove_key_if_empty_object(json& root, std::string_view key) {
  const auto found = root.find(key);
  if (found == root.end() || !found->is_object() || !found->empty()) return false;
  root.erase(found);
  return true;
}

// Expects our entry to have been erased from the table already, since a table with any member
// fails the test. It is all or nothing: one foreign key or one altered extra keeps the whole root
// as it is.
void strip_setup_only_root(Editor editor, json& root) {
  if (editor == Editor::Kilo) {
    if (entry_root_has_only_keys(root, {"mcp", "instructions", "permission"}) &&
        entry_table_is_empty(root, "mcp") &&
        entry_extra_absent_or_equal(root, "instructions", kilo_instructions_extra()) &&
        entry_extra_absent_or_equal(root, "permission", kilo_permission_extra())) {
      root.erase("mcp");
      root.erase("instructions");
      root.erase("permission");
    }
    return;
  }
  if (editor == Editor::Opencode) {
    // Needs the schema to be present, unlike the Kilo branch, where both extras are optional. A
    // root holding just an empty `mcp` is therefore left here, and remove_json_entry drops that
    // table through remove_key_if_empty_object.
    const auto schema = root.find("$schema");
    if (!root.empty() && entry_root_has_only_keys(root, {"mcp", "$schema"}) &&
        entry_table_is_empty(root, "mcp") && schema != root.end() &&
        *schema == kOpencodeSchemaUrl) {
      root.erase("mcp");
      root.erase("$schema");
    }
  }
}

// Taken before strip_setup_only_root, which reports nothing itself; keys_now_absent then compares
// afterwards. If `mcp` and "$schema" were present and the root ends up empty, both are reported,
// while a key that was never there is not.
std::vector<std::string> keys_present_in(std::span<const std::string> candidates,
                                         const json& root) {
  std::vector<std::string> out;
  for (const std::string& key : candidates) {
    if (root.contains(key)) out.push_back(key);
  }
  return out;
}

void keys_now_absent(std::span<const std::string> candidates, const json& root,
                     std::vector<std::string>& removed) {
  for (const std::string& key : candidates) {
    if (!root.contains(key)) removed.push_back(key);
  }
}

// Proves the claim by replay: it applies the installation's changes to the backup in memory,
// renders the result and compares it with the current text. A missing backup or any difference
// gives false, and the caller goes on to edit the file instead.
Result<bool, std::string> restore_config_if_only_setup_changed(Editor editor, const fs::path& path,
                                                               const ConfigEditRecord& current) {
  if (!editor_has_json_server_table(editor)) return false;
  const std::string key(mcp_server_table_key(editor, false));
  const auto table = current.root.find(key);
  if (table == current.root.end() || !table->is_object()) return false;
  const auto entry = table->find(kServerMemberName);
  if (entry == table->end() || !is_managed_server_entry(*entry)) return false;

  auto backup_path = recovery_backup_path(path);
  if (!backup_path) return qx::err(std::move(backup_path.error()));
  // The comment rule comes from the config's own path, not the backup's, so both texts are parsed
  // under the same rule.
  auto backup = load_config_document(*backup_path, json_comments_allowed(editor, path));
  if (!backup) return qx::err(std::move(backup.error()));
  if (!*backup) return false;
  const ConfigEditRecord& before = **backup;
  if (const auto earlier = before.root.find(key);
      earlier != before.root.end() && earlier->is_object() &&
      earlier->contains(kServerMemberName) &&
      is_managed_server_entry(earlier->at(kServerMemberName))) {
    // Taken after an earlier installation: not the user's own file.
    return false;
  }

  json replayed = before.root;
  // A table that is missing or not an object in the backup becomes an empty one, so that the entry
  // has somewhere to go.
  if (!replayed.contains(key) || !replayed[key].is_object()) replayed[key] = json::object();
  // The entry is copied from the current file, so its own values cannot cause a mismatch; the
  // comparison is about everything around it.
  replayed[key][std::string(kServerMemberName)] = *entry;
  if (editor == Editor::Kilo) {
    if (!replayed.contains("instructions")) replayed["instructions"] = kilo_instructions_extra();
    if (auto allowed = ensure_kilo_tool_permission(replayed); !allowed) {
      return qx::err(std::move(allowed.error()));
    }
  }
  if (editor == Editor::Opencode && !replayed.contains("$schema")) {
    replayed["$schema"] = kOpencodeSchemaUrl;
  }
  auto rendered = render_json_config(before, replayed);
  if (!rendered) return qx::err(std::move(rendered.error()));
  // Compares text, not JSON values, so a user's change of spacing or key order alone is enough to
  // keep the file from being replaced.
  if (*rendered != current.text) return false;
  return restore_config_from_backup_guarded(path, current, before.text);
}

Result<bool, std::string> restore_config_from_backup_guarded(
    const fs::path& path, const ConfigEditRecord& current, std::string_view backup_text,
    const std::optional<fs::path>& within) {
  auto resolved = resolve_config_path(path);
  if (!resolved) return qx::err(std::move(resolved.error()));
  // The record names the file that was really read. If the link now leads elsewhere, writing would
  // put this backup over a different file.
  if (*resolved != current.path) {
    return qx::err("Refusing to restore " + path.string() +
                   " because its symlink target changed after Quorvelantrix read it. Re-run the "
                   "command.");
  }
  // Passes on the text that was read as the expected content, or none if the record stands for a
  // file that did not exist.
  return restore_config_backup(
      path, current.exists ? std::optional<std::string>(current.text) : std::nullopt, backup_text,
      within);
}

}  // namespace qx::server::setup
