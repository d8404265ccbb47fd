/*
 * Merges a folder's workspace and project binding into its JSON config without disturbing members
 * it does not own. The existing file is read once as a snapshot, and that snapshot serves as the
 * base of the edit, as the reference for the dry-run plan and as the expected old content for the
 * atomic write. The old binding is compared with the new one before the document is changed,
 * because the result decides whether the association time is renewed. Failures come back as text,
 * and a dry run returns before anything on disk is touched.
 */
#include "mcp-server/setup/project/checkout_config.hpp"

#include <nlohmann/json.hpp>

#include "mcp-server/setup/project/project_config.hpp"
#include "mcp-server/setup/text_edit/config_edit.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-session/binding_files.hpp"
#include "mcp-types/files/undo_journal.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

using nlohmann::json;

// A missing member or one of another type gives false rather than an exception, so a damaged file
// simply counts as different.
bool member_is_text(const json& object, std::string_view name, std::string_view value) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

// Absent counts as "not a text": a number where a name should be is a change.
bool optional_member_matches(const json& object, std::string_view name,
                             const std::optional<std::string>& value) {
  if (value) return member_is_text(object, name, *value);
  const auto it = object.find(name);
  return it == object.end() || !it->is_string();
}

bool binding_is_unchanged(const json& object, std::string_view workspace_id,
                          std::string_view workspace_name,
                          const std::optional<std::string>& project_name,
                          const std::optional<std::string>& project_id, std::string_view root) {
  if (!member_is_text(object, "workspace_id", workspace_id) ||
      !member_is_text(object, "workspace_name", workspace_name) ||
      !optional_member_matches(object, "project_name", project_name) ||
      !optional_member_matches(object, "project_id", project_id) ||
      !member_is_text(object, "checkout_root", root)) {
    return false;
  }
  // A binding that matches but has a missing or malformed time counts as changed, so the caller
  // stamps it afresh.
  const auto stamp = object.find("associated_at");
  return stamp != object.end() && stamp->is_string() &&
         session::is_rfc3339_time(stamp->get_ref<const std::string&>());
}

void set_or_drop(json& object, const char* name, const std::optional<std::string>& value) {
  if (value) {
    object[name] = *value;
  } else {
    // Erasing matters when a folder moves from a project to a bare workspace: the old project's id
    // must not stay beside the new workspace's.
    object.erase(name);
  }
}

}  // namespace

Result<void, std::string> write_checkout_local_config_from_setup(
    const fs::path& project_root, std::string_view workspace_id, std::string_view workspace_name,
    const std::optional<std::string>& project_name, const std::optional<std::string>& project_id) {
  auto path = session::checkout_local_config_path(project_root, true);
  if (!path) return err(session::to_string(path.error()));
  auto snapshot = session::read_state_file_snapshot(*path);
  if (!snapshot) return err(session::to_string(snapshot.error()));
  json document = json::object();
  // With no file yet the document stays an empty object, so the comparison below fails on
  // `workspace_id` and the time is set.
  if (*snapshot) {
    auto record =
        parse_config_for_modification(types::utf8_lossy(path->native()), **snapshot, false, *path);
    if (!record) return err(std::move(record).error());
    document = std::move(record->root);
  }

  const std::string root = canonical_path_text(project_root);
  // Must run before the assignments below; after them the document would match its own new values
  // and a changed binding would keep its old time.
  const bool unchanged =
      binding_is_unchanged(document, workspace_id, workspace_name, project_name, project_id, root);
  document["workspace_id"] = workspace_id;
  document["workspace_name"] = workspace_name;
  set_or_drop(document, "project_name", project_name);
  set_or_drop(document, "project_id", project_id);
  document["checkout_root"] = root;
  if (!unchanged) document["associated_at"] = types::Timestamp::now_for_state_files();
  // Written even for an unchanged binding, so a run of another client version can alter the file
  // while `associated_at` stays.
  document["version"] = types::kClientVersion;

  const auto text = session::binding_json_text(document);
  if (!text) return err("Could not write " + types::utf8_lossy(path->native()) + ": not UTF-8");
  if (is_dry_run()) {
    // The comparison is of whole texts, so a file with equal members but different spacing is
    // planned as a modification.
    const PlannedChangeKind kind = !*snapshot            ? PlannedChangeKind::Create
                                   : **snapshot == *text ? PlannedChangeKind::Unchanged
                                                         : PlannedChangeKind::Modify;
    record_planned_change(types::utf8_lossy(path->native()), kind, {});
    return {};
  }
  std::error_code ec;
  types::create_directories_noted(path->parent_path(), ec);
  if (ec) {
    return err("Could not create " + types::utf8_lossy(path->parent_path().native()) + ": " +
               ec.message());
  }
  // The folder may have been replaced by a link while it was made.
  auto checked = session::checkout_local_config_path(project_root, true);
  if (!checked) return err(session::to_string(checked.error()));
  // The snapshot passed is the one the edit was based on; reading it anew here would hide a change
  // made by another process in between.
  if (auto written = session::write_state_file_atomic(*checked, *snapshot, *text); !written) {
    return err(session::to_string(written.error()));
  }
  return {};
}

}  // namespace qx::server::setup
