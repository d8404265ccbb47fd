/*
 * Puts backup text back over a config file, but first resolves the path again and stops with an
 * error if it no longer leads to the file in the caller's record.
 */
#include "mcp-server/setup/entry_removal.hpp"

#include "mcp-server/setup/safe_edit.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

Result<bool, std::string> restore_config_from_backup_guarded(const fs::path& path,
                                                             const ConfigEditRecord& current,
                                                             std::string_view backup_text) {
  auto resolved = resolve_config_path(path);
  if (!resolved) return qx::err(std::move(resolved.error()));
  if (*resolved != current.path) {
    return qx::err("Refusing to restore " + path.string() +
                   " because its symlink target changed after Quorvelantrix read it. Re-run the "
                   "command.");
  }
  // A record with exists false passes none, whatever its text holds, so an absent file stays
  // distinct from an empty one.
  return restore_config_backup(
      *resolved, current.exists ? std::optional<std::string>(current.text) : std::nullopt,
      backup_text);
}

}  // namespace qx::server::setup
