#include "mcp-tools/domains/search/index_repair/checkout_facts.hpp"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "mcp-client/calls/projects.hpp"
#include "mcp-client/checkout/checkout_locator.hpp"
#include "mcp-client/readiness/machine_identity.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-tools/domains/keeper/index_keeper.hpp"
#include "mcp-tools/domains/keeper/index_registry.hpp"
#include "mcp-tools/domains/keeper/keeper_log.hpp"
#include "mcp-tools/domains/search/checkout/repo_probes.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPreflightOperation = "search_preflight";

bool is_directory_folder(const std::string& folder) {
  std::error_code ec;
  return fs::is_directory(folder, ec) && !ec;
}

// Both canonical paths equal, or one inside the other.
bool project_root_matches_folder(const std::string& recorded_root, const std::string& folder) {
  std::error_code ec;
  fs::path a = fs::weakly_canonical(recorded_root, ec);
  if (ec) a = fs::path(recorded_root);
  fs::path b = fs::weakly_canonical(folder, ec);
  if (ec) b = fs::path(folder);
  return paths_related(a.string(), b.string()) && !a.empty() && !b.empty();
}

void read_local_facts(SearchCheckoutFacts& facts, const CheckoutFactsServices& services) {
  const std::string& folder = *facts.folder;
  facts.scan = scan_local_checkout_for_search(folder, services.changes);
  facts.active_paths = change_paths(facts.scan.recent);
  if (services.remote) {
    if (auto url = services.remote(folder)) facts.repository = repository_identity_from_remote(*url);
  }
  if (services.branch) facts.branch = services.branch(folder);
  if (services.head_commit) facts.commit_sha = services.head_commit(folder);
  facts.index_time.reset();
  facts.local_changes.clear();
  if (is_directory_folder(folder)) {
    if (auto entry = indexed_project_for_folder(folder, services.twin)) {
      facts.index_time = entry->indexed_at;
    }
    for (const LocalChange* change : select_changes_since_index(facts.scan.all, facts.index_time)) {
      facts.local_changes.push_back(*change);
    }
  }
  facts.has_local_changes = !facts.local_changes.empty();
}

std::optional<types::Uuid> agreed_project(const SearchCheckoutFacts& facts) {
  if (facts.mapped_project && facts.registry_project &&
      *facts.mapped_project != *facts.registry_project) {
    return std::nullopt;
  }
  std::optional<types::Uuid> chosen = facts.mapped_project;
  if (!chosen) chosen = facts.registry_project;
  if (!chosen) chosen = facts.explicit_project;
  if (!chosen) chosen = facts.effective_project;
  if (!chosen) return std::nullopt;
  if (facts.explicit_project && *facts.explicit_project != *chosen) return std::nullopt;
  if (facts.effective_project && *facts.effective_project != *chosen) return std::nullopt;
  return chosen;
}

std::optional<std::int64_t> whole_seconds_since(const std::optional<types::Timestamp>& then,
                                                const types::Timestamp& now) {
  if (!then) return std::nullopt;
  return types::whole_seconds_between(*then, now);
}

std::optional<types::Uuid> mapped_ids_project(const std::optional<fs::path>& home,
                                              const std::string& folder, AutoInitIds& out) {
  if (!home) return std::nullopt;
  auto mappings = read_json_file(folder_mappings_path(*home));
  if (!mappings) return std::nullopt;
  const nlohmann::json& value = mappings->get();
  const nlohmann::json* list = value.is_array() ? &value : types::json_member(value, "mappings");
  if (list == nullptr || !list->is_array()) return std::nullopt;
  const nlohmann::json* entry = session::select_folder_mapping(*list, folder, false);
  if (entry == nullptr) return std::nullopt;
  auto binding = session::folder_binding_from_mapping(*entry, folder);
  if (!binding) return std::nullopt;
  out.workspace_id = binding->workspace_id;
  out.project_id = binding->project_id;
  return out.project_id;
}

}  // namespace

std::optional<std::string> resolve_search_folder(const std::optional<std::string>& folder) {
  if (!folder) return std::nullopt;
  std::string trimmed(types::trim_white_space(*folder));
  if (trimmed.empty()) return std::nullopt;
  const bool drive = trimmed.size() >= 3 &&
                     ((trimmed[0] >= 'a' && trimmed[0] <= 'z') ||
                      (trimmed[0] >= 'A' && trimmed[0] <= 'Z')) &&
                     trimmed[1] == ':' && (trimmed[2] == '\\' || trimmed[2] == '/');
  if (drive || trimmed.starts_with("\\\\") || trimmed.front() == '/') return trimmed;
  return std::nullopt;
}

CheckoutFactsServices CheckoutFactsServices::for_process(
    const client::McpClient& client, RepairServices repair,
    const std::optional<std::string>& hot_secs_setting, std::shared_ptr<IndexKeeperHandle> keeper) {
  CheckoutFactsServices services;
  services.changes = LocalChangeSources::for_process();
  services.twin = TwinLookupSources::for_process();
  services.remote = git_remote_origin_url;
  services.branch = git_checkout_branch;
  services.head_commit = git_head_commit;
  auto home = services.twin.home;
  services.auto_init = [home](const std::string& folder) {
    AutoInitIds ids;
    (void)mapped_ids_project(home ? home() : std::nullopt, folder, ids);
    return ids;
  };
  services.project_lookup = [client](const types::Uuid& project) -> std::optional<client::Project> {
    auto found = client::get_project_cached(client, project);
    if (!found) return std::nullopt;
    return std::move(found).value();
  };
  services.installation_id = [] { return client::resolve_installation_id(); };
  services.utc_now = [] { return types::Timestamp::now(); };
  const HomeLookup registry_home = [home] { return home ? home() : std::nullopt; };
  services.mark_indexing_started = [registry_home](const std::string& folder,
                                                   const types::Uuid& project) {
    (void)mark_project_indexing_started(registry_home, std::chrono::system_clock::now, folder,
                                        project);
  };
  if (!repair.reader) repair.reader = installed_changed_file_reader();
  if (!repair.record_completion) {
    repair.record_completion = [registry_home](const std::string& folder,
                                               const types::Uuid& project) {
      RegistryInitIndexState(registry_home, std::chrono::system_clock::now, git_head_commit)
          .record_completion(folder, project);
    };
  }
  if (keeper) {
    services.twin_redirected = [keeper](const LocalTwinRedirect& redirect,
                                        const std::optional<types::Uuid>& workspace) {
      remember_local_twin(*keeper, redirect);
      request_duplicate_merge_repair(*keeper, workspace, redirect.target_project,
                                     redirect.source_project, redirect.target_folder);
    };
  }
  services.hot_secs = setting_positive_secs_or(hot_secs_setting, kDefaultActiveIndexHotSecs);
  services.repair = std::move(repair);
  return services;
}

SearchCheckoutFacts read_search_checkout_facts(const CheckoutFactsInput& input,
                                               const CheckoutFactsServices& services) {
  SearchCheckoutFacts facts;
  facts.explicit_project = input.input_project;
  // A scope's project counts only when the input names no other workspace.
  const auto names_workspace = [&](const std::optional<types::Uuid>& workspace) {
    return !input.input_workspace || input.input_workspace == workspace;
  };
  facts.effective_project = input.input_project;
  if (!facts.effective_project && input.resolved_project &&
      names_workspace(input.resolved_workspace)) {
    facts.effective_project = input.resolved_project;
  }
  if (!facts.effective_project && input.session_project &&
      names_workspace(input.session_workspace)) {
    facts.effective_project = input.session_project;
  }
  facts.workspace_id = input.input_workspace;
  if (!facts.workspace_id) facts.workspace_id = input.resolved_workspace;
  if (!facts.workspace_id) facts.workspace_id = input.session_workspace;

  facts.folder = resolve_search_folder(input.session_folder);
  if (!facts.folder) return facts;
  read_local_facts(facts, services);

  if (services.auto_init) {
    const AutoInitIds ids = services.auto_init(*facts.folder);
    if (!facts.workspace_id) facts.workspace_id = ids.workspace_id;
    facts.mapped_project = ids.project_id;
  }
  if (auto entry = indexed_project_for_folder(*facts.folder, services.twin)) {
    facts.registry_project = entry->project_id;
  }

  std::optional<types::Uuid> known = facts.explicit_project;
  if (!known) known = facts.effective_project;
  if (!known) known = facts.mapped_project;
  if (!known) known = facts.registry_project;
  if (!known || !services.project_lookup) return facts;
  const auto project = services.project_lookup(*known);
  if (!project || !project->path || project_root_matches_folder(*project->path, *facts.folder)) {
    return facts;
  }
  auto twin = find_local_twin_checkout(project->repository_url, project->path, facts.workspace_id,
                                       services.twin);
  if (!twin) return facts;
  keeper_log(KeeperLevel::Debug, "search scope redirected from cross-machine project to local twin",
             {{"source_project_id", known->to_string()},
              {"target_project_id", twin->project_id.to_string()},
              {"indexed_root", *project->path},
              {"target_folder", twin->folder}});
  facts.explicit_project = twin->project_id;
  facts.mapped_project = twin->project_id;
  facts.folder = twin->folder;
  if (!facts.workspace_id) facts.workspace_id = twin->workspace_id;
  facts.twin_redirect = LocalTwinRedirect{*known, twin->project_id, *project->path, twin->folder};
  if (services.twin_redirected) services.twin_redirected(*facts.twin_redirect, facts.workspace_id);
  read_local_facts(facts, services);
  return facts;
}

std::optional<std::string> preflight_freshness_class(
    std::int64_t changed_files, const std::optional<std::int64_t>& last_index_age_secs,
    const std::optional<std::int64_t>& indexing_started_age_secs, std::int64_t hot_secs) {
  if (changed_files > 0) return "drift";
  if (last_index_age_secs) {
    if (*last_index_age_secs < hot_secs) return std::nullopt;
    if (*last_index_age_secs < kNotHotIndexSecs) return "not_hot";
    return "stale";
  }
  if (indexing_started_age_secs) {
    if (*indexing_started_age_secs <= kIndexingJustStartedSecs) return std::nullopt;
    return "stranded";
  }
  return "missing";
}

void fill_checkout_locator(SearchCheckoutFacts& facts, const CheckoutFactsServices& services) {
  facts.checkout_scope.reset();
  facts.folder_without_locator = false;
  if (!facts.folder) return;
  const auto installation = services.installation_id ? services.installation_id() : std::nullopt;
  facts.checkout_scope = client::request_checkout_scope(installation, *facts.folder);
  facts.folder_without_locator = !facts.checkout_scope.has_value();
}

PreflightOutcome run_search_preflight(SearchCheckoutFacts& facts, const client::McpClient& client,
                                      const CheckoutFactsServices& services) {
  struct LocatorOnExit {
    SearchCheckoutFacts& facts;
    const CheckoutFactsServices& services;
    ~LocatorOnExit() { fill_checkout_locator(facts, services); }
  } locator{facts, services};

  PreflightOutcome outcome;
  if (!facts.folder || !is_directory_folder(*facts.folder)) return outcome;
  const auto project = agreed_project(facts);
  if (!project) return outcome;
  const std::string folder = *facts.folder;
  const auto now = services.utc_now ? services.utc_now() : types::Timestamp::now();

  const auto entry = indexed_project_for_folder(folder, services.twin);
  const std::optional<types::Timestamp> indexed_at =
      entry ? entry->indexed_at : std::optional<types::Timestamp>();
  std::vector<const LocalChange*> changed = select_changes_since_index(facts.scan.all, indexed_at);
  const auto changed_files = static_cast<std::int64_t>(changed.size());
  const auto last_index_age = whole_seconds_since(indexed_at, now);
  const auto started_age =
      whole_seconds_since(entry ? entry->indexing_started_at : std::nullopt, now);
  const auto freshness_class =
      preflight_freshness_class(changed_files, last_index_age, started_age, services.hot_secs);
  if (!freshness_class) return outcome;

  if (!services.repair.bindings) return outcome;
  const auto bound = resolve_search_ingest_binding(*services.repair.bindings, folder, *project,
                                                   kPreflightOperation, facts.workspace_id);
  if (!bound) return outcome;

  const bool drift = *freshness_class == "drift";
  std::vector<LocalChange> entries;
  bool within_limit = true;
  std::optional<ChangedFilePayloads> payload;
  if (drift) {
    const std::size_t keep = std::min(changed.size(), kPreflightMaxEntries);
    entries.reserve(keep);
    for (std::size_t i = 0; i < keep; ++i) entries.push_back(*changed[i]);
    within_limit = changed.size() <= kPreflightMaxEntries;
    if (!services.repair.reader) return outcome;
    std::vector<const LocalChange*> pointers;
    for (const auto& change : entries) pointers.push_back(&change);
    payload = collect_local_changed_files(*services.repair.reader, folder, pointers,
                                          kPreflightMaxChanges, kPreflightMaxBytes);
    if (payload->uploads.empty() && payload->deletions.empty() && payload->rejected > 0) {
      keeper_log(KeeperLevel::Warn,
                 "search preflight skipped because every changed path failed canonical containment",
                 {{"path", folder},
                  {"project_id", project->to_string()},
                  {"workspace_id", bound->to_string()}});
      return outcome;
    }
  }

  outcome.attempted = true;
  outcome.freshness_class = *freshness_class;
  outcome.last_index_age_secs = last_index_age;
  outcome.changed_files = changed_files;
  if (services.mark_indexing_started) services.mark_indexing_started(folder, *project);

  const auto spawn = [&](std::string_view reason, bool with_entries) {
    spawn_active_index_background_repair(
        client, services.repair, *bound, *project, folder, reason,
        with_entries ? std::optional<std::vector<LocalChange>>(entries) : std::nullopt,
        with_entries && within_limit);
  };

  if (!payload) {
    spawn("search_preflight_background", false);
    outcome.elapsed_ms = 0;
    return outcome;
  }
  if (payload->uploads.empty() && payload->deletions.empty()) {
    if (payload->truncated) spawn("search_preflight_deferred", true);
    return outcome;
  }

  const auto again = services.repair.bindings->bound_workspace(folder, *project);
  if (!again || *again != *bound) {
    keeper_log(KeeperLevel::Warn,
               "search preflight exact repair skipped because checkout identity changed while "
               "reading payloads",
               {{"path", folder},
                {"project_id", project->to_string()},
                {"workspace_id", bound->to_string()}});
    return outcome;
  }

  const bool payload_whole = !payload->truncated && payload->rejected == 0 && within_limit;
  client::TargetedIngestRequest request{*project, *bound, std::move(payload->uploads),
                                        std::move(payload->deletions),
                                        std::string(kPreflightOperation), fs::path(folder)};
  auto upload = [client, request = std::move(request), parts = services.repair.ingest_parts]() mutable {
    return client::run_targeted_ingest(client, std::move(request), parts);
  };
  const auto started = std::chrono::steady_clock::now();
  PreflightUploadResult result;
  if (services.repair.runtime != nullptr) {
    result = time_limited_preflight_upload(*services.repair.runtime, std::move(upload),
                                           services.repair.upload_limit);
  } else {
    auto ran = upload();
    if (ran) {
      result = std::move(ran).value();
    } else {
      result = std::move(ran).error();
    }
  }
  outcome.elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();

  if (auto* done = std::get_if<client::TargetedIngestOutcome>(&result)) {
    outcome.exact_ok = true;
    outcome.committed_files = static_cast<std::int64_t>(done->files_indexed);
    outcome.complete = payload_whole && done->committed;
    if (outcome.complete) {
      if (services.repair.record_completion) services.repair.record_completion(folder, *project);
    } else {
      spawn("search_preflight_remainder", true);
    }
  } else if (auto* error = std::get_if<types::ClientError>(&result)) {
    outcome.error = types::to_string(*error);
    spawn("search_preflight_error", true);
  } else {
    outcome.timed_out = true;
    spawn("search_preflight_timeout", true);
  }

  if (outcome.complete) {
    if (auto fresh = indexed_project_for_folder(folder, services.twin)) {
      facts.index_time = fresh->indexed_at;
    }
    facts.has_local_changes = false;
  }
  return outcome;
}

std::optional<std::string> preflight_reply_note(const PreflightOutcome& outcome) {
  if (!outcome.attempted || outcome.freshness_class != "drift") return std::nullopt;
  if (outcome.complete) {
    return fmt::format(
        "Detected {} locally changed file(s); committed {} repaired file(s) before searching, so "
        "this search includes the completed delta.",
        outcome.changed_files, outcome.committed_files.value_or(0));
  }
  return fmt::format(
      "Detected {} locally changed file(s); the bounded repair is queued or still indexing, so "
      "current search results may briefly lag those edits.",
      outcome.changed_files);
}

}  // namespace qx::tools
