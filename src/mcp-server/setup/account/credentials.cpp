#include "mcp-server/setup/account/credentials.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

#include "mcp-client/state_file.hpp"
#include "mcp-server/setup/account/setup_credentials.hpp"
#include "mcp-server/setup/text_edit/config_edit.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-server/shared/safe_edit.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/settings/client_config.hpp"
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

// The "api_url" the saved key gets: what the caller gives, except that an
// address that is the built-in one is left out of a file that names none.
struct SavedAddress {
  std::optional<std::string> api_url;
  bool builtin_left_out = false;
};

std::optional<std::string> address_to_save(const nlohmann::json& root,
                                           const SavedAddress& address) {
  if (address.builtin_left_out && address.api_url && *address.api_url == types::default_api_url() &&
      !root.contains("api_url")) {
    return std::nullopt;
  }
  return address.api_url;
}

// Whether the file changed (in a dry run: would have).
Result<bool, std::string> save_credentials_locked(const fs::path& file, std::string_view api_key,
                                                  const SavedAddress& address) {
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

  const std::optional<std::string> api_url = address_to_save(record->root, address);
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

  if (auto removed = remove_credentials_backup(file); !removed) return err(removed.error());
  // Nothing to change: the file stays byte for byte as it is.
  if (updated == record->root && record->exists) return false;
  // Written whole, as every state file is: an edit in place would indent
  // the members it adds unlike the ones it keeps.
  const std::string text = client::pretty_json(types::json::dump(updated)) + "\n";
  // Only a dry run meets a missing state folder, and nothing inside it can
  // lead elsewhere then.
  std::error_code ec;
  const bool folder_present = fs::exists(file.parent_path(), ec);
  return folder_present ? write_config_file_within_root(app_home_dir(), file, text, *record,
                                                        /*owner_only=*/true, /*make_backup=*/false)
                        : write_edited_config(file, text, *record, /*owner_only=*/true,
                                              /*make_backup=*/false);
}

Result<bool, std::string> save_credentials_with(std::string_view api_key,
                                                const SavedAddress& address) {
  const fs::path file = credentials_file_path();
  // A dry run leaves the disk as it is: no state folder, no lock file. The
  // run takes the lock whether or not the file then changes, so the plan
  // names it either way.
  if (is_dry_run()) {
    record_planned_creation(client::with_extension(file, "lock").string(), "");
    return save_credentials_locked(file, api_key, address);
  }
  if (auto made = client::create_state_folders(file.parent_path()); !made) {
    return err(made.error().message);
  }
  auto lock =
      client::lock_state_file(file, "Refusing a credentials lock that is not a regular file: ");
  if (!lock) return err(lock.error().message);
  return save_credentials_locked(file, api_key, address);
}

}  // namespace

fs::path credentials_file_path() { return app_home_dir() / "credentials.json"; }

Result<void, std::string> save_credentials(std::string_view api_key,
                                           const std::optional<std::string>& api_url) {
  auto saved = save_credentials_with(api_key, SavedAddress{api_url, false});
  if (!saved) return err(std::move(saved).error());
  return {};
}

Result<bool, std::string> save_checked_credentials(std::string_view api_key,
                                                   const types::Environment& env) {
  auto saved = save_credentials_with(api_key, SavedAddress{setup_api_url(api_key, env), true});
  if (!saved) return err(std::move(saved).error());
  return *saved && !is_dry_run();
}

}  // namespace qx::server::setup
