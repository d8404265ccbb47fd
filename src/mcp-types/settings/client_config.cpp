/*
 * Builds the client configuration from environment variables, read through a lookup function so
 * that the source can be replaced. Word parsers share one table lookup, and flags go through small
 * parsers with their own rules for unset and malformed values. A base pass sets the address, user
 * agent, capsule flag and account mode; the full pass starts from its result and fills in or
 * replaces the rest. Overrides are then applied to a copy. Bad values fall back to a default or to
 * none instead of raising an error.
 */
#include "mcp-types/settings/client_config.hpp"

#include <array>
#include <cstdlib>
#include <utility>

#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::types {

namespace {

// Names the client implementation inside the user agent.
constexpr std::string_view kImplementationTag = "cpp";

// Only the input is normalised, not the table, so table words must be written trimmed and in lower
// case or they can never match. " Team " is looked up as "team".
template <class E, std::size_t N>
std::optional<E> lookup(std::string_view raw,
                        const std::array<std::pair<std::string_view, E>, N>& table) {
  const std::string word = env_parse::normalise_word(raw);
  for (const auto& [text, value] : table) {
    if (text == word) return value;
  }
  return std::nullopt;
}

bool is_flag_word(const std::string& value) {
  // Lower-casing can only turn ASCII capitals into the ASCII words below: no
  // other character lower-cases to one of their letters, so ASCII folding
  // decides the comparison exactly as full case folding would.
  const std::string lower = ascii_lowercase(value);
  return lower == "1" || lower == "on" || lower == "yes" || lower == "true";
}

}  // namespace

namespace env_parse {

std::string normalise_word(std::string_view value) {
  return ascii_lowercase(trim_white_space(value));
}

// Unset and invalid UTF-8 both count as on, but a value that is set must be one of the accepted
// words: "enabled", an empty value and " true" with its space all turn the flag off.
bool flag_on_by_default(const std::optional<std::string>& value) {
  if (!value || !valid_utf8(*value)) return true;
  return is_flag_word(*value);
}

// The accepted words are those of the on-by-default form; the two differ only for unset or invalid
// UTF-8 values, which are off here.
bool flag_off_by_default(const std::optional<std::string>& value) {
  if (!value || !valid_utf8(*value)) return false;
  return is_flag_word(*value);
}

// Unlike the two flag parsers, this trims the value first, so " on " counts as on. The default
// applies only to an unset variable; an empty one is off.
bool switch_on(const std::optional<std::string>& value, bool unset_default) {
  if (!value) return unset_default;
  const std::string word = normalise_word(*value);
  return word == "1" || word == "on" || word == "yes" || word == "true";
}

std::optional<std::uint64_t> count(std::string_view value) {
  // One leading plus is allowed: "+5" gives 5, while "+", "++5" and "-5" give none.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so n * 10 + digit cannot wrap. With n at 1844674407370955161 a
    // digit 5 still fits, giving exactly UINT64_MAX; for a digit 6 the limit drops to
    // 1844674407370955160 and the value is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace env_parse

std::optional<AccountMode> parse_account_mode(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, AccountMode>, 8> kTable{{
      {"auto", AccountMode::Auto},
      {"", AccountMode::Auto},
      {"team", AccountMode::Team},
      {"shared", AccountMode::Team},
      {"workspace", AccountMode::Team},
      {"personal", AccountMode::Personal},
      {"private", AccountMode::Personal},
      {"individual", AccountMode::Personal},
  }};
  return lookup(word, kTable);
}

std::optional<Toolset> parse_toolset(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, Toolset>, 8> kTable{{
      {"lite", Toolset::Light},
      {"light", Toolset::Light},
      {"minimal", Toolset::Light},
      {"default", Toolset::Standard},
      {"standard", Toolset::Standard},
      {"full", Toolset::Full},
      {"all", Toolset::Full},
      {"complete", Toolset::Full},
  }};
  return lookup(word, kTable);
}

std::optional<OutputFormat> parse_output_format(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, OutputFormat>, 4> kTable{{
      {"compact", OutputFormat::Compact},
      {"default", OutputFormat::Compact},
      {"full", OutputFormat::Full},
      {"pretty", OutputFormat::Full},
  }};
  return lookup(word, kTable);
}

std::optional<ToolSurfaceProfile> parse_tool_surface_profile(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, ToolSurfaceProfile>, 7> kTable{{
      {"full", ToolSurfaceProfile::Full},
      {"default", ToolSurfaceProfile::Full},
      {"standard", ToolSurfaceProfile::Full},
      {"openai", ToolSurfaceProfile::AdaptiveAgentic},
      {"agentic", ToolSurfaceProfile::AdaptiveAgentic},
      {"openai_agentic", ToolSurfaceProfile::AdaptiveAgentic},
      {"agentic_openai", ToolSurfaceProfile::AdaptiveAgentic},
  }};
  return lookup(word, kTable);
}

LogLevel parse_log_level(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, LogLevel>, 6> kTable{{
      {"quiet", LogLevel::Quiet},
      {"silent", LogLevel::Quiet},
      {"normal", LogLevel::Normal},
      {"default", LogLevel::Normal},
      {"debug", LogLevel::Debug},
      {"verbose", LogLevel::Debug},
  }};
  // An unknown or empty word gives Quiet here, so the caller cannot tell a misspelling from a
  // deliberate choice.
  return lookup(word, kTable).value_or(LogLevel::Quiet);
}

std::string_view account_mode_name(AccountMode mode) {
  static constexpr std::string_view kNames[] = {"auto", "team", "personal"};
  // The enumerator's value is the index, so the names must stay in the order of the enumerators,
  // and a new mode needs a name here.
  return kNames[static_cast<int>(mode)];
}

std::string_view tool_surface_telemetry_name(ToolSurfaceProfile profile) {
  return profile == ToolSurfaceProfile::Full ? "broad_default_surface" : "adaptive_openai_surface";
}

Environment process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a view does not promise, hence the copy of the name.
    // The value is copied too, so the result does not depend on the environment's storage.
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

std::optional<std::string> text_var(const Environment& env, std::string_view name) {
  auto v = env(name);
  // Text that is not valid UTF-8 is treated as unset, so callers take the same path for both.
  if (v && !valid_utf8(*v)) return std::nullopt;
  return v;
}

std::string default_api_url() { return std::string(kDefaultApiUrl); }

std::string default_user_agent() {
  return "quorvelantrix-mcp-" + std::string(kImplementationTag) + "/" + std::string(kClientVersion);
}

ClientConfig load_client_config(const Environment& env) {
  ClientConfig config;
  auto url = text_var(env, "QUORVELANTRIX_API_URL");
  // An empty address counts as unset and gets the default.
  config.base_url = url && !url->empty() ? *url : default_api_url();
  config.user_agent = default_user_agent();
  if (auto capsule = text_var(env, "QUORVELANTRIX_CAPSULE_ENABLED")) {
    // Exact, case-sensitive words, as older installs wrote them.
    static constexpr std::string_view kOff[] = {"0", "no", "off", "false", "FALSE"};
    // Only these spellings switch the capsule off; others, such as "False" or "2", leave the field
    // as the configuration was constructed.
    for (auto off : kOff) {
      if (*capsule == off) config.capsule_enabled = false;
    }
  }
  if (auto mode = text_var(env, "QUORVELANTRIX_ACCOUNT_MODE")) {
    // A word the parser does not know becomes Auto.
    config.account_mode = parse_account_mode(*mode).value_or(AccountMode::Auto);
  }
  return config;
}

ClientConfig client_config_from_environment(const Environment& env) {
  using namespace env_parse;
  ClientConfig config = load_client_config(env);
  auto text = [&](std::string_view name) { return text_var(env, name); };

  // Must come before the surface profile is chosen below, which may search this text. A variable
  // set to an empty string replaces the default agent.
  if (auto ua = text("QUORVELANTRIX_USER_AGENT")) config.user_agent = *ua;
  config.api_key = text("QUORVELANTRIX_API_KEY");
  config.jwt = text("QUORVELANTRIX_JWT");
  // Stores the parsed identifier's own text form rather than the input; a value that does not
  // parse leaves the identifier empty.
  auto canonical_uuid = [](const std::string& value) -> std::optional<std::string> {
    auto parsed = Uuid::parse(value);
    if (!parsed) return std::nullopt;
    return parsed->to_string();
  };
  if (auto ws = text("QUORVELANTRIX_WORKSPACE_ID"))
    config.default_workspace_id = canonical_uuid(*ws);
  if (auto pr = text("QUORVELANTRIX_PROJECT_ID")) config.default_project_id = canonical_uuid(*pr);
  // Three outcomes: unset keeps the field's initial value, a malformed or overflowing number gives
  // 10, and "0" is a valid count that is kept as 0.
  if (auto v = text("QUORVELANTRIX_SEARCH_LIMIT")) config.search_limit = count(*v).value_or(10);
  if (auto v = text("QUORVELANTRIX_SEARCH_MAX_CHARS")) {
    config.search_max_chars = count(*v).value_or(800);
  }
  // Flags are read with env directly, not text, because the flag parsers handle invalid UTF-8
  // themselves.
  config.allow_header_auth = flag_off_by_default(env("QUORVELANTRIX_ALLOW_HEADER_AUTH"));
  config.context_pack = flag_on_by_default(env("QUORVELANTRIX_CONTEXT_PACK"));
  config.show_timing = flag_off_by_default(env("QUORVELANTRIX_SHOW_TIMING"));
  if (auto v = text("QUORVELANTRIX_OUTPUT_FORMAT")) {
    config.output_format = parse_output_format(*v).value_or(OutputFormat::Compact);
  }
  config.progressive_mode = flag_off_by_default(env("QUORVELANTRIX_PROGRESSIVE_MODE"));
  config.router_mode = flag_off_by_default(env("QUORVELANTRIX_ROUTER_MODE"));
  config.consolidated = flag_on_by_default(env("QUORVELANTRIX_CONSOLIDATED"));
  config.auto_hide_integrations = flag_on_by_default(env("QUORVELANTRIX_AUTO_HIDE_INTEGRATIONS"));
  // Replaces what the base pass decided, under a different rule: "2" left the field alone there
  // but turns it off here.
  config.capsule_enabled = flag_on_by_default(env("QUORVELANTRIX_CAPSULE_ENABLED"));
  config.transcripts_enabled = flag_on_by_default(env("QUORVELANTRIX_TRANSCRIPTS_ENABLED"));
  config.hook_transcripts_enabled =
      flag_on_by_default(env("QUORVELANTRIX_HOOK_TRANSCRIPTS_ENABLED"));
  std::optional<ToolSurfaceProfile> profile;
  if (auto v = text("QUORVELANTRIX_TOOL_SURFACE_PROFILE")) profile = parse_tool_surface_profile(*v);
  // Reached for an unset variable and for an unknown word alike. The user agent then decides: any
  // one hint found anywhere in it, in any ASCII case, selects the adaptive profile, so an agent of
  // "ChatGPT/1.0" does. An explicit, recognised profile skips this search.
  if (!profile) {
    const std::string ua = ascii_lowercase(config.user_agent);
    profile = ToolSurfaceProfile::Full;
    for (std::string_view hint : {"openai", "chatgpt", "responses-api", "gpt-5"}) {
      if (ua.find(hint) != std::string::npos) profile = ToolSurfaceProfile::AdaptiveAgentic;
    }
  }
  config.tool_surface_profile = *profile;
  if (auto v = text("QUORVELANTRIX_TOOLSET")) {
    config.toolset = parse_toolset(*v).value_or(Toolset::Standard);
  }
  // Unset becomes the empty word, which is in no table row, so the level is Quiet.
  config.log_level = parse_log_level(text("QUORVELANTRIX_LOG_LEVEL").value_or(""));
  return config;
}

// Works on a copy, so the given configuration stays unchanged. The surface profile is not worked
// out again here; it changes only through its own override.
ClientConfig apply_client_config_overrides(const ClientConfig& config,
                                           const ClientConfigOverrides& o) {
  ClientConfig out = config;
  // Each test asks whether an override is present, not what it holds, so a present 0 or false
  // still replaces the configured value.
  if (o.search_limit) out.search_limit = *o.search_limit;
  if (o.search_max_chars) out.search_max_chars = *o.search_max_chars;
  if (o.context_pack) out.context_pack = *o.context_pack;
  if (o.output_format) out.output_format = *o.output_format;
  if (o.progressive_mode) out.progressive_mode = *o.progressive_mode;
  if (o.router_mode) out.router_mode = *o.router_mode;
  if (o.consolidated) out.consolidated = *o.consolidated;
  if (o.auto_hide_integrations) out.auto_hide_integrations = *o.auto_hide_integrations;
  if (o.transcripts_enabled) out.transcripts_enabled = *o.transcripts_enabled;
  if (o.hook_transcripts_enabled) out.hook_transcripts_enabled = *o.hook_transcripts_enabled;
  if (o.tool_surface_profile) out.tool_surface_profile = *o.tool_surface_profile;
  if (o.toolset) out.toolset = *o.toolset;
  return out;
}

}  // namespace qx::types
