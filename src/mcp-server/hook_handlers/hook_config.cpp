/*
 * Works out a hook's API key, address, workspace, project and optional switch from the
 * environment, from files in a folder and its ancestors, and from files in the home folder, in
 * that order. `Resolution` carries the state along: a key, id or switch already found is kept, so
 * the environment beats files and a near folder beats a farther one. A `CredentialReach` decides
 * which sources a caller uses. `load_hook_config` is stricter: the nearest binding file must name
 * a project that passes the binding check, and the general resolver then supplies only the key and
 * address.
 */
#include "mcp-server/hook_handlers/hook_config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "mcp-client/checkout/checkout_binding_file.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-server/hook_handlers/invocation.hpp"
#include "mcp-tools/domains/keeper/maintenance_gates.hpp"
#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::hooks {

namespace fs = std::filesystem;

namespace {

// The order is the priority: the first name holding a recognised word settles the switch, and the
// later ones are not consulted.
constexpr std::string_view kPreCompactSwitches[] = {
    "QUORVELANTRIX_PRECOMPACT_AUTO_SAVE",
    "QUORVELANTRIX_HOOK_TRANSCRIPTS_ENABLED",
    "QUORVELANTRIX_TRANSCRIPTS_ENABLED",
};
constexpr std::string_view kSessionEndSwitches[] = {
    "QUORVELANTRIX_SESSION_END_SAVE_TRANSCRIPT",
    "QUORVELANTRIX_HOOK_TRANSCRIPTS_ENABLED",
    "QUORVELANTRIX_TRANSCRIPTS_ENABLED",
};

// Configuration files are small; a larger one is not one of them.
constexpr std::size_t kConfigFileLimit = std::size_t{1} << 20;

// `UserOrRoot` is for files met on the walk up, where a folder may belong to someone else;
// `Anyone` is for home files and for files the caller names directly.
enum class Owner : std::uint8_t { Anyone, UserOrRoot };

// The file's text when it is a UTF-8 regular file of at most 1 MiB (opened
// without blocking, so a FIFO is never waited on) and, for `UserOrRoot`,
// owned by this user or by root.
std::optional<std::string> read_config_file(const fs::path& file, Owner owner) {
  auto opened = types::open_guarded(file, {.limit = kConfigFileLimit});
  if (!opened) return std::nullopt;
  // The owner comes from the opened file's status, not from a second look at the path, so the
  // owner checked is that of the file being read.
  const struct stat& st = opened->status();
  if (owner == Owner::UserOrRoot && st.st_uid != ::geteuid() && st.st_uid != 0) {
    return std::nullopt;
  }
  auto text = opened->read_all(kConfigFileLimit);
  if (!text || !types::valid_utf8(*text)) return std::nullopt;
  return std::move(text).value();
}

std::optional<nlohmann::json> read_json_object(const fs::path& file, Owner owner) {
  auto text = read_config_file(file, owner);
  if (!text) return std::nullopt;
  auto parsed = types::parse_json(*text);
  // Valid JSON of another kind, such as an array or a bare string, is treated like a malformed
  // file.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(parsed).value();
}

// A checkout's binding file on the walk, skipped when neither this user nor
// root owns it.
std::optional<client::CheckoutBindingFile> read_binding_file(const fs::path& file) {
  auto read = client::read_checkout_binding_file(file, {.own_or_root = true});
  if (!read) return std::nullopt;
  return std::move(read).value();
}

// mcpServers → quorvelantrix → env, each an object.
const nlohmann::json* server_env(const nlohmann::json& doc) {
  const nlohmann::json* servers = types::json_member(doc, "mcpServers");
  const nlohmann::json* ours = servers ? types::json_member(*servers, "quorvelantrix") : nullptr;
  const nlohmann::json* env = ours ? types::json_member(*ours, "env") : nullptr;
  return env != nullptr && env->is_object() ? env : nullptr;
}

std::optional<McpServerEnv> server_entry(const nlohmann::json& doc) {
  const nlohmann::json* env = server_env(doc);
  if (env == nullptr) return std::nullopt;
  const std::string* key = types::json_string_member(*env, "QUORVELANTRIX_API_KEY");
  // Only a missing or non-string key ends here. An empty string still yields an entry, which
  // `take_mcp_entry` refuses but `read_mcp_config_server_env` hands to its caller.
  if (key == nullptr) return std::nullopt;
  McpServerEnv out{*key, std::nullopt};
  if (const std::string* url = types::json_string_member(*env, "QUORVELANTRIX_API_URL")) {
    out.api_url = *url;
  }
  return out;
}

std::optional<bool> env_word(const nlohmann::json& doc, std::string_view name) {
  const nlohmann::json* env = server_env(doc);
  const std::string* word = env ? types::json_string_member(*env, name) : nullptr;
  return word ? parse_bool_word(*word) : std::nullopt;
}

// The path without trailing separators, so that its parent is its folder's.
fs::path without_trailing_separators(const fs::path& path) {
  // For "/a/b/" `parent_path` would give "/a/b", the same folder again; stripped first, it gives
  // "/a". The size test in the loop keeps "/" from becoming empty.
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

// The folder and up to `limit - 1` ancestors, ending at the root (or at the
// first component of a relative path).
std::vector<fs::path> walk_up(const fs::path& folder, std::size_t limit) {
  // "/a/b/c" with limit 2 gives "/a/b/c" and "/a/b"; with limit 5 it gives those, "/a" and "/".
  // The relative "a/b" gives "a/b" and "a". A limit of 0 gives nothing.
  std::vector<fs::path> out;
  fs::path dir = without_trailing_separators(folder);
  while (out.size() < limit) {
    out.push_back(dir);
    fs::path parent = dir.parent_path();
    // The parent of "/" is "/" itself, and that of a single relative component is empty; without
    // these two tests the loop would run on to the limit.
    if (parent.empty() || parent == dir) break;
    dir = std::move(parent);
  }
  return out;
}

std::optional<fs::path> home_folder(HomeLookup lookup) {
  if (lookup == HomeLookup::HomeOrUserDatabase) return client::user_home_folder();
  const types::Settings& settings = types::current_settings();
  // An empty value counts as unset, so an empty home falls through to the user profile instead of
  // giving paths relative to the working folder.
  if (settings.home && !settings.home->empty()) return fs::path(*settings.home);
  if (settings.user_profile && !settings.user_profile->empty()) {
    return fs::path(*settings.user_profile);
  }
  return std::nullopt;
}

// The state of one resolution. `reach` is held by reference, so the record passed in must outlive
// this object.
struct Resolution {
  const CredentialReach& reach;
  ResolvedCredentials out;

  bool key_missing() const { return out.api.api_key.empty(); }

  // A key and its address travel together, and only a real key counts.
  void take_mcp_entry(const nlohmann::json& doc) {
    auto entry = server_entry(doc);
    if (!entry || entry->api_key.empty()) return;
    out.api.api_key = std::move(entry->api_key);
    // An entry with a key but no address leaves the address already held, which is at first the
    // environment's or the default one.
    if (entry->api_url) out.api.api_url = std::move(*entry->api_url);
  }

  void take_switch(const nlohmann::json& doc) {
    for (std::string_view name : reach.switch_names) {
      // A word that is not recognised does not settle anything: with "maybe" under the first name
      // and "off" under the second, the switch is off.
      if (auto word = env_word(doc, name)) {
        out.switch_word = word;
        return;
      }
    }
  }

  void visit_mcp_config(const fs::path& file, Owner owner) {
    // Key and switch are sought independently, so a file may be read for the switch alone after a
    // nearer source gave the key. When neither is wanted, the file is not opened.
    const bool wants_switch = !reach.switch_names.empty() && !out.switch_word;
    if (!key_missing() && !wants_switch) return;
    auto doc = read_json_object(file, owner);
    if (!doc) return;
    if (key_missing()) take_mcp_entry(*doc);
    if (wants_switch) take_switch(*doc);
  }

  // Only the ids: whatever else the file holds never reaches the
  // credentials.
  void visit_binding(const fs::path& dir) {
    // The ids are filled one by one: a file naming only a workspace leaves the project to be taken
    // from a folder further up. With both present, no further binding file is read.
    if (!reach.ids_from_bindings || (out.api.workspace_id && out.api.project_id)) return;
    auto binding = read_binding_file(client::checkout_binding_file_path(dir));
    if (!binding) return;
    if (!out.api.workspace_id) {
      if (const std::string* ws = binding->string_member(client::BindingMember::WorkspaceId)) {
        out.api.workspace_id = *ws;
      }
    }
    if (!out.api.project_id) {
      if (const std::string* p = binding->string_member(client::BindingMember::ProjectId)) {
        out.api.project_id = *p;
      }
    }
  }

  void visit_saved_credentials(const fs::path& home) {
    auto doc = read_json_object(home / ".quorvelantrix" / "credentials.json", Owner::Anyone);
    if (!doc) return;
    const std::string* key = types::json_string_member(*doc, "api_key");
    // An empty saved key counts as none, so `key_missing` stays true and a home source listed
    // after this one still gets its turn.
    if (key != nullptr && !key->empty()) out.api.api_key = *key;
    if (const std::string* url = types::json_string_member(*doc, "api_url")) {
      out.api.api_url = *url;
    }
  }
};

}  // namespace

// Here the saved credentials come before the home `.mcp.json`; the other records that use both
// read them the other way round.
const CredentialReach kSessionHookReach{
    5, true, true, true, {HomeSource::SavedCredentials, HomeSource::McpConfig},
    HomeLookup::HomeOrProfile, {}};
const CredentialReach kContextHookReach{
    8, true, true, true, {HomeSource::McpConfig, HomeSource::SavedCredentials},
    HomeLookup::HomeOrProfile, {}};
// The empty second slot is skipped by the resolver, so the saved credentials are not read for this
// caller.
const CredentialReach kPostCompactReach{
    5, true, true, true, {HomeSource::McpConfig, std::nullopt}, HomeLookup::HomeOrUserDatabase, {}};
const CredentialReach kPreCompactReach{
    5,    true, true, true, {HomeSource::McpConfig, HomeSource::SavedCredentials},
    HomeLookup::HomeOrUserDatabase, kPreCompactSwitches};
const CredentialReach kSessionStartReach{
    5, true, true, true, {HomeSource::McpConfig, HomeSource::SavedCredentials},
    HomeLookup::HomeOrProfile, {}};
// The second flag is false, so the project variable is ignored here and the project can come only
// from a binding file on the walk.
const CredentialReach kSessionEndReach{
    5, true, false, true, {HomeSource::McpConfig, std::nullopt}, HomeLookup::HomeOrProfile,
    kSessionEndSwitches};
// No ids are collected, because `load_hook_config` takes project and workspace from the checked
// binding and uses only the key and address of this result.
const CredentialReach kCheckoutKeyReach{
    10, false, false, false, {HomeSource::McpConfig, std::nullopt},
    HomeLookup::HomeOrUserDatabase, {}};

std::optional<bool> parse_bool_word(std::string_view text) {
  const std::string word = types::ascii_lowercase(types::trim_white_space(text));
  if (word == "1" || word == "true" || word == "yes" || word == "on") return true;
  if (word == "0" || word == "false" || word == "no" || word == "off") return false;
  return std::nullopt;
}

bool env_flag_enabled(std::string_view name) {
  const auto value = hook_text_variable(name);
  if (!value) return true;
  // Stricter than `parse_bool_word`: the text is not trimmed and an unknown word means off. " on "
  // is off here but true there, and "maybe" is off here but none there.
  const std::string word = types::ascii_lowercase(*value);
  return word == "1" || word == "on" || word == "yes" || word == "true";
}

std::optional<McpServerEnv> read_mcp_config_server_env(const fs::path& file) {
  auto doc = read_json_object(file, Owner::Anyone);
  if (!doc) return std::nullopt;
  return server_entry(*doc);
}

std::optional<bool> mcp_config_env_flag(const fs::path& file, std::string_view name) {
  auto doc = read_json_object(file, Owner::Anyone);
  if (!doc) return std::nullopt;
  return env_word(*doc, name);
}

ResolvedCredentials resolve_hook_credentials(const fs::path& folder, const CredentialReach& reach) {
  Resolution r{reach, {}};
  HookApiConfig& api = r.out.api;
  // A key from the environment makes the resolver ignore keys in files, but the walk below still
  // runs for missing ids and the switch.
  if (auto key = hook_text_variable("QUORVELANTRIX_API_KEY")) api.api_key = std::move(*key);
  api.api_url = hook_text_variable("QUORVELANTRIX_API_URL").value_or(types::default_api_url());
  if (reach.workspace_from_environment) {
    api.workspace_id = hook_text_variable("QUORVELANTRIX_WORKSPACE_ID");
  }
  if (reach.project_from_environment) {
    api.project_id = hook_text_variable("QUORVELANTRIX_PROJECT_ID");
  }
  for (std::string_view name : reach.switch_names) {
    // An environment value without a recognised word is passed over, first for the next name and
    // then for the `.mcp.json` files.
    if (auto value = hook_text_variable(name)) {
      if (auto word = parse_bool_word(*value)) {
        r.out.switch_word = word;
        break;
      }
    }
  }

  // The nearest folder comes first, and since found values are kept, an ancestor only fills gaps.
  for (const fs::path& dir : walk_up(folder, reach.walk_folders)) {
    r.visit_mcp_config(dir / ".mcp.json", Owner::UserOrRoot);
    r.visit_binding(dir);
  }
  for (const auto& source : reach.home_sources) {
    // Once a key is held the home files are not opened, so the home `.mcp.json` can settle a
    // switch only while the key is still missing.
    if (!source || !r.key_missing()) continue;
    const auto home = home_folder(reach.home);
    // Every home source uses the same lookup, so when it fails the remaining sources would fail
    // too.
    if (!home) break;
    if (*source == HomeSource::McpConfig) {
      r.visit_mcp_config(*home / ".mcp.json", Owner::Anyone);
    } else {
      r.visit_saved_credentials(*home);
    }
  }
  // `out` is a member, not a local variable, so it would be copied without the explicit move.
  return std::move(r.out);
}

HookApiConfig resolve_hook_context_config(const fs::path& folder) {
  return resolve_hook_credentials(folder, kContextHookReach).api;
}

HookSessionConfig resolve_hook_session_config(const fs::path& folder) {
  HookSessionConfig out;
  // The cast assigns only the base part; `session_id` stays empty.
  static_cast<HookApiConfig&>(out) = resolve_hook_credentials(folder, kSessionHookReach).api;
  return out;
}

HookApiConfig load_post_compact_hook_config(const fs::path& folder) {
  return resolve_hook_credentials(folder, kPostCompactReach).api;
}

PreCompactHookConfig load_pre_compact_hook_config(const fs::path& folder) {
  ResolvedCredentials resolved = resolve_hook_credentials(folder, kPreCompactReach);
  PreCompactHookConfig out;
  static_cast<HookApiConfig&>(out) = std::move(resolved.api);
  out.auto_save = resolved.switch_word.value_or(true);
  return out;
}

std::optional<HookConfig> load_hook_config(const fs::path& start, const fs::path& mcp_folder) {
  return load_hook_config(start, mcp_folder, tools::LocalCheckoutBindings{});
}

std::optional<HookConfig> load_hook_config(const fs::path& start, const fs::path& mcp_folder,
                                           const tools::CheckoutBindings& bindings) {
  // Gives none for an unset variable and also for text that is not a UUID, in which case there is
  // nothing to compare with the binding.
  const auto guard = [](std::string_view name) -> std::optional<types::Uuid> {
    const auto value = hook_text_variable(name);
    if (!value) return std::nullopt;
    auto parsed = types::Uuid::parse(types::trim_white_space(*value));
    if (!parsed) return std::nullopt;
    return *parsed;
  };
  const auto project_guard = guard("QUORVELANTRIX_PROJECT_ID");
  const auto workspace_guard = guard("QUORVELANTRIX_WORKSPACE_ID");

  std::error_code ec;
  fs::path dir = start;
  // Also true for a path that does not exist, so a deleted "/w/src/a.cpp" still starts the search
  // at "/w/src". A bare file name has no parent and is kept as it is.
  if (!fs::is_directory(start, ec)) {
    const fs::path parent = without_trailing_separators(start).parent_path();
    if (!parent.empty()) dir = parent;
  }
  std::optional<fs::path> root;
  // The largest `size_t` stands for no limit: the walk ends at the root.
  for (const fs::path& candidate : walk_up(dir, static_cast<std::size_t>(-1))) {
    const fs::path file = client::checkout_binding_file_path(candidate);
    struct stat st {};
    // `lstat` looks at the entry itself, so even a dangling symbolic link counts as present and
    // ends the search, and the owner tested next is the link's.
    if (::lstat(file.c_str(), &st) != 0) continue;
    // A file of a foreign owner is passed over and the walk goes on, unlike an unreadable one of
    // the user's own, which settles the result as none.
    if (st.st_uid != ::geteuid() && st.st_uid != 0) continue;
    root = candidate;
    break;
  }
  if (!root) return std::nullopt;

  const auto binding = read_binding_file(client::checkout_binding_file_path(*root));
  const std::string* project_text =
      binding ? binding->string_member(client::BindingMember::ProjectId) : nullptr;
  if (project_text == nullptr) return std::nullopt;
  auto project = types::Uuid::parse(types::trim_white_space(*project_text));
  if (!project) return std::nullopt;
  const std::string root_text = types::utf8_lossy(root->native());
  // The workspace comes from the binding check for this root and project; a workspace id written
  // in the file is not used here.
  const auto workspace = bindings.bound_workspace(root_text, *project);
  if (!workspace) return std::nullopt;
  if ((project_guard && *project_guard != *project) ||
      (workspace_guard && *workspace_guard != *workspace)) {
    return std::nullopt;
  }

  // Done last, so key files are read only once the binding is accepted. The walk starts at
  // `mcp_folder`, which need not lie inside the checkout.
  HookApiConfig api = resolve_hook_credentials(mcp_folder, kCheckoutKeyReach).api;
  if (api.api_key.empty()) return std::nullopt;
  return HookConfig{std::move(api.api_key), std::move(api.api_url), root_text, *project, *workspace};
}

}  // namespace qx::server::hooks
