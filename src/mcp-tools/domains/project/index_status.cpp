/*
 * Finds the project whose index state best describes a checkout and turns the service's reply into
 * a verdict. The run collects candidate projects from the call, the folder's binding and the local
 * registry, then asks the service about them in order until one reply is good enough, keeping the
 * best of the rest as a fallback. The chosen reply and the local facts then go to
 * index_status_report, which derives usability, freshness and confidence, writes them into the
 * reply and composes the text from the same values. The small readers at the top treat absent or
 * malformed members as no answer instead of failing.
 */
#include "mcp-tools/domains/project/index_status.hpp"

#include <charconv>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "mcp-client/calls/ingest.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-session/auto_init.hpp"
#include "mcp-tools/domains/display/tool_reply.hpp"
#include "mcp-tools/domains/init/local_freshness.hpp"
#include "mcp-tools/domains/project/scope.hpp"
#include "mcp-tools/local_path_guard.hpp"
#include "mcp-types/json/json_or_null.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"
#include "mcp-types/time/timestamp_clock.hpp"

namespace qx::tools {
namespace {

using nlohmann::json;

// Two hours: a usable index younger than this is "fresh".
constexpr std::int64_t kIndexStatusFreshSecs = 7200;
// Seven hours: a local refresh that started longer ago no longer counts as running, so a start
// time left behind cannot keep the report busy for good.
constexpr std::int64_t kIndexStatusLocalRefreshSecs = 25200;

constexpr std::string_view kIndexStatusNotFoundText =
    "Project not found for current context. Call init(...) in this folder or pass a valid "
    "project_id explicitly.";

// Only the reply's text is lowercased, so `words` must be given in lower case.
bool index_status_word_is(const json& reply, std::string_view key,
                          std::initializer_list<std::string_view> words) {
  const std::string* text = types::json_string_member(reply, key);
  if (text == nullptr) return false;
  const std::string lowered = types::ascii_lowercase(*text);
  for (std::string_view word : words) {
    if (lowered == word) return true;
  }
  return false;
}

// An integer member in the signed 64-bit range.
std::optional<std::int64_t> index_status_integer_member(const json& reply, std::string_view key) {
  return ingest_reply_integer(reply, key);
}

// A missing home lookup, an unlisted folder, an id that is no string and an id that does not parse
// all give none, so a damaged registry entry costs a candidate and not the whole call.
std::optional<types::Uuid> index_status_registry_project(const ProjectIndexServices& services,
                                                         const std::string& folder) {
  if (!services.home) return std::nullopt;
  const client::IndexedProjects registry(services.home());
  auto match = registry.entry(std::filesystem::path(folder));
  if (!match) return std::nullopt;
  const std::string* id = types::json_string_member(match->value.get(), "project_id");
  if (id == nullptr) return std::nullopt;
  auto parsed = types::Uuid::parse(*id);
  if (!parsed) return std::nullopt;
  return *parsed;
}

bool index_status_not_found(const types::ClientError& error) {
  const auto* http = error.get<types::ClientError::Http>();
  return http != nullptr && http->code == types::ApiErrorCode::NotFound;
}

// The first key that holds a parseable time wins; an unparseable one falls through to the next.
// While indexing is in progress `last_updated` is passed over, so a reply with nothing else has no
// index time.
std::optional<types::Timestamp> index_status_timestamp(const json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const bool in_progress = index_in_progress(reply);
  for (std::string_view key :
       {"ingested_at_max", "indexed_at", "last_indexed", "index_timestamp", "last_updated"}) {
    if (key == "last_updated" && in_progress) continue;
    const std::string* text = types::json_string_member(reply, key);
    if (text == nullptr) continue;
    auto parsed = types::Timestamp::parse_rfc3339(*text);
    if (parsed) return *parsed;
  }
  return std::nullopt;
}

}  // namespace

bool index_reports_ready(const json& reply) {
  if (!reply.is_object()) return false;
  if (const json* indexed = types::json_member(reply, "indexed");
      indexed && indexed->is_boolean()) {
    // A boolean settles it even against the counts: `indexed` false with `indexed_files` 12 is not
    // ready.
    return indexed->get<bool>();
  }
  bool skip_to_last = false;
  if (auto files = index_status_integer_member(reply, "indexed_files")) {
    if (*files > 0) return true;
    // An integer that is zero or less rules out `indexed_file_count` too, leaving just the
    // `total_files` test.
    skip_to_last = true;
  }
  if (!skip_to_last) {
    if (auto count = index_status_integer_member(reply, "indexed_file_count");
        count && *count > 0) {
      return true;
    }
  }
  auto total = index_status_integer_member(reply, "total_files");
  return total && *total > 0 && index_status_word_is(reply, "status", {"ready", "completed"});
}

bool index_in_progress(const json& reply) {
  if (!reply.is_object()) return false;
  if (index_status_word_is(reply, "project_index_state", {"indexing", "committing"})) return true;
  if (index_status_word_is(reply, "status", {"indexing", "processing"})) return true;
  auto pending = index_status_integer_member(reply, "pending_files");
  return pending && *pending > 0;
}

std::optional<std::vector<std::string>> read_pending_file_paths(const json& reply) {
  if (!reply.is_object()) return std::nullopt;
  for (std::string_view key : {"pending_file_paths", "pending_paths", "pending_files_list"}) {
    const json* list = types::json_member(reply, key);
    if (list == nullptr || !list->is_array()) continue;
    std::vector<std::string> paths;
    for (const json& item : *list) {
      // Items that are not strings are dropped. An empty array still ends the search and gives an
      // empty list, which differs from none.
      if (item.is_string()) paths.push_back(item.get<std::string>());
    }
    return paths;
  }
  return std::nullopt;
}

std::optional<std::int64_t> json_integer(const json& value) {
  // Tested first because is_number_integer is also true for unsigned values, and a plain read of
  // 9223372036854775808 as signed would wrap to a negative number. Floating-point values match
  // neither test and give none.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  // from_chars takes a "-" but no "+".
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // Without this, "+-5" would be read as -5 once the plus is gone.
    if (text.starts_with('-')) return std::nullopt;
  }
  if (text.empty() || text == "-" || text.starts_with('+')) return std::nullopt;
  std::int64_t out = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The digits must fill the whole text and fit: "12a" and a number beyond 64 bits both give none.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// dump() adds the quotes and escapes, so a folder such as C:\a appears as "C:\\a" and can be
// pasted into the call.
std::string reestablish_checkout_hint(std::string_view folder) {
  return "Re-establish the exact checkout with init(folder_path=" +
         json(std::string(folder)).dump() +
         "), then run project(action=\"index\"). If the response says requires_sync_bridge, "
         "repair the bridge while keeping hosted MCP configured.";
}

// Everything is read from the reply before anything is written to it, because the report reuses
// names such as `indexed`, `index_timestamp` and `pending_files` that the readers look at. Moving
// a write above the reads would make the verdict feed on itself.
types::ToolResult index_status_report(IndexStatusChoice choice, const IndexStatusLocalFacts& local,
                                      std::chrono::system_clock::time_point now_point) {
  json reply = choice.reply.take();
  const types::Timestamp now = types::timestamp_of(now_point);

  const bool requested = checkout_scope_requested(reply);
  // Local metadata supports the verdict only when the registry names the chosen project and the
  // folder is not at odds with the explicit one.
  const bool local_agreement = !local.folder_mismatch && local.folder_indexed_project &&
                               *local.folder_indexed_project == choice.project_id;
  const bool usable = choice.api_ready || local_agreement;
  const bool in_progress = index_in_progress(reply);
  bool local_refresh = false;
  if (local.status_folder && local.local_refresh_start) {
    local_refresh = types::whole_seconds_between(types::timestamp_of(*local.local_refresh_start),
                                                 now) < kIndexStatusLocalRefreshSecs;
  }
  const bool busy = in_progress || local_refresh;

  const std::optional<types::Timestamp> stamp = index_status_timestamp(reply);
  std::optional<std::int64_t> age_hours;
  std::string freshness = "missing";
  // The two-hour limit compares seconds, the later ones whole hours rounded down. So 7199 s is
  // fresh, 7200 s is recent, 90000 s (25 h) is aging, 176399 s still counts as 48 h and is aging,
  // and 176400 s (49 h) is stale. With an unusable index the age is still reported but freshness
  // stays "missing".
  if (stamp) {
    const std::int64_t age = types::whole_seconds_between(*stamp, now);
    age_hours = age / 3600;
    if (usable) {
      if (age < kIndexStatusFreshSecs) {
        freshness = "fresh";
      } else if (*age_hours < 25) {
        freshness = "recent";
      } else if (*age_hours <= 48) {
        freshness = "aging";
      } else {
        freshness = "stale";
      }
    }
  } else if (usable) {
    freshness = "unknown";
  }
  const bool stale = freshness == "stale";

  std::string confidence;
  std::string reason;
  // Readiness reported by the service gives high confidence with or without local agreement; local
  // agreement alone reaches medium. Age changes the reason, not the level.
  if (!usable) {
    confidence = "low";
    reason = "Neither API status nor local index metadata currently indicates a usable index.";
  } else if (choice.api_ready && local_agreement) {
    confidence = "high";
    reason = stale ? "API and local metadata agree, but index age indicates stale coverage."
                   : "API and local metadata agree for this project scope.";
  } else if (choice.api_ready) {
    confidence = "high";
    reason = stale ? "API reports index readiness, but index age indicates stale coverage."
                   : "API reports index readiness; local metadata is only an optional cache.";
  } else {
    confidence = "medium";
    reason =
        "Local metadata reports index readiness, but API status does not currently confirm it.";
  }

  std::optional<std::vector<std::string>> pending_paths = read_pending_file_paths(reply);
  const json* data = types::json_member(reply, "data");
  // The nested `data` object is consulted only when the top level has no list at all; an empty
  // top-level list is enough to stop it.
  if (!pending_paths && data != nullptr && data->is_object()) {
    pending_paths = read_pending_file_paths(*data);
  }
  // An empty list is treated as no list, so the notes about missing paths can still appear.
  if (pending_paths && pending_paths->empty()) pending_paths.reset();
  std::optional<std::int64_t> pending_count;
  if (const json* member = types::json_member(reply, "pending_files")) {
    pending_count = json_integer(*member);
  }
  if (!pending_count && data != nullptr && data->is_object()) {
    if (const json* member = types::json_member(*data, "pending_files")) {
      pending_count = json_integer(*member);
    }
  }
  // A stated count beats the list's length: `pending_files` 5 with two paths gives 5. With
  // neither, it is 0.
  const std::int64_t pending =
      pending_count.value_or(pending_paths ? static_cast<std::int64_t>(pending_paths->size()) : 0);

  // Members are added to an object only; a string key on an array or a string would throw. The
  // text below is produced either way.
  if (reply.is_object()) {
    reply["indexed"] = usable;
    if (local_agreement && !choice.api_ready) reply["indexed_source"] = "local";
    reply["index_freshness"] = freshness;
    reply["index_age_hours"] = age_hours ? json(*age_hours) : json(nullptr);
    reply["index_confidence"] = confidence;
    reply["index_confidence_reason"] = reason;
    reply["index_timestamp"] = stamp ? json(stamp->to_rfc3339()) : json(nullptr);
    reply["canonical_index_ready"] = choice.api_ready;
    reply["checkout_scope_confirmed"] =
        requested ? json(!choice.checkout_unconfirmed) : json(nullptr);
    reply["checkout_scope_status"] = !requested                    ? "not_requested"
                                     : choice.checkout_unconfirmed ? "unconfirmed"
                                                                   : "confirmed";
    // Written only when the answer is for another project than the call's effective one; null when
    // the call had none.
    if (!local.effective_project || *local.effective_project != choice.project_id) {
      reply["original_project_id"] = types::json_or_null(local.effective_project);
    }
    reply["resolved_project_id"] = choice.project_id.to_string();
    reply["resolution_rank"] = choice.rank;
    reply["index_in_progress"] = busy;
    if (local_refresh) {
      reply["local_indexing_started_at"] =
          types::timestamp_of(*local.local_refresh_start).to_rfc3339();
    }
    // The service's own pending members are kept. Paths found under another name or inside `data`
    // are copied up to `pending_file_paths`.
    if (!reply.contains("pending_files")) reply["pending_files"] = pending;
    if (pending_paths && !reply.contains("pending_file_paths")) {
      reply["pending_file_paths"] = *pending_paths;
    }
    if (!pending_paths && busy && pending > 0) {
      reply["pending_files_diagnostic"] =
          "API reports pending_files but did not provide pending file paths.";
    }
  }

  std::string text;
  // Busy is tested before usable, so a first index still being built is described as in progress
  // and not as missing.
  if (busy) {
    text = usable ? "Project indexing is in progress. Search is using the latest committed "
                    "generation."
                  : "Project indexing is in progress. Keyword search works now; semantic search "
                    "comes online after the first commit. Use search and retry as it fills in; do "
                    "not fall back to local tools while it is building.";
  } else if (usable) {
    // An unconfirmed checkout takes precedence over the local-state wording, and the longer
    // explanation follows below.
    if (choice.checkout_unconfirmed) {
      text = "Project index is ready (canonical state). Semantic search is available.";
    } else if (local_agreement && !choice.api_ready) {
      text = "Project index is ready (local state). Semantic search is available.";
    } else {
      text = "Project index is ready. Semantic search is available.";
    }
  } else {
    text =
        "Project index not found. Keep hosted MCP configured. Re-establish the intended checkout "
        "with init(folder_path=\"<folder>\"), then run project(action=\"index\"); the "
        "exact-checkout sync bridge will provide local bytes. Until then use Quorvelantrix search "
        "first; fall back to local tools only if search itself returns nothing.";
  }
  if (choice.checkout_unconfirmed) {
    text += usable
                ? " The hosted service did not confirm this exact checkout overlay, so uncommitted "
                  "or very recent worktree changes may not yet be included. This is not a "
                  "missing-index condition; keep hosted MCP configured and run "
                  "project(action=\"index\") to request a managed sync-bridge refresh."
                : " The hosted service also did not confirm this exact checkout overlay; keep "
                  "hosted MCP configured and repair or re-register the managed sync bridge before "
                  "relying on active-worktree freshness.";
  }
  const std::string age_text = age_hours ? std::to_string(*age_hours) + "h" : "unknown";
  if (usable && (freshness == "aging" || stale)) {
    text += " Search is ready from the existing index; last confirmed ingest was " + age_text +
            " ago. Background refresh can update coverage.";
  } else if (usable && freshness == "unknown") {
    text += " Index is ready; freshness timestamp is unavailable.";
  } else {
    // Also reached by an unusable index, whose freshness is "missing" even when an age is known,
    // as in "Freshness: missing (30h)."
    text += " Freshness: " + freshness + " (" + age_text + ").";
  }
  if (confidence != "high") {
    // High confidence implies the service reported readiness, so this sentence is added just where
    // local metadata does not back it up.
    text += " Confidence: " + confidence + ". " + reason;
  } else if (!local_agreement) {
    text += " API confirms index readiness.";
  }
  // Tests in_progress rather than busy: a refresh running locally does not make the service owe a
  // list of paths.
  if (pending > 0 && in_progress && !pending_paths) {
    text += " Pending file paths are unavailable in this API response.";
  }
  if (local_refresh) {
    text +=
        " Local refresh has started; freshness will update after the committed generation "
        "completes.";
  } else if (freshness == "missing" || stale) {
    // The hint is left out while a local refresh runs, since its advice is to start one. Without a
    // status folder the placeholder "<folder>" stands in.
    text += " " + reestablish_checkout_hint(local.status_folder.value_or("<folder>"));
  }
  if (local.folder_mismatch) {
    text +=
        " Current folder metadata points at a different project; re-run "
        "init(folder_path=\"...\") in the intended checkout or pass the correct path explicitly.";
  }
  return tool_result_from_text_and_json(std::move(text), std::move(reply));
}

// Resolves local facts first, then probes the service, then reports. The folder's binding and
// registry entry can contradict an explicit project, and that decides both who is asked and
// whether the folder is mentioned.
ToolOutcome run_project_index_status(const ProjectCall& call,
                                     const ProjectIndexServices& services) {
  const ProjectScopeValues& scope = call.scope;
  const std::optional<std::string>& folder = scope.effective_folder_path;
  std::optional<types::Uuid> workspace = scope.effective_workspace;
  std::optional<types::Uuid> folder_mapping;
  std::optional<types::Uuid> local_metadata;
  if (folder) {
    // Must come before the binding and registry lookups, which read this machine's files. A call
    // without a folder skips it.
    if (auto refused = refuse_local_files_for_remote_caller("index_status"))
      return err(std::move(*refused));
    if (auto binding = session::auto_init_checkout(*folder)) {
      // The call's own workspace wins; the binding only fills a gap.
      if (!workspace) workspace = binding->workspace_id;
      folder_mapping = binding->project_id;
    }
    local_metadata = index_status_registry_project(services, *folder);
  }

  const std::optional<types::Uuid>& explicit_project = scope.explicit_project;
  bool mismatch = false;
  if (explicit_project) {
    // A mismatch needs at least one local record and none that names the explicit project. With A
    // explicit: binding B and no registry entry is a mismatch, binding B and registry A is not,
    // and no records at all is not.
    mismatch = folder_mapping != explicit_project && (folder_mapping || local_metadata) &&
               local_metadata != explicit_project;
  }
  // On a mismatch the service is asked without the folder, so the answer is about the project
  // alone, and the local refresh is not looked up either.
  const std::optional<std::string> status_folder = mismatch ? std::nullopt : folder;

  std::vector<types::Uuid> candidates;
  // Drops absent and repeated ids, so no project is asked twice and `rank` is the position among
  // distinct candidates.
  const auto add_candidate = [&candidates](const std::optional<types::Uuid>& id) {
    if (!id) return;
    for (const auto& seen : candidates) {
      if (seen == *id) return;
    }
    candidates.push_back(*id);
  };
  if (mismatch) {
    // The folder's other projects are left out here, otherwise one of them could answer for the
    // project the caller named.
    add_candidate(explicit_project);
  } else if (explicit_project) {
    add_candidate(explicit_project);
    add_candidate(folder_mapping);
    add_candidate(local_metadata);
  } else {
    add_candidate(folder_mapping);
    add_candidate(local_metadata);
    add_candidate(scope.effective_project);
  }
  if (candidates.empty()) {
    return err(project_scope_required_error("index_status", workspace, folder));
  }

  std::optional<IndexStatusChoice> chosen;
  std::optional<IndexStatusChoice> fallback;
  const auto offer = [&fallback](IndexStatusChoice offered) {
    // The first offer is kept unless a later one is ready and it is not. Offers of not ready,
    // ready, ready leave the second, so candidate order breaks ties.
    if (!fallback || (offered.api_ready && !fallback->api_ready)) fallback = std::move(offered);
  };
  for (std::size_t rank = 0; rank < candidates.size() && !chosen; ++rank) {
    const types::Uuid& id = candidates[rank];
    auto fetched = client::project_index_status_for_checkout(call.handles.client, id, status_folder,
                                                             services.checkout_scope);
    if (!fetched) {
      // An unknown project just passes the turn to the next candidate; any other error ends the
      // probe, even if a fallback is already held.
      if (index_status_not_found(fetched.error())) continue;
      return err(std::move(fetched).error());
    }
    types::JsonValue reply = std::move(fetched).value();
    // `v` refers into `reply`, so all readings from it must be done before `reply` is moved into
    // `here`.
    const json& v = reply.get();
    IndexStatusChoice here{types::JsonValue(), id, rank, false, false};
    if (checkout_scope_requested(v)) {
      const bool matched = checkout_scope_matched(v);
      bool ready = index_reports_ready(v);
      // A reply that does not match the checkout gets a second readiness test, the client's own,
      // before it is held to be not ready.
      if (!matched && !ready) ready = client::project_index_status_ready(v);
      here.api_ready = ready;
      here.checkout_unconfirmed = !matched;
      here.reply = std::move(reply);
      // A ready reply for an unmatched checkout ends the probe only for the project the caller
      // named. For others it becomes an offer, so that a later candidate may still match the
      // checkout.
      if (ready && (matched || id == explicit_project)) {
        chosen = std::move(here);
      } else {
        offer(std::move(here));
      }
    } else {
      here.api_ready = index_reports_ready(v);
      here.reply = std::move(reply);
      if (here.api_ready) {
        chosen = std::move(here);
      } else {
        offer(std::move(here));
      }
    }
  }
  if (!chosen) chosen = std::move(fallback);
  // Reached only when each candidate was answered with not found, since any reply at all leaves a
  // choice or an offer.
  if (!chosen) {
    return err(
        types::ClientError(types::ClientError::Validation{std::string(kIndexStatusNotFoundText)}));
  }

  // Stores the resolved project for the folder when it differs from the effective one, together
  // with the workspace, which may have come from the binding.
  if (folder && (!scope.effective_project || *scope.effective_project != chosen->project_id) &&
      call.handles.sessions) {
    call.handles.sessions->update_scope(*folder, workspace, chosen->project_id);
  }

  IndexStatusLocalFacts local;
  local.folder_mismatch = mismatch;
  local.status_folder = status_folder;
  local.folder_indexed_project = local_metadata;
  local.effective_project = scope.effective_project;
  if (status_folder && services.index_state) {
    local.local_refresh_start =
        services.index_state->indexing_started_at_for_folder(*status_folder);
  }
  const auto now = services.utc_now ? services.utc_now() : std::chrono::system_clock::now();
  return index_status_report(std::move(*chosen), local, now);
}

ToolOutcome run_project_index_status(const ProjectCall& call) {
  return run_project_index_status(call, ProjectIndexServices::for_process());
}

}  // namespace qx::tools
