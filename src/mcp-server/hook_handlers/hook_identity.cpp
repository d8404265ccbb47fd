/*
 * Works out which agent runs a hook and which model it uses, from the settings, the hook's JSON
 * payload and the transcript that payload points to. For the agent, the payload's client members
 * and event name are reconciled first and the result is then compared with the configured client;
 * a contradiction gives no answer. For the model, the caller's value is tried first, then payload
 * fields, the transcript's tail and the per-session cache, which a payload or transcript hit also
 * updates. Names go through the model-profile table, so one it lacks counts as no model.
 */
#include "mcp-server/hook_handlers/hook_identity.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>

#include "mcp-session/model_cache.hpp"
#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::hooks {

namespace {

using types::ClientKind;

// The order does not change the result: payload_client_kind reads on after a match and treats two
// different agents as a clash.
constexpr std::array<std::string_view, 5> kClientMembers{"client_name", "clientName", "client",
                                                         "editor", "source"};
// Compared byte for byte with the untrimmed name, so the exact spelling matters: "PreToolUse"
// matches and "pretooluse" does not.
constexpr std::array<std::string_view, 5> kClaudeEventNames{
    "PreToolUse", "PostToolUse", "SessionStart", "UserPromptSubmit", "InstructionsLoaded"};

// Two answers agree when either is unknown or both are the same; a clash
// is unknown. `clash` reports it.
std::optional<ClientKind> agree(std::optional<ClientKind> a, std::optional<ClientKind> b,
                                bool& clash) {
  if (!a) return b;
  if (!b || *a == *b) return a;
  clash = true;
  return std::nullopt;
}

// Every client member that names a known agent must name the same one.
std::optional<ClientKind> payload_client_kind(const nlohmann::json& payload, bool& clash) {
  std::optional<ClientKind> found;
  for (std::string_view key : kClientMembers) {
    const auto it = payload.find(key);
    if (it == payload.end() || !it->is_string()) continue;
    const auto kind = types::detect_client_kind(it->get_ref<const std::string&>());
    // A string that names no known agent is passed over, so it can neither cause a clash nor hide
    // a later member that does name one.
    if (!kind) continue;
    if (found && *found != *kind) {
      clash = true;
      return std::nullopt;
    }
    found = kind;
  }
  return found;
}

// The agent whose spelling of the event name the payload carries.
std::optional<ClientKind> event_client_kind(const nlohmann::json& payload) {
  auto it = payload.find("hook_event_name");
  // The second spelling is looked up only when the first key is missing; a first key holding a
  // non-string ends the search on the next line.
  if (it == payload.end()) it = payload.find("hookEventName");
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  const std::string& name = it->get_ref<const std::string&>();
  const std::string folded = types::ascii_lowercase(types::trim_white_space(name));
  if (folded == "pre_user_prompt" || folded == "pre_mcp_tool_use") return ClientKind::Windsurf;
  for (std::string_view claude : kClaudeEventNames) {
    if (name == claude) return ClientKind::Claude;
  }
  return std::nullopt;
}

// ---- models ----

std::optional<std::string> known_model(std::string_view candidate) {
  const std::string_view trimmed = types::trim_white_space(candidate);
  if (trimmed.empty()) return std::nullopt;
  const auto profile = types::lookup_model_profile(trimmed);
  if (!profile) return std::nullopt;
  return std::string(profile->model_id);
}

// Returns the text untrimmed and borrowed from `value`, so the pointer is good only while that
// JSON lives unchanged.
const std::string* non_blank_string(const nlohmann::json& value) {
  if (!value.is_string()) return nullptr;
  const std::string& text = value.get_ref<const std::string&>();
  return types::trim_white_space(text).empty() ? nullptr : &text;
}

// The string at the end of a chain of object members.
const std::string* string_at(const nlohmann::json& root,
                             std::initializer_list<std::string_view> path) {
  const nlohmann::json* at = &root;
  for (std::string_view key : path) {
    if (!at->is_object()) return nullptr;
    const auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at->is_string() ? &at->get_ref<const std::string&>() : nullptr;
}

// Only the first member of the group holding a non-blank string is tried.
std::optional<std::string> first_member_model(const nlohmann::json& payload,
                                              std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const auto it = payload.find(key);
    if (it == payload.end()) continue;
    // Returns even when the table does not know the text. With {"model": "unlisted", "modelId":
    // "listed"} the group yields none, and payload_model moves on to its next source. A blank or
    // non-string member does not end the group.
    if (const std::string* text = non_blank_string(*it)) return known_model(*text);
  }
  return std::nullopt;
}

std::optional<std::string> path_model(const nlohmann::json& payload,
                                      std::initializer_list<std::string_view> path) {
  const std::string* text = string_at(payload, path);
  return text ? known_model(*text) : std::nullopt;
}

// The model the payload names in its own fields, else the one its
// transcript names.
std::optional<std::string> payload_model(const nlohmann::json& payload) {
  if (!payload.is_object()) return std::nullopt;
  if (auto m = first_member_model(
          payload, {"model", "model_id", "modelId", "active_model", "active_model_id"})) {
    return m;
  }
  // An object under "model" was passed over by the group above, which takes strings only. Here an
  // unrecognised "id" still lets "name" be tried.
  if (const auto it = payload.find("model"); it != payload.end() && it->is_object()) {
    for (std::string_view key : {"id", "name"}) {
      const auto member = it->find(key);
      if (member == it->end()) continue;
      if (const std::string* text = non_blank_string(*member)) {
        if (auto m = known_model(*text)) return m;
      }
    }
  }
  // Unlike the member groups, each path gets its own try: an unrecognised model at one path does
  // not stop the next. The first recognised one wins, so the order is the precedence.
  for (const auto path : {std::initializer_list<std::string_view>{"parameters", "model"},
                          {"metadata", "model"},
                          {"context", "model"},
                          {"apiConfiguration", "modelId"},
                          {"apiConfiguration", "model"},
                          {"state", "apiConfiguration", "modelId"},
                          {"state", "apiConfiguration", "model"}}) {
    if (auto m = path_model(payload, path)) return m;
  }
  if (auto m = first_member_model(payload, {"model_name", "modelName"})) return m;
  if (auto m = path_model(payload, {"tool_info", "model_name"})) return m;
  for (const auto path : {std::initializer_list<std::string_view>{"request", "model"},
                          {"response", "model"},
                          {"params", "model"},
                          {"request_payload", "model"}}) {
    if (auto m = path_model(payload, path)) return m;
  }
  auto transcript = payload.find("transcript_path");
  if (transcript == payload.end()) transcript = payload.find("transcriptPath");
  if (transcript != payload.end() && transcript->is_string()) {
    // The profile comes straight from the table, so its id needs no second lookup.
    if (auto profile = read_transcript_model_lines(transcript->get_ref<const std::string&>())) {
      return std::string(profile->model_id);
    }
  }
  return std::nullopt;
}

// ---- transcripts ----

constexpr std::size_t kReadBuffer = 8192;

// The model of one transcript line when it is an assistant turn.
std::optional<types::ModelProfile> line_model(std::string_view line) {
  line = types::trim_white_space(line);
  // Rejects blank lines and anything that cannot be an object before paying for a parse.
  if (line.empty() || line.front() != '{') return std::nullopt;
  // With exceptions turned off, malformed JSON gives a discarded value, which the object check
  // below rejects; a damaged line is simply skipped.
  const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  const auto assistant = [](std::string_view role) {
    return role == "model" || role == "assistant";
  };
  const auto message = value.find("message");
  // A string "type" decides alone, and the role inside "message" counts only without one. So
  // {"type":"user","message":{"role":"assistant"}} is rejected.
  if (const auto type = value.find("type"); type != value.end() && type->is_string()) {
    if (!assistant(type->get_ref<const std::string&>())) return std::nullopt;
  } else {
    const std::string* role = message != value.end() ? string_at(*message, {"role"}) : nullptr;
    if (role == nullptr || !assistant(*role)) return std::nullopt;
  }
  const std::string* model = string_at(value, {"model"});
  // The nested model is a fallback for a missing or non-string top-level one; a blank top-level
  // string does not reach it and ends as none below.
  if (model == nullptr && message != value.end()) model = string_at(*message, {"model"});
  if (model == nullptr) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(*model);
  if (trimmed.empty()) return std::nullopt;
  return types::lookup_model_profile(trimmed);
}

}  // namespace

std::optional<ClientKind> detect_hook_client_kind(const nlohmann::json& payload) {
  std::optional<ClientKind> from_environment;
  if (const auto& client = types::current_settings().client) {
    from_environment = types::detect_client_kind(*client);
  }
  std::optional<ClientKind> from_payload;
  if (payload.is_object() && !payload.empty()) {
    bool clash = false;
    from_payload = payload_client_kind(payload, clash);
    // A clash inside the payload must end here. Its empty result looks the same as "nothing
    // named", and going on would let the configured client settle the conflict.
    if (clash) return std::nullopt;
    from_payload = agree(from_payload, event_client_kind(payload), clash);
    if (clash) return std::nullopt;
  }
  bool clash = false;
  // The flag is not read, since agree already returns none on a clash between payload and
  // settings.
  return agree(from_payload, from_environment, clash);
}

std::optional<std::string> detect_model_from_transcript(
    std::optional<std::string_view> known, const nlohmann::json& payload,
    std::optional<std::string_view> session_id) {
  if (known) {
    // A recognised caller's value returns before the session is looked at, so it is not written to
    // the cache. An unrecognised one falls through to the payload.
    if (auto m = known_model(*known)) return m;
  }
  const std::string_view session =
      session_id ? types::trim_white_space(*session_id) : std::string_view();
  if (auto m = payload_model(payload)) {
    // A missing or blank session id skips the cache on both the write and the read side, so
    // unrelated runs do not share an entry under an empty key.
    if (!session.empty()) session::record_session_model(session, *m);
    return m;
  }
  if (!session.empty()) {
    // The cached text goes through the table again, so an entry the table does not know gives
    // none.
    if (auto cached = session::lookup_cached_session_model(session)) return known_model(*cached);
  }
  return std::nullopt;
}

std::optional<types::ModelProfile> read_transcript_model_lines(const std::string& path) {
  // Never blocks on a FIFO, and reads nothing but a regular file; a file of
  // any size will do, as only the window at its end is read.
  auto file = types::open_guarded(path, {.limit = std::numeric_limits<std::size_t>::max()});
  if (!file) return std::nullopt;
  const auto size = static_cast<std::size_t>(file->status().st_size);
  // A file of 300,000 bytes starts at 300,000 - 262,144 = 37,856; one no larger than the window is
  // read from 0. The size is taken once, so lines appended during the read are not seen.
  const std::size_t start = size > kTranscriptModelWindow ? size - kTranscriptModelWindow : 0;

  std::optional<types::ModelProfile> found;
  std::string pending;
  // A window that starts inside the file probably cuts a line, so everything up to the first
  // newline is dropped. If the window holds no newline at all, nothing is found.
  bool skipping = start > 0;  // the line in progress at the window's start
  std::size_t offset = start;
  char buffer[kReadBuffer];
  const auto take_line = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // False stops the whole read at a line that is not valid UTF-8; the caller then returns the
    // model found before it.
    if (!types::valid_utf8(line)) return false;
    // Later turns overwrite earlier ones, while a line without a recognised model leaves the last
    // find in place.
    if (auto profile = line_model(line)) found = profile;
    return true;
  };
  while (offset < size) {
    const std::size_t want = std::min(kReadBuffer, size - offset);
    const ssize_t n = ::pread(file->fd(), buffer, want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A read error, or an end of file before `size` because the file shrank, keeps what whole
    // lines gave and drops the partial line in `pending`.
    if (n <= 0) return found;
    offset += static_cast<std::size_t>(n);
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const auto newline = chunk.find('\n');
      if (newline == std::string_view::npos) {
        // The line runs past this chunk. Its start is kept in `pending` and joined with the next
        // chunk, so a line may be longer than the buffer.
        if (!skipping) pending.append(chunk);
        break;
      }
      if (skipping) {
        skipping = false;
      } else {
        pending.append(chunk.substr(0, newline));
        if (!take_line(pending)) return found;
        pending.clear();
      }
      chunk.remove_prefix(newline + 1);
    }
  }
  // The last line may have no newline. One still being written usually fails to parse and leaves
  // `found` as it was.
  if (!skipping && !pending.empty()) (void)take_line(pending);
  return found;
}

}  // namespace qx::server::hooks
