// What a search gathers between the hosted attempts and the finished reply:
// the scope chain's bookkeeping, the served response, the local folder the
// later steps may read, the trust and health records, and the reply text and
// structured object as they grow. One value lives in each `SearchRun`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/calls/search.hpp"
#include "mcp-client/records/search_response.hpp"
#include "mcp-tools/domains/search/query/search_mode.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::tools {

// Ordered, unique scope candidates; an absent id is the workspace-wide entry,
// of which at most one is kept.
class ScopeCandidates {
 public:
  // False when the entry was already listed.
  bool add(const std::optional<types::Uuid>& project);
  bool contains(const std::optional<types::Uuid>& project) const;
  bool has_workspace_wide() const;
  std::size_t project_count() const;
  std::size_t size() const { return entries_.size(); }
  const std::vector<std::optional<types::Uuid>>& entries() const { return entries_; }

 private:
  std::vector<std::optional<types::Uuid>> entries_;
};

// Ordered, unique stage labels.
class StageList {
 public:
  // False when the label was already present.
  bool add(std::string label);
  bool contains(std::string_view label) const;
  std::size_t size() const { return labels_.size(); }
  const std::vector<std::string>& labels() const { return labels_; }

 private:
  std::vector<std::string> labels_;
};

// "{notes} {note}", or the note alone when there are no notes yet; the one
// note joiner of the search, the mode ladder's included.
void add_search_note(std::optional<std::string>& notes, std::string_view note);

// The attempt that serves the search.
struct ServedResponse {
  client::SearchResponse response;
  // Index in the candidate list; the workspace-scope retry is one past the last.
  std::size_t index = 0;
  // Absent when the workspace-wide entry (or the retry) served.
  std::optional<types::Uuid> project;
  SearchMode executed_mode = SearchMode::hybrid;
  // The note the attempt returned with its response.
  std::optional<std::string> attempt_note;
  // The learning request id sent with the serving attempt.
  std::optional<types::Uuid> learning_request_id;
};

// The index health judged from the served response and the status endpoint.
struct IndexHealth {
  bool age_known = false;
  std::int64_t age_hours = 0;
  std::optional<std::string> ingested_at;
  std::string freshness;   // "fresh", "recent", "aging", "stale", "missing", ...
  std::string confidence;  // "high" when the ingest time was known, else "medium"
  std::optional<std::string> stale_note;
  std::optional<std::string> local_edits_note;
  bool drift_detected = false;
  std::optional<std::filesystem::path> folder;
};

// How far the local index registry lets us trust the index for this folder.
struct LocalIndexTrust {
  bool age_known = false;
  std::int64_t age_hours = 0;
  std::optional<std::string> indexed_at;  // RFC 3339
  std::optional<std::string> note;
  std::string freshness;
  std::string trust;  // "low", "medium", "high"
  std::size_t changed_file_count = 0;
  bool scope_matches = true;
  bool drift = false;
};

// A path named by the query that exists on disk.
struct LocalPathProbe {
  std::filesystem::path path;
  std::string display_path;
  std::string parent_dir;
  bool is_directory = false;
  std::optional<std::chrono::system_clock::time_point> modified_at;
};

// One entry of the session's dirty-file list as the structured content shows it.
struct DirtyFileSummary {
  std::string absolute_path;
  std::string display_path;
  std::optional<std::chrono::system_clock::time_point> modified_at;
  bool exists = false;
};

enum class Verdict { Match, Mismatch, Unverifiable };

// The service's statement of where results came from, checked against the
// active checkout.
struct ProvenanceVerdicts {
  Verdict resolved_project = Verdict::Unverifiable;
  Verdict local_project = Verdict::Unverifiable;
  Verdict repository = Verdict::Unverifiable;
  Verdict branch = Verdict::Unverifiable;
  Verdict commit = Verdict::Unverifiable;
  Verdict generation = Verdict::Unverifiable;
};

// The checkout side of the provenance check.
struct LocalCheckoutIdentity {
  std::optional<types::Uuid> project_id;
  std::optional<std::string> repository;
  std::optional<std::string> branch;
  std::optional<std::string> commit_sha;
  std::optional<bool> worktree_dirty;
  std::optional<bool> drift;
};

struct SearchReplyState {
  // Scope chain.
  ScopeCandidates candidates;
  StageList stages;
  std::optional<std::string> notes;
  std::optional<ServedResponse> served;
  // Built once; every attempt and escalation works on a copy.
  std::optional<client::SearchRequest> base_request;
  bool prose_query = false;
  bool explicit_project_missed = false;
  std::optional<std::string> expansion_note;
  std::optional<std::string> editor_advisory;
  std::optional<std::string> editor_authority;
  // Appended to the notes after the filtering notes.
  std::vector<std::string> fallback_notes;

  // Post-search scope checks.
  bool checkout_confirmed = true;
  std::optional<std::filesystem::path> indexed_root;
  std::optional<std::string> project_name;
  std::optional<std::filesystem::path> target_folder;
  std::optional<std::string> project_routing_warning;
  std::optional<std::string> index_checkout_note;
  // Appended to the notes after the fallback notes.
  std::optional<std::string> local_mapping_note;

  // Filtering.
  std::size_t collapsed_duplicate_results = 0;
  std::size_t collapsed_duplicate_paths = 0;

  // Index health and trust.
  std::optional<IndexHealth> index_health;
  std::optional<LocalIndexTrust> local_trust;

  // Local repair.
  std::optional<LocalPathProbe> path_probe;
  std::vector<DirtyFileSummary> dirty_files;
  std::optional<std::string> background_reindex_note;
  std::size_t refreshed_snippets = 0;
  bool detail_query = false;
  bool no_results = false;

  // Re-ranking.
  std::size_t token_demotions = 0;

  // Provenance.
  std::optional<std::string> local_enrichment_warning;
  std::optional<ProvenanceVerdicts> verdicts;
  std::optional<std::string> index_trust_line;
  std::optional<LocalCheckoutIdentity> local_identity;

  // Reply.
  std::size_t effective_limit = 100;
  std::optional<std::string> output_budget_note;
  std::uint64_t displayed_total = 0;
  bool no_hits = true;
  bool paths_listing = false;
  std::string text;
  // Set from the served response when the structured content is built.
  std::optional<types::JsonValue> structured;
  std::size_t fallback_depth = 0;
};

// What the reply says about how the search was served: the serving
// attempt's note (the mode ladder's substitutions, behind the scope note of
// a workspace retry), then the search notes, joined by one space.
std::optional<std::string> scope_fallback_note(const SearchReplyState& state);

}  // namespace qx::tools
