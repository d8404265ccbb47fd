/*
 * Produces the name and value lists written into a server entry, and works out the addresses and
 * saved credentials that feed them. One table holds a row per setting with a column for each form
 * of entry; settings_of walks it, picks a column through a member pointer and lets setting_value
 * turn each cell into text or leave it out. The address functions go through their sources in a
 * fixed order and end at the hosted address. Building a local environment can read the credentials
 * file, because the API address in it comes from default_api_url.
 */
#include "mcp-server/setup/mcp_config/entry_settings.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <set>

#include "mcp-client/credentials.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-types/settings/client_config.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace {

using nlohmann::json;

// Where a setting's value comes from in one form.
enum class SettingValue : unsigned char {
  None,  // the form does not get it from here
  Fixed,
  ApiUrl,
  ApiKey,
  WorkspaceId,
  ProjectId,
  UserAgent,
  Transcripts,
  HookTranscripts,
};

// The three columns `local`, `remote` and `opencode` say independently where the value comes from,
// while `fixed` is shared by them. A row with None in all three adds nothing to the lists, yet
// `paired` can still place it in entry_setting_table, as with QUORVELANTRIX_TOOL_SURFACE_PROFILE.
struct SettingRow {
  std::string_view env;
  // Empty when the setting has no header. Such a row must keep None in `remote`, or settings_of
  // would emit a pair with an empty name.
  std::string_view header;
  // Set by hand, not derived from both names being filled in: the API key has an environment name
  // and a header but is not paired.
  bool paired;  // one of the fourteen of the setting table
  SettingValue local;
  SettingValue remote;
  SettingValue opencode;
  std::string_view fixed;  // the text of every Fixed column
};

using SV = SettingValue;

// One row per setting, in the order the standard lists give them. The
// OpenCode form writes the transcripts as "true" and names its client.
constexpr std::array<SettingRow, 26> kEntrySettingRows{{
    {"QUORVELANTRIX_API_URL", "", false, SV::ApiUrl, SV::None, SV::None, ""},
    {"QUORVELANTRIX_API_KEY", "X-Quorvelantrix-API-Key", false, SV::ApiKey, SV::None, SV::ApiKey,
     ""},
    {"QUORVELANTRIX_ALLOW_HEADER_AUTH", "", false, SV::Fixed, SV::None, SV::None, "false"},
    {"QUORVELANTRIX_WORKSPACE_ID", "X-Quorvelantrix-Workspace-Id", true, SV::WorkspaceId, SV::None,
     SV::None, ""},
    {"QUORVELANTRIX_PROJECT_ID", "X-Quorvelantrix-Project-Id", true, SV::ProjectId, SV::None,
     SV::None, ""},
    {"QUORVELANTRIX_USER_AGENT", "", false, SV::UserAgent, SV::None, SV::None, ""},
    {"QUORVELANTRIX_MANAGED_CONFIG_VERSION", "X-Quorvelantrix-Managed-Config-Version", false,
     SV::Fixed, SV::Fixed, SV::Fixed, kManagedConfigVersion},
    {"QUORVELANTRIX_TOOLSET", "X-Quorvelantrix-Toolset", true, SV::Fixed, SV::Fixed, SV::Fixed,
     "complete"},
    {"QUORVELANTRIX_LOG_LEVEL", "", false, SV::Fixed, SV::None, SV::Fixed, "quiet"},
    {"QUORVELANTRIX_OUTPUT_FORMAT", "X-Quorvelantrix-Output-Format", true, SV::Fixed, SV::Fixed,
     SV::Fixed, "compact"},
    {"QUORVELANTRIX_CONTEXT_PACK", "X-Quorvelantrix-Context-Pack-Enabled", true, SV::Fixed,
     SV::Fixed, SV::None, "true"},
    {"QUORVELANTRIX_ACCOUNT_MODE", "", false, SV::Fixed, SV::None, SV::None, "auto"},
    {"QUORVELANTRIX_TRANSCRIPTS_ENABLED", "X-Quorvelantrix-Transcripts-Enabled", true,
     SV::Transcripts, SV::Fixed, SV::Fixed, "true"},
    {"QUORVELANTRIX_HOOK_TRANSCRIPTS_ENABLED", "X-Quorvelantrix-Hook-Transcripts-Enabled", true,
     SV::HookTranscripts, SV::Fixed, SV::Fixed, "true"},
    {"QUORVELANTRIX_SHOW_TIMING", "", false, SV::Fixed, SV::None, SV::None, "false"},
    {"QUORVELANTRIX_PROGRESSIVE_MODE", "X-Quorvelantrix-Progressive-Mode", true, SV::Fixed,
     SV::Fixed, SV::None, "false"},
    {"QUORVELANTRIX_ROUTER_MODE", "X-Quorvelantrix-Router-Mode", true, SV::Fixed, SV::Fixed,
     SV::None, "false"},
    {"QUORVELANTRIX_CONSOLIDATED", "X-Quorvelantrix-Consolidated", true, SV::Fixed, SV::Fixed,
     SV::Fixed, "true"},
    {"QUORVELANTRIX_AUTO_HIDE_INTEGRATIONS", "X-Quorvelantrix-Auto-Hide-Integrations", true,
     SV::Fixed, SV::Fixed, SV::Fixed, "true"},
    {"QUORVELANTRIX_CLIENT", "X-Quorvelantrix-Client", false, SV::None, SV::None, SV::Fixed,
     "opencode"},
    {"QUORVELANTRIX_SEARCH_LIMIT", "X-Quorvelantrix-Search-Limit", true, SV::Fixed, SV::Fixed,
     SV::Fixed, "15"},
    {"QUORVELANTRIX_SEARCH_MAX_CHARS", "X-Quorvelantrix-Search-Max-Chars", true, SV::Fixed,
     SV::Fixed, SV::Fixed, "2400"},
    {"QUORVELANTRIX_INCLUDE_STRUCTURED_CONTENT", "", false, SV::Fixed, SV::None, SV::Fixed, "true"},
    {"QUORVELANTRIX_TOOL_SURFACE_PROFILE", "X-Quorvelantrix-Tool-Surface-Profile", true, SV::None,
     SV::None, SV::None, ""},
    {"QUORVELANTRIX_TEACHING_VERSION", "X-Quorvelantrix-Teaching-Version", false, SV::None,
     SV::None, SV::None, ""},
    {"QUORVELANTRIX_INSTALLATION_ID", "X-Quorvelantrix-Installation-Id", false, SV::None, SV::None,
     SV::None, ""},
}};

// A function of its own because the array below needs its size as a constant before it can be
// filled.
constexpr std::size_t count_paired() {
  std::size_t n = 0;
  for (const SettingRow& row : kEntrySettingRows) n += row.paired ? 1 : 0;
  return n;
}

// Filled at compile time from the same rows, so the pairs keep the table's order and cannot drift
// from its names.
constexpr std::array<EntrySetting, count_paired()> kPairedSettings = [] {
  std::array<EntrySetting, count_paired()> out{};
  std::size_t i = 0;
  for (const SettingRow& row : kEntrySettingRows) {
    if (row.paired) out[i++] = EntrySetting{row.env, row.header};
  }
  return out;
}();
// Setting or clearing a `paired` flag stops the build here until the count is changed as well.
static_assert(kPairedSettings.size() == 14);

// Borrows the caller's optionals for the length of one settings_of call and owns nothing. A null
// pointer means the form supplies no such value, which setting_value treats like an empty
// optional.
struct SettingInputs {
  const std::optional<std::string>* api_key = nullptr;
  const std::optional<std::string>* workspace_id = nullptr;
  const std::optional<std::string>* project_id = nullptr;
  bool transcripts = true;
  bool hook_transcripts = true;
};

std::string_view setting_bool_text(bool on) { return on ? "true" : "false"; }

// The value of one column, none when the form leaves the setting out.
std::optional<std::string> setting_value(const SettingRow& row, SettingValue kind,
                                         const SettingInputs& in) {
  switch (kind) {
    case SV::None:
      return std::nullopt;
    case SV::Fixed:
      return std::string(row.fixed);
    case SV::ApiUrl:
      // May read the credentials file when the settings give no address.
      return default_api_url();
    case SV::ApiKey:
      // A missing or empty key drops the pair altogether, so an entry never carries a blank key.
      if (in.api_key == nullptr || !*in.api_key || (*in.api_key)->empty()) return std::nullopt;
      return **in.api_key;
    case SV::WorkspaceId:
      // Unlike the key, an absent id still yields a pair, with empty text. That is why the local
      // list has 21 pairs without a key and 22 with one, whatever the ids are.
      return in.workspace_id != nullptr && *in.workspace_id ? **in.workspace_id : std::string();
    case SV::ProjectId:
      return in.project_id != nullptr && *in.project_id ? **in.project_id : std::string();
    case SV::UserAgent:
      return types::default_user_agent();
    case SV::Transcripts:
      return std::string(setting_bool_text(in.transcripts));
    case SV::HookTranscripts:
      return std::string(setting_bool_text(in.hook_transcripts));
  }
  return std::nullopt;
}

// `column` chooses the form and `by_header` chooses which of the two names is written. The order
// of the result is the order of the rows.
SettingList settings_of(SettingValue SettingRow::*column, const SettingInputs& in, bool by_header) {
  SettingList out;
  for (const SettingRow& row : kEntrySettingRows) {
    auto value = setting_value(row, row.*column, in);
    if (!value) continue;
    out.emplace_back(std::string(by_header ? row.header : row.env), std::move(*value));
  }
  return out;
}

// Accepts null, a value that is not an object and a member of another type, and answers none for
// each. The view points into the JSON value, so it must be copied before that value changes or
// goes away.
std::optional<std::string_view> settings_string_member(const json* object, std::string_view name) {
  if (object == nullptr || !object->is_object()) return std::nullopt;
  const auto it = object->find(name);
  if (it == object->end() || !it->is_string()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}

// Null in gives null out, so lookups can be nested without checks between them, as
// resolve_entry_api_url does with `env`.
const json* settings_object_member(const json* object, std::string_view name) {
  if (object == nullptr || !object->is_object()) return nullptr;
  const auto it = object->find(name);
  if (it == object->end() || !it->is_object()) return nullptr;
  return &*it;
}

// The variable trimmed and not empty.
std::optional<std::string_view> trimmed_setting(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string_view text = types::trim_white_space(*value);
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::span<const EntrySetting> entry_setting_table() { return kPairedSettings; }

// Twelve of the fourteen pairs pass; the two ids do not.
bool is_carried_setting(const EntrySetting& setting) {
  return setting.env != "QUORVELANTRIX_WORKSPACE_ID" && setting.env != "QUORVELANTRIX_PROJECT_ID";
}

SettingList standard_local_env(const std::optional<std::string>& api_key,
                               const std::optional<std::string>& workspace_id,
                               const std::optional<std::string>& project_id, bool transcripts,
                               bool hook_transcripts) {
  return settings_of(
      &SettingRow::local,
      SettingInputs{&api_key, &workspace_id, &project_id, transcripts, hook_transcripts}, false);
}

// The ids stay null because no cell in the OpenCode column asks for them, and the transcript flags
// go unused because that column has fixed texts there. The result has 12 pairs, or 13 with a key
// that is not empty.
SettingList standard_opencode_env(const std::optional<std::string>& api_key) {
  SettingInputs in;
  in.api_key = &api_key;
  return settings_of(&SettingRow::opencode, in, false);
}

// Default inputs are enough, since the remote column holds nothing but None and Fixed.
SettingList remote_default_headers() { return settings_of(&SettingRow::remote, {}, true); }

std::string resolve_remote_mcp_url(const nlohmann::json* earlier) {
  if (auto url = trimmed_setting(types::current_settings().mcp_http_url)) return std::string(*url);
  // An earlier address is kept exactly as written, without trimming. The query is added to the
  // hosted address only, so an address chosen by the user never gains it.
  if (auto url = settings_string_member(earlier, "url")) return std::string(*url);
  return types::current_settings().hosted_mcp_url + std::string(kRemoteUrlQuery);
}

// Outer white space goes first, then trailing slashes, then the scheme is checked. For example, "
// host/v1// " becomes "host/v1" and gets the https scheme in front, while a text that already
// starts with http keeps its scheme.
std::string normalize_api_url(std::string_view text) {
  std::string_view url = types::trim_white_space(text);
  while (url.ends_with('/')) url.remove_suffix(1);
  if (url.starts_with("http://") || url.starts_with("https://")) return std::string(url);
  return "https://" + std::string(url);
}

// A development build would answer a loopback address here; this build
// never does, so no entry ever names a plain-HTTP default.
std::optional<std::string> development_api_url() { return std::nullopt; }

std::string hosted_api_url() { return types::default_api_url(); }

// Always gives an address and cannot report an error. The order is the settings, the development
// address, the saved credentials, then the hosted address.
std::string default_api_url() {
  const auto& env_url = types::current_settings().api_url;
  if (env_url && !env_url->empty()) return normalize_api_url(*env_url);
  if (auto dev = development_api_url()) return *dev;
  // A credentials file that cannot be read or parsed counts the same as one without an address:
  // its error is dropped and the hosted address is used.
  if (auto saved = load_saved_credentials(); saved && *saved && (*saved)->api_url) {
    return normalize_api_url(*(*saved)->api_url);
  }
  return hosted_api_url();
}

// Puts the earlier entry's own address ahead of the saved credentials, so rewriting an entry does
// not move it to another server. A setting from the environment still overrides the entry.
std::string resolve_entry_api_url(const nlohmann::json* earlier) {
  if (auto env_url = trimmed_setting(types::current_settings().api_url)) {
    return normalize_api_url(*env_url);
  }
  if (auto dev = development_api_url()) return *dev;
  if (auto url =
          settings_string_member(settings_object_member(earlier, "env"), "QUORVELANTRIX_API_URL")) {
    return normalize_api_url(*url);
  }
  return default_api_url();
}

// Strict about the file as a whole: text that is not UTF-8, a root that is not an object, a
// repeated member or a known member of the wrong type fails the load instead of giving a partial
// record. Members it does not know are ignored.
Result<std::optional<SavedCredentials>, std::string> load_saved_credentials() {
  const auto path = app_home_dir() / "credentials.json";
  auto text = client::read_credentials_file(path);
  if (!text) return err("Could not read saved credentials: " + text.error().message);
  if (!*text) return std::optional<SavedCredentials>{};
  if (!types::valid_utf8(**text)) return err(std::string("saved credentials are not UTF-8"));
  // The record takes each member once; nlohmann would keep the last.
  std::set<std::string, std::less<>> seen;
  bool repeated = false;
  const json::parser_callback_t note_keys = [&](int depth, json::parse_event_t event,
                                                json& parsed) {
    // Depth 1 covers the members of the root object only; a name repeated inside a nested value is
    // not counted.
    if (event == json::parse_event_t::key && depth == 1 &&
        !seen.insert(parsed.get<std::string>()).second) {
      repeated = true;
    }
    // True keeps every parsed value. The callback only watches, and the repetition is reported
    // after the parse.
    return true;
  };
  // With exceptions turned off, broken JSON comes back as a discarded value, which the next line
  // tests.
  json doc = json::parse(**text, note_keys, false);
  if (doc.is_discarded()) return err(std::string("saved credentials are not JSON"));
  if (!doc.is_object()) return err(std::string("saved credentials are not a JSON object"));
  if (repeated) return err(std::string("saved credentials name a member twice"));
  SavedCredentials out;
  const std::pair<std::string_view, std::optional<std::string>*> members[] = {
      {"api_key", &out.api_key}, {"jwt", &out.jwt},           {"api_url", &out.api_url},
      {"email", &out.email},     {"saved_at", &out.saved_at},
  };
  for (const auto& [name, slot] : members) {
    const auto it = doc.find(name);
    // An explicit null is the same as a missing member, so the field stays empty.
    if (it == doc.end() || it->is_null()) continue;
    if (!it->is_string()) {
      // The message names the member but not its value, which could be a key or a token.
      return err("saved credentials member " + std::string(name) + " is not a text");
    }
    *slot = it->get<std::string>();
  }
  return std::optional<SavedCredentials>(std::move(out));
}

}  // namespace qx::server::setup
