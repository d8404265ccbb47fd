// The environment variables that the process consults after start-up, read
// once into one value. The entry takes the snapshot after it has written the
// account mode and the hook variables and before the first worker starts;
// nothing writes the environment after that, so a variable that a request
// reads "on every call" has the snapshot's value for the life of the process.
//
// Switches whose rule lives here are kept decided; a variable whose reading
// belongs to the module that uses it is kept as the text it held (absent
// when unset, and for the texts marked "text" also when not valid UTF-8).
// Paths keep their bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/settings/client_config.hpp"

namespace qx::types {

// The hosted MCP gateway, an HTTPS origin without a trailing "/".
inline constexpr std::string_view kDefaultHostedMcpUrl = "https://mcp.quorvelantrix.com";
// The service's web app, where users sign in and manage keys.
inline constexpr std::string_view kDefaultWebAppUrl = "https://app.quorvelantrix.com";

struct Settings {
  // The agent and the managed installation this process was started for
  // (text): QUORVELANTRIX_CLIENT, QUORVELANTRIX_INSTALLATION_ID,
  // QUORVELANTRIX_TEACHING_VERSION, QUORVELANTRIX_MANAGED_CONFIG_VERSION.
  std::optional<std::string> client;
  std::optional<std::string> installation_id;
  std::optional<std::string> teaching_version;
  std::optional<std::string> managed_config_version;

  // QUORVELANTRIX_ACTIVATION_SCHEMA_VERSION is "0" once trimmed: no
  // runtime-metadata headers and no activation events.
  bool activation_reporting_disabled = false;
  // QUORVELANTRIX_HARNESS_READINESS_REMOTE_ENABLED, off when unset.
  bool harness_readiness_remote = false;
  // QUORVELANTRIX_HARNESS_TEACHING_PROTOCOL_ENABLED, off when unset.
  bool harness_teaching_protocol = false;

  // QUORVELANTRIX_INCLUDE_STRUCTURED_CONTENT, on unless "0", "no", "off" or
  // "false".
  bool include_structured_content = true;
  // QUORVELANTRIX_CONCISE_TOOL_TEXT (text).
  std::optional<std::string> concise_tool_text;
  // MCP_WIRE_TOKENIZER_MODE, MCP_WIRE_TOKENIZER_CANARY_PERCENT (text).
  std::optional<std::string> wire_tokenizer_mode;
  std::optional<std::string> wire_tokenizer_canary_percent;
  // MCP_CONTEXT_SMART_TIMEOUT_SECS (text).
  std::optional<std::string> context_smart_timeout_secs;
  // MCP_SKILL_RUN_TIMEOUT_SECS (text): how long a skill run waits for the
  // service's report.
  std::optional<std::string> skill_run_timeout_secs;
  // QUORVELANTRIX_SEARCH_MAX_WIRE_BYTES, ..._SEARCH_MAX_STRUCTURED_BYTES,
  // ..._SEARCH_MAX_OUTPUT_CHARS (text): the search reply's byte limits.
  std::optional<std::string> search_max_wire_bytes;
  std::optional<std::string> search_max_structured_bytes;
  std::optional<std::string> search_max_output_chars;

  // QUORVELANTRIX_GROUNDING_ENABLED, QUORVELANTRIX_GROUNDING_TIMEOUT_MS
  // (text); QUORVELANTRIX_GROUNDING_ROLLOUT and ..._FORCE_SHADOW count only
  // by being set, so they keep their bytes.
  std::optional<std::string> grounding_enabled;
  std::optional<std::string> grounding_timeout_ms;
  std::optional<std::string> grounding_rollout;
  std::optional<std::string> grounding_force_shadow;
  // QUORVELANTRIX_GROUNDING_MAX_HITS, ..._MIN_SCORE, ..._STALE_DAYS (text).
  // Their readers fall back to a default silently, so the snapshot warns
  // about none of them.
  std::optional<std::string> grounding_max_hits;
  std::optional<std::string> grounding_min_score;
  std::optional<std::string> grounding_stale_days;

  // QUORVELANTRIX_DEBUG (text): the search reply's debug switch.
  std::optional<std::string> debug;

  // QUORVELANTRIX_GIT_CAPTURE (text): whether init installs the git hooks.
  std::optional<std::string> git_capture;

  // QUORVELANTRIX_ALLOW_BROAD_INGEST, off when unset.
  bool allow_broad_ingest = false;
  // QUORVELANTRIX_ALLOW_API_PATH_INGEST (text): a process serving HTTP may
  // hand a folder it cannot see to the service.
  std::optional<std::string> allow_api_path_ingest;
  // QUORVELANTRIX_KEEP_WARM and the keeper's numbers (text):
  // ..._TICK_SECS, ..._PROJECT_COOLDOWN_SECS, ..._MAX_PER_TICK,
  // ..._MAX_CONCURRENT, ..._AGING_SECS.
  std::optional<std::string> keep_warm;
  std::optional<std::string> keep_warm_tick_secs;
  std::optional<std::string> keep_warm_cooldown_secs;
  std::optional<std::string> keep_warm_max_per_tick;
  std::optional<std::string> keep_warm_max_concurrent;
  std::optional<std::string> keep_warm_aging_secs;
  // QUORVELANTRIX_WATCH (text): "0", "no", "off", "false" turn the sync
  // bridge off.
  std::optional<std::string> watch;
  // QUORVELANTRIX_BRIDGE_TOKEN_PREFIX: the five bytes every connection-link
  // token begins with, four lower-case ASCII letters and "_"; a value of
  // another form leaves the default.
  std::string bridge_token_prefix = "qxbt_";
  // QUORVELANTRIX_INGEST_WAIT_TIMEOUT_SECONDS, ..._INGEST_IDLE_TIMEOUT_SECONDS,
  // ..._INGEST_SOFT_WAIT_SECONDS (text): the limits of the wait for ingest
  // jobs.
  std::optional<std::string> ingest_wait_timeout_seconds;
  std::optional<std::string> ingest_idle_timeout_seconds;
  std::optional<std::string> ingest_soft_wait_seconds;
  // QUORVELANTRIX_ACTIVE_INDEX_HOT_SECS (text): an index younger than this
  // needs no search preflight.
  std::optional<std::string> active_index_hot_secs;

  // Limits with a default, each a positive whole number; a value that is
  // not one keeps the default and leaves a line in `warnings`.
  // QUORVELANTRIX_MAX_REQUEST_BYTES: the longest stdio request line.
  std::size_t max_request_bytes = std::size_t{64} << 20;
  // QUORVELANTRIX_HOOK_STDIN_QUIET_MS, QUORVELANTRIX_HOOK_STDIN_DEADLINE_MS:
  // a hook payload is complete once a whole JSON value arrived and nothing
  // followed for the quiet time, and read no longer than the deadline, even
  // while the agent keeps standard input open.
  std::uint64_t hook_stdin_quiet_ms = 100;
  std::uint64_t hook_stdin_deadline_ms = 5000;
  // QUORVELANTRIX_TRANSCRIPT_TAIL_BYTES: how much of a transcript's end one
  // hook run reads; QUORVELANTRIX_TRANSCRIPT_MAX_LINE_BYTES: a longer line
  // is skipped whole.
  std::uint64_t transcript_tail_bytes = std::uint64_t{64} << 20;
  std::uint64_t transcript_max_line_bytes = std::uint64_t{8} << 20;
  // QUORVELANTRIX_SERVICE_MESSAGE_MAX_BYTES: how much of a service's error
  // message an error text quotes.
  std::size_t service_message_max_bytes = 4096;
  // One line per numeric variable whose value was refused, naming it and
  // the default it keeps; the entry logs them once.
  std::vector<std::string> warnings;

  // QUORVELANTRIX_DISABLE_SELF_UPDATE: a launcher that manages this
  // runtime's updates forbids self-update with "1", "on", "yes", "true" or
  // "enabled" (trimmed, ASCII case ignored).
  bool self_update_disabled = false;

  // PATH: where the process runner finds programs started by name, and
  // where the self-update looks its result up.
  std::optional<std::string> path;

  // DISPLAY, WAYLAND_DISPLAY: counted by being set, for the capabilities a
  // skill run reports.
  std::optional<std::string> display;
  std::optional<std::string> wayland_display;

  // HOME, XDG_STATE_HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, USERPROFILE,
  // QUORVELANTRIX_SESSION_MODEL_CACHE, QUORVELANTRIX_GROUNDING_STATE_FILE.
  std::optional<std::string> home;
  std::optional<std::string> xdg_state_home;
  std::optional<std::string> xdg_config_home;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> user_profile;
  std::optional<std::string> session_model_cache;
  std::optional<std::string> grounding_state_file;

  // Installation: QUORVELANTRIX_ALLOW_LOCAL_MCP lets setup choose the local
  // executable ("1", "yes", "true", "allow" or "recovery", trimmed, ASCII
  // case ignored); QUORVELANTRIX_HOSTED_MCP_URL is the service's hosted MCP
  // endpoint that remote entries name and by which they are recognised.
  bool allow_local_mcp = false;
  std::string hosted_mcp_url = std::string(kDefaultHostedMcpUrl);
  // Managed entries (text): QUORVELANTRIX_API_URL is the API address they
  // name, QUORVELANTRIX_MCP_HTTP_URL the address remote entries take in
  // place of the hosted one, QUORVELANTRIX_VSCODE_MCP_MODE "local" gives
  // the VS Code editors the local form when nothing else decides.
  std::optional<std::string> api_url;
  std::optional<std::string> mcp_http_url;
  std::optional<std::string> vscode_mcp_mode;

  // The HTTP gateway, read by `http` (text where the gateway applies its
  // own rule): HOST, PORT, MCP_HTTP_REQUIRE_AUTH, QUORVELANTRIX_JWT_SECRET (never logged),
  // QUORVELANTRIX_MCP_ALLOWED_ORIGINS, QUORVELANTRIX_PUBLIC_MCP_ORIGIN,
  // QUORVELANTRIX_PUBLIC_WEB_ORIGIN, QUORVELANTRIX_PUBLIC_API_URL.
  std::optional<std::string> http_host;
  std::optional<std::string> http_port;
  std::optional<std::string> http_require_auth;
  std::optional<std::string> jwt_secret;
  std::optional<std::string> mcp_allowed_origins;
  std::optional<std::string> public_mcp_origin;
  std::optional<std::string> public_web_origin;
  std::optional<std::string> public_api_url;
  // The gateway's bounds, each a whole number within its range (settings.cpp
  // and the README give them): MCP_MAX_CONCURRENT_REQUESTS (requests
  // answered at once, 0 refusing all), QUORVELANTRIX_HTTP_HEAD_TIMEOUT_MS
  // (request head and body stalls), ..._KEEP_ALIVE_MS (idle connection),
  // ..._WRITE_TIMEOUT_MS (reply write stall), ..._MAX_HEAD_BYTES (a longer
  // head is 431), ..._MAX_BODY_BYTES (a longer body is 413),
  // ..._MAX_CONNECTIONS (connections open at once, the longest idle closed
  // beyond), ..._MAX_HELD_REPLY_BYTES (HTTP/2 reply bytes held behind shut
  // windows over all connections, a newly held reply reset beyond), and
  // QUORVELANTRIX_HTTP_MAX_SESSIONS (addressed sessions each side keeps, a
  // remote key a share of its side's; the session table says how).
  std::size_t http_max_concurrent_requests = 8;
  std::uint64_t http_head_timeout_ms = 30000;
  std::uint64_t http_keep_alive_ms = 60000;
  std::uint64_t http_write_timeout_ms = 30000;
  std::size_t http_max_head_bytes = std::size_t{16} << 10;
  std::size_t http_max_body_bytes = std::size_t{2} << 20;
  std::size_t http_max_sessions = 10000;
  std::size_t http_max_connections = 4096;
  std::size_t http_max_held_reply_bytes = std::size_t{64} << 20;
  // The permits' line and what they remember of remote callers' keys:
  // QUORVELANTRIX_HTTP_PERMIT_WAIT_MS (how long a request of a key not yet
  // accepted waits for a permit, 0 none), ..._VERDICT_WAIT_MS (how long the
  // service calls of such a request may take), ..._ACCEPTED_KEY_TTL_S (an
  // accepted key's digest kept, also across a restart) and
  // ..._REFUSED_KEY_TTL_S (a refused key answered as refused without
  // asking the service, 0 never); QUORVELANTRIX_HTTP_TRUSTED_PROXIES, the
  // proxies whose X-Forwarded-For or Forwarded the permits count a caller by.
  std::uint64_t http_permit_wait_ms = 2000;
  std::uint64_t http_verdict_wait_ms = 1000;
  std::uint64_t http_accepted_key_ttl_s = 7ull * 24 * 60 * 60;
  std::uint64_t http_refused_key_ttl_s = 30;
  std::optional<std::string> http_trusted_proxies;

  // What the entry exported for a `hook` run: HOOK_EVENT_NAME,
  // QUORVELANTRIX_MANAGED_HOOK_INVOCATION, QUORVELANTRIX_HOOK_ARGS.
  std::optional<std::string> hook_event_name;
  std::optional<std::string> managed_hook_invocation;
  std::optional<std::string> hook_args;

  // The variables the hook handlers read (listed in settings.cpp), by name,
  // as set; an unset one has no entry. Each handler applies its own rule.
  std::map<std::string, std::string, std::less<>> hook_variables;
  // One of those variables; naming one outside the list is a programming
  // error.
  std::optional<std::string_view> hook_variable(std::string_view name) const;

  bool operator==(const Settings&) const = default;
};

Settings read_settings(const Environment& env);

// The rule of QUORVELANTRIX_INCLUDE_STRUCTURED_CONTENT, for a value of the
// variable (nullptr: not set).
bool structured_content_switch(const char* value);

// The snapshot the process runs on. Until one is installed the first call
// reads the process environment. The reference stays valid for the life of
// the process, also after a test override ends.
const Settings& current_settings();

// The entry's one call, before the first worker thread starts.
void install_settings(Settings settings);

// Tests: `settings` stands in for the process's snapshot until the guard
// ends, which puts back the one it found. Guards nest; end them in reverse.
class SettingsOverride {
 public:
  explicit SettingsOverride(Settings settings);
  ~SettingsOverride();
  SettingsOverride(const SettingsOverride&) = delete;
  SettingsOverride& operator=(const SettingsOverride&) = delete;

 private:
  const Settings* previous_;
};

}  // namespace qx::types
