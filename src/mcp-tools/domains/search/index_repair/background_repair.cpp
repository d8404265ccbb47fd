#include "mcp-tools/domains/search/index_repair/background_repair.hpp"

#include <nlohmann/json.hpp>

#include "mcp-client/ingest/ingest_reply.hpp"
#include "mcp-tools/domains/init/init_auto_index.hpp"
#include "mcp-tools/domains/keeper/keeper_log.hpp"
#include "mcp-types/client_error.hpp"

namespace qx::tools {

namespace {

void repair_event(std::string_view message, std::string_view error,
                  const ActiveIndexRepairRequest& request) {
  keeper_log(KeeperLevel::Debug, message,
             {{"error", std::string(error)}, {"path", request.path}, {"origin", request.origin}});
}

void record_completion(const RepairServices& services, const ActiveIndexRepairRequest& request) {
  if (services.record_completion) services.record_completion(request.path, request.project_id);
}

void exact_repair(const ActiveIndexRepairRequest& request, const RepairServices& services,
                  const types::Uuid& bound_workspace) {
  const auto& records = *request.changed_files;
  std::vector<const LocalChange*> pointers;
  pointers.reserve(records.size());
  for (const auto& record : records) pointers.push_back(&record);

  bool complete = request.changes_complete;
  std::size_t cursor = 0;
  while (cursor < pointers.size()) {
    const std::span<const LocalChange* const> rest(pointers.data() + cursor,
                                                   pointers.size() - cursor);
    ChangedFileBatch batch = collect_local_changed_files(*services.reader, request.path, rest,
                                                         kRepairBatchRecords, kRepairBatchBytes);
    if (batch.consumed == 0) {
      complete = false;
      break;
    }
    cursor += batch.consumed;
    if (batch.rejected > 0) complete = false;
    if (batch.uploads.empty() && batch.deletions.empty()) continue;

    auto again = resolve_search_ingest_binding(*services.bindings, request.path,
                                               request.project_id, request.origin,
                                               bound_workspace);
    if (!again) return;
    client::TargetedIngestRequest ingest{request.project_id, *again, std::move(batch.uploads),
                                         std::move(batch.deletions), request.origin,
                                         std::filesystem::path(request.path)};
    auto outcome = client::run_targeted_ingest(request.client, std::move(ingest),
                                               services.ingest_parts);
    if (!outcome) {
      repair_event("active index background exact repair failed",
                   types::to_string(outcome.error()), request);
      return;
    }
    if (!outcome->committed) complete = false;
  }
  if (cursor == pointers.size() && complete) record_completion(services, request);
}

void full_repair(const ActiveIndexRepairRequest& request, const RepairServices& services,
                 const types::Uuid& bound_workspace) {
  if (!services.full_ingest || services.runtime == nullptr) {
    repair_event("active index background blocking task failed", "no local ingest", request);
    return;
  }
  LocalIngestRequest ingest;
  ingest.max_files = kFullRepairMaxFiles;
  ingest.path = request.path;
  ingest.ingest_origin = request.origin;
  ingest.workspace_id = bound_workspace;
  ingest.project_id = request.project_id;
  ingest.force = false;
  ingest.background = true;
  auto task = services.runtime->spawn_blocking(
      [ingest, full = services.full_ingest, client = request.client] {
        return full->run_ingest_local(ingest, client);
      });
  std::optional<Result<types::JsonValue, types::ClientError>> reply;
  try {
    reply.emplace(task.join());
  } catch (...) {
    repair_event("active index background blocking task failed", "the task ended abnormally",
                 request);
    return;
  }
  if (!*reply) {
    repair_event("active index background full repair failed", types::to_string(reply->error()),
                 request);
    return;
  }
  const nlohmann::json& value = reply->value().get();
  const nlohmann::json* scan = types::json_member(value, "scan_complete");
  if (scan != nullptr && scan->is_boolean() && scan->get<bool>() &&
      client::ingest_committed_without_pending_jobs(value)) {
    record_completion(services, request);
  }
}

}  // namespace

void active_index_background_repair_task(ActiveIndexRepairRequest request,
                                         const RepairServices& services) {
  if (!services.bindings) return;
  auto bound = resolve_search_ingest_binding(*services.bindings, request.path, request.project_id,
                                             request.origin, request.workspace_id);
  if (!bound) return;
  if (request.changed_files) {
    if (!services.reader) return;
    exact_repair(request, services, *bound);
  } else {
    full_repair(request, services, *bound);
  }
}

}  // namespace qx::tools
