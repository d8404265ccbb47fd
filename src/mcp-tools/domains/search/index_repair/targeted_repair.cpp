/*
 * Re-indexes one file, or reports it as removed, for a workspace the search already knew. The task
 * resolves the binding, lets the reader classify the file, asks for the binding again and then
 * makes a single ingest call. A step that fails ends the task early, and the result reaches the
 * log but no caller, so a failed repair is not retried here.
 */
#include "mcp-tools/domains/search/index_repair/targeted_repair.hpp"

#include <filesystem>
#include <fmt/format.h>

#include "mcp-tools/domains/keeper/keeper_log.hpp"
#include "mcp-types/client_error.hpp"

namespace qx::tools {

void targeted_search_repair_task(TargetedRepairRequest request, const RepairServices& services) {
  if (!services.bindings || !services.reader) return;
  // Passing the request's workspace makes a conflicting binding fail before the file is read.
  auto bound = resolve_search_ingest_binding(*services.bindings, request.root, request.project_id,
                                             kTargetedRepairOperation, request.workspace_id);
  if (!bound) return;

  auto prepared = services.reader->prepare_changed_file_for_ingest(request.root, request.path);
  if (!prepared) return;
  std::vector<types::JsonValue> files;
  std::vector<std::string> deletions;
  // One list gets one entry and the other stays empty: an upload goes to files, a removal to
  // deletions.
  if (auto* upload = std::get_if<PreparedUpload>(&*prepared)) {
    files.push_back(std::move(upload->entry));
  } else if (auto* removal = std::get_if<PreparedRemoval>(&*prepared)) {
    deletions.push_back(std::move(removal->path));
  } else {
    // A refused file has nothing the service could take.
    keeper_log(KeeperLevel::Debug, fmt::format("targeted re-index skipped for {}", request.root));
    return;
  }

  // The checkout may have been rebound while the file was read.
  const auto again = services.bindings->bound_workspace(request.root, request.project_id);
  // A lost binding counts like a changed one; going on would send this checkout's content to a
  // workspace it no longer belongs to.
  if (!again || *again != request.workspace_id) {
    keeper_log(KeeperLevel::Warn,
               "targeted search repair skipped because checkout identity changed while reading "
               "the payload",
               {{"path", request.root}, {"project_id", request.project_id.to_string()}});
    return;
  }

  client::TargetedIngestRequest ingest{request.project_id, request.workspace_id, std::move(files),
                                       std::move(deletions),
                                       std::string(kTargetedRepairOperation),
                                       std::filesystem::path(request.root)};
  auto outcome = client::run_targeted_ingest(request.client, std::move(ingest),
                                             services.ingest_parts);
  if (outcome) {
    keeper_log(KeeperLevel::Debug, fmt::format("targeted re-index completed: {} files indexed from {}",
                                               outcome->files_indexed, request.root));
  } else {
    keeper_log(KeeperLevel::Debug, fmt::format("targeted re-index failed for {}: {}", request.root,
                                               types::to_string(outcome.error())));
  }
}

void spawn_targeted_search_repair(TargetedRepairRequest request, const RepairServices& services) {
  if (services.runtime == nullptr) return;
  services.runtime
      ->spawn_blocking([request = std::move(request), services]() mutable {
        targeted_search_repair_task(std::move(request), services);
      })
      .detach();
}

}  // namespace qx::tools
