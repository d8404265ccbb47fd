/*
 * Parses the text into a document of its own, edits that in two passes and renders it again: first
 * the server table, then the project tables whose trust_level carries our marker. Both passes look
 * in the optional backup for what the user had under the same name before choosing between
 * restoring and removing. The caller's text and the backup are not changed, so an error return
 * leaves nothing half done. A run that finds nothing of ours hands back the input without
 * rendering it.
 */
#include "mcp-server/setup/mcp_config/codex_removal.hpp"

#include <optional>

#include "mcp-server/setup/mcp_config/codex_config.hpp"
#include "mcp-server/setup/mcp_config/codex_trust.hpp"

namespace qx::server::setup {

namespace {

constexpr std::string_view kRemovalTrustKey = "trust_level";

// Drops a table that only a longer header or our entry made, once it is empty.
void removal_drop_empty_implicit(TomlDocument& document, std::string_view key) {
  // A table that is not marked implicit stays even when empty, since its header stands in the file
  // in its own right.
  const TomlItem* item = document.root.get(key);
  if (item != nullptr && item->kind == TomlKind::Table && item->implicit && item->size() == 0) {
    document.root.remove(key);
  }
}

}  // namespace

std::vector<std::string> list_managed_codex_projects(const TomlDocument& document) {
  std::vector<std::string> keys;
  const TomlItem* projects = document.root.get("projects");
  if (projects == nullptr || !projects->is_table_like()) return keys;
  for (const TomlEntry& entry : projects->entries) {
    if (entry.item.kind == TomlKind::Table && is_managed_codex_trust_table(entry.item)) {
      // Keys are copied out, so the list stays usable while remove_codex_entries deletes entries
      // from the same table.
      keys.push_back(entry.key);
    }
  }
  return keys;
}

Result<CodexRemoval, std::string> remove_codex_entries(std::string_view current,
                                                       const std::filesystem::path& path,
                                                       const TomlDocument* backup) {
  auto parsed = parse_codex_document(current, path);
  if (!parsed) return qx::err(std::move(parsed.error()));
  TomlDocument& document = *parsed;

  bool server_changed = false;
  if (const TomlItem* server = codex_server_entry(document);
      server != nullptr && is_managed_codex_entry(*server)) {
    const TomlItem* original = backup != nullptr ? codex_server_entry(*backup) : nullptr;
    // A backup entry that is itself ours is no user setting to bring back, so it counts like a
    // missing one and the table is removed.
    if (original != nullptr && !is_managed_codex_entry(*original)) {
      if (auto set = set_codex_server_entry(document, *original); !set) {
        return qx::err(std::move(set.error()));
      }
    } else {
      document.root.get("mcp_servers")->remove("quorvelantrix");
    }
    server_changed = true;
  }

  const std::vector<std::string> managed = list_managed_codex_projects(document);
  const TomlItem* backup_projects = backup != nullptr ? backup->root.get("projects") : nullptr;
  if (backup_projects != nullptr && !backup_projects->is_table_like()) backup_projects = nullptr;
  for (const std::string& key : managed) {
    const TomlItem* restore = nullptr;
    const TomlEntry* restore_trust = nullptr;
    if (backup_projects != nullptr) {
      const std::string wanted = codex_project_match_key(key);
      const TomlEntry* match = nullptr;
      for (const TomlEntry& entry : backup_projects->entries) {
        // Both sides go through the match key, so a backup table c:/work answers for C:/Work in
        // the file.
        if (codex_project_match_key(entry.key) != wanted) continue;
        if (match != nullptr) {
          return qx::err("Refusing to modify Codex config: multiple project tables normalize to '" +
                         key + "'");
        }
        match = &entry;
      }
      if (match != nullptr && match->item.kind == TomlKind::Table) {
        // This stays set even when the backup table has no trust_level, and then records that the
        // table itself was the user's.
        restore = &match->item;
        restore_trust = restore->find(kRemovalTrustKey);
      }
    }

    TomlItem* projects = document.root.get("projects");
    if (projects == nullptr || !projects->is_table_like()) {
      return qx::err(std::string("Codex projects table changed unexpectedly"));
    }
    TomlItem* table = projects->get(key);
    if (table == nullptr || table->kind != TomlKind::Table) {
      return qx::err("Codex project '" + key + "' changed unexpectedly during uninstall");
    }
    if (restore_trust != nullptr) {
      // The user's own line comes back whole: value, comment lines, blanks.
      TomlEntry& trust = *table->find(kRemovalTrustKey);
      trust.item = restore_trust->item;
      trust.leading = restore_trust->leading;
      trust.separator = restore_trust->separator;
      trust.trailing = restore_trust->trailing;
      continue;
    }
    table->remove(kRemovalTrustKey);
    // An emptied table is dropped when the backup had no standard table for the project. Other
    // keys in it, or a table the user already had, keep it in place.
    if (restore == nullptr && table->size() == 0) projects->remove(key);
  }
  if (!managed.empty()) removal_drop_empty_implicit(document, "projects");

  if (!server_changed && managed.empty()) return CodexRemoval{std::string(current), false};
  removal_drop_empty_implicit(document, "mcp_servers");
  auto text = render_codex_document(document, current);
  if (!text) return qx::err(std::move(text.error()));
  if (auto valid = check_codex_result(*text, path); !valid)
    return qx::err(std::move(valid.error()));
  return CodexRemoval{std::move(*text), true};
}

}  // namespace qx::server::setup
