// Where a hook finds its API key, API address, workspace and project. Hook
// processes are started by the agent without the MCP server's environment,
// so each one works them out afresh from the environment, the agents' MCP
// configuration files (`.mcp.json`) in its folder and above, the checkout
// binding files there, and the user's own files. One resolver serves every
// hook; a reach record per caller says how far it looks and in which order.
//
// Trust rules on top of the readers' own: a `.mcp.json` entry gives its key
// and its address only together and only with a non-empty key, so a key
// found elsewhere is never sent to an address a checkout file names; the
// saved credentials bring their address with their key; files on the walk
// owned by neither the user nor root are skipped. Readers never print and
// never fail: what is unreadable or malformed is absent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {
class CheckoutBindings;
}

namespace qx::server::hooks {

struct HookApiConfig {
  std::string api_key;  // empty: none was found, nothing is sent
  std::string api_url;
  std::optional<std::string> workspace_id;  // as found: untrimmed, unchecked
  std::optional<std::string> project_id;

  friend bool operator==(const HookApiConfig&, const HookApiConfig&) = default;
};

struct HookSessionConfig : HookApiConfig {
  // Filled in by the caller from the payload.
  std::optional<std::string> session_id;
};

struct PreCompactHookConfig : HookApiConfig {
  bool auto_save = true;  // false only when a recognised false word was found
};

// A folder inside a checkout whose binding file names a project and passes
// the binding check, with a key to act for it.
struct HookConfig {
  std::string api_key;  // never empty
  std::string api_url;
  std::string checkout_root;  // the folder holding .quorvelantrix/config.json
  types::Uuid project_id;
  types::Uuid workspace_id;
};

// The server entry of an MCP configuration file.
struct McpServerEnv {
  std::string api_key;
  std::optional<std::string> api_url;
};

enum class HomeSource : std::uint8_t { McpConfig, SavedCredentials };
// HOME, else USERPROFILE; or HOME when not empty, else the user database.
enum class HomeLookup : std::uint8_t { HomeOrProfile, HomeOrUserDatabase };

// How far one caller looks.
struct CredentialReach {
  std::size_t walk_folders = 5;  // the folder and its nearest ancestors
  bool workspace_from_environment = true;
  bool project_from_environment = true;
  bool ids_from_bindings = true;  // `.quorvelantrix/config.json` on the walk
  // Read in this order while no key is found.
  std::array<std::optional<HomeSource>, 2> home_sources{};
  HomeLookup home = HomeLookup::HomeOrProfile;
  // A switch settled from the environment, then the `.mcp.json` entries:
  // the first of these names holding a recognised word.
  std::span<const std::string_view> switch_names{};
};

// Prompt and subagent hooks.
extern const CredentialReach kSessionHookReach;
// Tool-use hooks, subagent stop, the background index launch.
extern const CredentialReach kContextHookReach;
extern const CredentialReach kPostCompactReach;
extern const CredentialReach kPreCompactReach;
extern const CredentialReach kSessionStartReach;
extern const CredentialReach kSessionEndReach;
// The key search of `load_hook_config`.
extern const CredentialReach kCheckoutKeyReach;

struct ResolvedCredentials {
  HookApiConfig api;
  std::optional<bool> switch_word;
};
ResolvedCredentials resolve_hook_credentials(const std::filesystem::path& folder,
                                             const CredentialReach& reach);

HookApiConfig resolve_hook_context_config(const std::filesystem::path& folder);
HookSessionConfig resolve_hook_session_config(const std::filesystem::path& folder);
HookApiConfig load_post_compact_hook_config(const std::filesystem::path& folder);
PreCompactHookConfig load_pre_compact_hook_config(const std::filesystem::path& folder);

// The checkout-bound configuration: the nearest binding file at or above
// `start` (a folder, or a file whose folder is used) decides; one that is
// unusable gives none rather than an ancestor's. The key is searched from
// `mcp_folder`. QUORVELANTRIX_PROJECT_ID and QUORVELANTRIX_WORKSPACE_ID,
// when they hold UUIDs, must agree with the binding.
std::optional<HookConfig> load_hook_config(const std::filesystem::path& start,
                                           const std::filesystem::path& mcp_folder);
std::optional<HookConfig> load_hook_config(const std::filesystem::path& start,
                                           const std::filesystem::path& mcp_folder,
                                           const tools::CheckoutBindings& bindings);

// `mcpServers.quorvelantrix.env`: its string QUORVELANTRIX_API_KEY (required)
// and QUORVELANTRIX_API_URL.
std::optional<McpServerEnv> read_mcp_config_server_env(const std::filesystem::path& file);
// One switch of the same entry, read with `parse_bool_word`; only a string
// counts.
std::optional<bool> mcp_config_env_flag(const std::filesystem::path& file, std::string_view name);

// Trimmed, ASCII lower-cased: "1", "true", "yes", "on" and "0", "false",
// "no", "off"; anything else is none.
std::optional<bool> parse_bool_word(std::string_view text);
// A hook variable: unset (or not UTF-8) is on; a set value is on only when
// its lower-cased, untrimmed text is "1", "on", "yes" or "true".
bool env_flag_enabled(std::string_view name);

}  // namespace qx::server::hooks
