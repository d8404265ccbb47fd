// What a search knows about the local checkout it runs from: the changed
// files, the git facts, the project ids each local source names, and the
// outcome of the preflight repair that may run before the hosted search.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mcp-client/checkout/checkout_locator.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::tools {

// One changed file of a checkout.
struct LocalChange {
  std::string absolute_path;
  std::string relative_path;  // to the checkout root, "/" separators
  // The file's modification time, or when it was queued as dirty.
  std::optional<types::Timestamp> modified_at;
  bool exists = false;  // metadata could be read when the change was read

  friend bool operator==(const LocalChange&, const LocalChange&) = default;
};
// The background repair's name for the same record.
using LocalChangedFile = LocalChange;

enum class GitStatusState : unsigned char {
  Clean,        // git ran and printed nothing
  Changed,      // git ran and printed something
  Unavailable,  // no directory, or git did not run or failed
};

struct LocalChangeSet {
  std::vector<LocalChange> recent;  // the first 12 of `all`
  std::vector<LocalChange> all;     // newest first, untimed last
  GitStatusState git_state = GitStatusState::Unavailable;

  friend bool operator==(const LocalChangeSet&, const LocalChangeSet&) = default;
};

// A search moved from a project indexed on another machine to this
// machine's clone of the same repository.
struct LocalTwinRedirect {
  types::Uuid source_project;
  types::Uuid target_project;
  std::string indexed_root;   // the source project's recorded root
  std::string target_folder;  // the twin's folder

  friend bool operator==(const LocalTwinRedirect&, const LocalTwinRedirect&) = default;
};

// The checkout facts one search gathers before its hosted attempts.
struct SearchCheckoutFacts {
  std::optional<std::string> folder;
  LocalChangeSet scan;
  std::vector<std::string> active_paths;
  std::optional<std::string> repository;
  std::optional<std::string> branch;
  std::optional<std::string> commit_sha;
  std::optional<types::Timestamp> index_time;
  std::vector<LocalChange> local_changes;
  bool has_local_changes = false;

  std::optional<types::Uuid> explicit_project;
  std::optional<types::Uuid> mapped_project;
  std::optional<types::Uuid> registry_project;
  std::optional<types::Uuid> effective_project;
  std::optional<types::Uuid> workspace_id;
  std::optional<LocalTwinRedirect> twin_redirect;

  // The folder's locator with the installation it was made under: every
  // request of the search names the checkout by this one pair.
  std::optional<client::RequestCheckoutScope> checkout_scope;
  bool folder_without_locator = false;
};

// One per search; empty (not `attempted`) when no preflight ran.
struct PreflightOutcome {
  std::optional<std::int64_t> last_index_age_secs;
  std::optional<std::int64_t> committed_files;
  std::optional<std::int64_t> elapsed_ms;
  // "drift", "not_hot", "stale", "stranded" or "missing"; empty before a run.
  std::string freshness_class;
  std::optional<std::string> error;
  std::int64_t changed_files = 0;
  bool attempted = false;
  bool exact_ok = false;
  bool complete = false;
  bool timed_out = false;

  friend bool operator==(const PreflightOutcome&, const PreflightOutcome&) = default;
};

}  // namespace qx::tools
