#include "mcp-tools/domains/init/local_freshness.hpp"

#include <future>
#include <limits>
#include <nlohmann/json.hpp>

#include "mcp-tools/domains/keeper/index_registry.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

using std::chrono::system_clock;

StatusCategory classify_status_line(std::string_view line) {
  if (line.size() < 2) return StatusCategory::Other;
  const char x = line[0];
  const char y = line[1];
  const std::string_view xy = line.substr(0, 2);
  if (xy == "??") return StatusCategory::Untracked;
  if (x == 'U' || y == 'U' || xy == "AA" || xy == "DD") return StatusCategory::Conflicted;
  if (x == 'D' || y == 'D') return StatusCategory::Deleted;
  if (x == 'R' || y == 'R') return StatusCategory::Renamed;
  if (x == 'A' || y == 'A') return StatusCategory::Added;
  if (x == 'M' || x == 'T' || y == 'T' || y == 'M') return StatusCategory::Modified;
  return StatusCategory::Other;
}

std::string status_line_path(std::string_view line) {
  if (line.size() <= 3) return {};
  std::string path(types::trim_white_space(line.substr(3)));
  if (const auto arrow = path.rfind(" -> "); arrow != std::string::npos) {
    path = std::string(types::trim_white_space(std::string_view(path).substr(arrow + 4)));
  }
  std::size_t begin = 0;
  std::size_t end = path.size();
  while (begin < end && path[begin] == '"') ++begin;
  while (end > begin && path[end - 1] == '"') --end;
  return path.substr(begin, end - begin);
}

std::optional<std::uint64_t> parse_commit_count(std::string_view text) {
  std::string_view digits = types::trim_white_space(text);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

bool is_directory(const std::string& folder) {
  std::error_code ec;
  return std::filesystem::is_directory(folder, ec);
}

bool any_category(const LocalDelta& d) {
  return d.modified + d.added + d.deleted + d.renamed + d.untracked + d.conflicted + d.other > 0;
}

}  // namespace

LocalDelta probe_local_delta(const std::optional<std::string>& folder,
                             std::optional<system_clock::time_point> indexed_at,
                             const ModifiedAfter& modified_after, const GitProbeRunner& git) {
  LocalDelta delta;
  if (!folder || !is_directory(*folder) || !git) return delta;
  // The commit count runs beside the status walk: on a large checkout the
  // two children in turn would cost init their sum.
  std::future<std::optional<std::string>> commit_count;
  if (indexed_at) {
    commit_count = std::async(std::launch::async, [&git, root = *folder, at = *indexed_at] {
      return git(root, {"rev-list", "--count", "--since=" + registry_time_text(at), "HEAD"},
                 kCommitProbeLimit);
    });
  }
  const auto status = git(*folder,
                          {"status", "--porcelain=v1", "--untracked-files=normal", "--ignored=no"},
                          kStatusProbeLimit);
  if (!status) return delta;  // a started count is waited for by its future

  const std::string text = types::utf8_lossy(*status);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    switch (classify_status_line(line)) {
      case StatusCategory::Untracked: ++delta.untracked; break;
      case StatusCategory::Conflicted: ++delta.conflicted; break;
      case StatusCategory::Deleted:
        ++delta.deleted;
        ++delta.newer_than_index;
        break;
      case StatusCategory::Renamed: ++delta.renamed; break;
      case StatusCategory::Added: ++delta.added; break;
      case StatusCategory::Modified: ++delta.modified; break;
      case StatusCategory::Other: ++delta.other; break;
    }
    if (line.size() < 2) continue;
    const std::string path = status_line_path(line);
    if (!path.empty() && modified_after && modified_after(*folder, path, indexed_at)) {
      ++delta.newer_than_index;
    }
  }

  delta.kind = LocalDeltaKind::StatusOnly;
  if (commit_count.valid()) {
    const auto count = commit_count.get();
    if (const auto parsed = count ? parse_commit_count(*count) : std::nullopt) {
      delta.kind = LocalDeltaKind::WithCommits;
      delta.commits = *parsed;
    }
  }
  if (!any_category(delta) && !(delta.kind == LocalDeltaKind::WithCommits && delta.commits > 0)) {
    delta.kind = LocalDeltaKind::None;
  }
  return delta;
}

std::string_view auto_index_reason_word(AutoIndexReason reason) {
  switch (reason) {
    case AutoIndexReason::Stale: return "stale";
    case AutoIndexReason::Missing: return "missing";
    case AutoIndexReason::Aging: return "aging";
    case AutoIndexReason::LocalChanges: return "local_changes";
  }
  return "missing";
}

std::optional<AutoIndexReason> auto_index_wanted(const AutoIndexInputs& in) {
  const bool effective = in.auto_index.value_or(!in.previously_initialized);
  const bool has_time = in.hours_since_index.has_value();
  const bool stale48 = has_time && *in.hours_since_index >= 48;
  bool pressure = false;
  if (in.delta.kind != LocalDeltaKind::None && in.delta.newer_than_index > 0) {
    pressure = true;
  } else {
    pressure = in.delta.kind == LocalDeltaKind::WithCommits && in.delta.commits > 0;
  }
  if (!effective && !stale48 && !pressure) return std::nullopt;
  const bool wanted = (in.has_stats && has_time && *in.hours_since_index >= 4) || !in.has_stats ||
                      (in.has_stats && pressure);
  if (!wanted) return std::nullopt;
  if (stale48) return AutoIndexReason::Stale;
  if (!in.has_stats) return AutoIndexReason::Missing;
  if (pressure) return AutoIndexReason::LocalChanges;
  return AutoIndexReason::Aging;
}

std::string auto_index_started_block(AutoIndexReason reason) {
  switch (reason) {
    case AutoIndexReason::LocalChanges:
      return "\n\nIndex refresh started in background because local files may be newer than the "
             "prewarmed backend index.\nSearch works now and freshens automatically as your edits "
             "are indexed.";
    case AutoIndexReason::Stale:
      return "\n\nIndex refresh started in background because local index was stale (>48h).\nYou "
             "can keep working and check status with `project(action=\"index_status\")`.";
    case AutoIndexReason::Aging:
      return "\n\nIndex refresh started in background because local index metadata was older "
             "than 4h.\nYou can keep working and check status with "
             "`project(action=\"index_status\")`.";
    case AutoIndexReason::Missing:
      break;
  }
  return "\n\nIndex update started in background to enable semantic search.\nYou can keep working "
         "and check status with `project(action=\"index_status\")`.";
}

const std::string_view kIndexReadyLocalBlock =
    "\n\nProject index is ready. Semantic search is available.";
const std::string_view kIndexUnconfirmedBlock =
    "\n\nProject index status could not be confirmed right now. This does not mean the project "
    "is unindexed. Keep hosted MCP configured and continue with Quorvelantrix search; use "
    "`project(action=\"index_status\")` for an explicit verification.";
const std::string_view kIndexWarmingBlock =
    "\n\nProject index status is warming in the background. Search can be used immediately; run "
    "`project(action=\"index_status\")` only if you need an explicit progress check.";
const std::string_view kIndexBuildingBlock =
    "\n\nProject index is building in the background — no action needed. Keyword search works "
    "immediately; semantic search unlocks as files commit. Progress: "
    "`project(action=\"index_status\")`.";
const std::string_view kIndexUntrustedCheckoutBlock =
    "\n\nAutomatic indexing was not started because this checkout has no trusted repository "
    "binding. Keep hosted MCP configured. From that checkout, run `quorvelantrix-mcp setup --yes "
    "--project-path .` on the machine that owns it, then retry `project(action=\"index\")`.";
const std::string_view kIndexNotFoundBlock =
    "\n\nProject index not found yet.\nKeep hosted MCP configured and run "
    "`project(action=\"index\")`; the exact-checkout sync bridge supplies local bytes. Verify "
    "with `project(action=\"index_status\")`.";

std::optional<std::string> local_delta_block(const LocalDelta& delta,
                                             std::optional<AutoIndexReason> started,
                                             bool bridge_keeps_folder) {
  if (delta.kind == LocalDeltaKind::None) return std::nullopt;
  struct Part {
    std::uint64_t count;
    std::string_view one;
    std::string_view many;
  };
  const Part parts[] = {
      {delta.modified, "modified file", "modified files"},
      {delta.added, "added file", "added files"},
      {delta.deleted, "deleted file", "deleted files"},
      {delta.renamed, "renamed file", "renamed files"},
      {delta.untracked, "untracked file", "untracked files"},
      {delta.conflicted, "conflicted file", "conflicted files"},
      {delta.other, "other local change", "other local changes"},
  };
  std::string summary;
  auto add = [&](const std::string& part) {
    if (!summary.empty()) summary += ", ";
    summary += part;
  };
  for (const Part& p : parts) {
    if (p.count == 0) continue;
    add(std::to_string(p.count) + " " + std::string(p.count == 1 ? p.one : p.many));
  }
  const bool new_commits = delta.kind == LocalDeltaKind::WithCommits && delta.commits > 0;
  if (new_commits) {
    add(delta.commits == 1 ? std::string("1 local commit newer than index")
                           : std::to_string(delta.commits) + " local commits newer than index");
  }
  if (summary.empty()) summary = "no local changes";

  std::string_view advice;
  if (started == AutoIndexReason::LocalChanges) {
    advice = "Index refresh started in the background.";
  } else if ((delta.newer_than_index > 0 || new_commits) && bridge_keeps_folder) {
    advice =
        "Refresh the current exact checkout with `project(action=\"index\")`, or wait for the "
        "managed sync bridge's next background refresh; keep hosted MCP configured.";
  } else if (delta.newer_than_index > 0 || new_commits) {
    advice =
        "Refresh the current exact checkout with `project(action=\"index\")`; keep hosted MCP "
        "configured.";
  } else {
    advice =
        "The backend index may already include these local contents, but local disk remains "
        "authoritative.";
  }
  return "Local delta detected: " + summary +
         ". Local files are the freshest source of truth; read from disk before relying on "
         "prewarmed search or project-map context. " +
         std::string(advice);
}

std::optional<std::string> project_map_line(const AgentMapView& map) {
  if (map.status == "ready" && !map.stale) {
    return "Project map is ready (generated " + map.generated_at.value_or("unknown") +
           "). Initial context and search route hints can use it.";
  }
  if (map.status == "ready" || map.status == "stale") {
    return std::string(
        "Project map is stale; a refresh will run in the background on the next context/search "
        "touch.");
  }
  if (map.status == "failed") {
    if (!map.error_message) return std::nullopt;
    return "Project map refresh failed: " + *map.error_message;
  }
  if (map.status == "building") return std::string("Project map refresh is currently building.");
  if (map.status == "unavailable") {
    return std::string(
        "Project map is not generated yet; background generation has started. Try again "
        "shortly.");
  }
  return std::nullopt;
}

namespace {

bool scope_flag(const nlohmann::json& status, std::string_view member) {
  if (!status.is_object()) return false;
  auto scope = status.find("mcp_checkout_scope");
  if (scope == status.end() || !scope->is_object()) return false;
  auto flag = scope->find(member);
  return flag != scope->end() && flag->is_boolean() && flag->get<bool>();
}

std::string count_text(std::uint64_t count) { return std::to_string(count); }

// The index-status block when the service has no index of the project (or
// none it would vouch for).
std::string not_indexed_block(const FreshnessInputs& in, const FreshnessServices& services,
                              const client::McpClient& client) {
  if (!is_directory(*in.folder)) return std::string(kIndexNotFoundBlock);
  if (spawn_auto_index(services.auto_index, client, *in.folder, in.workspace_id,
                       *in.project_id)) {
    return std::string(kIndexBuildingBlock);
  }
  return std::string(kIndexUntrustedCheckoutBlock);
}

std::string status_block(const nlohmann::json& status, const FreshnessInputs& in,
                         const FreshnessServices& services, const client::McpClient& client,
                         FreshnessReport& report) {
  const IndexStatusReaders& r = services.readers;
  const bool confirmed =
      checkout_scope_requested(status) ? checkout_scope_matched(status) : true;
  const bool indexed = r.reports_indexed ? r.reports_indexed(status, confirmed) : false;
  if (!indexed) return not_indexed_block(in, services, client);

  const std::uint64_t count = r.file_count ? r.file_count(status).value_or(0) : 0;
  const auto instant = r.last_indexed_at ? r.last_indexed_at(status) : std::nullopt;
  // Plain values: GCC's -O2 flow analysis misreads an optional here.
  bool age_known = false;
  std::int64_t age = 0;
  if (instant && r.hours_since) {
    if (const auto hours = r.hours_since(*instant)) {
      age_known = true;
      age = *hours;
    }
  }
  if (confirmed && instant && services.index_state) {
    services.index_state->record_indexed_at(*in.folder, *in.project_id, *instant);
  }
  report.canonical_index_ready = true;
  report.checkout_scope_confirmed = confirmed;

  if (!confirmed) {
    return r.overlay_notice ? r.overlay_notice(count, age_known, age)
                            : std::string();
  }
  const std::string ready = "\n\nProject index is ready (" + count_text(count) + " files indexed)";
  if (age_known && age >= 48) {
    if (is_directory(*in.folder) && spawn_auto_index(services.auto_index, client, *in.folder,
                                                     in.workspace_id, *in.project_id)) {
      return ready + ". A background refresh is running because the last confirmed ingest was " +
             std::to_string(age) +
             "h ago; search works now and freshens automatically as the refresh commits.";
    }
    return ready +
           ", but this exact checkout is not authorized for automatic refresh. Keep hosted MCP "
           "configured and run `project(action=\"index\")`. If the response says "
           "`requires_sync_bridge`, repair the local bridge/binding with `quorvelantrix-mcp "
           "doctor --repair --scope global --only-configured`, then retry.";
  }
  if (instant) {
    return ready +
           ". Semantic search is available.\n_(Local cache was empty for this folder — "
           "backfilled from backend timestamp so future inits keep accurate freshness.)_";
  }
  return ready +
         ". Semantic search is available.\n_(Backend did not provide an ingest timestamp, so "
         "local freshness cache was not backfilled.)_";
}

std::string index_status_step(const FreshnessInputs& in, const FreshnessServices& services,
                              const client::McpClient& client, FreshnessReport& report) {
  if (services.cached_index_status) {
    if (auto cached = services.cached_index_status(*in.project_id, in.folder)) {
      return status_block(cached->get(), in, services, client, report);
    }
  }
  auto task = spawn_index_status_warmup(services.background, client, *in.project_id, in.folder);
  IndexStatusWait wait = await_index_status(std::move(task), *in.project_id,
                                            types::Deadline::after(kIndexStatusBudget));
  switch (wait.kind) {
    case IndexStatusWaitKind::Status:
      return status_block(wait.status->get(), in, services, client, report);
    case IndexStatusWaitKind::NotFound:
      return not_indexed_block(in, services, client);
    case IndexStatusWaitKind::Warming:
      return std::string(kIndexWarmingBlock);
    case IndexStatusWaitKind::Failed:
      break;
  }
  return std::string(kIndexUnconfirmedBlock);
}

}  // namespace

bool checkout_scope_requested(const nlohmann::json& status) {
  return scope_flag(status, "requested");
}
bool checkout_scope_matched(const nlohmann::json& status) { return scope_flag(status, "matched"); }

FreshnessReport assess_local_freshness(const FreshnessInputs& in,
                                       const FreshnessServices& services,
                                       const client::McpClient& client) {
  FreshnessReport report;
  const InitIndexEntry entry = in.folder && services.index_state
                                   ? services.index_state->entry(*in.folder)
                                   : InitIndexEntry{};
  const auto& indexed_at = entry.indexed_at;
  report.delta = probe_local_delta(in.folder, indexed_at, services.modified_after, services.git);

  const bool folder_is_directory = in.folder && is_directory(*in.folder);
  const bool has_stats = entry.has_stats;
  if (folder_is_directory && in.project_id) {
    AutoIndexInputs decision;
    decision.auto_index = in.auto_index;
    decision.previously_initialized = in.previously_initialized;
    decision.has_stats = has_stats;
    if (indexed_at && services.utc_now) {
      decision.hours_since_index = whole_hours_between(*indexed_at, services.utc_now());
    }
    decision.delta = report.delta;
    if (const auto reason = auto_index_wanted(decision)) {
      if (spawn_auto_index(services.auto_index, client, *in.folder, in.workspace_id,
                           *in.project_id)) {
        report.auto_index_started = reason;
      }
    }
  }

  if (in.folder) {
    if (report.auto_index_started) {
      report.index_block = auto_index_started_block(*report.auto_index_started);
    } else if (has_stats) {
      report.index_block = std::string(kIndexReadyLocalBlock);
    } else if (in.project_id) {
      report.index_block = index_status_step(in, services, client, report);
    } else {
      report.index_block = std::string(kIndexUnconfirmedBlock);
    }
  }

  if (in.project_id) {
    const auto map =
        services.cached_agent_map ? services.cached_agent_map(*in.project_id) : std::nullopt;
    if (map) {
      report.project_map_line = project_map_line(*map);
    } else {
      spawn_agent_map_warmup(services.background, client, *in.project_id);
    }
  }

  report.local_delta_block =
      local_delta_block(report.delta, report.auto_index_started, entry.has_stats);
  return report;
}

}  // namespace qx::tools
