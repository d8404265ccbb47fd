#include "mcp-server/setup/account/credentials.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <system_error>

#include "mcp-client/state_file.hpp"
#include "mcp-server/setup/text_edit/config_edit.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-server/shared/safe_edit.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

bool credential_text_equals(const nlohmann::json& root, std::string_view key,
                            std::string_view value) {
  const auto it = root.find(key);
  return it != root.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

bool credentials_unchanged(const nlohmann::json& root, std::string_view api_key,
                           const std::optional<std::string>& api_url) {
  if (!credential_text_equals(root, "api_key", api_key)) return false;
  if (root.contains("jwt")) return false;
  return api_url ? credential_text_equals(root, "api_url", *api_url) : !root.contains("api_url");
}

bool has_saved_time(const nlohmann::json& root) {
  const auto it = root.find("saved_at");
  return it != root.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

// A recovery backup of the credentials would keep an older key on disk.
Result<void, std::string> remove_credentials_backup(const fs::path& file) {
  auto backup = recovery_backup_path(file);
  if (!backup) return err(std::move(backup).error());
  auto text = read_file_stable(*backup);
  if (!text) return err(std::move(text).error());
  if (!*text) return {};
  if (auto removed = remove_managed_file(*backup, **text); !removed) {
    return err(std::move(removed).error());
  }
  return {};
}

Result<void, std::string> save_credentials_locked(const fs::path& file, std::string_view api_key,
                                                  const std::optional<std::string>& api_url) {
  auto record = read_config_for_edit(file, false);
  if (!record) {
    if (record.error().ends_with(kNotAnObjectRefusal)) {
      return err(std::string("Credentials root is not an object"));
    }
    return err(std::move(record).error());
  }
  if (record->not_plain_json) {
    return err("Refusing to modify " + file.string() +
               ": credentials must be strict JSON without comments, a BOM, or trailing commas");
  }
  if (!record->root.is_object()) return err(std::string("Credentials root is not an object"));

  const bool unchanged = credentials_unchanged(record->root, api_key, api_url);
  nlohmann::json updated = record->root;
  updated["api_key"] = std::string(api_key);
  updated.erase("jwt");
  if (api_url) {
    updated["api_url"] = *api_url;
  } else {
    updated.erase("api_url");
  }
  if (!unchanged || !has_saved_time(record->root)) {
    updated["saved_at"] = types::Timestamp::now().to_rfc3339();
  }

  if (auto removed = remove_credentials_backup(file); !removed) return removed;
  static const std::array<std::string, 2> kDeletable = {"api_url", "jwt"};
  auto text = render_json_config(*record, updated, kDeletable);
  if (!text) return err(std::move(text).error());
  // Only a dry run meets a missing state folder, and nothing inside it can
  // lead elsewhere then.
  std::error_code ec;
  const bool folder_present = fs::exists(file.parent_path(), ec);
  auto written = folder_present
                     ? write_config_file_within_root(app_home_dir(), file, *text, *record,
                                                     /*owner_only=*/true, /*make_backup=*/false)
                     : write_edited_config(file, *text, *record, /*owner_only=*/true,
                                           /*make_backup=*/false);
  if (!written) return err(std::move(written).error());
  return {};
}

}  // namespace

fs::path credentials_file_path() { return app_home_dir() / "credentials.json"; }

Result<void, std::string> save_credentials(std::string_view api_key,
                                           const std::optional<std::string>& api_url) {
  const fs::path file = credentials_file_path();
  // A dry run leaves the disk as it is: no state folder, no lock file.
  if (is_dry_run()) return save_credentials_locked(file, api_key, api_url);
  if (auto made = client::create_state_folders(file.parent_path()); !made) {
    return err(made.error().message);
  }
  auto lock =
      client::lock_state_file(file, "Refusing a credentials lock that is not a regular file: ");
  if (!lock) return err(lock.error().message);
  return save_credentials_locked(file, api_key, api_url);
}

}  // namespace qx::server::setup
