/*
 * Reads and changes the index registry and other JSON state under a home folder, and finds the
 * registry entries that can go. Each operation builds its registry object afresh from the home
 * lookup, so nothing is cached here and the shared state is the file itself. Entry times arrive as
 * timestamps and leave as clock instants, while the record methods convert the other way before
 * writing. Pruning reads the projects once, picks entries by the state of the folder and the age
 * of the start mark, then removes them one by one through the state interface.
 */
#include "mcp-tools/domains/keeper/index_registry.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <nlohmann/json.hpp>

#include "mcp-client/checkout/git_queries.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-tools/domains/keeper/keeper_log.hpp"
#include "mcp-types/time/timestamp.hpp"
#include "mcp-types/time/timestamp_clock.hpp"

namespace qx::tools {

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

constexpr std::string_view kStateFolder = ".quorvelantrix";

// An entry without a usable time under `member` gives nothing, so callers need no separate check
// for its presence.
std::optional<system_clock::time_point> entry_time(const nlohmann::json& entry,
                                                   std::string_view member) {
  const auto at = client::indexed_entry_time(entry, member);
  if (!at) return std::nullopt;
  return types::system_time_of(*at);
}

// Calls the home lookup each time, so a changed answer takes effect with the next operation.
client::IndexedProjects registry_of(const HomeLookup& home) {
  return client::IndexedProjects(home());
}

// The cast truncates toward zero: 90.7 seconds gives 90, and -1.5 seconds gives -1.
std::int64_t whole_seconds(system_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

fs::path folder_mappings_path(const fs::path& home) {
  return home / kStateFolder / "mappings.json";
}

std::optional<types::JsonValue> read_json_file(const fs::path& path) {
  // A FIFO or a device there is refused at once, never waited on or drained.
  auto text = client::read_bounded_state_file(path, {}, client::Links::Follow);
  // The result has two levels, and both must hold a value before there is text to parse.
  if (!text || !*text) return std::nullopt;
  // With exceptions turned off, malformed or empty text gives a discarded value, which the next
  // line turns into nothing.
  nlohmann::json value = nlohmann::json::parse(**text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return types::JsonValue(std::move(value));
}

std::optional<system_clock::time_point> parse_rfc3339_instant(std::string_view text) {
  auto parsed = types::Timestamp::parse_rfc3339(text);
  if (!parsed) return std::nullopt;
  return types::system_time_of(*parsed);
}

std::optional<types::JsonValue> read_index_registry_entry(const HomeLookup& home,
                                                          std::string_view folder) {
  auto found = registry_of(home).entry(std::string(folder));
  // An entry that is not an object counts as absent, so callers can look up members without
  // checking the type again.
  if (!found || !found->value.get().is_object()) return std::nullopt;
  return std::move(found->value);
}

bool edit_index_registry(const HomeLookup& home, MissingRegistry missing,
                         const std::function<bool(nlohmann::json& projects)>& edit) {
  const auto registry = registry_of(home);
  if (!registry.file()) return false;
  // `usable` records that the edit was reached and `changed` what it answered. Both live outside
  // the callback because its single false stands for a refused registry as well as for an edit
  // with nothing to do.
  bool usable = false;
  bool changed = false;
  const bool written =
      registry.rewrite([&](nlohmann::json& root, client::IndexedProjects::Source source) {
        using Source = client::IndexedProjects::Source;
        if (source == Source::Missing && missing == MissingRegistry::StartEmpty) {
          // This starting root exists in memory only, and is written when the edit reports a
          // change.
          root = {{"projects", nlohmann::json::object()}, {"version", 1}};
        } else if (source != Source::Parsed || !root.is_object()) {
          return false;
        }
        // Indexing a missing key inserts null, so an absent "projects" and an explicit null both
        // become an empty object on the next line. Any other type is refused before the edit sees
        // it.
        nlohmann::json& projects = root["projects"];
        if (projects.is_null()) projects = nlohmann::json::object();
        if (!projects.is_object()) return false;
        usable = true;
        changed = edit(projects);
        return changed;
      });
  // An edit that changes nothing succeeds without a write. A refused registry gives false, and a
  // changed one gives the outcome of the write.
  return usable && (!changed || written);
}

namespace {

// The `member` time of the registry entry of `folder`; nothing when any step
// on the way finds nothing usable.
std::optional<system_clock::time_point> registry_entry_time(const HomeLookup& home,
                                                            std::string_view folder,
                                                            std::string_view member) {
  const auto at = registry_of(home).entry_time(std::string(folder), member);
  if (!at) return std::nullopt;
  return types::system_time_of(*at);
}

}  // namespace

std::optional<std::int64_t> RegistryFileIndexState::seconds_since_last_index(
    std::string_view folder) const {
  const auto indexed = registry_entry_time(home_, folder, "indexed_at");
  if (!indexed) return std::nullopt;
  // An index time 90.7 seconds ago gives 90; one 5 seconds ahead gives -5.
  return whole_seconds(utc_now_() - *indexed);
}

std::optional<system_clock::time_point> RegistryFileIndexState::indexing_started_at_for_folder(
    std::string_view folder) const {
  return registry_entry_time(home_, folder, "indexing_started_at");
}

bool RegistryFileIndexState::forget_project_index_state(std::string_view folder) const {
  return registry_of(home_).forget_project_index_state(std::string(folder));
}

void RegistryFileIndexState::record_project_index_completion(std::string_view folder,
                                                             const types::Uuid& project) const {
  // Read before the lock: a git child must not run while others wait on it.
  const auto head = client::git_head_commit(fs::path(folder));
  registry_of(home_).record_project_index_completion(std::string(folder), project, head,
                                                     types::timestamp_of(utc_now_()));
}

// 7199 seconds apart gives 1. A `then` 30 minutes ahead gives 0, so the result turns negative only
// from a full hour ahead.
std::int64_t whole_hours_between(system_clock::time_point then, system_clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::hours>(now - then).count();
}

std::string registry_time_text(system_clock::time_point instant) {
  // Microseconds, as the registry's other writers keep them.
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(instant.time_since_epoch()).count();
  std::int64_t secs = micros / 1'000'000;
  std::int64_t frac = micros % 1'000'000;
  // Division truncates toward zero, so an instant before the epoch can leave a negative remainder.
  // Borrowing one second keeps the fraction within 0 to 999999: -1 microsecond becomes second -1
  // with fraction 999999.
  if (frac < 0) {
    frac += 1'000'000;
    --secs;
  }
  // The fraction is stored in nanoseconds, so 123456 microseconds become 123456000. The largest
  // value, 999999000, fits in 32 bits.
  const types::Timestamp stamp{secs, static_cast<std::uint32_t>(frac * 1000)};
  return stamp.to_rfc3339(types::Rfc3339Offset::PlusZero, types::Rfc3339Fraction::Fewest);
}

// Both members come from one read, so they describe the same state of the file. Calling
// has_stats() and indexed_at() separately reads twice, and another writer may come between them.
InitIndexEntry RegistryInitIndexState::entry(std::string_view folder) const {
  InitIndexEntry out;
  const auto found = read_index_registry_entry(home_, folder);
  if (!found) return out;
  // Only the presence of the key counts, not whether its value reads as an id.
  out.has_stats = found->get().contains("project_id");
  out.indexed_at = entry_time(found->get(), "indexed_at");
  return out;
}

void RegistryInitIndexState::record_indexed_at(std::string_view folder,
                                               const types::Uuid& project,
                                               system_clock::time_point instant) const {
  registry_of(home_).record_project_indexed(std::string(folder), project,
                                            types::timestamp_of(instant));
}

// An empty head reader is allowed and records the completion without a commit. The clock is read
// after the head, so the time spent on that lookup is included in the index time.
void RegistryInitIndexState::record_completion(std::string_view folder,
                                               const types::Uuid& project) const {
  // Read before the lock: a git child must not run while others wait on it.
  const auto head = head_ ? head_(std::string(folder)) : std::nullopt;
  const auto now = types::timestamp_of(utc_now_());
  registry_of(home_).record_project_index_completion(std::string(folder), project, head, now);
}

bool mark_project_indexing_started(const HomeLookup& home, const WallClock& utc_now,
                                   std::string_view folder, const types::Uuid& project) {
  return registry_of(home).mark_project_indexing_started(std::string(folder), project,
                                                         types::timestamp_of(utc_now()));
}

void RegistryInitIndexState::forget(std::string_view folder) const {
  (void)registry_of(home_).forget_project_index_state(std::string(folder));
}

std::string_view prune_reason_text(PruneReason reason) {
  // Any value other than MissingPath gets the second text, so a new reason needs its own case
  // here.
  return reason == PruneReason::MissingPath ? "missing_path" : "stranded_started_only";
}

std::vector<PrunableEntry> prunable_index_entries(const nlohmann::json& projects,
                                                  system_clock::time_point now) {
  std::vector<PrunableEntry> prune;
  if (!projects.is_object()) return prune;
  for (const auto& [folder, entry] : projects.items()) {
    struct stat info {};
    // stat follows links, so a link whose target is gone fails with ENOENT. This check comes
    // before the entry's shape is looked at, so a gone folder is listed even when its entry is not
    // an object.
    if (::stat(folder.c_str(), &info) != 0) {
      // A passing fault (EIO, ENOMEM, ...) says nothing about the checkout.
      if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) {
        prune.push_back({folder, PruneReason::MissingPath});
      }
      continue;
    }
    // The mere presence of "indexed_at" keeps an entry, even if its value is not a readable time.
    if (!entry.is_object() || entry.contains("indexed_at")) continue;
    const auto started = entry_time(entry, "indexing_started_at");
    // Without a readable start time the age is unknown, so the entry stays.
    if (!started) continue;
    // The limit is inclusive on whole seconds: 899.9 seconds truncates to 899 and stays, 900 is
    // listed. A start in the future has a negative or zero age and stays too.
    if (whole_seconds(now - *started) >= kStrandedIndexSecs) {
      prune.push_back({folder, PruneReason::StrandedStartedOnly});
    }
  }
  return prune;
}

// `state` has to work on the same registry as `home`, or the entries found here are not the ones
// removed.
void prune_local_index_registry(const HomeLookup& home, const WallClock& utc_now,
                                const LocalIndexState& state) {
  const auto projects = registry_of(home).projects();
  if (!projects) return;
  // One snapshot and one clock reading decide for the whole pass. Each listed entry holds its own
  // copy of the folder name.
  for (const auto& entry : prunable_index_entries(projects->get(), utc_now())) {
    keeper_log(KeeperLevel::Debug, "keep-warm: pruning local index entry " + entry.folder + " (" +
                                       std::string(prune_reason_text(entry.reason)) + ")");
    (void)state.forget_project_index_state(entry.folder);
  }
}

}  // namespace qx::tools
