/*
 * Carries one edited file from the hook payload to the index. The path is taken from the payload
 * and made absolute, the binding of its folder is looked up, and the path is recorded as dirty
 * before any upload is tried, so a stopped upload leaves it queued. An indexable file in a bound
 * folder is then sent under a reservation that holds the recorded versions, and a time-limited
 * drain follows. Recording, reservation and settling must all use the same key, or the settling
 * would not find what was recorded.
 */
#include "mcp-server/hook_handlers/post_write_ingest.hpp"

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "mcp-client/ingest/broad_ingest_guard.hpp"
#include "mcp-client/ingest/ingest_claims.hpp"
#include "mcp-server/hook_handlers/dialects.hpp"
#include "mcp-server/hook_handlers/dirty_drain.hpp"
#include "mcp-server/hook_handlers/drain_submission.hpp"
#include "mcp-server/hook_handlers/hook_client.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-session/dirty_files.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::hooks {

namespace fs = std::filesystem;

namespace {

struct PathCandidate {
  const char* parent;  // null: a top-level member
  const char* name;
};
// The order is the precedence, and the first candidate holding a string wins. With
// `tool_input.path` "a.cpp" and a top-level `file_path` "/b.cpp", the result is "a.cpp" under the
// working folder.
constexpr std::array<PathCandidate, 8> kPathCandidates = {{
    {"tool_input", "file_path"},
    {"tool_input", "notebook_path"},
    {"tool_input", "path"},
    {"parameters", "path"},
    {"parameters", "file_path"},
    {"toolParameters", "path"},
    {nullptr, "file_path"},
    {"tool_info", "file_path"},
}};

bool edit_blank(std::string_view text) { return types::trim_white_space(text).empty(); }

// A configuration that is gone counts as a different binding.
bool edit_same_binding(const std::optional<HookConfig>& config, const HookConfig& first) {
  return config && config->project_id == first.project_id &&
         config->workspace_id == first.workspace_id &&
         config->checkout_root == first.checkout_root;
}

// The one file's upload under its reservation; settled or discarded on
// every path that the cut does not end. Whether the upload was tried.
bool upload_edited_file(const std::string& changed_path, const std::string& cwd,
                        const HookConfig& config, const std::string& key,
                        const std::map<std::string, std::string>& recorded,
                        const DrainContext& context) {
  // The checks down to the reservation return without cleaning up, since nothing has been reserved
  // yet.
  const std::string& root = config.checkout_root;
  if (std::holds_alternative<client::BroadIngestRefusal>(
          client::check_broad_ingest_root(root, client::broad_ingest_allowed()))) {
    return false;
  }
  auto guard =
      context.index_state->resolve_ingest_checkout_guard(root, config.project_id,
                                                         config.workspace_id);
  // Two levels: a failed lookup stops the upload, while a successful one without a guard goes on
  // with no guard text in the reservation.
  if (!guard) return false;
  std::optional<std::string> guard_text;
  if (*guard) guard_text = (*guard)->checkout_guard;
  // An open submission for the same key, project and workspace stops a second one from being
  // started beside it.
  if (session::pending_submission_exists(key, config.project_id, config.workspace_id)) return false;
  session::SubmissionRequest reservation{.project_id = config.project_id,
                                         .workspace_id = config.workspace_id,
                                         .path_versions = recorded,
                                         .origin = "dirty_drain",
                                         .force_full = false,
                                         .root_version = std::nullopt,
                                         .checkout_guard = guard_text,
                                         .scan_complete = true};
  // From here on each early return must discard the reservation, because an open one would hold
  // back later uploads of the same binding.
  const auto submission = session::record_pending_submission(key, reservation);
  if (!submission) return false;

  std::vector<types::JsonValue> files;
  std::vector<std::string> deletions;
  // Three outcomes: an entry to upload, a missing file, which is sent as a deletion so that the
  // index drops it, or a file that cannot be sent, which gives the reservation back.
  auto prepared = prepare_changed_file_for_ingest(root, changed_path);
  if (auto* upload = std::get_if<ChangedFileUpload>(&prepared)) {
    files.push_back(std::move(upload->entry));
  } else if (auto* missing = std::get_if<ChangedFileMissing>(&prepared)) {
    deletions.push_back(std::move(missing->path));
  } else {
    session::discard_pending_submission(key, *submission);
    return false;
  }
  // The binding is resolved again after the file was read. If the folder has been bound elsewhere
  // or unbound in the meantime, the content must not go to the project found earlier.
  const auto again = drain_hook_config(changed_path, cwd, context);
  std::optional<client::McpClient> client;
  if (edit_same_binding(again, config)) client = client_from_hook_config(*again, context.cut);
  if (!client) {
    session::discard_pending_submission(key, *submission);
    return false;
  }
  // The request does not wait for the commit, so the outcome below may be a finished commit, a
  // list of jobs still running, or neither.
  client::TargetedIngestRequest request{.project_id = config.project_id,
                                        .workspace_id = config.workspace_id,
                                        .files = std::move(files),
                                        .deleted_paths = std::move(deletions),
                                        .origin = std::nullopt,
                                        .checkout_root = fs::path(again->checkout_root),
                                        .background = false,
                                        .reroot = false,
                                        .wait_for_commit = false};
  client::TargetedIngestParts parts{.uploader = context.uploader,
                                    .state = context.index_state,
                                    .allow_broad = std::nullopt};
  // The upload and its attestation are one run of work for a forget.
  const client::IndexWorkHold work(config.project_id);
  auto outcome = client::run_targeted_ingest(*client, std::move(request), parts);
  // After a cut the submission stays open: it is neither settled nor discarded here.
  if (context.cut_off()) return true;
  if (!outcome) {
    session::discard_pending_submission(key, *submission);
  } else if (outcome->committed) {
    // The attestation is refreshed only when the settling succeeded, so it does not vouch for a
    // submission that is still open.
    if (session::settle_pending_submission(key, *submission, {}, true, true)) {
      (void)refresh_index_attestation(config.project_id, config.workspace_id, key, root, *client,
                                      work, context);
    }
  } else if (!outcome->job_ids.empty()) {
    (void)session::settle_pending_submission(key, *submission, outcome->job_ids, false, true);
  } else {
    // Neither committed nor given a job, so there is nothing that could confirm the submission
    // later.
    session::discard_pending_submission(key, *submission);
  }
  // True for a failed upload as well: it tells the caller that the upload was tried, and the drain
  // goes ahead.
  return true;
}

}  // namespace

std::optional<std::string> post_write_changed_path(const nlohmann::json& payload,
                                                   const std::string& cwd) {
  if (!payload.is_object()) return std::nullopt;
  for (const auto& [parent, name] : kPathCandidates) {
    const nlohmann::json* holder = &payload;
    if (parent != nullptr) {
      auto it = payload.find(parent);
      // A parent that is missing or no object only rules out this candidate, as does a value that
      // is no string further down; the search goes on.
      if (it == payload.end() || !it->is_object()) continue;
      holder = &*it;
    }
    auto value = holder->find(name);
    if (value == holder->end() || !value->is_string()) continue;
    const auto& text = value->get_ref<const std::string&>();
    if (text.starts_with('/')) return text;
    // Joined but not resolved: "src/a.cpp" under "/w" gives "/w/src/a.cpp", and "../a.cpp" gives
    // "/w/../a.cpp".
    return types::utf8_lossy((fs::path(cwd) / text).native());
  }
  return std::nullopt;
}

void run_post_write_ingest(const nlohmann::json& payload, const std::string& cwd,
                           const DrainContext& context) {
  const auto changed_path = post_write_changed_path(payload, cwd);
  if (!changed_path) return;
  const auto config = drain_hook_config(*changed_path, cwd, context);
  // In an unbound folder the working folder stands in as root, so the edit is still recorded.
  const std::string root = config ? config->checkout_root : cwd;

  // One key for the recording, the reservation and the settling: the
  // canonical root.
  std::string key = root;
  // Stays empty when the root or the path is blank; a bound folder then gets neither upload nor
  // drain.
  std::map<std::string, std::string> recorded;
  if (!edit_blank(root) && !edit_blank(*changed_path)) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(root, ec);
    // If the root cannot be resolved, the key remains the root as given.
    if (!ec) key = types::utf8_lossy(canonical.native());
    recorded = session::record_dirty_paths(key, {*changed_path});
  }
  // Tested after the recording: a file not worth indexing is still recorded, but starts no upload
  // and no drain.
  if (!session::is_indexable_path(*changed_path)) return;
  if (config) {
    if (recorded.empty()) return;
    // Stopped before the upload (an open reservation among the reasons):
    // the path waits for a later drain, and so does the drain.
    if (!upload_edited_file(*changed_path, cwd, *config, key, recorded, context)) return;
    if (context.cut_off()) return;
  }
  // An unbound folder comes straight here, without an upload of its own.
  drain_dirty_files_with_deadline(kPostWriteDrainLimit, context);
}

Result<void, std::string> post_write_ingest(const nlohmann::json& payload, const std::string& cwd) {
  run_post_write_ingest(payload, cwd);
  return emit_empty_hook_output();
}

}  // namespace qx::server::hooks
