#include "mcp-session/model_cache.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "mcp-types/fd_io.hpp"
#include "mcp-types/json_reader.hpp"
#include "mcp-types/json_record.hpp"
#include "mcp-types/json_writer.hpp"
#include "mcp-types/unicode_text.hpp"

namespace qx::session {

namespace fs = std::filesystem;

namespace {

struct CachedModel {
  std::string canonical_model_id;
  std::uint64_t captured_at_secs = 0;
};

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
struct SessionEntries {
  std::map<std::string, CachedModel> by_id;
};

struct CacheFile {
  SessionEntries sessions;
};

}  // namespace
}  // namespace qx::session

namespace qx::types::json {
template <>
struct KindOf<session::SessionEntries> {
  static const Kind& get();
};
}  // namespace qx::types::json

namespace qx::session {
namespace {

const types::json::Record& describe(const CacheFile*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::defaulted<&CacheFile::sessions>("sessions"),
  };
  static constexpr json::Record record{"CacheFile", fields};
  return record;
}

nlohmann::json entries_to_value(const SessionEntries& entries) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [id, model] : entries.by_id) {
    out[id] = {{"canonical_model_id", model.canonical_model_id},
               {"captured_at_secs", model.captured_at_secs}};
  }
  return out;
}

// Seconds since 1970; none while the clock reads earlier.
std::optional<std::uint64_t> epoch_seconds(WallTime now) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
  if (now.time_since_epoch().count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(secs.count());
}

std::uint64_t oldest_fresh(std::uint64_t now) {
  return now > kSessionModelMaxAgeSecs ? now - kSessionModelMaxAgeSecs : 0;
}

// Unreadable or invalid content counts as no entries.
std::map<std::string, CachedModel> read_entries(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {};
  auto decoded = types::json::from_text<CacheFile>(text.str());
  if (!decoded) return {};
  return std::move(decoded->sessions.by_id);
}

std::string render(const std::map<std::string, CachedModel>& entries) {
  nlohmann::json root = nlohmann::json::object();
  root["sessions"] = entries_to_value(SessionEntries{entries});
  try {
    return root.dump(2);
  } catch (const nlohmann::json::exception&) {
    return "{}";
  }
}

bool write_replacing(const fs::path& file, const std::string& content) {
  fs::path temp = file;
  temp.replace_extension(".json.tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool written = types::write_fully(fd, content) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temp.c_str(), file.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  const fs::path parent = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return true;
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
  entries.insert_or_assign(std::string(id), CachedModel{std::string(model), now.value_or(0)});
  if (now) {
    std::erase_if(entries,
                  [&](const auto& e) { return e.second.captured_at_secs < oldest_fresh(*now); });
  }
  if (entries.size() > kSessionModelMaxEntries) {
    std::vector<std::pair<std::string, CachedModel>> newest(entries.begin(), entries.end());
    std::sort(newest.begin(), newest.end(), [](const auto& a, const auto& b) {
      return a.second.captured_at_secs > b.second.captured_at_secs;
    });
    newest.resize(kSessionModelMaxEntries);
    entries = std::map<std::string, CachedModel>(newest.begin(), newest.end());
  }

  const fs::path parent = file_->parent_path();
  std::error_code ec;
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return;
  }
  (void)write_replacing(*file_, render(entries));
}

std::optional<std::string> lookup_cached_session_model(std::string_view session_id) {
  return SessionModelCache::from_settings(types::current_settings()).lookup(session_id);
}

void record_session_model(std::string_view session_id, std::string_view canonical_model_id) {
  SessionModelCache::from_settings(types::current_settings())
      .record(session_id, canonical_model_id);
}

}  // namespace qx::session

namespace qx::types::json {

namespace {

using session::CachedModel;
using session::SessionEntries;

bool read_entries_text(JsonReader& in, void* slot) {
  auto& out = static_cast<SessionEntries*>(slot)->by_id;
  int c = in.peek_ws();
  if (c == JsonReader::kEnd) return in.fail_peek("EOF while parsing a value");
  if (c != '{') return in.fail_invalid_type("a map");
  if (!in.enter()) return false;
  in.eat();
  bool first = true;
  for (;;) {
    c = in.peek_ws();
    if (c == '}') break;
    if (c == JsonReader::kEnd) return in.fail_peek("EOF while parsing an object");
    if (!first) {
      if (c != ',') return in.fail_peek("expected `,` or `}`");
      in.eat();
      c = in.peek_ws();
      if (c == '}') return in.fail_peek("trailing comma");
    }
    first = false;
    if (c != '"') return in.fail_peek("key must be a string");
    in.eat();
    std::string_view key_view;
    if (!in.string(key_view)) return false;
    std::string key(key_view);
    if (in.peek_ws() != ':') return in.fail_peek("expected `:`");
    in.eat();
    CachedModel model;
    if (!kind_of<CachedModel>().read_text(in, &model)) return false;
    out.insert_or_assign(std::move(key), std::move(model));
  }
  in.eat();
  in.leave();
  return true;
}

bool read_entries_value(nlohmann::json& in, void* slot, DecodeError& error) {
  if (!in.is_object()) {
    error.message = invalid_type(found_value(in), "a map");
    return false;
  }
  auto& out = static_cast<SessionEntries*>(slot)->by_id;
  for (auto& [key, member] : in.items()) {
    auto model = from_value<CachedModel>(std::move(member));
    if (!model) {
      error = std::move(model).error();
      return false;
    }
    out.insert_or_assign(key, std::move(model).value());
  }
  return true;
}

}  // namespace

const Kind& KindOf<SessionEntries>::get() {
  static constexpr Kind kind{
      &read_entries_text, &read_entries_value,
      [](std::string& out, const void* s) {
        write_value(out, session::entries_to_value(*static_cast<const SessionEntries*>(s)));
      },
      [](nlohmann::json& out, const void* s) {
        out = session::entries_to_value(*static_cast<const SessionEntries*>(s));
      }};
  return kind;
}

}  // namespace qx::types::json
