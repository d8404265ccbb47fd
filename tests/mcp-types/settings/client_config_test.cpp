/*
 * Checks how the client configuration is built from environment variables and then adjusted per
 * request. There are two loaders with mostly equal defaults but some different rules, so several
 * tests run the same input through both. Variables are read through a function passed in, which
 * lets each test supply its own map and leave the process environment alone. In the cases here a
 * value that cannot be used falls back to a default or is dropped; it does not make loading fail.
 */
#include "mcp-types/settings/client_config.hpp"

#include <gtest/gtest.h>

#include <map>

namespace qx::types {
namespace {

Environment env_of(std::map<std::string, std::string> vars) {
  // The closure owns the map, so it stays valid after env_of returns. A missing name gives nullopt
  // while a name set to "" gives an empty string, a difference that several rules below depend on.
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ClientConfig, EnvironmentOnlyDefaults) {
  // Nothing is set, so every expectation below states a default of this loader.
  const ClientConfig c = load_client_config(env_of({}));
  EXPECT_EQ(c.base_url, default_api_url());
  EXPECT_EQ(c.user_agent, default_user_agent());
  EXPECT_TRUE(c.user_agent.starts_with("quorvelantrix-mcp-"));
  // The ending is spelled out here, so this line has to change together with the user agent's.
  EXPECT_TRUE(c.user_agent.ends_with("/1.0.5"));
  EXPECT_FALSE(c.api_key.has_value());
  EXPECT_EQ(c.search_limit, 10u);
  EXPECT_EQ(c.search_max_chars, 800u);
  EXPECT_TRUE(c.context_pack);
  EXPECT_TRUE(c.capsule_enabled);
  EXPECT_FALSE(c.transcripts_enabled);
  EXPECT_FALSE(c.hook_transcripts_enabled);
  EXPECT_EQ(c.output_format, OutputFormat::Compact);
  EXPECT_EQ(c.toolset, Toolset::Standard);
  EXPECT_EQ(c.tool_surface_profile, ToolSurfaceProfile::Full);
  EXPECT_EQ(c.log_level, LogLevel::Quiet);
  EXPECT_EQ(c.account_mode, AccountMode::Auto);
  EXPECT_FALSE(c.gateway_mode);
  EXPECT_FALSE(c.accept_missing_checkout_paths);

  // The full loader differs only where its defaults say so.
  const ClientConfig full = client_config_from_environment(env_of({}));
  // Both transcript flags are off in the other loader and on in this one, with the same empty
  // environment.
  EXPECT_TRUE(full.transcripts_enabled);
  EXPECT_TRUE(full.hook_transcripts_enabled);
  EXPECT_EQ(full.tool_surface_profile, ToolSurfaceProfile::Full);
}

TEST(ClientConfig, ApiUrlIsKeptAsGivenOrDefaultedWhenEmpty) {
  // Only an empty value is replaced. Surrounding spaces and a trailing slash are kept as given,
  // and a value that is not valid UTF-8, here one with the byte 0xff, counts as unset.
  EXPECT_EQ(load_client_config(env_of({{"QUORVELANTRIX_API_URL", ""}})).base_url,
            default_api_url());
  EXPECT_EQ(
      load_client_config(env_of({{"QUORVELANTRIX_API_URL", " http://127.0.0.1:9/ "}})).base_url,
      " http://127.0.0.1:9/ ");
  EXPECT_EQ(load_client_config(env_of({{"QUORVELANTRIX_API_URL", "http://x\xff"}})).base_url,
            default_api_url());
}

TEST(ClientConfig, CapsuleRuleDiffersBetweenLoaders) {
  struct Case {
    const char* value;
    bool env_only;
    bool full;
  };
  // The first loader leaves the capsule on unless the value is exactly one of a few "off"
  // spellings; the full loader turns it off unless the value is a recognised "on" word. "False"
  // shows the gap: the first does not know that spelling and stays on, the second sees no "on"
  // word and goes off.
  const Case cases[] = {
      {"0", false, false},     {"no", false, false},    {"off", false, false},
      {"false", false, false}, {"FALSE", false, false}, {"False", true, false},
      {"OFF", true, false},    {"", true, false},       {"maybe", true, false},
      {"1", true, true},       {"YES", true, true},     {"On", true, true},
  };
  for (const auto& c : cases) {
    auto env = env_of({{"QUORVELANTRIX_CAPSULE_ENABLED", c.value}});
    EXPECT_EQ(load_client_config(env).capsule_enabled, c.env_only) << c.value;
    EXPECT_EQ(client_config_from_environment(env).capsule_enabled, c.full) << c.value;
  }
}

TEST(ClientConfig, Flags) {
  struct Case {
    std::optional<std::string> value;
    bool on_default;
    bool off_default;
  };
  // The default matters only when the variable is unset or not valid UTF-8. Any other text is a
  // decision: a recognised word is on and everything else is off, so "y", "" and " true" switch
  // off even a flag that is on by default.
  const Case cases[] = {
      {std::nullopt, true, false}, {"1", true, true},     {"on", true, true},
      {"YES", true, true},         {"True", true, true},  {"y", false, false},
      {"", false, false},          {"0", false, false},   {" true", false, false},
      {"enabled", false, false},   {"\xff", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(env_parse::flag_on_by_default(c.value), c.on_default) << c.value.value_or("<unset>");
    EXPECT_EQ(env_parse::flag_off_by_default(c.value), c.off_default)
        << c.value.value_or("<unset>");
  }
  // The same rules seen through the loader: a variable that is set but empty turns its flag off.
  auto cfg = client_config_from_environment(env_of({{"QUORVELANTRIX_CONTEXT_PACK", "off"},
                                                    {"QUORVELANTRIX_SHOW_TIMING", "ON"},
                                                    {"QUORVELANTRIX_CONSOLIDATED", ""}}));
  EXPECT_FALSE(cfg.context_pack);
  EXPECT_TRUE(cfg.show_timing);
  EXPECT_FALSE(cfg.consolidated);
}

TEST(ClientConfig, Counts) {
  struct Case {
    const char* value;
    std::uint64_t expected;
  };
  // A leading plus and zero are accepted; spaces, a minus sign, exponents and a sign without
  // digits fall back to the default of 10. The largest 64-bit value is kept, and one more gives 10
  // as well instead of wrapping round to 0.
  const Case cases[] = {{"25", 25},
                        {"+25", 25},
                        {"0", 0},
                        {" 25", 10},
                        {"-1", 10},
                        {"1e3", 10},
                        {"", 10},
                        {"+", 10},
                        {"-", 10},
                        {"18446744073709551615", 18446744073709551615ULL},
                        {"18446744073709551616", 10}};
  for (const auto& c : cases) {
    auto cfg = client_config_from_environment(env_of({{"QUORVELANTRIX_SEARCH_LIMIT", c.value}}));
    EXPECT_EQ(cfg.search_limit, c.expected) << c.value;
  }
}

TEST(ClientConfig, Words) {
  // Words are trimmed and matched without regard to case, and synonyms map to one value.
  EXPECT_EQ(parse_account_mode("  SHARED \t"), AccountMode::Team);
  EXPECT_EQ(parse_account_mode(""), AccountMode::Auto);
  // Trimming covers Unicode white space too: a no-break space in front and an ideographic space
  // behind.
  EXPECT_EQ(parse_account_mode("\u00a0Individual\u3000"), AccountMode::Personal);
  EXPECT_EQ(parse_account_mode("teams"), std::nullopt);
  // An empty word means Auto for the account mode, but counts as no answer for the toolset, output
  // format and surface profile, which leaves the choice to the caller.
  EXPECT_EQ(parse_toolset(""), std::nullopt);
  EXPECT_EQ(parse_toolset(" MINIMAL "), Toolset::Light);
  EXPECT_EQ(parse_output_format(""), std::nullopt);
  EXPECT_EQ(parse_output_format("Pretty"), OutputFormat::Full);
  EXPECT_EQ(parse_tool_surface_profile("Agentic_OpenAI"), ToolSurfaceProfile::AdaptiveAgentic);
  EXPECT_EQ(parse_tool_surface_profile(""), std::nullopt);
  EXPECT_EQ(parse_log_level("VERBOSE"), LogLevel::Debug);
  EXPECT_EQ(parse_log_level("Default"), LogLevel::Normal);
  // An unknown log level gives Quiet directly, with no separate "not recognised" result.
  EXPECT_EQ(parse_log_level("chatty"), LogLevel::Quiet);

  EXPECT_EQ(load_client_config(env_of({{"QUORVELANTRIX_ACCOUNT_MODE", " Shared "}})).account_mode,
            AccountMode::Team);
  EXPECT_EQ(load_client_config(env_of({{"QUORVELANTRIX_ACCOUNT_MODE", ""}})).account_mode,
            AccountMode::Auto);
  // The parser rejects "teams", and the loader turns that into its default.
  EXPECT_EQ(load_client_config(env_of({{"QUORVELANTRIX_ACCOUNT_MODE", "teams"}})).account_mode,
            AccountMode::Auto);
  auto full = client_config_from_environment(env_of({{"QUORVELANTRIX_TOOLSET", "everything"},
                                                     {"QUORVELANTRIX_OUTPUT_FORMAT", "full"},
                                                     {"QUORVELANTRIX_LOG_LEVEL", "Verbose"}}));
  // "everything" is not a known toolset, so the default stands, while the valid words next to it
  // still take effect.
  EXPECT_EQ(full.toolset, Toolset::Standard);
  EXPECT_EQ(full.output_format, OutputFormat::Full);
  EXPECT_EQ(full.log_level, LogLevel::Debug);
}

TEST(ClientConfig, ToolSurfaceProfileDerivesFromTheUserAgent) {
  auto derived = [](std::map<std::string, std::string> vars) {
    return client_config_from_environment(env_of(std::move(vars))).tool_surface_profile;
  };
  // The match is a case-insensitive search inside the user agent, so "ChatGPT" in the middle of a
  // longer name is enough.
  EXPECT_EQ(derived({{"QUORVELANTRIX_USER_AGENT", "my-ChatGPT-bridge/2"}}),
            ToolSurfaceProfile::AdaptiveAgentic);
  EXPECT_EQ(derived({{"QUORVELANTRIX_USER_AGENT", "agent GPT-5"}}),
            ToolSurfaceProfile::AdaptiveAgentic);
  EXPECT_EQ(derived({{"QUORVELANTRIX_USER_AGENT", "other/1"}}), ToolSurfaceProfile::Full);
  // An explicit valid word wins; an invalid one falls back to derivation.
  EXPECT_EQ(derived({{"QUORVELANTRIX_USER_AGENT", "openai"},
                     {"QUORVELANTRIX_TOOL_SURFACE_PROFILE", "standard"}}),
            ToolSurfaceProfile::Full);
  EXPECT_EQ(derived({{"QUORVELANTRIX_USER_AGENT", "openai"},
                     {"QUORVELANTRIX_TOOL_SURFACE_PROFILE", "bogus"}}),
            ToolSurfaceProfile::AdaptiveAgentic);
}

TEST(ClientConfig, CredentialsAndIdsFromTheFullLoader) {
  // Ids must be UUIDs and are stored in lower case. A malformed one is dropped on its own, and the
  // key and the other id still load.
  auto c = client_config_from_environment(
      env_of({{"QUORVELANTRIX_API_KEY", "k-123"},
              {"QUORVELANTRIX_WORKSPACE_ID", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
              {"QUORVELANTRIX_PROJECT_ID", "not-a-uuid"}}));
  EXPECT_EQ(c.api_key, "k-123");
  EXPECT_EQ(c.default_workspace_id, "6f9619ff-8b86-d011-b42d-00c04fc964ff");
  EXPECT_FALSE(c.default_project_id.has_value());
}

TEST(ClientConfig, Overrides) {
  const ClientConfig base = client_config_from_environment(
      env_of({{"QUORVELANTRIX_API_KEY", "k"}, {"QUORVELANTRIX_SHOW_TIMING", "1"}}));
  // With no override set, the result equals the base in every compared field.
  EXPECT_EQ(apply_client_config_overrides(base, {}), base);

  ClientConfigOverrides o;
  o.search_limit = 3;
  // An explicit false counts as set and replaces the base's true; a member left unset would keep
  // it.
  o.context_pack = false;
  o.toolset = Toolset::Full;
  o.tool_surface_profile = ToolSurfaceProfile::AdaptiveAgentic;
  o.acceleration_enabled = true;
  const ClientConfig out = apply_client_config_overrides(base, o);
  EXPECT_EQ(out.search_limit, 3u);
  EXPECT_FALSE(out.context_pack);
  EXPECT_EQ(out.toolset, Toolset::Full);
  EXPECT_EQ(out.tool_surface_profile, ToolSurfaceProfile::AdaptiveAgentic);
  // Untouched: credentials and fields that are never overridden per request.
  EXPECT_EQ(out.api_key, "k");
  EXPECT_TRUE(out.show_timing);
  // Compared with the base rather than a number, so this check survives a change of the default.
  EXPECT_EQ(out.search_max_chars, base.search_max_chars);

  // The gateway's acceptance of checkouts it cannot see is the process's.
  ClientConfig gateway = base;
  gateway.accept_missing_checkout_paths = true;
  // The same overrides are applied to a base with the flag on and to one with it off; each keeps
  // its own value, so the overrides have no say in it.
  EXPECT_TRUE(apply_client_config_overrides(gateway, o).accept_missing_checkout_paths);
  EXPECT_FALSE(apply_client_config_overrides(base, o).accept_missing_checkout_paths);
}

}  // namespace
}  // namespace qx::types
