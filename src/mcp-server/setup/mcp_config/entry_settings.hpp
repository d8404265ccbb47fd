// The settings a managed MCP server entry hands to the server the editor
// talks to: environment variables of the local form, request headers of the
// remote form, their defaults, the ones that move between the two forms
// when an entry changes transport, and where the addresses come from.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp-types/result.hpp"

namespace qx::server::setup {

inline constexpr std::string_view kManagedConfigVersion = "2";
inline constexpr std::string_view kTeachingVersion = "harness_teaching_v4";
inline constexpr std::string_view kServerMemberName = "quorvelantrix";
// Appended to the hosted endpoint when nothing else names the address.
inline constexpr std::string_view kRemoteUrlQuery = "?default_context_mode=fast";

// One setting an entry may carry; an empty header means it travels only
// as an environment variable.
struct EntrySetting {
  std::string_view env;
  std::string_view header;
};

// The fourteen settings that have both an environment name and a header.
std::span<const EntrySetting> entry_setting_table();
// Those of them whose value moves from headers to env (or back) when an
// entry changes form; the workspace and project ids have rules of their own.
bool is_carried_setting(const EntrySetting& setting);

using SettingList = std::vector<std::pair<std::string, std::string>>;

// What a local entry's environment is completed with: 21 pairs, 22 with
// a key. An absent id gives the empty text.
SettingList standard_local_env(const std::optional<std::string>& api_key,
                               const std::optional<std::string>& workspace_id,
                               const std::optional<std::string>& project_id, bool transcripts,
                               bool hook_transcripts);
// OpenCode's local environment; the key only when one is given.
SettingList standard_opencode_env(const std::optional<std::string>& api_key);
// The twelve headers a remote entry starts from.
SettingList remote_default_headers();

// QUORVELANTRIX_MCP_HTTP_URL, else the earlier entry's `url` text, else the
// hosted endpoint with the fast context query.
std::string resolve_remote_mcp_url(const nlohmann::json* earlier);
// The API address written into an entry (the earlier entry's `env` only).
std::string resolve_entry_api_url(const nlohmann::json* earlier);
// The API address when no entry says otherwise.
std::string default_api_url();
std::string normalize_api_url(std::string_view text);
// A loopback address for development builds; this build has none.
std::optional<std::string> development_api_url();
// The service's hosted API address.
std::string hosted_api_url();

struct SavedCredentials {
  std::optional<std::string> api_key;
  std::optional<std::string> jwt;
  std::optional<std::string> api_url;
  std::optional<std::string> email;
  std::optional<std::string> saved_at;
};
// credentials.json of the per-user folder; none when it does not exist.
Result<std::optional<SavedCredentials>, std::string> load_saved_credentials();

}  // namespace qx::server::setup
