/*
 * Answers git questions about a checkout from a shared table of earlier probe results, and holds
 * helpers that normalize changed files, checkout candidates and remote paths. A query maps its
 * root to a canonical key, reads the table entry for that key and label, and returns what is there
 * while a background probe refreshes it. The entry's `refreshing` mark keeps a second probe from
 * starting for the same key. Callers must therefore accept an empty answer on first use and ask
 * again later.
 */
#include "mcp-tools/domains/search/checkout/git_cache.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace fs = std::filesystem;

namespace {

// Up to 2 seconds old, an answer is returned with no new probe; up to 30 seconds old, it is
// returned only to callers that accept stale answers, and a refresh is due.
constexpr std::chrono::seconds kGitFreshWindow{2};
constexpr std::chrono::seconds kGitStaleWindow{30};

// The detached thread keeps a reference to the table, so the table must outlive it. A thread that
// cannot be created is reported as false, which lets the caller undo its `refreshing` mark.
bool start_detached_probe(session::GitProbeJob job, session::GitProbeTable& table) {
  try {
    std::thread([job = std::move(job), &table] { session::run_git_probe(job, table); }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// Plain range tests keep the result independent of the locale and reject every byte of a non-ASCII
// character.
bool is_ascii_kept(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

const GitQuery& git_status_query() {
  // With `-z`, paths come NUL-separated and unquoted, so names with spaces or non-ASCII characters
  // need no unescaping.
  static const GitQuery query{
      "status", {"status", "--porcelain=v1", "-z", "--untracked-files=normal"}, true};
  return query;
}
const GitQuery& git_remote_query() {
  static const GitQuery query{"remote", {"config", "--get", "remote.origin.url"}, false};
  return query;
}
const GitQuery& git_branch_query() {
  // On a detached HEAD this command fails without a message, so there is no branch name to report.
  static const GitQuery query{"branch", {"symbolic-ref", "--quiet", "--short", "HEAD"}, true};
  return query;
}
const GitQuery& git_head_query() {
  static const GitQuery query{"head", {"rev-parse", "HEAD"}, true};
  return query;
}

GitQueryCache& GitQueryCache::process() {
  // Never destroyed: refresh threads may still store while the process ends.
  static auto* cache =
      new GitQueryCache(session::GitProbeTable::process(), Clock::now, start_detached_probe);
  return *cache;
}

GitQueryCache::GitQueryCache(session::GitProbeTable& table, Now now, Starter starter)
    : table_(&table), now_(std::move(now)), starter_(std::move(starter)) {}

std::string git_cache_root_key(const std::string& root) {
  // realpath(3) straight: this runs on every query of every search.
  char resolved[PATH_MAX];
  // A root that cannot be resolved, such as a deleted folder, is keyed by its own text, so it can
  // still be looked up.
  if (::realpath(root.c_str(), resolved) == nullptr) return types::utf8_lossy(root);
  return types::utf8_lossy(resolved);
}

// Remembers each resolved root for 2 seconds, so a retargeted symlink is noticed after that. The
// lock is held while resolving, so concurrent callers take turns.
std::string GitQueryCache::root_key(const std::string& root, Clock::time_point now) {
  constexpr std::size_t kMaxRoots = 256;
  std::lock_guard lock(roots_mu_);
  // The last condition refuses an entry stamped later than `now`, which can happen when another
  // thread read its clock later but got the lock first.
  if (auto it = roots_.find(root); it != roots_.end() &&
                                   now - it->second.resolved_at <= kGitFreshWindow &&
                                   now >= it->second.resolved_at) {
    return it->second.key;
  }
  // The map is emptied as a whole at 256 roots; this costs only fresh resolutions.
  if (roots_.size() >= kMaxRoots) roots_.clear();
  std::string key = git_cache_root_key(root);
  roots_.insert_or_assign(root, RootKey{key, now});
  return key;
}

// Does not wait for the probe's answer: the result is settled from the table before a probe is
// started. For a 10-second-old entry, a caller accepting stale answers gets the old output and
// another gets nothing, yet either one triggers the refresh.
std::optional<std::string> GitQueryCache::query(const std::string& root, std::string_view label,
                                                const std::vector<std::string>& args,
                                                bool accept_stale) {
  const auto now = now_();
  // The arguments are not part of the key, so one label must always go with the same arguments;
  // otherwise one query would be served another's output.
  session::GitProbeKey key{root_key(root, now), std::string(label)};
  struct Decision {
    std::optional<std::string> result;
    bool start = false;
  };
  Decision decision = table_->with_entries([&](session::GitProbeTable::Entries& entries) {
    Decision d;
    auto it = entries.find(key);
    if (it != entries.end()) {
      const auto age = now - it->second.finished_at;
      if (age <= kGitFreshWindow) {
        d.result = it->second.output;
        return d;
      }
      if (accept_stale && age <= kGitStaleWindow) d.result = it->second.output;
      // A probe is already on its way; the caller still gets the stale output chosen above, if
      // there was one.
      if (it->second.refreshing) return d;
      it->second.refreshing = true;
    } else {
      // The placeholder is stamped with the current time, so for the next 2 seconds further
      // queries see a fresh but empty answer unless the probe stores its own first.
      entries.emplace(key, session::GitProbeEntry{std::nullopt, now, true});
    }
    d.start = true;
    return d;
  });
  if (decision.start) {
    // Under the canonical root: the refresh stores its answer under the
    // job's key, which must be the key queries look up.
    session::GitProbeJob job{key.checkout_root, std::string(label), args};
    if (!starter_(std::move(job), *table_)) {
      // No thread: the entry must not stay marked, or no refresh would ever run.
      table_->with_entries([&](session::GitProbeTable::Entries& entries) {
        if (auto it = entries.find(key); it != entries.end()) it->second.refreshing = false;
      });
    }
  }
  return decision.result;
}

// Returns what the process-wide cache holds at this moment; it does not itself wait for git.
std::optional<std::string> run_git_with_timeout_thread(const std::string& root,
                                                       std::string_view label,
                                                       const std::vector<std::string>& args,
                                                       bool accept_stale) {
  return GitQueryCache::process().query(root, label, args, accept_stale);
}

// Entries without a time are kept, as are those exactly at the cutoff. `root` is expected without
// a trailing slash, whose empty last component would match no file below it.
std::vector<LocalChange> changed_files_since(
    const std::vector<std::pair<std::string, std::optional<types::Timestamp>>>& entries,
    std::string_view root, const types::Timestamp& cutoff) {
  std::vector<LocalChange> out;
  const fs::path root_path{std::string(root)};
  for (const auto& [recorded, when] : entries) {
    if (when && *when < cutoff) continue;
    LocalChange change;
    change.absolute_path = recorded;
    const fs::path path{recorded};
    std::string relative = recorded;
    // Component-wise: /work/app never strips /work/application.
    auto [root_end, path_at] =
        std::mismatch(root_path.begin(), root_path.end(), path.begin(), path.end());
    // Only a path that matches the whole root is shortened: root /work/app turns
    // /work/app/src/a.cpp into src/a.cpp, while a path elsewhere keeps its full text.
    if (!root_path.empty() && root_end == root_path.end()) {
      fs::path rest;
      for (auto it = path_at; it != path.end(); ++it) rest /= *it;
      relative = rest.string();
    }
    for (char& c : relative) {
      if (c == '\\') c = '/';
    }
    change.relative_path = std::move(relative);
    change.modified_at = when;
    std::error_code ec;
    // Deleted files stay in the list with `exists` false, so the caller can still report the
    // removal.
    change.exists = fs::exists(path, ec) && !ec;
    out.push_back(std::move(change));
  }
  return out;
}

std::string normalize_path_for_compare(std::string_view path) {
  std::string text(types::trim_white_space(path));
  for (char& c : text) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Candidates are keyed by project and canonical folder, so different spellings of one folder
// merge. An entry without a project id, or whose folder is not a directory, is ignored.
void add_checkout_candidate(CheckoutCandidates& candidates, std::string_view folder,
                            const std::optional<types::Uuid>& project_id,
                            const std::optional<std::string>& project_name,
                            const std::optional<types::Uuid>& workspace_id) {
  if (!project_id) return;
  const fs::path path{std::string(folder)};
  std::error_code ec;
  if (!fs::is_directory(path, ec) || ec) return;
  // Rejects the filesystem root, and also a bare relative name, which has no parent part.
  if (!path.has_parent_path() || path.parent_path() == path || !path.has_relative_path()) return;
  fs::path canonical = fs::canonical(path, ec);
  const std::string key_folder = types::utf8_lossy(ec ? path.string() : canonical.string());
  auto [it, inserted] = candidates.try_emplace(
      std::pair{*project_id, key_folder},
      CheckoutCandidate{key_folder, *project_id, project_name, workspace_id});
  if (inserted) return;
  // A repeat only fills gaps: a name or workspace id already recorded is never replaced by a later
  // one.
  if (!it->second.project_name) it->second.project_name = project_name;
  if (!it->second.workspace_id) it->second.workspace_id = workspace_id;
}

// Blank segments are skipped, so "/team//my repo.git" gives "team" and "myrepo.git". An empty path
// gives an empty list, which differs from the empty optional that marks a rejected path.
std::optional<std::vector<std::string>> sanitized_remote_path_segments(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment_text = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!types::trim_white_space(segment_text).empty()) {
      std::string kept;
      for (char c : segment_text) {
        if (is_ascii_kept(c)) kept.push_back(c);
      }
      // Tested after filtering, because dropping characters can create a dot segment: ".~."
      // becomes "..". One such segment rejects the whole path.
      if (kept.empty() || kept == "." || kept == "..") return std::nullopt;
      segments.push_back(std::move(kept));
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

}  // namespace qx::tools
