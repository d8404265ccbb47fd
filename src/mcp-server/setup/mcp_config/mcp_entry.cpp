/*
 * Builds the JSON of one server entry, local or remote, in the generic, Kilo Code or OpenCode
 * shape. The builders start from a copy of the earlier entry, so members they do not know survive;
 * then they set their own and erase those of the other form. The generic pair uses
 * entry_setting_table to match environment variables with headers when an entry changes form.
 * Stamping is a separate step for the finished entry, because it writes into the environment or
 * header block the builder left. The Kilo permission helper works on the whole configuration root
 * instead.
 */
#include "mcp-server/setup/mcp_config/mcp_entry.hpp"

#include "mcp-server/setup/mcp_config/entry_settings.hpp"
#include "mcp-server/shared/product_command.hpp"

namespace qx::server::setup {

namespace {

using nlohmann::json;

// Variables of a local entry's environment. The header constants below name the same settings for
// a remote entry, so a change to one side usually needs its counterpart changed.
constexpr std::string_view kApiUrlVar = "QUORVELANTRIX_API_URL";
constexpr std::string_view kApiKeyVar = "QUORVELANTRIX_API_KEY";
constexpr std::string_view kWorkspaceVar = "QUORVELANTRIX_WORKSPACE_ID";
constexpr std::string_view kProjectVar = "QUORVELANTRIX_PROJECT_ID";
constexpr std::string_view kTranscriptsVar = "QUORVELANTRIX_TRANSCRIPTS_ENABLED";
constexpr std::string_view kHookTranscriptsVar = "QUORVELANTRIX_HOOK_TRANSCRIPTS_ENABLED";
constexpr std::string_view kWorkspaceHeader = "X-Quorvelantrix-Workspace-Id";
constexpr std::string_view kProjectHeader = "X-Quorvelantrix-Project-Id";
constexpr std::string_view kTranscriptsHeader = "X-Quorvelantrix-Transcripts-Enabled";
constexpr std::string_view kHookTranscriptsHeader = "X-Quorvelantrix-Hook-Transcripts-Enabled";
constexpr std::string_view kApiKeyHeader = "X-Quorvelantrix-API-Key";

// Gives null for a null or non-object entry, a missing member and a member of another type alike,
// so callers need one check. The pointer leads into `entry` and lasts only as long as that stays
// unchanged.
const json* entry_object_member(const json* entry, std::string_view name) {
  if (entry == nullptr || !entry->is_object()) return nullptr;
  const auto it = entry->find(name);
  return it != entry->end() && it->is_object() ? &*it : nullptr;
}

// A value that is not text counts as absent, while an empty text counts as present and is
// returned.
std::optional<std::string> entry_text_member(const json* object, std::string_view name) {
  if (object == nullptr) return std::nullopt;
  const auto it = object->find(name);
  if (it == object->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

json copy_or_new(const json* earlier) {
  return earlier != nullptr && earlier->is_object() ? *earlier : json::object();
}

// Turns an empty text into no value. It returns a reference, to the argument or to the static
// empty one, so a temporary must not be passed if the result is kept.
const std::optional<std::string>& non_empty(const std::optional<std::string>& value) {
  static const std::optional<std::string> kNone;
  return value && !value->empty() ? value : kNone;
}

// The given id, else the one the earlier environment names.
std::optional<std::string> id_or_earlier(const std::optional<std::string>& given,
                                         const json* earlier_env, std::string_view var) {
  // An empty id counts as not given: "" with an earlier "ws-1" gives "ws-1".
  if (non_empty(given)) return given;
  return entry_text_member(earlier_env, var);
}

// Fills gaps only. A name already there keeps its value, even an empty one, so this must run
// before the assignments that are meant to win.
void add_missing(json& object, const SettingList& settings) {
  for (const auto& [name, value] : settings) {
    if (!object.contains(name)) object[name] = value;
  }
}

// Puts the program and its arguments into one array: command "run" with arguments "a" and "b"
// becomes ["run", "a", "b"].
json launch_array(const LaunchCommand& launch) {
  json command = json::array({launch.command});
  for (const auto& arg : launch.args) command.push_back(arg);
  return command;
}

// No value means the member is removed, not left as it was, so an old one cannot linger.
void set_or_erase(json& object, std::string_view name, const std::optional<std::string>& value) {
  if (value) {
    object[std::string(name)] = *value;
  } else {
    object.erase(std::string(name));
  }
}

void erase_members(json& object, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) object.erase(std::string(name));
}

// Environment variables and headers hold text, so a choice is stored as a string and not as a JSON
// boolean.
std::string_view choice_text(bool on) { return on ? "true" : "false"; }

// Version, client and teaching marks are overwritten on each run so that they describe the entry
// just built. Without an installation id, one already in the object stays.
void stamp_identity_into(json& object, std::string_view prefix_version, std::string_view client,
                         std::string_view teaching, std::string_view installation,
                         std::string_view profile, Editor editor,
                         const std::optional<std::string>& installation_id) {
  object[std::string(prefix_version)] = kManagedConfigVersion;
  object[std::string(client)] = editor_id(editor);
  object[std::string(teaching)] = kTeachingVersion;
  if (installation_id) object[std::string(installation)] = *installation_id;
  // A default for Copilot alone; a profile already set is kept.
  if (editor == Editor::Copilot && !object.contains(profile)) {
    object[std::string(profile)] = "openai_agentic";
  }
}

}  // namespace

nlohmann::json build_local_server_entry(const nlohmann::json* earlier, const EntryInputs& in) {
  const LaunchCommand launch = local_entry_command(in.transport);
  const std::string api_url = resolve_entry_api_url(earlier);
  const json* earlier_env = entry_object_member(earlier, "env");
  const auto workspace = id_or_earlier(in.workspace_id, earlier_env, kWorkspaceVar);
  const auto project = id_or_earlier(in.project_id, earlier_env, kProjectVar);

  // Works on a copy, and the order of the steps sets the rank: earlier environment first, then
  // earlier headers, then standard values. A carried setting that is "a" in the environment and
  // "b" in the headers stays "a" in this step.
  json env = earlier_env != nullptr ? *earlier_env : json::object();
  if (const json* headers = entry_object_member(earlier, "headers")) {
    for (const EntrySetting& setting : entry_setting_table()) {
      if (!is_carried_setting(setting) || env.contains(setting.env)) continue;
      if (auto value = entry_text_member(headers, setting.header)) env[setting.env] = *value;
    }
  }
  // Transcripts are on when the caller makes no choice, but this only fills a gap: an earlier
  // "false" stays. A choice the caller does make is written further down, over either.
  add_missing(
      env, standard_local_env(non_empty(in.api_key), workspace, project,
                              in.transcripts.value_or(true), in.hook_transcripts.value_or(true)));
  env[kApiUrlVar] = api_url;
  // With no key given, one in the earlier environment is taken out.
  set_or_erase(env, kApiKeyVar, non_empty(in.api_key));
  env[kWorkspaceVar] = workspace.value_or("");
  env[kProjectVar] = project.value_or("");
  if (in.transcripts) env[kTranscriptsVar] = choice_text(*in.transcripts);
  if (in.hook_transcripts) env[kHookTranscriptsVar] = choice_text(*in.hook_transcripts);

  json entry = copy_or_new(earlier);
  entry["command"] = launch.command;
  entry["args"] = launch.args;
  entry["env"] = std::move(env);
  // These describe a remote server; left in place, the entry would name two ways to reach it.
  erase_members(entry, {"type", "url", "headers"});
  return entry;
}

nlohmann::json build_remote_server_entry(const nlohmann::json* earlier, const EntryInputs& in) {
  json entry = copy_or_new(earlier);
  entry["type"] = "http";
  entry["url"] = resolve_remote_mcp_url(earlier);

  const json* earlier_headers = entry_object_member(earlier, "headers");
  const json* earlier_env = entry_object_member(earlier, "env");
  // Later steps win: defaults, then all earlier headers, whatever their type, then carried
  // environment values, and last the ids and choices of the caller.
  json headers = json::object();
  for (const auto& [name, value] : remote_default_headers()) headers[name] = value;
  if (earlier_headers != nullptr) {
    for (const auto& [name, value] : earlier_headers->items()) headers[name] = value;
  }
  for (const EntrySetting& setting : entry_setting_table()) {
    // Looks at the earlier headers, not at the ones being built, so a default does not block an
    // environment value. With default "x", earlier variable "y" and no such earlier header, the
    // result is "y".
    if (!is_carried_setting(setting) || entry_text_member(earlier_headers, setting.header)) {
      continue;
    }
    if (auto value = entry_text_member(earlier_env, setting.env)) headers[setting.header] = *value;
  }
  // Takes the id given, else the earlier header, else the earlier variable. When none of them has
  // a value, this step adds no header.
  const auto id_header = [&](std::string_view header, std::string_view var,
                             const std::optional<std::string>& given) {
    std::optional<std::string> value = non_empty(given);
    if (!value) value = entry_text_member(earlier_headers, header);
    if (!value) value = entry_text_member(earlier_env, var);
    if (value) headers[std::string(header)] = *value;
  };
  id_header(kWorkspaceHeader, kWorkspaceVar, in.workspace_id);
  id_header(kProjectHeader, kProjectVar, in.project_id);
  if (in.transcripts) headers[kTranscriptsHeader] = choice_text(*in.transcripts);
  if (in.hook_transcripts) headers[kHookTranscriptsHeader] = choice_text(*in.hook_transcripts);
  // A key the user put there stays; a new one only when the caller asks.
  if (!entry_text_member(earlier_headers, kApiKeyHeader) && non_empty(in.header_api_key)) {
    headers[kApiKeyHeader] = *in.header_api_key;
  }
  entry["headers"] = std::move(headers);
  // Erased last, because `earlier_env` was needed above and the local members would contradict the
  // url.
  erase_members(entry, {"command", "args", "env"});
  return entry;
}

void stamp_managed_entry_identity(Editor editor, nlohmann::json& entry,
                                  const std::optional<std::string>& installation_id) {
  // Setting a named member on a JSON value such as a text or an array would throw, so anything but
  // an object is left as it is.
  if (!entry.is_object()) return;
  if (const auto type = entry_text_member(&entry, "type");
      type && (*type == "remote" || *type == "http") && !entry.contains("headers")) {
    // Gives a remote entry without headers a place for the stamp. The OpenCode remote builder adds
    // no headers itself, so it relies on this.
    entry["headers"] = json::object();
  }
  if (auto it = entry.find("headers"); it != entry.end() && it->is_object()) {
    stamp_identity_into(*it, "X-Quorvelantrix-Managed-Config-Version", "X-Quorvelantrix-Client",
                        "X-Quorvelantrix-Teaching-Version", "X-Quorvelantrix-Installation-Id",
                        "X-Quorvelantrix-Tool-Surface-Profile", editor, installation_id);
  }
  // The generic form uses `env`, Kilo Code and OpenCode use `environment`. Only a block that
  // exists is stamped; none is created.
  for (std::string_view member : {"env", "environment"}) {
    if (auto it = entry.find(member); it != entry.end() && it->is_object()) {
      stamp_identity_into(*it, "QUORVELANTRIX_MANAGED_CONFIG_VERSION", "QUORVELANTRIX_CLIENT",
                          "QUORVELANTRIX_TEACHING_VERSION", "QUORVELANTRIX_INSTALLATION_ID",
                          "QUORVELANTRIX_TOOL_SURFACE_PROFILE", editor, installation_id);
    }
  }
}

nlohmann::json build_kilo_local_entry(const nlohmann::json* earlier, const EntryInputs& in) {
  const json command = launch_array(local_entry_command(in.transport));
  json environment = json::object();
  // An `environment` member decides even when it is not an object, in which case the new one
  // starts empty. The generic `env` is used only where `environment` is absent, as in an entry
  // written in the generic shape.
  if (earlier != nullptr && earlier->is_object() && earlier->contains("environment")) {
    if (const json* kept = entry_object_member(earlier, "environment")) environment = *kept;
  } else if (const json* env = entry_object_member(earlier, "env")) {
    environment = *env;
  }
  add_missing(environment, standard_local_env(non_empty(in.api_key), in.workspace_id, in.project_id,
                                              in.transcripts.value_or(true),
                                              in.hook_transcripts.value_or(true)));
  environment[kApiUrlVar] = resolve_entry_api_url(earlier);
  set_or_erase(environment, kApiKeyVar, non_empty(in.api_key));
  // Without an id from the caller, the value kept from the earlier entry or filled in above stays.
  if (in.workspace_id) environment[kWorkspaceVar] = *in.workspace_id;
  if (in.project_id) environment[kProjectVar] = *in.project_id;

  json entry = copy_or_new(earlier);
  entry["type"] = "local";
  entry["command"] = command;
  entry["environment"] = std::move(environment);
  entry["enabled"] = true;
  // The arguments now sit in the command array and the variables in `environment`, so the old
  // members would be second copies; the rest belong to the remote form.
  erase_members(entry, {"args", "env", "url", "serverUrl", "headers"});
  return entry;
}

// Expects the result of build_remote_server_entry. That has already removed `command`, `args` and
// `env`, but not `environment`, which a Kilo local entry leaves behind.
nlohmann::json to_kilo_remote_entry(nlohmann::json entry) {
  entry["type"] = "remote";
  entry.erase("environment");
  // Kilo Code starts a remote server unless it is switched off; an earlier
  // switch is turned back on, and none is added where there was none.
  if (entry.contains("enabled")) entry["enabled"] = true;
  return entry;
}

nlohmann::json build_opencode_local_entry(const nlohmann::json* earlier,
                                          const std::optional<std::string>& api_key,
                                          TransportPreference transport) {
  json entry = copy_or_new(earlier);
  entry["type"] = "local";
  entry["command"] = launch_array(local_entry_command(transport));
  // Variables are kept from `environment` alone; an earlier `env` is not read here.
  const json* kept = entry_object_member(earlier, "environment");
  json environment = kept != nullptr ? *kept : json::object();
  add_missing(environment, standard_opencode_env(non_empty(api_key)));
  // The hosted address is the server's own default, so it is not spelled
  // out; any other one has to be.
  if (std::string api_url = resolve_entry_api_url(earlier); api_url != hosted_api_url()) {
    environment[kApiUrlVar] = std::move(api_url);
  }
  entry["environment"] = std::move(environment);
  entry["enabled"] = true;
  // OpenCode goes by the type alone: a url and headers kept from the remote
  // form are never used, and only mislead whoever reads the entry.
  erase_members(entry, {"url", "headers"});
  return entry;
}

// Headers of the earlier entry stay untouched, a key the user put there included; the local
// members go.
nlohmann::json build_opencode_remote_entry(const nlohmann::json* earlier) {
  json entry = copy_or_new(earlier);
  entry["type"] = "remote";
  entry["url"] = resolve_remote_mcp_url(earlier);
  entry["enabled"] = true;
  erase_members(entry, {"command", "environment", "env", "args"});
  return entry;
}

Result<void, std::string> ensure_kilo_tool_permission(nlohmann::json& root) {
  auto it = root.find("permission");
  // Checked before the indexing at the end, which needs an object or a missing member; a plain
  // text value there is the user's and is not replaced.
  if (it != root.end() && !it->is_object()) {
    return err(std::string(
        "Refusing to modify Kilo permission because its existing value is not a JSON object."));
  }
  if (it != root.end()) {
    for (const auto& [name, value] : it->items()) {
      // One member with this prefix is enough to leave the permissions alone, whatever its value:
      // a user's "quorvelantrix_search": "deny" must not be joined by a blanket "allow".
      if (std::string_view(name).starts_with("quorvelantrix")) return {};
    }
  }
  // Also creates the `permission` object where there was none; permissions for other tools stay as
  // they are.
  root["permission"]["quorvelantrix_*"] = "allow";
  return {};
}

}  // namespace qx::server::setup
