#include "mcp-server/shared/dry_run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "mcp-client/readiness/activation.hpp"
#include "mcp-client/readiness/harness_readiness.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-types/files/fd_io.hpp"

namespace qx::server {

namespace {

std::atomic<bool> g_dry_run{false};
std::mutex g_plan_mu;
std::vector<PlannedFileChange> g_plan;
// By the file a path leads to (planned_text_key).
std::map<std::string, std::optional<std::string>> g_planned_texts;
std::atomic<std::uint64_t> g_changes{0};

struct KindStyle {
  std::string_view label;
  std::string_view style;
};
constexpr KindStyle kKinds[] = {
    {"+ create  ", "32"}, {"~ modify  ", "33"}, {"= unchanged", "2"},
    {"- delete  ", "31"}, {"> start   ", "36"},
};
constexpr std::size_t kKindCount = std::size(kKinds);

}  // namespace

void set_dry_run_mode(bool on) {
  g_dry_run.exchange(on);
  client::set_installation_persistence_enabled(!on);
  if (on) {
    std::lock_guard lock(g_plan_mu);
    g_plan.clear();
    g_planned_texts.clear();
  }
}

bool is_dry_run() { return g_dry_run.load(); }

namespace {

// What two steps of one run do to a file, one after the other, as the
// plan names it: the file as the run leaves it against the file as it
// stands; none where the run leaves it as it was not (made, then removed).
std::optional<PlannedChangeKind> one_after_the_other(PlannedChangeKind first,
                                                     PlannedChangeKind then) {
  using Kind = PlannedChangeKind;
  if (then == Kind::Unchanged || first == then) return first;
  if (first == Kind::Unchanged) return then;
  if (first == Kind::Create) {
    if (then == Kind::Delete) return std::nullopt;
    return Kind::Create;
  }
  if (first == Kind::Delete) return Kind::Modify;
  return then;
}

}  // namespace

void record_planned_change(std::string_view path, PlannedChangeKind kind, std::string detail) {
  std::lock_guard lock(g_plan_mu);
  // Steps that each write a shared file (an editor's global and project
  // rules both record the installation's readiness) plan it once, with
  // every reason given, by what the run as a whole does to it.
  const auto same = std::find_if(g_plan.begin(), g_plan.end(), [&](const PlannedFileChange& c) {
    return c.path == path &&
           (c.kind == PlannedChangeKind::Start) == (kind == PlannedChangeKind::Start);
  });
  if (same == g_plan.end()) {
    g_plan.push_back({std::string(path), kind, std::move(detail)});
    return;
  }
  const auto whole = one_after_the_other(same->kind, kind);
  if (!whole) {
    g_plan.erase(same);
    return;
  }
  if (*whole != same->kind) same->detail.clear();
  same->kind = *whole;
  if (same->detail.find(detail) == std::string::npos) same->detail += detail;
}

namespace {

bool nothing_at(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

}  // namespace

void record_planned_write(const std::string& path, std::string detail) {
  record_planned_change(path, nothing_at(path) ? PlannedChangeKind::Create : PlannedChangeKind::Modify,
                        std::move(detail));
}

void record_planned_creation(const std::string& path, std::string detail) {
  if (nothing_at(path)) record_planned_change(path, PlannedChangeKind::Create, std::move(detail));
}

void record_planned_readiness(const client::HarnessReadinessEvidence& evidence,
                              std::string detail) {
  const std::filesystem::path installation = client::installation_state_path();
  record_planned_creation(installation.string(), "  (this installation's id)\n");
  record_planned_creation(client::with_extension(installation, "lock").string(), "");
  const std::filesystem::path readiness = client::harness_readiness_path();
  const auto id = client::read_installation_id();
  if (!id || !*id || !client::harness_readiness_evidence_recorded(readiness, **id, evidence)) {
    record_planned_write(readiness.string(), std::move(detail));
  }
  record_planned_creation(client::with_extension(readiness, "lock").string(), "");
}

namespace {

// One key for a file however a step names it: through a link to it, or
// through a link to a folder on its way.
std::string planned_text_key(std::string_view path) {
  std::error_code ec;
  std::filesystem::path file = std::filesystem::weakly_canonical(std::string(path), ec);
  return normalise_plan_path(ec ? std::string(path) : file.string());
}

}  // namespace

void record_planned_text(std::string_view path, std::optional<std::string> text) {
  std::string key = planned_text_key(path);
  std::lock_guard lock(g_plan_mu);
  g_planned_texts[std::move(key)] = std::move(text);
}

std::optional<std::optional<std::string>> planned_content(std::string_view path) {
  const std::string key = planned_text_key(path);
  std::lock_guard lock(g_plan_mu);
  const auto found = g_planned_texts.find(key);
  if (found == g_planned_texts.end()) return std::nullopt;
  return found->second;
}

std::vector<PlannedFileChange> take_dry_run_changes() {
  std::lock_guard lock(g_plan_mu);
  std::vector<PlannedFileChange> out;
  out.swap(g_plan);
  // The plan taken, what its steps would have left goes with it.
  g_planned_texts.clear();
  return out;
}

std::uint64_t changes_so_far() { return g_changes.load(); }

void count_change_made() { g_changes.fetch_add(1); }

void end_dry_run() {
  g_dry_run.exchange(false);
  client::set_installation_persistence_enabled(true);
  (void)take_dry_run_changes();
}

std::string normalise_plan_path(std::string_view path) {
  std::string out;
  const bool absolute = !path.empty() && path.front() == '/';
  bool first = true;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    i = slash + 1;
    // A leading "." is kept; other "." components and empty ones do not count.
    if (part.empty() || (part == "." && !(first && !absolute))) {
      if (!part.empty()) first = false;
      continue;
    }
    if (!out.empty() || absolute) out += '/';
    out += part;
    first = false;
  }
  return out.empty() && absolute ? "/" : out;
}

std::string render_dry_run_summary(const std::vector<PlannedFileChange>& plan, bool styled) {
  std::string out = "\n" + paint("DRY RUN", "1;33", styled) + " " +
                    paint("no files were modified", "2", styled) + "\n\n";
  if (plan.empty()) {
    return out + "  " + paint("Nothing to change.", "2", styled) + "\n\n";
  }
  std::size_t counts[kKindCount] = {};
  std::set<std::string> paths;
  for (const auto& change : plan) {
    const auto& kind = kKinds[static_cast<int>(change.kind)];
    ++counts[static_cast<int>(change.kind)];
    // What would be started is named, not a path.
    if (change.kind != PlannedChangeKind::Start) paths.insert(normalise_plan_path(change.path));
    out += "  " + paint(kind.label, kind.style, styled) + " " + change.path + "\n";
    std::size_t start = 0;
    while (start < change.detail.size()) {
      std::size_t end = change.detail.find('\n', start);
      std::size_t next = end == std::string::npos ? change.detail.size() : end + 1;
      if (end == std::string::npos) end = change.detail.size();
      std::string_view line(change.detail.data() + start, end - start);
      if (!line.empty() && line.back() == '\r' && end < change.detail.size()) line.remove_suffix(1);
      out += "  " + paint(line, "2", styled) + "\n";
      start = next;
    }
  }
  out += "\n  " + std::to_string(plan.size()) + " planned operation(s) across " +
         std::to_string(paths.size()) + " path(s): " + std::to_string(counts[0]) + " create, " +
         std::to_string(counts[1]) + " modify, " + std::to_string(counts[3]) + " delete, " +
         std::to_string(counts[2]) + " unchanged";
  const std::size_t starts = counts[static_cast<int>(PlannedChangeKind::Start)];
  if (starts > 0) out += ", " + std::to_string(starts) + " start";
  out += "\n";
  out += "  " + paint("Re-run without --dry-run to apply.", "36", styled) + "\n\n";
  return out;
}

void print_dry_run_summary() {
  const std::string text = render_dry_run_summary(take_dry_run_changes(), types::styled_output(1));
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace qx::server
