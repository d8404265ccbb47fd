/*
 * Keeps a map from session id to model and capture time in a JSON file, with nothing held in
 * memory between calls. A lookup reads and decodes the whole file, then judges the one entry's
 * age. A record reads it again, puts its entry in, drops stale and surplus ones and replaces the
 * file. Both use the same reader, which turns bad content into an empty map, so a record after
 * that starts over with its own entry alone.
 */
#include "mcp-session/model_cache.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include "mcp-client/state_file.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::session {

namespace fs = std::filesystem;

namespace {

struct CachedModel {
  std::string canonical_model_id;
  // 0 when the clock read earlier than 1970 at recording; such an entry is stale once the clock
  // reads past 86,400.
  std::uint64_t captured_at_secs = 0;
};

// The pointer only picks the overload and is never read; the record and its fields are static
// because the returned reference outlives the call.
const types::json::Record& describe(const CachedModel*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&CachedModel::canonical_model_id>("canonical_model_id"),
      json::field<&CachedModel::captured_at_secs>("captured_at_secs"),
  };
  static constexpr json::Record record{"CachedModel", fields};
  return record;
}

// Session id to entry; a repeated id keeps its later entry.
using SessionEntries = std::map<std::string, CachedModel>;

struct CacheFile {
  SessionEntries sessions;
};

const types::json::Record& describe(const CacheFile*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::defaulted<&CacheFile::sessions>("sessions"),
  };
  static constexpr json::Record record{"CacheFile", fields};
  return record;
}

// Seconds since 1970; none while the clock reads earlier.
std::optional<std::uint64_t> epoch_seconds(WallTime now) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
  // Tested on the raw ticks, since the cast truncates toward zero: half a second before 1970 would
  // come out as 0 seconds and pass.
  if (now.time_since_epoch().count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(secs.count());
}

// The earliest capture time still fresh. At 100,000 it is 13,600; at 50,000 the unsigned
// subtraction would wrap, so it is 0. Callers reject only what is strictly below it, so an entry
// exactly 86,400 seconds old stays.
std::uint64_t oldest_fresh(std::uint64_t now) {
  return now > kSessionModelMaxAgeSecs ? now - kSessionModelMaxAgeSecs : 0;
}

// Unreadable or invalid content counts as no entries; so does anything but
// a regular file (or a link to one) of at most the state-file limit.
SessionEntries read_entries(const fs::path& file) {
  auto text = client::read_bounded_state_file(file, {}, client::Links::Follow);
  if (!text || !*text) return {};
  auto decoded = types::json::from_text<CacheFile>(**text);
  if (!decoded) return {};
  return std::move(decoded->sessions);
}

// One id or model that is not UTF-8 costs every entry: the result is then an empty object.
std::string render(SessionEntries entries) {
  std::string text = client::pretty_json(types::json::to_text(CacheFile{std::move(entries)}));
  // Text that is not UTF-8 cannot be written as JSON.
  return types::valid_utf8(text) ? text : "{}";
}

}  // namespace

std::optional<fs::path> session_model_cache_path(const types::Settings& settings) {
  if (const auto& explicit_path = settings.session_model_cache) return fs::path(*explicit_path);
  if (const auto& state = settings.xdg_state_home) {
    return fs::path(*state) / "quorvelantrix-mcp" / "session-models.json";
  }
  if (const auto& home = settings.home) {
    return fs::path(*home) / ".local" / "state" / "quorvelantrix-mcp" / "session-models.json";
  }
  if (const auto& profile = settings.user_profile) {
    return fs::path(*profile) / ".quorvelantrix" / "session-models.json";
  }
  return std::nullopt;
}

SessionModelCache::SessionModelCache(std::optional<fs::path> file, WallClock clock)
    : file_(std::move(file)), clock_(clock ? std::move(clock) : system_wall_clock()) {}

SessionModelCache SessionModelCache::from_settings(const types::Settings& settings) {
  return SessionModelCache(session_model_cache_path(settings));
}

std::optional<std::string> SessionModelCache::lookup(std::string_view session_id) const {
  const std::string_view id = types::trim_white_space(session_id);
  if (id.empty() || !file_) return std::nullopt;
  auto entries = read_entries(*file_);
  auto it = entries.find(std::string(id));
  if (it == entries.end()) return std::nullopt;
  const auto now = epoch_seconds(clock_());
  // With a clock before 1970 the age goes unchecked and the entry is returned; one stamped in the
  // future passes too.
  if (now && it->second.captured_at_secs < oldest_fresh(*now)) return std::nullopt;
  return std::move(it->second.canonical_model_id);
}

void SessionModelCache::record(std::string_view session_id,
                               std::string_view canonical_model_id) const {
  const std::string_view id = types::trim_white_space(session_id);
  const std::string_view model = types::trim_white_space(canonical_model_id);
  if (id.empty() || model.empty() || !file_) return;

  auto entries = read_entries(*file_);
  const auto now = epoch_seconds(clock_());
  // Goes in before the pruning, so it counts toward the limit; a known id gets the new model and
  // time.
  entries.insert_or_assign(std::string(id), CachedModel{std::string(model), now.value_or(0)});
  if (now) {
    std::erase_if(entries,
                  [&](const auto& e) { return e.second.captured_at_secs < oldest_fresh(*now); });
  }
  if (entries.size() > kSessionModelMaxEntries) {
    // The map is ordered by id, so the entries are sorted by time in a vector: of 257, the one
    // with the lowest time goes. Among equal times the choice is unspecified.
    std::vector<std::pair<std::string, CachedModel>> newest(entries.begin(), entries.end());
    std::sort(newest.begin(), newest.end(), [](const auto& a, const auto& b) {
      return a.second.captured_at_secs > b.second.captured_at_secs;
    });
    newest.resize(kSessionModelMaxEntries);
    entries = SessionEntries(newest.begin(), newest.end());
  }

  // Without a lock: the last rename wins, and each write has a temporary of
  // its own, so no writer ever puts a torn file in place. Failures are
  // silent; the cache is advisory.
  if (const fs::path parent = file_->parent_path(); !parent.empty()) {
    if (!client::create_folder(parent)) return;
  }
  client::remove_stale_temporaries(*file_);
  (void)client::replace_state_file(*file_, render(std::move(entries)));
}

std::optional<std::string> lookup_cached_session_model(std::string_view session_id) {
  return SessionModelCache::from_settings(types::current_settings()).lookup(session_id);
}

void record_session_model(std::string_view session_id, std::string_view canonical_model_id) {
  SessionModelCache::from_settings(types::current_settings())
      .record(session_id, canonical_model_id);
}

}  // namespace qx::session
