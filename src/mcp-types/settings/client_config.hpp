// Configuration of the cloud API client: where the API lives, the
// credentials, the user agent, default workspace and project, search limits
// and the feature switches that shape the tool surface. A plain value: every
// request works on a copy with its overrides applied.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qx::types {

// The API client's default base address, the service's API origin.
inline constexpr std::string_view kDefaultApiUrl = "https://api.quorvelantrix.com";

enum class AccountMode : std::uint8_t { Auto, Team, Personal };
enum class Toolset : std::uint8_t { Light, Standard, Full };
enum class OutputFormat : std::uint8_t { Compact, Full };
enum class ToolSurfaceProfile : std::uint8_t { Full, AdaptiveAgentic };
enum class LogLevel : std::uint8_t { Quiet, Normal, Debug };

inline constexpr std::string_view kClientVersion = "1.0.5";

std::optional<AccountMode> parse_account_mode(std::string_view word);
std::optional<Toolset> parse_toolset(std::string_view word);
std::optional<OutputFormat> parse_output_format(std::string_view word);
std::optional<ToolSurfaceProfile> parse_tool_surface_profile(std::string_view word);
// Every unmatched word gives Quiet.
LogLevel parse_log_level(std::string_view word);

std::string_view account_mode_name(AccountMode mode);
// "broad_default_surface" / "adaptive_openai_surface".
std::string_view tool_surface_telemetry_name(ToolSurfaceProfile profile);

struct ClientConfig {
  std::string base_url;
  std::string user_agent;
  std::optional<std::string> api_key;
  std::optional<std::string> jwt;
  // Canonical lower-case hyphenated UUID texts.
  std::optional<std::string> default_workspace_id;
  std::optional<std::string> default_project_id;
  std::uint64_t search_limit = 10;
  std::uint64_t search_max_chars = 800;
  bool allow_header_auth = false;
  bool context_pack = true;
  bool show_timing = false;
  OutputFormat output_format = OutputFormat::Compact;
  bool progressive_mode = false;
  bool router_mode = false;
  bool consolidated = true;
  bool auto_hide_integrations = true;
  bool capsule_enabled = true;
  bool transcripts_enabled = false;
  bool hook_transcripts_enabled = false;
  ToolSurfaceProfile tool_surface_profile = ToolSurfaceProfile::Full;
  // Set by the entry when it starts the HTTP gateway; never from the environment.
  bool gateway_mode = false;
  // Lets a local ingest folder that does not exist on this machine through
  // the project tool's guard (the gateway serves checkouts it cannot see).
  // Set with gateway_mode; never from the environment, untouched by
  // per-request overrides.
  bool accept_missing_checkout_paths = false;
  // Leaves the runtime-metadata headers off every request and keeps the
  // readiness ledger from being delivered. Never set from the environment;
  // per-request overrides do not touch it.
  bool omit_runtime_metadata = false;
  Toolset toolset = Toolset::Standard;
  LogLevel log_level = LogLevel::Quiet;
  AccountMode account_mode = AccountMode::Auto;

  bool operator==(const ClientConfig&) const = default;
};

// Per-request values (the HTTP gateway reads them from request headers); an
// unset value leaves its field alone.
struct ClientConfigOverrides {
  std::optional<std::uint64_t> search_limit;
  std::optional<std::uint64_t> search_max_chars;
  std::optional<bool> context_pack;
  std::optional<OutputFormat> output_format;
  std::optional<bool> progressive_mode;
  std::optional<bool> router_mode;
  std::optional<bool> consolidated;
  std::optional<bool> auto_hide_integrations;
  std::optional<bool> transcripts_enabled;
  std::optional<bool> hook_transcripts_enabled;
  std::optional<ToolSurfaceProfile> tool_surface_profile;
  std::optional<Toolset> toolset;
  // Read by the tool layers, not applied to the configuration.
  std::optional<bool> acceleration_enabled;
  std::optional<bool> vexal_enabled;
};

// A reader of environment variables: the process's own for start-up
// readers, a table in tests. What requests consult is read once into the
// settings snapshot (mcp-types/settings/settings.hpp).
using Environment = std::function<std::optional<std::string>(std::string_view name)>;
Environment process_environment();

// The variable as text; one that is set but not valid UTF-8 counts as unset.
std::optional<std::string> text_var(const Environment& env, std::string_view name);

// The built-in API endpoint.
std::string default_api_url();
std::string default_user_agent();

// The configuration from the environment alone.
ClientConfig load_client_config(const Environment& env = process_environment());

// The full loader's reading of the same variables (credentials, default ids,
// flags and words); the saved-credentials fallbacks are applied on top by
// the credential loader.
ClientConfig client_config_from_environment(const Environment& env = process_environment());

ClientConfig apply_client_config_overrides(const ClientConfig& config,
                                           const ClientConfigOverrides& overrides);

// Value parse kinds shared with other readers of the environment.
namespace env_parse {
bool flag_on_by_default(const std::optional<std::string>& value);
bool flag_off_by_default(const std::optional<std::string>& value);
std::optional<std::uint64_t> count(std::string_view value);
// An environment switch read trimmed and ASCII lower-cased: "1", "on", "yes"
// and "true" are on, any other set value off, unset the default.
bool switch_on(const std::optional<std::string>& value, bool unset_default);
// Trims Unicode white space and lower-cases ASCII letters.
std::string normalise_word(std::string_view value);
}  // namespace env_parse

}  // namespace qx::types
