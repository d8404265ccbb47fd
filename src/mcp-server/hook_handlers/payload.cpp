#include "mcp-server/hook_handlers/payload.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "mcp-server/hook_names.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/runtime/huge_page_arena.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/echoed_input.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::hooks {

namespace {

std::mutex& stdin_lock() {
  static std::mutex mu;
  return mu;
}

// Under stdin_lock.
std::optional<StdinRead>& kept_standard_input() {
  static std::optional<StdinRead> kept;
  return kept;
}

// The first `count` scalar values of valid UTF-8 text.
std::string_view first_scalars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) {
    i += types::decode_utf8_at(text, i).length;
  }
  return text.substr(0, i);
}

const std::string* first_string(const nlohmann::json& payload,
                                std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (const std::string* s = types::json_string_member(payload, key)) return s;
  }
  return nullptr;
}

std::optional<std::string> first_array_string(const nlohmann::json& payload, std::string_view key) {
  const nlohmann::json* roots = types::json_member(payload, key);
  if (roots == nullptr || !roots->is_array() || roots->empty() || !roots->front().is_string()) {
    return std::nullopt;
  }
  return roots->front().get<std::string>();
}

bool payload_white_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

using PayloadClock = std::chrono::steady_clock;

// Settings are whole milliseconds of any size; poll takes an int.
std::chrono::milliseconds payload_wait_ms(std::uint64_t ms) {
  return std::chrono::milliseconds(std::min<std::uint64_t>(ms, INT_MAX));
}

// Rounded up, so that a wait never ends a fraction of a millisecond early
// and spins.
int payload_poll_timeout_ms(PayloadClock::duration wait) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, INT_MAX));
}

bool payload_key_in(std::string_view key, const auto& keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;

// Nonzero when one of the word's bytes is zero.
constexpr std::uint64_t has_zero_byte(std::uint64_t w) { return (w - kOnes) & ~w & (kOnes * 0x80); }

// From `at`, past the eight-byte words in which `stops` finds nothing.
template <class Stops>
std::size_t past_plain_words(std::string_view bytes, std::size_t at, Stops stops) {
  std::uint64_t w = 0;
  while (at + sizeof w <= bytes.size()) {
    std::memcpy(&w, bytes.data() + at, sizeof w);
    if (stops(w) != 0) break;
    at += sizeof w;
  }
  return at;
}

}  // namespace

void JsonValueEnd::feed(std::string_view bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    switch (state_) {
      case State::before: {
        const char c = bytes[i++];
        if (payload_white_space(c)) break;
        if (c == '{' || c == '[') {
          depth_ = 1;
          state_ = State::nested;
        } else if (c == '"') {
          state_ = State::in_string;
        } else if (c == '}' || c == ']') {
          state_ = State::trailing;
        } else {
          state_ = State::bare;
        }
        break;
      }
      case State::nested:
        // The hot loop of a large payload: most bytes only pass by, eight
        // at a time while none of them opens, closes or quotes.
        i = past_plain_words(bytes, i, [](std::uint64_t w) {
          // '[' and ']' differ from '{' and '}' in bit 5 alone.
          const std::uint64_t folded = w | (kOnes * 0x20);
          return has_zero_byte(w ^ (kOnes * '"')) | has_zero_byte(folded ^ (kOnes * '{')) |
                 has_zero_byte(folded ^ (kOnes * '}'));
        });
        for (; i < n; ++i) {
          const char c = bytes[i];
          if (c == '"') {
            state_ = State::in_string;
            ++i;
            break;
          }
          if (c == '{' || c == '[') {
            ++depth_;
          } else if ((c == '}' || c == ']') && --depth_ == 0) {
            state_ = State::after;
            ++i;
            break;
          }
        }
        break;
      case State::in_string:
        i = past_plain_words(bytes, i, [](std::uint64_t w) {
          return has_zero_byte(w ^ (kOnes * '"')) | has_zero_byte(w ^ (kOnes * '\\'));
        });
        while (i < n && bytes[i] != '"' && bytes[i] != '\\') ++i;
        if (i == n) break;
        if (bytes[i] == '\\') {
          state_ = State::in_escape;
        } else {
          state_ = depth_ == 0 ? State::after : State::nested;
        }
        ++i;
        break;
      case State::in_escape:
        // A \u escape goes on with plain hex digits.
        ++i;
        state_ = State::in_string;
        break;
      case State::bare:
        if (payload_white_space(bytes[i++])) state_ = State::after;
        break;
      case State::after:
        if (!payload_white_space(bytes[i++])) state_ = State::trailing;
        break;
      case State::trailing:
        return;
    }
  }
}

namespace {

void reserve_payload_bytes(std::string& bytes, std::size_t capacity) {
  std::optional<types::HugePageArenaScope> huge_pages;
  if (capacity >= types::kHugePageArenaThreshold) huge_pages.emplace();
  bytes.reserve(capacity);
}

}  // namespace

StdinRead read_hook_input(int fd, StdinUntil until) {
  const types::Settings& settings = types::current_settings();
  const auto quiet = payload_wait_ms(settings.hook_stdin_quiet_ms);
  const auto allowed = payload_wait_ms(settings.hook_stdin_deadline_ms);
  const auto deadline = PayloadClock::now() + allowed;
  StdinRead out;
  // A file says how much it holds and always ends, so its bytes need no
  // watching for the end of a value; a pipe's are taken as they come.
  bool regular_file = false;
  if (struct stat st{}; ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    regular_file = true;
    if (st.st_size > 0) {
      reserve_payload_bytes(
          out.bytes, std::min<std::size_t>(static_cast<std::size_t>(st.st_size), kStdinLimit + 1));
    }
  }
  const bool watch_value = until == StdinUntil::json_value && !regular_file;
  JsonValueEnd value_end;
  char buf[65536];
  for (;;) {
    const auto now = PayloadClock::now();
    if (now >= deadline) {
      if (until == StdinUntil::end) {
        out.error = fmt::format("standard input still open after {} ms", allowed.count());
      } else if (value_end.inside_value()) {
        out.error = fmt::format(
            "standard input still open after {} ms without a complete JSON value", allowed.count());
      }
      break;
    }
    // Once a whole value is in, a pause means the agent has said all.
    const bool quiet_ends = watch_value && value_end.complete();
    PayloadClock::duration wait = deadline - now;
    if (quiet_ends) wait = std::min<PayloadClock::duration>(wait, quiet);
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, payload_poll_timeout_ms(wait));
    if (polled < 0) {
      if (errno == EINTR) continue;
      out.error = std::strerror(errno);
      break;
    }
    if (polled == 0) {
      if (quiet_ends) break;
      continue;
    }
    // Readable, at its end, failed or closed: read tells which.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      out.error = std::strerror(errno);
      break;
    }
    const std::string_view got(buf, static_cast<std::size_t>(n));
    // A pipe that turns out to carry a large payload gets room for the
    // largest one at once, where the huge pages are.
    if (!regular_file && out.bytes.size() < types::kHugePageArenaThreshold &&
        out.bytes.size() + got.size() >= types::kHugePageArenaThreshold) {
      reserve_payload_bytes(out.bytes, kStdinLimit + 1);
    }
    out.bytes.append(got);
    if (out.bytes.size() > kStdinLimit) {
      out.error = "standard input is larger than 64 MiB";
      break;
    }
    if (watch_value) value_end.feed(got);
  }
  if (!out.error && !types::valid_utf8(out.bytes)) out.error = "stream did not contain valid UTF-8";
  return out;
}

StdinRead read_standard_input(StdinUntil until) {
  std::lock_guard lock(stdin_lock());
  if (auto& kept = kept_standard_input()) {
    StdinRead input = std::move(*kept);
    kept.reset();
    return input;
  }
  return read_hook_input(0, until);
}

void keep_standard_input(StdinRead input) {
  std::lock_guard lock(stdin_lock());
  kept_standard_input() = std::move(input);
}

PayloadReading parse_hook_payload(const StdinRead& input, std::string_view event_name) {
  PayloadReading out{nlohmann::json::object(), {}};
  if (input.error) {
    out.diagnostic = "hook stdin read error: " + *input.error + "; continuing with empty input\n";
    return out;
  }
  if (types::trim_white_space(input.bytes).empty()) return out;
  auto parsed = [&] {
    std::optional<types::HugePageArenaScope> huge_pages;
    if (input.bytes.size() >= types::kHugePageArenaThreshold) huge_pages.emplace();
    return types::parse_json(input.bytes);
  }();
  if (!parsed) {
    // The input is the agent's and may hold line breaks or terminal controls.
    out.diagnostic = "hook stdin parse error in " + types::escape_for_log(event_name) + ": " +
                     parsed.error().to_string() +
                     "; body[0..160]=" + types::escape_for_log(first_scalars(input.bytes, 160)) +
                     "; continuing with empty input\n";
    return out;
  }
  out.payload = std::move(parsed).value();
  return out;
}

namespace {

// Walks a top-level object, `member(key, reader)` reading each value (the
// reader stands at it). False when the text is not such an object or not
// well formed anywhere, the members' values included.
template <class Member>
bool read_top_level_members(std::string_view text, Member&& member) {
  types::JsonReader reader(text);
  if (reader.peek_ws() != '{' || !reader.enter()) return false;
  reader.eat();
  if (reader.peek_ws() == '}') {
    reader.eat();
    return reader.finish();
  }
  for (;;) {
    if (reader.peek_ws() != '"') return false;
    reader.eat();
    std::string_view key_text;
    if (!reader.string(key_text)) return false;
    std::string key(key_text);
    if (reader.peek_ws() != ':') return false;
    reader.eat();
    if (!member(std::move(key), reader)) return false;
    const int next = reader.peek_ws();
    reader.eat();
    if (next == '}') break;
    if (next != ',') return false;
  }
  return reader.finish();
}

}  // namespace

std::optional<DeferredPayload> parse_hook_payload_deferring(
    std::string_view text, std::span<const std::string_view> deferred) {
  std::optional<types::HugePageArenaScope> huge_pages;
  if (text.size() >= types::kHugePageArenaThreshold) huge_pages.emplace();
  DeferredPayload out{nlohmann::json::object(), {}};
  const bool read = read_top_level_members(text, [&](std::string key, types::JsonReader& reader) {
    if (payload_key_in(key, deferred)) {
      const std::size_t start = (reader.peek_ws(), reader.offset());
      if (!reader.skip_value()) return false;
      const std::string_view value = text.substr(start, reader.offset() - start);
      std::erase_if(out.deferred, [&](const auto& kept) { return kept.first == key; });
      out.deferred.emplace_back(std::move(key), value);
      return true;
    }
    nlohmann::json value;
    if (!reader.value(value)) return false;
    out.payload[std::move(key)] = std::move(value);
    return true;
  });
  if (!read) return std::nullopt;
  return out;
}

std::optional<nlohmann::json> parse_hook_payload_keeping(std::string_view text,
                                                         std::span<const std::string_view> kept) {
  nlohmann::json out = nlohmann::json::object();
  const bool read = read_top_level_members(text, [&](std::string key, types::JsonReader& reader) {
    if (!payload_key_in(key, kept)) return reader.skip_value();
    nlohmann::json value;
    if (!reader.value(value)) return false;
    out[std::move(key)] = std::move(value);
    return true;
  });
  if (!read) return std::nullopt;
  return out;
}

nlohmann::json read_whole_hook_payload(const StdinRead& input) {
  const std::optional<std::string>& exported = types::current_settings().hook_event_name;
  const std::string event =
      exported && types::valid_utf8(*exported) ? *exported : std::string("unknown");
  PayloadReading reading = parse_hook_payload(input, event);
  if (!reading.diagnostic.empty()) (void)types::write_fully(2, reading.diagnostic);
  return std::move(reading.payload);
}

types::JsonValue read_hook_payload() {
  const StdinRead input = read_standard_input();
  spdlog::debug("hook payload_bytes={}", input.bytes.size());
  return read_whole_hook_payload(input);
}

types::JsonValue read_hook_payload_members(std::span<const std::string_view> kept) {
  const StdinRead input = read_standard_input();
  spdlog::debug("hook payload_bytes={}", input.bytes.size());
  if (!input.error) {
    if (auto members = parse_hook_payload_keeping(input.bytes, kept)) return std::move(*members);
  }
  return read_whole_hook_payload(input);
}

types::JsonValue read_hook_payload_quietly() {
  const StdinRead input = read_standard_input();
  spdlog::debug("hook payload_bytes={}", input.bytes.size());
  return std::move(parse_hook_payload(input, {}).payload);
}

bool names_claude_code_event(const nlohmann::json& payload) {
  const std::string* event = types::json_string_member(payload, "hook_event_name");
  return event != nullptr && is_claude_code_event_name(*event);
}

bool is_cursor_payload(const nlohmann::json& payload) {
  if (!payload.is_object() || !payload.contains("hook_event_name")) return false;
  for (const char* key : {"tool_name", "hookName", "toolName"}) {
    if (payload.contains(key)) return false;
  }
  return !names_claude_code_event(payload);
}

std::optional<std::string> payload_agent_type(const nlohmann::json& payload) {
  const std::string* s = first_string(payload, {"agent", "agent_type", "subagent_type"});
  if (s == nullptr || s->empty()) return std::nullopt;
  return *s;
}

std::string tool_input_command(const nlohmann::json& payload) {
  for (std::string_view key : {"tool_input", "parameters", "toolParameters", "args"}) {
    const nlohmann::json* input = types::json_member(payload, key);
    if (input == nullptr) continue;
    if (const std::string* command = types::json_string_member(*input, "command")) return *command;
  }
  return {};
}

std::optional<std::string> payload_session_id(const nlohmann::json& payload) {
  const std::string* s = first_string(payload, {"session_id", "sessionId"});
  if (s == nullptr || s->empty()) return std::nullopt;
  return *s;
}

std::optional<std::string> trimmed_payload_session_id(const nlohmann::json& payload) {
  const std::string* s = first_string(payload, {"session_id", "sessionId"});
  if (s == nullptr) return std::nullopt;
  const std::string_view trimmed = types::trim_white_space(*s);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> current_folder_text() {
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  if (ec || !types::valid_utf8(here.native())) return std::nullopt;
  return here.string();
}

std::string hook_folder_or_dot(const nlohmann::json& payload) {
  if (const std::string* cwd = types::json_string_member(payload, "cwd")) return *cwd;
  if (auto root = first_array_string(payload, "workspace_roots")) return *root;
  if (auto root = first_array_string(payload, "workspaceRoots")) return *root;
  if (auto here = current_folder_text()) return *here;
  return ".";
}

bool mentions_failure_words(std::string_view text) {
  if (text.empty()) return false;
  const std::string lower = types::unicode_lowercase(text);
  static constexpr std::array<std::string_view, 6> kWords{"error",   "failure", "retry",
                                                          "recover", "fix",     "incident"};
  return std::any_of(kWords.begin(), kWords.end(),
                     [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

}  // namespace qx::server::hooks
