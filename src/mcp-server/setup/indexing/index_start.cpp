/*
 * Starts the first index of a folder in the background, or in a dry run records what that start
 * would write and create. start_index_status_notification writes the initial status, tells the
 * user where to look, and hands a self-contained run to start_background_index. From then on the
 * run itself owns the status file's content. The dry-run branch returns before any of this and
 * only calls plan_background_index.
 */
#include "mcp-server/setup/indexing/index_start.hpp"

#include <ctime>
#include <memory>

#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-client/ingest/ingest_claims.hpp"
#include "mcp-client/readiness/machine_identity.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-server/setup/indexing/context_warmup.hpp"
#include "mcp-server/setup/indexing/index_progress.hpp"
#include "mcp-server/setup/indexing/index_status.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

void plan_background_index(const std::filesystem::path& folder, std::string_view project) {
  record_planned_write(types::utf8_lossy(index_status_file().path.native()),
                       "  (the background index's status)\n");
  const client::IndexedProjects registry = client::IndexedProjects::user();
  // The registry entry and its two lock files are planned only if the registry has a file at all.
  if (const auto& file = registry.file()) {
    record_planned_write(types::utf8_lossy(file->native()),
                         "  (the folder's entry in the local index registry)\n");
    record_planned_creation(types::utf8_lossy(client::dotted_lock_path(*file).native()), "");
    record_planned_creation(types::utf8_lossy(client::folder_batches_lock_path(*file).native()),
                            "");
  }
  std::string scan_state;
  // The machine identity and the scan state need a home folder. Without one, scan_state stays
  // empty and the planned start carries no note about it.
  if (client::user_home_folder()) {
    record_planned_creation(types::utf8_lossy(client::machine_id_path().native()),
                            "  (this machine's identity)\n");
    const std::string state = types::utf8_lossy(client::quorvelantrix_folder().native());
    scan_state = "  (it keeps its scan state below " + state + "/file-hashes, " + state +
                 "/scan-cursors and " + state + "/pending-scan-pages)\n";
  }
  record_planned_change(
      "background index of " + types::utf8_lossy(folder.native()) + " into " + std::string(project),
      PlannedChangeKind::Start, std::move(scan_state));
}

void start_index_status_notification(const client::McpClient& client,
                                     const std::filesystem::path& folder,
                                     const std::optional<std::string>& workspace_id,
                                     const types::Uuid& project_id,
                                     std::shared_ptr<const tools::RefreshIngest> ingest) {
  // Worked out once, so the initial status, the final status and the notification all show the
  // same name.
  const std::string project_name = index_display_name(folder);
  const IndexStatusFile status_file = index_status_file();
  if (is_dry_run()) {
    plan_background_index(folder, "project " + project_id.to_string());
    return;
  }
  // Must come before start_background_index: written later, it could replace the final status of a
  // run that had already ended.
  write_index_status(status_file,
                     initial_index_status(project_name, local_status_time(std::time(nullptr))));
  const bool styled = stdout_console_style().styled;
  write_console("  " + styled_info_prefix(styled) +
                "Index update is running in the background\n"
                "    Desktop notification: enabled when supported\n"
                "    Status file: " +
                paint(types::utf8_lossy(status_file.path.native()), sgr::dim, styled) + "\n");
  // notify keeps its default, and ring_bell and now stay empty, so the run uses the desktop
  // notifier, the terminal bell and the system clock.
  BackgroundIndexDeps deps;
  deps.ingest = ingest ? std::move(ingest) : std::make_shared<tools::LocalRefreshIngest>();
  deps.warm_up = warm_up_context;
  // The two closing false values are include_media and force. The run holds its own values,
  // because the thread can go on after this function has returned.
  start_background_index(BackgroundIndexRun{client, folder.string(), workspace_id, project_name,
                                            status_file, project_id, false, false},
                         std::move(deps));
}

}  // namespace qx::server::setup
