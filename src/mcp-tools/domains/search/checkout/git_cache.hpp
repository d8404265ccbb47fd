// The process-wide cache of the git facts a search asks for. A search never
// waits on git: a query answers at once from what the cache holds and, when
// that is older than two seconds, starts one refresh on a detached thread
// (300 ms limit, GIT_OPTIONAL_LOCKS=0) through the session's git probe.
// Also the small path and text helpers of the checkout readers.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mcp-session/git_probe.hpp"
#include "mcp-tools/domains/search/checkout/checkout_state.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::tools {

// One of the questions a search asks git about its checkout.
struct GitQuery {
  std::string_view label;
  std::vector<std::string> args;
  bool accept_stale = false;  // a value up to 30 s old may be served
};

const GitQuery& git_status_query();  // "status"
const GitQuery& git_remote_query();  // "remote"
const GitQuery& git_branch_query();  // "branch"
const GitQuery& git_head_query();    // "head"

class GitQueryCache {
 public:
  using Clock = session::ProbeClock;
  using Now = std::function<Clock::time_point()>;
  // Starts the refresh of `job` into `table`; false when no thread could be
  // had. The default runs `session::run_git_probe` on a detached thread.
  using Starter = std::function<bool(session::GitProbeJob job, session::GitProbeTable& table)>;

  // Over the process's probe table, the steady clock and detached threads.
  static GitQueryCache& process();

  GitQueryCache(session::GitProbeTable& table, Now now, Starter starter);

  // Never blocks on git: the cached output when fresh, the stale one when
  // allowed, else none; starts a refresh when the entry is older than 2 s
  // and none runs.
  std::optional<std::string> query(const std::string& root, std::string_view label,
                                   const std::vector<std::string>& args, bool accept_stale);
  std::optional<std::string> query(const std::string& root, const GitQuery& which) {
    return query(root, which.label, which.args, which.accept_stale);
  }

 private:
  // realpath(3) costs more than the rest of a query, so a root's canonical
  // form is kept for as long as a git answer stays fresh.
  std::string root_key(const std::string& root, Clock::time_point now);

  struct RootKey {
    std::string key;
    Clock::time_point resolved_at;
  };
  session::GitProbeTable* table_;
  Now now_;
  Starter starter_;
  std::mutex roots_mu_;
  std::unordered_map<std::string, RootKey> roots_;
};

// The cached query on the process cache.
std::optional<std::string> run_git_with_timeout_thread(const std::string& root,
                                                       std::string_view label,
                                                       const std::vector<std::string>& args,
                                                       bool accept_stale);

// The key a checkout root is cached under: canonical when it resolves.
std::string git_cache_root_key(const std::string& root);

// The dirty entries of one checkout (path -> queue time), changes queued
// before `cutoff` left out; untimed entries kept without a time.
std::vector<LocalChange> changed_files_since(
    const std::vector<std::pair<std::string, std::optional<types::Timestamp>>>& entries,
    std::string_view root, const types::Timestamp& cutoff);

// Trimmed, "\" to "/", trailing "/" dropped (not the first character),
// ASCII lower case.
std::string normalize_path_for_compare(std::string_view path);

// A local folder bound to a project, as the twin lookup gathers them.
struct CheckoutCandidate {
  std::string folder;  // canonical when it resolves
  types::Uuid project_id;
  std::optional<std::string> project_name;
  std::optional<types::Uuid> workspace_id;

  friend bool operator==(const CheckoutCandidate&, const CheckoutCandidate&) = default;
};
using CheckoutCandidates = std::map<std::pair<types::Uuid, std::string>, CheckoutCandidate>;

// Adds or merges one candidate; the first known name and workspace win.
// Ignored without a project, for a missing folder or a filesystem root.
void add_checkout_candidate(CheckoutCandidates& candidates, std::string_view folder,
                            const std::optional<types::Uuid>& project_id,
                            const std::optional<std::string>& project_name,
                            const std::optional<types::Uuid>& workspace_id);

// The path's segments with only ASCII letters, digits, "-", "." and "_"
// kept; none when a kept segment is empty, "." or "..".
std::optional<std::vector<std::string>> sanitized_remote_path_segments(std::string_view path);

}  // namespace qx::tools
