#include "mcp-types/settings/settings.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <charconv>
#include <cmath>
#include <forward_list>
#include <limits>
#include <mutex>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::types {

namespace {

// Every snapshot ever installed stays here, so a reference handed out keeps
// working after a test override ends, even on a thread still using it.
struct Store {
  std::mutex mu;
  std::forward_list<Settings> kept;
  std::atomic<const Settings*> current{nullptr};

  const Settings* keep(Settings settings) {
    kept.push_front(std::move(settings));
    return &kept.front();
  }
};

// Read by the hook handlers; a handler that reads another adds it here.
constexpr std::array<std::string_view, 27> kHookVariableNames{
    "HOOK_TYPE",
    "QUORVELANTRIX_ACCOUNT_MODE",
    "QUORVELANTRIX_API_KEY",
    "QUORVELANTRIX_API_URL",
    "QUORVELANTRIX_GIT_CAPTURE_DEFAULT",
    "QUORVELANTRIX_HARNESS_READINESS_HOOK_EVIDENCE_ENABLED",
    "QUORVELANTRIX_HOOK_TRANSCRIPTS_ENABLED",
    "QUORVELANTRIX_INDEX_WAIT_SECONDS",
    "QUORVELANTRIX_POSTCOMPACT_ENABLED",
    "QUORVELANTRIX_POSTWRITE_ENABLED",
    "QUORVELANTRIX_PRECOMPACT_AUTO_SAVE",
    "QUORVELANTRIX_PRECOMPACT_ENABLED",
    "QUORVELANTRIX_PROJECT_ID",
    "QUORVELANTRIX_REMINDER_ENABLED",
    "QUORVELANTRIX_SAVE_INTENT_ENABLED",
    "QUORVELANTRIX_SESSION_END_ENABLED",
    "QUORVELANTRIX_SESSION_END_SAVE_TRANSCRIPT",
    "QUORVELANTRIX_SESSION_INIT_ENABLED",
    "QUORVELANTRIX_STOP_ENABLED",
    "QUORVELANTRIX_SUBAGENT_CONTEXT_ENABLED",
    "QUORVELANTRIX_TASK_COMPLETED_REQUIRE_SUBJECT",
    "QUORVELANTRIX_TASK_CREATED_REQUIRE_SUBJECT",
    "QUORVELANTRIX_TEAMMATE_IDLE_REDIRECT",
    "QUORVELANTRIX_TRANSCRIPTS_ENABLED",
    "QUORVELANTRIX_USER_AGENT",
    "QUORVELANTRIX_WORKSPACE_ID",
    "WINDSURF_CASCADE_TERMINAL_KIND",
};

bool is_bridge_token_prefix(std::string_view text) {
  return text.size() == 5 && text[4] == '_' &&
         std::all_of(text.begin(), text.begin() + 4, [](char c) { return c >= 'a' && c <= 'z'; });
}

// A positive whole number, else the default with a warning that names the
// variable; unset keeps the default silently.
template <class N>
void read_limit(const Environment& env, std::string_view name, N& field,
                std::vector<std::string>& warnings) {
  const auto value = text_var(env, name);
  if (!value) return;
  const auto count = env_parse::count(trim_white_space(*value));
  if (count && *count > 0 && *count <= std::numeric_limits<N>::max()) {
    field = static_cast<N>(*count);
    return;
  }
  warnings.push_back(std::string(name) + " is not a positive whole number; keeping the default " +
                     std::to_string(field));
}

// The gateway's bounds: digits alone (after an optional '+') within the
// bound's range, else the default with a warning naming the range and the
// value kept. White space is refused rather than trimmed, so that what a
// bound keeps is what its text says. The ranges stop far short of where
// a sum of held bytes or a deadline reckoned from a time could overflow.
template <class N>
void read_gateway_bound(const Environment& env, std::string_view name, N& field,
                        std::uint64_t least, std::uint64_t most,
                        std::vector<std::string>& warnings) {
  static_assert(std::numeric_limits<N>::max() >= std::numeric_limits<std::uint32_t>::max());
  const auto value = text_var(env, name);
  if (!value) return;
  const auto count = env_parse::count(*value);
  if (count && *count >= least && *count <= most) {
    field = static_cast<N>(*count);
    return;
  }
  warnings.push_back(std::string(name) + " is not a whole number from " + std::to_string(least) +
                     " to " + std::to_string(most) + "; keeping the default " +
                     std::to_string(field));
}

// The numeric variables that their own modules read from the text kept
// here. Each reader falls back to its default for a text it refuses; the
// snapshot applies the same test, only to say so once at start.
enum class NumberForm : std::uint8_t {
  whole,            // digits after an optional '+'
  whole_trimmed,    // the same once white space is trimmed
  positive_whole,   // whole_trimmed and not 0
  positive_signed,  // positive_whole up to the largest 64-bit signed number
  signed_whole,     // a 64-bit signed number once trimmed
  decimal,          // a finite decimal number once trimmed, '+' allowed
  decimal_signed,   // the same without a '+'
};

struct TextNumber {
  std::string_view name;
  std::optional<std::string> Settings::*field;  // null: a hook variable
  NumberForm form;
  std::string_view default_text;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> only = std::nullopt;  // else refused
};

bool finite_decimal(std::string_view text, bool plus_allowed) {
  if (plus_allowed && text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') {
    text.remove_prefix(1);
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size() &&
         std::isfinite(value);
}

bool taken_as_number(std::string_view raw, const TextNumber& n) {
  const std::string_view text = trim_white_space(raw);
  switch (n.form) {
    case NumberForm::whole:
    case NumberForm::whole_trimmed: {
      const auto count = env_parse::count(n.form == NumberForm::whole ? raw : text);
      return count && (!n.only || (*count >= n.only->first && *count <= n.only->second));
    }
    case NumberForm::positive_whole: {
      const auto count = env_parse::count(text);
      return count && *count != 0;
    }
    case NumberForm::positive_signed: {
      // A '-' gives nothing from 1 up.
      const auto count = env_parse::count(text);
      return count && *count != 0 &&
             *count <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    }
    case NumberForm::signed_whole: {
      std::int64_t value = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      return !text.empty() && ec == std::errc() && end == text.data() + text.size();
    }
    case NumberForm::decimal:
      return finite_decimal(text, true);
    case NumberForm::decimal_signed:
      return finite_decimal(text, false);
  }
  return true;
}

std::string refused_number_warning(const TextNumber& n) {
  std::string what;
  switch (n.form) {
    case NumberForm::whole:
    case NumberForm::whole_trimmed:
      what = n.only ? "a whole number from " + std::to_string(n.only->first) + " to " +
                          std::to_string(n.only->second)
                    : "a whole number";
      break;
    case NumberForm::positive_whole:
    case NumberForm::positive_signed:
      what = "a positive whole number";
      break;
    case NumberForm::signed_whole:
      what = "a whole number";
      break;
    case NumberForm::decimal:
    case NumberForm::decimal_signed:
      what = "a number";
      break;
  }
  return std::string(n.name) + " is not " + what + "; keeping the default " +
         std::string(n.default_text);
}

const std::array<TextNumber, 17> kTextNumbers{{
    {"MCP_WIRE_TOKENIZER_CANARY_PERCENT", &Settings::wire_tokenizer_canary_percent,
     NumberForm::decimal, "0"},
    {"MCP_CONTEXT_SMART_TIMEOUT_SECS", &Settings::context_smart_timeout_secs,
     NumberForm::whole_trimmed, "15", std::pair<std::uint64_t, std::uint64_t>{5, 55}},
    {"QUORVELANTRIX_SEARCH_MAX_WIRE_BYTES", &Settings::search_max_wire_bytes,
     NumberForm::whole_trimmed, "32000"},
    {"QUORVELANTRIX_SEARCH_MAX_STRUCTURED_BYTES", &Settings::search_max_structured_bytes,
     NumberForm::whole_trimmed, "24000"},
    {"QUORVELANTRIX_SEARCH_MAX_OUTPUT_CHARS", &Settings::search_max_output_chars,
     NumberForm::whole_trimmed, "24000"},
    {"QUORVELANTRIX_GROUNDING_TIMEOUT_MS", &Settings::grounding_timeout_ms,
     NumberForm::whole_trimmed, "3000"},
    {"QUORVELANTRIX_KEEP_WARM_TICK_SECS", &Settings::keep_warm_tick_secs,
     NumberForm::positive_whole, "180"},
    {"QUORVELANTRIX_KEEP_WARM_PROJECT_COOLDOWN_SECS", &Settings::keep_warm_cooldown_secs,
     NumberForm::positive_whole, "1800"},
    {"QUORVELANTRIX_KEEP_WARM_MAX_PER_TICK", &Settings::keep_warm_max_per_tick,
     NumberForm::positive_whole, "6"},
    {"QUORVELANTRIX_KEEP_WARM_MAX_CONCURRENT", &Settings::keep_warm_max_concurrent,
     NumberForm::positive_whole, "2"},
    {"QUORVELANTRIX_KEEP_WARM_AGING_SECS", &Settings::keep_warm_aging_secs,
     NumberForm::positive_signed, "300"},
    {"QUORVELANTRIX_ACTIVE_INDEX_HOT_SECS", &Settings::active_index_hot_secs,
     NumberForm::positive_signed, "120"},
    {"QUORVELANTRIX_INGEST_WAIT_TIMEOUT_SECONDS", &Settings::ingest_wait_timeout_seconds,
     NumberForm::whole, "600"},
    {"QUORVELANTRIX_INGEST_IDLE_TIMEOUT_SECONDS", &Settings::ingest_idle_timeout_seconds,
     NumberForm::whole, "45"},
    {"QUORVELANTRIX_INGEST_SOFT_WAIT_SECONDS", &Settings::ingest_soft_wait_seconds,
     NumberForm::whole, "60"},
    {"QUORVELANTRIX_INDEX_WAIT_SECONDS", nullptr, NumberForm::whole_trimmed, "20"},
    // A skill run's wait is held to 10..600, so a number out of those is
    // taken, not refused.
    {"MCP_SKILL_RUN_TIMEOUT_SECS", &Settings::skill_run_timeout_secs, NumberForm::whole_trimmed,
     "120"},
}};

Store& store() {
  static auto* s = new Store();  // never destroyed: background tasks may outlive main
  return *s;
}

}  // namespace

bool structured_content_switch(const char* value) {
  if (value == nullptr) return true;
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  std::string_view text(value);
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return !(lowered == "0" || lowered == "no" || lowered == "off" || lowered == "false");
}

Settings read_settings(const Environment& env) {
  auto text = [&](std::string_view name) { return text_var(env, name); };
  Settings s;
  s.client = text("QUORVELANTRIX_CLIENT");
  s.installation_id = text("QUORVELANTRIX_INSTALLATION_ID");
  s.teaching_version = text("QUORVELANTRIX_TEACHING_VERSION");
  s.managed_config_version = text("QUORVELANTRIX_MANAGED_CONFIG_VERSION");

  const auto schema = text("QUORVELANTRIX_ACTIVATION_SCHEMA_VERSION");
  s.activation_reporting_disabled = schema && trim_white_space(*schema) == "0";
  s.harness_readiness_remote =
      env_parse::switch_on(text("QUORVELANTRIX_HARNESS_READINESS_REMOTE_ENABLED"), false);
  s.harness_teaching_protocol =
      env_parse::switch_on(env("QUORVELANTRIX_HARNESS_TEACHING_PROTOCOL_ENABLED"), false);

  const auto structured = env("QUORVELANTRIX_INCLUDE_STRUCTURED_CONTENT");
  s.include_structured_content =
      structured_content_switch(structured ? structured->c_str() : nullptr);
  s.concise_tool_text = text("QUORVELANTRIX_CONCISE_TOOL_TEXT");
  s.wire_tokenizer_mode = text("MCP_WIRE_TOKENIZER_MODE");
  s.context_smart_timeout_secs = text("MCP_CONTEXT_SMART_TIMEOUT_SECS");
  s.skill_run_timeout_secs = text("MCP_SKILL_RUN_TIMEOUT_SECS");
  s.search_max_wire_bytes = text("QUORVELANTRIX_SEARCH_MAX_WIRE_BYTES");
  s.search_max_structured_bytes = text("QUORVELANTRIX_SEARCH_MAX_STRUCTURED_BYTES");
  s.search_max_output_chars = text("QUORVELANTRIX_SEARCH_MAX_OUTPUT_CHARS");
  s.wire_tokenizer_canary_percent = text("MCP_WIRE_TOKENIZER_CANARY_PERCENT");

  s.grounding_enabled = text("QUORVELANTRIX_GROUNDING_ENABLED");
  s.grounding_timeout_ms = text("QUORVELANTRIX_GROUNDING_TIMEOUT_MS");
  s.grounding_rollout = env("QUORVELANTRIX_GROUNDING_ROLLOUT");
  s.grounding_force_shadow = env("QUORVELANTRIX_GROUNDING_FORCE_SHADOW");
  s.grounding_max_hits = text("QUORVELANTRIX_GROUNDING_MAX_HITS");
  s.grounding_min_score = text("QUORVELANTRIX_GROUNDING_MIN_SCORE");
  s.grounding_stale_days = text("QUORVELANTRIX_GROUNDING_STALE_DAYS");

  s.debug = text("QUORVELANTRIX_DEBUG");
  s.git_capture = text("QUORVELANTRIX_GIT_CAPTURE");
  s.allow_broad_ingest = env_parse::switch_on(text("QUORVELANTRIX_ALLOW_BROAD_INGEST"), false);
  s.allow_api_path_ingest = text("QUORVELANTRIX_ALLOW_API_PATH_INGEST");
  s.keep_warm = text("QUORVELANTRIX_KEEP_WARM");
  s.watch = text("QUORVELANTRIX_WATCH");
  if (auto prefix = text("QUORVELANTRIX_BRIDGE_TOKEN_PREFIX");
      prefix && is_bridge_token_prefix(*prefix)) {
    s.bridge_token_prefix = std::move(*prefix);
  }
  s.active_index_hot_secs = text("QUORVELANTRIX_ACTIVE_INDEX_HOT_SECS");
  s.ingest_wait_timeout_seconds = text("QUORVELANTRIX_INGEST_WAIT_TIMEOUT_SECONDS");
  s.ingest_idle_timeout_seconds = text("QUORVELANTRIX_INGEST_IDLE_TIMEOUT_SECONDS");
  s.ingest_soft_wait_seconds = text("QUORVELANTRIX_INGEST_SOFT_WAIT_SECONDS");
  s.keep_warm_tick_secs = text("QUORVELANTRIX_KEEP_WARM_TICK_SECS");
  s.keep_warm_cooldown_secs = text("QUORVELANTRIX_KEEP_WARM_PROJECT_COOLDOWN_SECS");
  s.keep_warm_max_per_tick = text("QUORVELANTRIX_KEEP_WARM_MAX_PER_TICK");
  s.keep_warm_max_concurrent = text("QUORVELANTRIX_KEEP_WARM_MAX_CONCURRENT");
  s.keep_warm_aging_secs = text("QUORVELANTRIX_KEEP_WARM_AGING_SECS");

  if (const auto disable = text("QUORVELANTRIX_DISABLE_SELF_UPDATE")) {
    const std::string word = env_parse::normalise_word(*disable);
    s.self_update_disabled =
        word == "1" || word == "on" || word == "yes" || word == "true" || word == "enabled";
  }
  read_limit(env, "QUORVELANTRIX_MAX_REQUEST_BYTES", s.max_request_bytes, s.warnings);
  read_limit(env, "QUORVELANTRIX_HOOK_STDIN_QUIET_MS", s.hook_stdin_quiet_ms, s.warnings);
  read_limit(env, "QUORVELANTRIX_HOOK_STDIN_DEADLINE_MS", s.hook_stdin_deadline_ms, s.warnings);
  read_limit(env, "QUORVELANTRIX_TRANSCRIPT_TAIL_BYTES", s.transcript_tail_bytes, s.warnings);
  read_limit(env, "QUORVELANTRIX_TRANSCRIPT_MAX_LINE_BYTES", s.transcript_max_line_bytes,
             s.warnings);
  read_limit(env, "QUORVELANTRIX_SERVICE_MESSAGE_MAX_BYTES", s.service_message_max_bytes,
             s.warnings);
  s.path = env("PATH");
  s.http_host = text("HOST");
  s.http_port = text("PORT");
  s.http_require_auth = text("MCP_HTTP_REQUIRE_AUTH");
  s.jwt_secret = text("QUORVELANTRIX_JWT_SECRET");
  s.mcp_allowed_origins = text("QUORVELANTRIX_MCP_ALLOWED_ORIGINS");
  s.public_mcp_origin = text("QUORVELANTRIX_PUBLIC_MCP_ORIGIN");
  s.public_web_origin = text("QUORVELANTRIX_PUBLIC_WEB_ORIGIN");
  s.public_api_url = text("QUORVELANTRIX_PUBLIC_API_URL");
  constexpr std::uint64_t kDayMs = 24ull * 60 * 60 * 1000;
  constexpr std::uint64_t kKiB = 1ull << 10;
  constexpr std::uint64_t kMiB = 1ull << 20;
  // Each range starts where the gateway still serves an ordinary client.
  // At 1, a head bound answered every request 431, a body bound every
  // initialize 413, and a held-reply bound reset every HTTP/2 tools/list
  // past a window of 64 KiB.
  // - A head: the official SDK's are under 400 bytes; a bearer token and a
  //   proxy's forwarding headers add a few KiB.
  // - A body: an initialize is under 1 KiB; a tools/call may carry a long
  //   prompt (the context caches keep 16 KiB of one) or a note's text.
  // - Held replies: what one connection may hold, among it the tools/list
  //   that a client with HTTP/2's first window (64 KiB) leaves held, counted
  //   by its whole buffer.
  // - The head's time: it leaves with the handshake's last segment, and
  //   when that is lost the client's system may wait a second (RFC 6298)
  //   to send it again, a far path's round trip on top.
  // - The write time: a reader acknowledges as it reads, and a segment lost
  //   on its way costs a round trip and the gateway's own retransmission
  //   time (200 ms at least, in Linux): under a second on a path of up to
  //   400 ms. A reader slower than its receive buffer per write time is
  //   another matter, which the default's 30 s is for.
  constexpr std::uint64_t kLeastHeadMs = 2000;
  constexpr std::uint64_t kLeastWriteMs = 1000;
  constexpr std::uint64_t kLeastHeadBytes = 8 * kKiB;
  constexpr std::uint64_t kLeastBodyBytes = 64 * kKiB;
  constexpr std::uint64_t kLeastHeldReplyBytes = kMiB;
  auto& w = s.warnings;
  read_gateway_bound(env, "QUORVELANTRIX_HTTP_HEAD_TIMEOUT_MS", s.http_head_timeout_ms,
                     kLeastHeadMs, kDayMs, w);
  read_gateway_bound(env, "QUORVELANTRIX_HTTP_KEEP_ALIVE_MS", s.http_keep_alive_ms, 1, kDayMs, w);
  read_gateway_bound(env, "QUORVELANTRIX_HTTP_WRITE_TIMEOUT_MS", s.http_write_timeout_ms,
                     kLeastWriteMs, kDayMs, w);
  read_gateway_bound(env, "QUORVELANTRIX_HTTP_MAX_HEAD_BYTES", s.http_max_head_bytes,
                     kLeastHeadBytes, 16 * kMiB, w);
  read_gateway_bound(env, "QUORVELANTRIX_HTTP_MAX_BODY_BYTES", s.http_max_body_bytes,
                     kLeastBodyBytes, 1024 * kMiB, w);
  read_gateway_bound(env, "QUORVELANTRIX_HTTP_MAX_SESSIONS", s.http_max_sessions, 1, 1000000, w);
  read_gateway_bound(env, "QUORVELANTRIX_HTTP_MAX_CONNECTIONS", s.http_max_connections, 1, 1000000,
                     w);
  read_gateway_bound(env, "QUORVELANTRIX_HTTP_MAX_HELD_REPLY_BYTES", s.http_max_held_reply_bytes,
                     kLeastHeldReplyBytes, 64 * 1024 * kMiB, w);
  // 0 is a permit count the gateway takes: it then refuses every request
  // as busy, and says so at start.
  read_gateway_bound(env, "MCP_MAX_CONCURRENT_REQUESTS", s.http_max_concurrent_requests, 0, 65535,
                     w);
  // The line's wait stays under the 10 s a client commonly gives a reply;
  // an accepted key is kept from a minute to a year.
  read_gateway_bound(env, "QUORVELANTRIX_HTTP_PERMIT_WAIT_MS", s.http_permit_wait_ms, 0, 10000, w);
  // The service's verdict on a key not yet accepted is waited for from a
  // tenth of a second, a slow answer's floor, to its client's own 30 s.
  read_gateway_bound(env, "QUORVELANTRIX_HTTP_VERDICT_WAIT_MS", s.http_verdict_wait_ms, 100, 30000,
                     w);
  read_gateway_bound(env, "QUORVELANTRIX_HTTP_ACCEPTED_KEY_TTL_S", s.http_accepted_key_ttl_s, 60,
                     366ull * 24 * 60 * 60, w);
  read_gateway_bound(env, "QUORVELANTRIX_HTTP_REFUSED_KEY_TTL_S", s.http_refused_key_ttl_s, 0,
                     3600, w);
  s.http_trusted_proxies = text("QUORVELANTRIX_HTTP_TRUSTED_PROXIES");

  s.display = env("DISPLAY");
  s.wayland_display = env("WAYLAND_DISPLAY");
  s.home = env("HOME");
  s.xdg_state_home = env("XDG_STATE_HOME");
  s.xdg_config_home = env("XDG_CONFIG_HOME");
  s.xdg_data_home = env("XDG_DATA_HOME");
  s.user_profile = env("USERPROFILE");
  s.session_model_cache = env("QUORVELANTRIX_SESSION_MODEL_CACHE");
  s.grounding_state_file = env("QUORVELANTRIX_GROUNDING_STATE_FILE");

  if (const auto allow = text("QUORVELANTRIX_ALLOW_LOCAL_MCP")) {
    const std::string word = env_parse::normalise_word(*allow);
    s.allow_local_mcp =
        word == "1" || word == "yes" || word == "true" || word == "allow" || word == "recovery";
  }
  if (const auto hosted = text("QUORVELANTRIX_HOSTED_MCP_URL")) {
    std::string_view url = trim_white_space(*hosted);
    while (url.ends_with('/')) url.remove_suffix(1);
    if (!url.empty()) s.hosted_mcp_url = std::string(url);
  }

  s.api_url = text("QUORVELANTRIX_API_URL");
  s.mcp_http_url = text("QUORVELANTRIX_MCP_HTTP_URL");
  s.vscode_mcp_mode = text("QUORVELANTRIX_VSCODE_MCP_MODE");

  s.hook_event_name = env("HOOK_EVENT_NAME");
  s.managed_hook_invocation = env("QUORVELANTRIX_MANAGED_HOOK_INVOCATION");
  s.hook_args = env("QUORVELANTRIX_HOOK_ARGS");
  for (std::string_view name : kHookVariableNames) {
    if (auto value = env(name)) s.hook_variables.emplace(name, std::move(*value));
  }
  for (const TextNumber& n : kTextNumbers) {
    std::optional<std::string_view> value;
    if (n.field != nullptr) {
      if (const auto& kept = s.*n.field) value = *kept;
    } else if (const auto raw = s.hook_variable(n.name); raw && valid_utf8(*raw)) {
      value = raw;  // the hook handlers read only UTF-8 texts
    }
    if (value && !taken_as_number(*value, n)) s.warnings.push_back(refused_number_warning(n));
  }
  return s;
}

std::optional<std::string_view> Settings::hook_variable(std::string_view name) const {
  assert(std::find(kHookVariableNames.begin(), kHookVariableNames.end(), name) !=
         kHookVariableNames.end());
  const auto it = hook_variables.find(name);
  if (it == hook_variables.end()) return std::nullopt;
  return std::string_view(it->second);
}

const Settings& current_settings() {
  Store& s = store();
  if (const Settings* installed = s.current.load(std::memory_order_acquire)) return *installed;
  std::lock_guard lock(s.mu);
  if (const Settings* installed = s.current.load(std::memory_order_acquire)) return *installed;
  const Settings* read = s.keep(read_settings(process_environment()));
  s.current.store(read, std::memory_order_release);
  return *read;
}

void install_settings(Settings settings) {
  Store& s = store();
  std::lock_guard lock(s.mu);
  s.current.store(s.keep(std::move(settings)), std::memory_order_release);
}

SettingsOverride::SettingsOverride(Settings settings) : previous_(&current_settings()) {
  install_settings(std::move(settings));
}

SettingsOverride::~SettingsOverride() {
  store().current.store(previous_, std::memory_order_release);
}

}  // namespace qx::types
