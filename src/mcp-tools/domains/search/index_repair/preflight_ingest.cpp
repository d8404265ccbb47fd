/*
 * Vets a checkout's binding, turns its changed files into uploads and deletions under a count and
 * byte budget, and runs the resulting work against a time limit or detached. The one piece of
 * shared state is the process-wide reader, swapped and read under a mutex;
 * collect_local_changed_files takes its reader as an argument instead of looking it up. Nothing
 * here chains the steps, so the caller has to check the binding before it uploads.
 */
#include "mcp-tools/domains/search/index_repair/preflight_ingest.hpp"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>

#include "mcp-tools/domains/keeper/keeper_log.hpp"
#include "mcp-tools/domains/search/index_repair/background_repair.hpp"

namespace qx::tools {

namespace {

std::mutex g_reader_mu;
std::shared_ptr<const ChangedFileReader> g_reader;

}  // namespace

void install_changed_file_reader(std::shared_ptr<const ChangedFileReader> reader) {
  std::lock_guard lock(g_reader_mu);
  g_reader = std::move(reader);
}

std::shared_ptr<const ChangedFileReader> installed_changed_file_reader() {
  // Hands back a shared owner, so a caller can keep using its reader even when another one is
  // installed meanwhile.
  std::lock_guard lock(g_reader_mu);
  return g_reader;
}

std::optional<types::Uuid> resolve_search_ingest_binding(
    const CheckoutBindings& bindings, std::string_view folder, const types::Uuid& project_id,
    std::string_view operation, const std::optional<types::Uuid>& expected_workspace) {
  const auto bound = bindings.bound_workspace(folder, project_id);
  if (!bound) {
    keeper_log(KeeperLevel::Warn,
               "automatic search ingest skipped because the checkout binding is missing or invalid",
               {{"operation", std::string(operation)},
                {"path", std::string(folder)},
                {"project_id", project_id.to_string()}});
    return std::nullopt;
  }
  // Without an expected workspace any valid binding passes. On a conflict the log carries the id
  // the checkout is bound to, not the expected one.
  if (expected_workspace && *bound != *expected_workspace) {
    keeper_log(KeeperLevel::Warn, "automatic search ingest skipped because workspace scopes conflict",
               {{"operation", std::string(operation)},
                {"path", std::string(folder)},
                {"project_id", project_id.to_string()},
                {"workspace_id", bound->to_string()}});
    return std::nullopt;
  }
  return bound;
}

ChangedFilePayloads collect_local_changed_files(const ChangedFileReader& reader,
                                                const std::string& root,
                                                std::span<const LocalChange* const> changes,
                                                std::size_t max_changes, std::uint64_t max_bytes) {
  ChangedFilePayloads out;
  std::set<std::string> seen;
  std::uint64_t used = 0;
  for (const LocalChange* change : changes) {
    if (out.examined >= max_changes) {
      out.truncated = true;
      break;
    }
    // Duplicates and rejected entries count as examined too, so with max_changes 10, ten repeats
    // of one path use up the batch.
    ++out.examined;
    auto relative = reader.resolve_path_within_root(root, change->absolute_path, change->exists);
    out.consumed = out.examined;
    if (!relative) {
      ++out.rejected;
      continue;
    }
    // Keyed by the resolved path, so two spellings that resolve alike give one entry; the first
    // one decides whether it is a deletion.
    if (!seen.insert(*relative).second) continue;
    if (!change->exists) {
      out.deletions.push_back(*relative);
      continue;
    }
    struct stat info {};
    // Sizes the file before reading it: with 900,000 bytes used of 1,048,576, a 200,000-byte file
    // stops the batch here. Files above kPreparableFileLimit, and those that are missing or not
    // regular, skip this test and are left to the reader's verdict.
    if (::stat(change->absolute_path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uint64_t>(info.st_size) <= kPreparableFileLimit &&
        used + static_cast<std::uint64_t>(info.st_size) > max_bytes) {
      // Left unread for a later batch: it would pass the budget.
      out.consumed = out.examined - 1;
      out.truncated = true;
      break;
    }
    auto prepared = reader.prepare_changed_file_for_ingest(root, change->absolute_path);
    if (!prepared) {
      ++out.rejected;
      continue;
    }
    if (auto* upload = std::get_if<PreparedUpload>(&*prepared)) {
      const std::string* content = types::json_string_member(upload->entry.get(), "content");
      // The budget counts the prepared content, which can differ from the size stat gave, hence
      // the second test. Stepping consumed back by one keeps the dropped entry on the caller's
      // list.
      used += content == nullptr ? 0 : content->size();
      if (used > max_bytes) {
        out.consumed = out.examined - 1;
        out.truncated = true;
        break;
      }
      out.uploads.push_back(std::move(upload->entry));
    } else if (auto* removal = std::get_if<PreparedRemoval>(&*prepared)) {
      out.deletions.push_back(std::move(removal->path));
    } else {
      ++out.rejected;
    }
  }
  if (out.examined < changes.size()) out.truncated = true;
  // Removal paths supplied by the reader bypass `seen`, so it takes this step to make the list
  // unique.
  std::sort(out.deletions.begin(), out.deletions.end());
  out.deletions.erase(std::unique(out.deletions.begin(), out.deletions.end()),
                      out.deletions.end());
  return out;
}

PreflightUploadResult time_limited_preflight_upload(
    types::Runtime& runtime,
    std::function<Result<client::TargetedIngestOutcome, types::ClientError>()> upload,
    std::chrono::milliseconds limit) {
  // The deadline starts now, before the upload is queued.
  const auto deadline = types::Deadline::after(limit);
  // An upload that misses the deadline outlives this call, so the callable must own or share what
  // it captures.
  auto task = runtime.spawn_blocking(std::move(upload));
  auto done = task.join_for(deadline);
  if (!done) return PreflightUploadTimedOut{};
  if (!*done) return std::move(*done).error();
  return std::move(done->value());
}

void spawn_active_index_background_repair(const client::McpClient& client,
                                          const RepairServices& services,
                                          const types::Uuid& workspace_id,
                                          const types::Uuid& project_id, std::string folder,
                                          std::string_view reason,
                                          std::optional<std::vector<LocalChange>> changes,
                                          bool changes_complete) {
  if (services.runtime == nullptr) return;
  ActiveIndexRepairRequest request{std::move(folder), std::move(changes), client,
                                   std::string(reason), workspace_id, project_id,
                                   changes_complete};
  // The lambda owns the request and a copy of services, as the task can outlive the search that
  // started it; runtime stays a raw pointer in that copy.
  services.runtime
      ->spawn_blocking([request = std::move(request), services]() mutable {
        active_index_background_repair_task(std::move(request), services);
      })
      .detach();
}

}  // namespace qx::tools
