#include "mcp-server/setup/indexing/index_start.hpp"

#include <ctime>
#include <memory>

#include "mcp-server/setup/indexing/context_warmup.hpp"
#include "mcp-server/setup/indexing/index_progress.hpp"
#include "mcp-server/setup/indexing/index_status.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

void start_index_status_notification(const client::McpClient& client,
                                     const std::filesystem::path& folder,
                                     const std::optional<std::string>& workspace_id,
                                     const types::Uuid& project_id,
                                     std::shared_ptr<const tools::RefreshIngest> ingest) {
  const std::string project_name = index_display_name(folder);
  const IndexStatusFile status_file = index_status_file();
  if (is_dry_run()) {
    record_planned_write(types::utf8_lossy(status_file.path.native()),
                         "  (the background index's status)\n");
    record_planned_change("background index of " + types::utf8_lossy(folder.native()) +
                              " into project " + project_id.to_string(),
                          PlannedChangeKind::Start,
                          "  (it records the folder in the local index registry and keeps its "
                          "scan state in the state folder)\n");
    return;
  }
  write_index_status(status_file,
                     initial_index_status(project_name, local_status_time(std::time(nullptr))));
  const bool styled = stdout_console_style().styled;
  write_console("  " + styled_info_prefix(styled) +
                "Index update is running in the background\n"
                "    Desktop notification: enabled when supported\n"
                "    Status file: " +
                paint(types::utf8_lossy(status_file.path.native()), sgr::dim, styled) + "\n");
  BackgroundIndexDeps deps;
  deps.ingest = ingest ? std::move(ingest) : std::make_shared<tools::LocalRefreshIngest>();
  deps.warm_up = warm_up_context;
  start_background_index(BackgroundIndexRun{client, folder.string(), workspace_id, project_name,
                                            status_file, project_id, false, false},
                         std::move(deps));
}

}  // namespace qx::server::setup
