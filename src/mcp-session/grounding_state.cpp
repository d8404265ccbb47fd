/*
 * Keeps a per-folder record of unread grounding hits in a JSON file, which is reread for each
 * operation, so no state is held in memory between calls. Recording writes an entry under the
 * exact key, while peeking, counting skips and clearing use the folder lookup and may reach an
 * ancestor's or descendant's entry. The writers that change one entry take the file lock, load
 * again under it and replace the whole file. Failures to lock, read or write are swallowed.
 */
#include "mcp-session/grounding_state.hpp"

#include <limits>
#include <utility>

#include "mcp-client/state_file.hpp"
#include "mcp-session/folder_lookup.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::session {

namespace fs = std::filesystem;


// ---- file form ----

namespace {

// "top_kinds" is left out of the file when empty.
bool no_kinds(const void* slot) {
  return static_cast<const std::vector<std::string>*>(slot)->empty();
}

// Copies the ordinary string-list kind and adds the test for leaving it out. The copy is static
// because callers receive a reference to it.
const types::json::Kind& kinds_kind() {
  static const types::json::Kind kind = [] {
    types::json::Kind k = types::json::kind_of<std::vector<std::string>>();
    k.absent = &no_kinds;
    return k;
  }();
  return kind;
}

}  // namespace

const types::json::Record& describe(const GroundingSummary*) {
  static constexpr types::json::Field fields[] = {
      types::json::defaulted<&GroundingSummary::hit_count>("hit_count"),
      types::json::defaulted<&GroundingSummary::decision_count>("decision_count"),
      types::json::defaulted<&GroundingSummary::stale_count>("stale_count"),
      types::json::field<&GroundingSummary::newest_source_at>("newest_source_at"),
      types::json::field<&GroundingSummary::oldest_source_at>("oldest_source_at"),
      types::json::Field{"top_kinds",
                  {},
                  {},
                  types::json::Presence::defaulted,
                  &types::json::detail::slot<&GroundingSummary::top_kinds>,
                  &kinds_kind},
  };
  static constexpr types::json::Record record{"GroundingSummary", fields};
  return record;
}

const types::json::Record& describe(const GroundingEntry*) {
  static constexpr types::json::Field fields[] = {
      types::json::defaulted<&GroundingEntry::unread_hits>("unread_hits"),
      types::json::defaulted<&GroundingEntry::skip_counter>("skip_counter"),
      types::json::defaulted<&GroundingEntry::summary>("summary"),
      types::json::field<&GroundingEntry::updated_at>("updated_at"),
  };
  static constexpr types::json::Record record{"GroundingEntry", fields};
  return record;
}

const types::json::Record& describe(const GroundingStateFile*) {
  static constexpr types::json::Field fields[] = {
      types::json::defaulted<&GroundingStateFile::workspaces>("workspaces"),
  };
  static constexpr types::json::Record record{"GroundingStateFile", fields};
  return record;
}

namespace {

constexpr std::string_view kLockRefusal =
    "Refusing a grounding state lock that is not a regular file: ";
constexpr client::BoundedReadMessages kReadMessages{
    "Refusing a grounding state file that is not a regular file: ",
    "Grounding state file is too large: ",
    "Refusing a grounding state file that is not a regular file or too large: ",
};

// What reading the file found; malformed content gives the empty state.
struct Loaded {
  GroundingStateFile state;
  // The file was absent or its bytes were read (well-formed or not). A file
  // that exists but could not be read is not replaced: rewriting it from an
  // empty state would throw its entries away.
  bool replaceable = true;
};

// An empty path or an absent file gives an empty, replaceable state. The same holds for malformed
// content, so the next recorded summary overwrites a damaged file.
Loaded load_from(const fs::path& file) {
  Loaded out;
  if (file.empty()) return out;
  auto text = client::read_bounded_state_file(file, kReadMessages, client::Links::Follow,
                                              kGroundingStateFileLimit);
  // Two levels are tested: no outer value means the read failed, while an empty inner one means
  // there was no file.
  if (!text) {
    out.replaceable = false;
    return out;
  }
  if (!*text) return out;
  if (auto decoded = types::json::from_text<GroundingStateFile>(**text)) out.state = std::move(*decoded);
  return out;
}

std::string render(const GroundingStateFile& state) {
  return client::pretty_json(types::json::to_text(state));
}

void write_to(const fs::path& file, const GroundingStateFile& state) {
  (void)client::replace_state_file(file, render(state));
}

// A bare file name has an empty parent, which counts as success because there is nothing to
// create.
bool make_parent(const fs::path& file) {
  const fs::path parent = file.parent_path();
  return parent.empty() || client::create_folder(parent).ok();
}

// Keys that are blank, or that could not be written back as JSON text.
bool usable_key(std::string_view key) {
  return !types::trim_white_space(key).empty() && types::valid_utf8(key);
}

// Bytes that are not UTF-8 are replaced rather than refused, so one bad string does not cost the
// whole summary.
void sanitise(std::optional<std::string>& text) {
  if (text && !types::valid_utf8(*text)) text = types::utf8_lossy(*text);
}

void sanitise(GroundingSummary& summary) {
  sanitise(summary.newest_source_at);
  sanitise(summary.oldest_source_at);
  for (auto& kind : summary.top_kinds) {
    if (!types::valid_utf8(kind)) kind = types::utf8_lossy(kind);
  }
}

// Resets the entry but leaves its key in the map. `updated_at` is left to the caller, which stamps
// it before writing.
void make_idle(GroundingEntry& entry) {
  entry.unread_hits = 0;
  entry.skip_counter = 0;
  entry.summary = GroundingSummary{};
}

using Entries = std::map<std::string, GroundingEntry>;

Entries::const_iterator find_entry(const Entries& entries, std::string_view key) {
  return find_folder_entry(entries, key);
}

// Read-change-write of the entry `key` finds, under the file's lock. `change`
// returns whether anything is to be written.
template <class Change>
void change_found_entry(std::string_view key, Change&& change) {
  if (!usable_key(key)) return;
  const auto file = grounding_state_path();
  if (!file || file->empty()) return;
  // Most calls find nothing to change: they neither lock nor create anything.
  {
    // This first look is unlocked and serves only as a filter. An unreadable file also ends here,
    // since it loads as an empty state.
    const Loaded loaded = load_from(*file);
    if (find_entry(loaded.state.workspaces, key) == loaded.state.workspaces.end()) return;
  }
  auto lock = client::lock_state_file(*file, kLockRefusal);
  if (!lock) return;
  // Loaded again because another process may have written between the first look and the lock;
  // changing the earlier copy would undo that write. `lock` lives to the end of the function and
  // so covers write_to as well.
  Loaded loaded = load_from(*file);
  if (!loaded.replaceable) return;
  auto& entries = loaded.state.workspaces;
  const auto found = find_entry(entries, key);
  if (found == entries.end()) return;
  // find_entry returns a const iterator, so the entry is looked up once more by its actual key,
  // which may differ from `key`, to get a mutable reference.
  GroundingEntry& entry = entries.find(found->first)->second;
  // When `change` declines, neither the timestamp nor the file is touched.
  if (!change(entry)) return;
  entry.updated_at = types::Timestamp::now_for_state_files();
  write_to(*file, loaded.state);
}

}  // namespace

// ---- operations ----

std::optional<fs::path> grounding_state_path() {
  // An explicit setting wins even when empty. The result is then an empty path rather than none,
  // which is why the writers test for both.
  if (const auto& explicit_path = types::current_settings().grounding_state_file) {
    return fs::path(*explicit_path);
  }
  if (auto home = client::user_home_folder()) {
    return *home / ".quorvelantrix" / "grounding-state.json";
  }
  return std::nullopt;
}

GroundingStateFile load_grounding_state() {
  const auto file = grounding_state_path();
  if (!file) return {};
  return load_from(*file).state;
}

void save_grounding_state(const GroundingStateFile& state) {
  const auto file = grounding_state_path();
  if (!file || file->empty() || !make_parent(*file)) return;
  auto lock = client::lock_state_file(*file, kLockRefusal);
  if (!lock) return;
  write_to(*file, state);
}

// The pointer leads into `state`, so it must not outlive that object or the removal of the entry.
const GroundingEntry* find_grounding_entry(const GroundingStateFile& state, std::string_view key) {
  const auto it = find_entry(state.workspaces, key);
  return it == state.workspaces.end() ? nullptr : &it->second;
}

std::optional<std::string> find_grounding_key(const GroundingStateFile& state,
                                              std::string_view key) {
  const auto it = find_entry(state.workspaces, key);
  if (it == state.workspaces.end()) return std::nullopt;
  return it->first;
}

void record_grounding_summary(std::string_view key, GroundingSummary summary) {
  if (!usable_key(key)) return;
  const auto file = grounding_state_path();
  // The folder is created before locking, so the first record works when the state folder does not
  // exist yet.
  if (!file || file->empty() || !make_parent(*file)) return;
  auto lock = client::lock_state_file(*file, kLockRefusal);
  if (!lock) return;
  Loaded loaded = load_from(*file);
  if (!loaded.replaceable) return;

  const std::uint32_t hits = summary.hit_count;
  // Without hits the remaining fields are dropped too, so an idle entry carries no leftover
  // counts, times or kinds.
  if (hits == 0) summary = GroundingSummary{};
  sanitise(summary);
  const std::string now = types::Timestamp::now_for_state_files();
  // Uses the exact key, not the folder lookup: recording for /work/app/src adds an entry of its
  // own even when /work/app has one. Other folders' entries were loaded under the lock and are
  // written back with it.
  GroundingEntry& entry = loaded.state.workspaces[std::string(key)];
  entry.unread_hits = hits;
  entry.skip_counter = 0;
  entry.summary = std::move(summary);
  entry.updated_at = now;
  write_to(*file, loaded.state);
}

// Reads without the lock and works on its own copy of the state, so it never waits for a writer.
std::optional<GroundingSummary> peek_grounding_summary(std::string_view key) {
  if (!usable_key(key)) return std::nullopt;
  const auto file = grounding_state_path();
  if (!file) return std::nullopt;
  Loaded loaded = load_from(*file);
  const auto it = find_entry(loaded.state.workspaces, key);
  if (it == loaded.state.workspaces.end()) return std::nullopt;
  const GroundingEntry& entry = it->second;
  // note_grounding_skip resets an entry once it reaches the limit, so the second test matters for
  // counters that got into the file another way, such as through save_grounding_state.
  if (entry.unread_hits == 0 || entry.skip_counter >= kGroundingReminderLimit) return std::nullopt;
  GroundingSummary out = entry.summary;
  if (out.hit_count == 0) out.hit_count = entry.unread_hits;
  return out;
}

// With five unread hits, the first two calls store counters of 1 and 2. The third reaches 3 and
// resets the entry, and a fourth finds nothing unread and writes nothing.
void note_grounding_skip(std::string_view key) {
  change_found_entry(key, [](GroundingEntry& entry) {
    if (entry.unread_hits == 0) return false;
    // The counter comes from the file and may hold any value. Stopping at the maximum keeps it
    // from wrapping to 0, which would start the reminders over.
    if (entry.skip_counter < std::numeric_limits<std::uint32_t>::max()) ++entry.skip_counter;
    if (entry.skip_counter >= kGroundingReminderLimit) make_idle(entry);
    return true;
  });
}

// Through the folder lookup, a call from a subfolder can clear its ancestor's entry. An entry that
// is already idle is still rewritten with a new timestamp.
void clear_grounding_unread(std::string_view key) {
  change_found_entry(key, [](GroundingEntry& entry) {
    make_idle(entry);
    return true;
  });
}

}  // namespace qx::session
