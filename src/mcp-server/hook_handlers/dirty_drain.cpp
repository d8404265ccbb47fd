/*
 * Walks the folders of the dirty-file queue and hands each eligible one to `drain_folder_batch`
 * while the file budget lasts. A folder queued under another spelling of its root is merged into
 * the canonical record instead of being drained. Earlier submissions are refreshed before a new
 * batch is made, since one still pending holds its folder back. The deadline entry puts a stamp
 * shared between processes and a time limit in front of the same walk, and a cut-off inside a
 * folder ends the whole pass.
 */
#include "mcp-server/hook_handlers/dirty_drain.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>
#include <vector>

#include "mcp-client/ingest/broad_ingest_guard.hpp"
#include "mcp-client/ingest/ingest_claims.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-server/hook_handlers/drain_submission.hpp"
#include "mcp-server/hook_handlers/hook_client.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-session/dirty_files.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::hooks {

namespace fs = std::filesystem;

namespace {

// In effect no deadline, without overflowing the clock.
constexpr std::chrono::seconds kNoDeadline{946'080'000};

bool drain_blank(std::string_view text) { return types::trim_white_space(text).empty(); }

// Empty components are dropped, so "/a//b/" gives "a" and "b", and "/" gives none. The views point
// into `path`, which must outlive them.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    // `find` yields `npos` for the last component; the `min` turns that into the size, so `start`
    // becomes size + 1 and the loop ends.
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// An empty prefix matches every path.
bool component_prefix(const std::vector<std::string_view>& prefix,
                      const std::vector<std::string_view>& path) {
  if (prefix.size() > path.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (prefix[i] != path[i]) return false;
  }
  return true;
}

std::string canonical_text(const std::string& folder) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(folder, ec);
  // A folder that cannot be resolved, such as a deleted one, keeps its own spelling, so a key
  // equal to it is not taken for an alias and merged.
  if (ec) return folder;
  return types::utf8_lossy(canonical.native());
}

// The record kept under another spelling of the root joins the root's,
// which then rescans whole.
void merge_into_canonical(const std::string& old_key, const std::string& canonical_root) {
  (void)session::update_dirty_files_state([&](session::DirtyFilesState& document) {
    auto& workspaces = document["workspaces"];
    if (!workspaces.is_object()) workspaces = nlohmann::json::object();
    // Looked up again under the lock, because the caller's list is older and another process may
    // already have merged this record.
    auto old = workspaces.find(old_key);
    if (old == workspaces.end()) return false;
    // Moved out before the erase, which would leave `old` dangling.
    nlohmann::json removed = std::move(*old);
    workspaces.erase(old_key);
    session::ensure_workspace_record(document, canonical_root);
    auto& target = document["workspaces"][canonical_root];
    if (!target.is_object()) return false;

    if (removed.is_object()) {
      if (auto files = removed.find("files"); files != removed.end() && files->is_object()) {
        auto& into = target["files"];
        if (!into.is_object()) into = nlohmann::json::object();
        for (auto it = files->begin(); it != files->end(); ++it) {
          // On a clash the canonical record's entry stays and the old one is dropped; the full
          // rescan forced below covers that file.
          if (!into.contains(it.key())) into[it.key()] = std::move(it.value());
        }
      }
      if (auto pending = removed.find("pending_submissions");
          pending != removed.end() && pending->is_object()) {
        auto& into = target["pending_submissions"];
        if (!into.is_object()) into = nlohmann::json::object();
        for (auto it = pending->begin(); it != pending->end(); ++it) {
          // No submission is lost to a clash of ids.
          const std::string id =
              into.contains(it.key()) ? types::Uuid::new_v4().to_string() : it.key();
          into[id] = std::move(it.value());
        }
      }
    }
    target["force_full"] = true;
    // A new generation keeps an earlier full scan from settling as if nothing had changed:
    // `settle` compares this token with the one the scan was submitted under.
    target["generation"] = types::Uuid::new_v4().to_string();
    target["updated_at"] = types::Timestamp::now_for_state_files();
    target.erase("full_scan_epoch_version");
    return true;
  });
}

// The API key is not part of the scope, so a changed key alone does not skip the folder.
bool same_scope(const std::optional<HookConfig>& config, const HookConfig& first) {
  return config && config->project_id == first.project_id &&
         config->workspace_id == first.workspace_id &&
         config->checkout_root == first.checkout_root;
}

// Under the stamp's lock: whether a drain may start, stamping it when so.
bool claim_drain_slot() {
  const auto stamp = dirty_drain_stamp_path();
  // Without a home folder there is nowhere to keep the spacing, so no deadline drain starts.
  if (!stamp) return false;
  (void)client::create_folder(stamp->parent_path());
  auto lock = client::lock_state_file(*stamp, "refusing a non-regular lock file: ");
  const types::Timestamp now = types::Timestamp::now();
  auto text = client::read_bounded_state_file(*stamp, {});
  // Only a readable stamp that is too recent refuses; a missing or unparsable one lets the drain
  // start.
  if (text && *text && !drain_stamp_allows(**text, now)) return false;
  // Written before the drain, so a drain cut off still counts.
  (void)client::replace_state_file(
      *stamp, now.to_rfc3339(types::Rfc3339Offset::PlusZero, types::Rfc3339Fraction::Fewest));
  return true;
}

}  // namespace

bool drain_folder_matches(std::string_view key, std::string_view filter) {
  const auto a = path_components(key);
  const auto b = path_components(filter);
  const bool absolute_a = key.starts_with('/');
  const bool absolute_b = filter.starts_with('/');
  // The components lose the leading slash, so without this test "/a" and "a" would match. By
  // components "/a/b" matches "/a/b/c" but not "/a/bc".
  if (absolute_a != absolute_b) return false;
  return component_prefix(a, b) || component_prefix(b, a);
}

bool drain_stamp_allows(std::string_view stamp, const types::Timestamp& now) {
  auto parsed = types::Timestamp::parse_rfc3339(types::trim_white_space(stamp));
  if (!parsed) return true;
  std::int64_t seconds = now.seconds - parsed->seconds;
  // Rounds the age down to whole seconds. A stamp at 100.9 s read at 115.2 s gives 15, less one is
  // 14, which is refused; at 115.9 s it is 15 and allowed.
  if (now.nanos < parsed->nanos) --seconds;
  return seconds > kDrainSpacingSeconds - 1;
}

std::optional<fs::path> dirty_drain_stamp_path() {
  auto home = client::user_home_folder();
  if (!home) return std::nullopt;
  return *home / ".quorvelantrix" / "dirty-drain.last";
}

void drain_dirty_files(const DrainRequest& request, const DrainContext& context) {
  const auto state = session::load_dirty_files_state();
  if (!state) return;
  // The folder list is taken once. A record that a merge below creates for a root not in this list
  // waits for a later drain.
  const auto folders = session::list_dirty_workspaces(*state);
  if (folders.empty()) return;

  std::size_t budget = kDrainFileBudget;
  for (const auto& folder : folders) {
    if (budget == 0) return;
    const std::string& key = folder.key;
    if (request.folder_filter && !drain_folder_matches(key, *request.folder_filter)) continue;

    const auto config = drain_hook_config(key, key, context);
    if (!config || drain_blank(config->api_key) || config->checkout_root.empty()) continue;
    const std::string& root = config->checkout_root;
    const std::string canonical_root = canonical_text(root);
    // An alias is only merged in this pass, never drained, so batches are recorded under canonical
    // keys alone.
    if (key != canonical_root) {
      if (!drain_blank(key) && !drain_blank(canonical_root)) merge_into_canonical(key, canonical_root);
      continue;
    }
    if (std::holds_alternative<client::BroadIngestRefusal>(
            client::check_broad_ingest_root(root, client::broad_ingest_allowed()))) {
      continue;
    }
    // Resolved again from the root itself. Unless project, workspace and root come out the same,
    // the folder is skipped rather than delivered to another scope.
    const auto bound = drain_hook_config(root, key, context);
    if (!same_scope(bound, *config)) continue;
    const auto client = client_from_hook_config(*bound, context.cut);
    if (!client) continue;

    // Lives to the end of the iteration, so one hold covers both the refresh and the batch.
    const client::IndexWorkHold work(bound->project_id);
    const auto refreshed = refresh_index_attestation(bound->project_id, bound->workspace_id, key,
                                                     root, *client, work, context);
    if (refreshed.cut_off) return;
    // Must follow the refresh, which removes the submissions it can settle; what remains is still
    // in flight and bars a second batch.
    if (session::pending_submission_exists(key, bound->project_id, bound->workspace_id)) continue;

    const auto batch = drain_folder_batch(key, root, *bound, *client, budget,
                                          request.wait_for_commit, context);
    if (batch.cut_off) return;
    // The `min` keeps the unsigned budget from wrapping: with 3 left and 5 charged it becomes 0,
    // which ends the pass at the next folder.
    budget -= std::min(batch.charged, budget);
  }
}

void drain_dirty_files_with_deadline(std::chrono::nanoseconds limit,
                                     const DrainContext& context) {
  using Clock = types::Deadline::Clock;
  const auto now = Clock::now();
  if (limit < std::chrono::nanoseconds::zero()) limit = std::chrono::nanoseconds::zero();
  // The time left before the clock's maximum. A limit beyond it would overflow when added to
  // `now`, so the far but finite `kNoDeadline` is used instead.
  const auto room = std::chrono::duration_cast<std::chrono::nanoseconds>(
      Clock::time_point::max() - now);
  const auto until = limit < room ? now + std::chrono::duration_cast<Clock::duration>(limit)
                                  : now + std::chrono::duration_cast<Clock::duration>(kNoDeadline);
  // Claimed after `until` is fixed, so time spent waiting for the stamp's lock counts against the
  // limit.
  if (!claim_drain_slot()) return;
  DrainContext cut = context;
  // The earlier of the two deadlines wins. The context is copied so that the caller's own stays
  // unchanged.
  cut.cut.deadline = context.cut.deadline.min(types::Deadline::at(until));
  drain_dirty_files(DrainRequest{}, cut);
}

}  // namespace qx::server::hooks
