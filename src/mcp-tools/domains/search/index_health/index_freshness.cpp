/*
 * Judges how old a project's index is from a status reply, and can act on the answer.
 * Classification takes the first usable timestamp and turns it into an age label; without one it
 * uses the service's own label, then the status word. A freshness label and a drift flag decide
 * whether a background re-index is considered, and several checks must then pass before it starts.
 * Separately, search hits whose local files are gone can be removed from a response.
 */
#include "mcp-tools/domains/search/index_health/index_freshness.hpp"

#include <array>
#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <system_error>

#include "mcp-client/records/search_response.hpp"
#include "mcp-tools/domains/search/query/path_query.hpp"
#include "mcp-tools/domains/search/reply/reply_helpers.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

using nlohmann::json;

// Tried in this order; the first key that holds a parseable time wins, even if a later key holds a
// newer one.
constexpr std::array<std::string_view, 4> kIndexTimeKeys{"ingested_at_max", "indexed_at",
                                                         "last_indexed", "index_timestamp"};
// While the status is one of these, last_updated is not accepted as an index time.
constexpr std::array<std::string_view, 6> kInProgressWords{"queued",   "partial",    "running",
                                                           "indexing", "committing", "processing"};
constexpr std::array<std::string_view, 6> kServiceLabels{"fresh",  "aging",   "stale",
                                                         "recent", "missing", "unknown"};

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& words) {
  for (auto w : words) {
    if (w == word) return true;
  }
  return false;
}

// An absent member, a non-string and an unparseable time all give none, so the caller simply goes
// on to its next key.
std::optional<types::Timestamp> timestamp_member(const json& node, std::string_view key) {
  const std::string* text = types::json_string_member(node, key);
  if (text == nullptr) return std::nullopt;
  auto parsed = types::Timestamp::parse_rfc3339(*text);
  if (!parsed) return std::nullopt;
  return parsed.value();
}

// `project_index_state` when present (whatever its kind), else `status`;
// lower-cased, not trimmed.
std::optional<std::string> status_word(const json& node) {
  const json* value = types::json_member(node, "project_index_state");
  if (value == nullptr) value = types::json_member(node, "status");
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return types::ascii_lowercase(value->get<std::string>());
}

std::optional<std::string> service_label(const json& node) {
  const std::string* text = types::json_string_member(node, "index_freshness");
  // The second key is read only when the first holds no string. An index_freshness of "old"
  // therefore gives none even if freshness says "fresh", while " Stale " is accepted as stale.
  if (text == nullptr) text = types::json_string_member(node, "freshness");
  if (text == nullptr) return std::nullopt;
  std::string label = types::ascii_lowercase(types::trim_white_space(*text));
  if (!one_of(label, kServiceLabels)) return std::nullopt;
  return label;
}

// Whether the reply shows that an index exists, when it gives no age.
bool index_exists(const json& node, const std::optional<std::string>& status,
                  const std::optional<std::string>& label) {
  const json* indexed = types::json_member(node, "indexed");
  bool counts_decide = true;
  if (indexed != nullptr && indexed->is_boolean()) {
    if (indexed->get<bool>()) return true;
    // An explicit false rules out the file counts, but the status word or the service label can
    // still show an index.
    counts_decide = false;
  }
  if (counts_decide) {
    for (std::string_view key : {"indexed_file_count", "indexed_files", "file_count"}) {
      const json* count = types::json_member(node, key);
      if (count == nullptr) continue;
      // The unsigned test comes first because nlohmann's is_number_integer also accepts unsigned
      // values, and one beyond the int64 range would turn negative when read as signed.
      if ((count->is_number_unsigned() && count->get<std::uint64_t>() > 0) ||
          (count->is_number_integer() && count->get<std::int64_t>() > 0)) {
        return true;
      }
      // The first count present decides: indexed_file_count 0 followed by file_count 40 does not
      // show an index.
      break;
    }
  }
  if (status && (*status == "ready" || *status == "stale" || *status == "partial" ||
                 *status == "indexing" || *status == "committing")) {
    return true;
  }
  return label.has_value();
}

// Works on whole hours: 1 is fresh, 2 and 12 are recent, 13 and 48 are aging, 49 is stale. An
// index time ahead of the clock gives zero or less and reads as fresh.
std::string label_for_age(std::int64_t hours) {
  if (hours < 2) return "fresh";
  if (hours <= 12) return "recent";
  if (hours <= 48) return "aging";
  return "stale";
}

// Last resort when there is neither an age nor a service label. Words such as "queued" or
// "running" end up as unknown.
std::string label_for_status(const std::optional<std::string>& status) {
  if (!status) return "unknown";
  if (*status == "stale") return "stale";
  if (*status == "ready" || *status == "indexing" || *status == "committing") return "recent";
  if (*status == "partial") return "aging";
  return "unknown";
}

}  // namespace

std::optional<IndexFreshness> classify_index_freshness(const nlohmann::json& status,
                                                       const std::optional<std::string>& folder,
                                                       const std::optional<LocalFileState>& local) {
  return classify_index_freshness(status, folder, local, types::Timestamp::now());
}

std::optional<IndexFreshness> classify_index_freshness(const nlohmann::json& status,
                                                       const std::optional<std::string>& folder,
                                                       const std::optional<LocalFileState>& local,
                                                       const types::Timestamp& now) {
  const json* data = types::json_member(status, "data");
  // Accepts a reply wrapped in data as well as a bare one. A data member that is not an object
  // gives no result; the outer object is not tried instead.
  const json& node = data != nullptr ? *data : status;
  if (!node.is_object()) return std::nullopt;

  std::optional<types::Timestamp> indexed_at;
  for (auto key : kIndexTimeKeys) {
    if ((indexed_at = timestamp_member(node, key))) break;
  }
  const auto word = status_word(node);
  // For example, a status of "running" with only last_updated gives no age, because that time need
  // not belong to a finished index.
  if (!indexed_at && !(word && one_of(*word, kInProgressWords))) {
    indexed_at = timestamp_member(node, "last_updated");
  }

  IndexFreshness out;
  if (indexed_at) {
    // The division drops the remainder: 7199 seconds is 1 hour, so still fresh, and 48 hours 59
    // minutes is still aging.
    out.age_hours = types::whole_seconds_between(*indexed_at, now) / 3600;
    out.indexed_at = indexed_at;
  }
  const auto label = service_label(node);
  // No result means that nothing in the reply points to an index, which differs from an index
  // whose freshness is "unknown".
  if (!out.age_hours && !index_exists(node, word, label)) return std::nullopt;

  // A measured age outranks the service's label: an index 50 hours old is stale even if the
  // service calls it fresh.
  if (out.age_hours) {
    out.freshness = label_for_age(*out.age_hours);
  } else if (label) {
    out.freshness = *label;
  } else {
    out.freshness = label_for_status(word);
  }
  out.confidence = out.age_hours ? "high" : "medium";

  if (out.freshness == "stale" && folder) {
    out.note =
        "Search reliability signals indicate stale index coverage. Results remain usable for "
        "existing indexed code; " +
        format_reinit_checkout_hint(*folder);
  }
  // Local edits must be strictly newer than the index time. This note replaces a stale note set
  // above, while the freshness label stays as it was.
  if (out.indexed_at && local && local->modified_at && *local->modified_at > *out.indexed_at) {
    out.local_edits_newer = true;
    out.note = "Detected local edits newer than indexed state. Results may miss those edits; " +
               format_reinit_checkout_hint(local->folder);
  }
  return out;
}

std::string format_index_mapping_mismatch_note(const types::Uuid& mapped_project,
                                               std::string_view resolved_scope,
                                               std::string_view folder) {
  // The folder is written as a JSON string, so quotes and backslashes come out escaped and the
  // hint keeps a well-formed argument: C:\src appears as "C:\\src".
  return fmt::format(
      "Local index mapping for this folder points to project_id {}; search resolved {}. "
      "Re-establish the exact checkout with init(folder_path={}), then run "
      "project(action=\"index_status\") and project(action=\"index\"). If the response says "
      "requires_sync_bridge, repair the bridge while keeping hosted MCP configured.",
      mapped_project.to_string(), resolved_scope, json(std::string(folder)).dump());
}

std::optional<std::string> trigger_background_reindex(
    IndexKeeperHandle& keeper, const std::optional<types::Uuid>& workspace_hint,
    const std::optional<types::Uuid>& project_id, const std::optional<std::string>& folder,
    std::string_view freshness, bool drift_detected, bool allowed) {
  if (!allowed) return std::nullopt;
  // Drift is tested first, so it is the reported reason when the index is also stale. The view
  // points at a string literal and stays valid after this call returns.
  std::string_view reason;
  if (drift_detected) {
    reason = "drift";
  } else if (freshness == "stale") {
    reason = "stale";
  } else {
    return std::nullopt;
  }
  if (!project_id || !folder) return std::nullopt;
  std::error_code ec;
  (void)std::filesystem::status(*folder, ec);
  // A lookup error and an absent folder both end the attempt without a message.
  if (ec || !std::filesystem::exists(*folder, ec)) return std::nullopt;
  // Nothing could run the task: no start is announced and the gate stays open.
  if (!index_keeper_can_refresh(keeper)) return std::nullopt;
  if (!reindex_root_allowed(keeper, *folder)) return std::nullopt;
  auto workspace =
      resolve_reindex_workspace(keeper, *folder, workspace_hint, *project_id, "stale_reingest");
  if (!workspace) return std::nullopt;
  // Acquired last, so a request turned down by an earlier check does not use up the throttle and
  // block a later one.
  if (!keeper.throttles.try_acquire(MaintenanceRun::StaleReingest)) return std::nullopt;
  spawn_stale_reingest(keeper, *folder, *project_id, *workspace, reason);
  if (reason == "drift") {
    return fmt::format(
        "Started background re-index for `{}` because local edits are newer than the indexed "
        "snapshot.",
        *folder);
  }
  return fmt::format(
      "Started background re-index for `{}` because the current index freshness is stale.",
      *folder);
}

std::size_t prune_missing_file_results(client::SearchResponse& response,
                                       const std::filesystem::path& root) {
  MissingPathSet missing;
  const std::size_t before = response.results.size();
  // This pass also collects the missing paths, so it has to run before the paths list is filtered
  // with them.
  std::erase_if(response.results, [&](const client::SearchResult& hit) {
    return !keep_if_local_file_exists(root, missing, hit);
  });
  const std::size_t dropped = before - response.results.size();
  // With nothing dropped, both the paths and the service's own total are left untouched.
  if (dropped == 0) return 0;
  std::erase_if(response.paths, [&](const std::string& path) { return missing.contains(path); });
  // The total now counts the hits kept here: 10 hits with 3 dropped give 7, whatever total the
  // service had reported.
  response.total = static_cast<std::int64_t>(response.results.size());
  return dropped;
}

std::vector<LocalChange> clone_changed_file_list(const std::vector<LocalChange>& changes) {
  return std::vector<LocalChange>(changes.begin(), changes.end());
}

}  // namespace qx::tools
