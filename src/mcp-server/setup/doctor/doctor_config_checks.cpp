#include "mcp-server/setup/doctor/doctor_config_checks.hpp"

#include <sys/stat.h>
#include <toml++/toml.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <span>

#include "mcp-client/state_file.hpp"
#include "mcp-server/setup/doctor/doctor_readiness.hpp"
#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-server/setup/hooks/hook_files.hpp"
#include "mcp-server/setup/mcp_config/codex_config.hpp"
#include "mcp-server/setup/mcp_config/entry_policy.hpp"
#include "mcp-server/setup/mcp_config/entry_settings.hpp"
#include "mcp-server/setup/mcp_config/mcp_config_writer.hpp"
#include "mcp-server/setup/rules/rules_blocks.hpp"
#include "mcp-server/setup/text_edit/jsonc_edit.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-server/shared/safe_edit.hpp"
#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/process/executable_path.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/teaching/rules_hash.hpp"
#include "mcp-types/teaching/teaching.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;
using nlohmann::json;

Result<DoctorScope, std::string> parse_doctor_scope(std::string_view word) {
  if (word == "global") return DoctorScope::Global;
  if (word == "project") return DoctorScope::Project;
  if (word == "all") return DoctorScope::All;
  return qx::err("Unknown doctor scope '" + std::string(word) +
                 "'. Supported values: global, project, all.");
}

std::string display_path(const fs::path& path) { return types::utf8_lossy(path.native()); }

DoctorCheck doctor_check_passed(std::string_view surface, const fs::path& path,
                                std::string detail) {
  return {std::string(surface), CheckStatus::Pass, std::move(detail), display_path(path),
          std::nullopt};
}

DoctorCheck doctor_check_failed(std::string_view surface, const fs::path& path, std::string detail,
                                std::string_view fix) {
  return doctor_check_with_status(surface, path, CheckStatus::Fail, std::move(detail), fix);
}

DoctorCheck doctor_check_with_status(std::string_view surface, const fs::path& path,
                                     CheckStatus status, std::string detail, std::string_view fix) {
  return {std::string(surface), status, std::move(detail), display_path(path), std::string(fix)};
}

std::string by_hand_then(std::string_view mend, const fs::path& path, std::string_view fix) {
  return "by hand, " + std::string(mend) + " " + display_path(path) + ", then run " +
         std::string(fix);
}

namespace {

// How each agent reads the JSON files doctor checks for it: its MCP
// servers and, where it has them, its hooks (an agent reads all of its
// JSON files alike, as far as its behaviour shows). Strict: a comment or a
// trailing comma makes the agent skip the whole file. WithComments: the
// agent forgives both (VS Code's JSON with comments, Kilo Code's jsonc,
// OpenCode's reader, and the extensions Cline and Roo Code, whose files
// setup edits with their comments). Unknown: no documented reading; the
// check stays as lenient as the reader that finds our entries. Codex
// reads TOML, whose reader is strict already, and Aider no JSON file.
enum class AgentJsonReading : std::uint8_t { Strict, WithComments, Unknown };

struct AgentReadingRow {
  Editor editor;
  AgentJsonReading reading;
};

constexpr AgentReadingRow kAgentReadings[] = {
    {Editor::Claude, AgentJsonReading::Strict},
    {Editor::Cursor, AgentJsonReading::Unknown},
    {Editor::Windsurf, AgentJsonReading::Unknown},
    {Editor::Copilot, AgentJsonReading::WithComments},
    {Editor::Cline, AgentJsonReading::WithComments},
    {Editor::Kilo, AgentJsonReading::WithComments},
    {Editor::Roo, AgentJsonReading::WithComments},
    {Editor::Antigravity, AgentJsonReading::Unknown},
    {Editor::Opencode, AgentJsonReading::WithComments},
};

AgentJsonReading agent_json_reading(Editor editor) {
  for (const AgentReadingRow& row : kAgentReadings) {
    if (row.editor == editor) return row.reading;
  }
  return AgentJsonReading::Unknown;
}

}  // namespace

std::optional<DoctorCheck> agent_skips_file(Editor editor, std::string_view surface,
                                            const fs::path& path, std::string_view text) {
  if (agent_json_reading(editor) != AgentJsonReading::Strict) return std::nullopt;
  const auto fault = strict_json_fault(text);
  if (!fault) return std::nullopt;
  const std::string name(editor_display_name(editor));
  return doctor_check_failed(
      surface, path,
      "is not strict JSON (" + *fault + "): " + name +
          " reads it as strict JSON and ignores the whole file, every hook, server and setting "
          "in it",
      "remove the comments and trailing commas from " + display_path(path) +
          " by hand, then run doctor again");
}

std::optional<std::string> check_managed_identity(Editor editor,
                                                  const ManagedIdentityValues& values,
                                                  bool require_match,
                                                  const std::optional<types::Uuid>& expected) {
  const std::string_view client = editor_id(editor);
  if (values.client != client) {
    return "managed client identity is missing or is not " + std::string(client);
  }
  if (values.managed_config_version != kManagedConfigVersion) {
    return "managed config version is missing or stale (expected " +
           std::string(kManagedConfigVersion) + ")";
  }
  if (values.teaching_version != types::TEACHING_VERSION) {
    return "teaching version is missing or stale (expected " +
           std::string(types::TEACHING_VERSION) + ")";
  }
  std::optional<types::Uuid> id;
  if (values.installation_id) {
    if (auto parsed = types::Uuid::parse(*values.installation_id)) id = *parsed;
  }
  if (!id || id->is_nil()) return "managed installation identity is missing or invalid";
  if (require_match && expected && *id != *expected) {
    return "managed installation identity does not match this installation";
  }
  return std::nullopt;
}

namespace {

struct IdentityName {
  std::string_view env;
  std::string_view header;
};
constexpr IdentityName kClientName{"QUORVELANTRIX_CLIENT", "X-Quorvelantrix-Client"};
constexpr IdentityName kConfigVersionName{"QUORVELANTRIX_MANAGED_CONFIG_VERSION",
                                          "X-Quorvelantrix-Managed-Config-Version"};
constexpr IdentityName kTeachingName{"QUORVELANTRIX_TEACHING_VERSION",
                                     "X-Quorvelantrix-Teaching-Version"};
constexpr IdentityName kInstallationName{"QUORVELANTRIX_INSTALLATION_ID",
                                         "X-Quorvelantrix-Installation-Id"};

// The first string found among (table, key) lookups.
template <class Lookup>
ManagedIdentityValues identity_from(const Lookup& lookup) {
  return {lookup(kClientName), lookup(kConfigVersionName), lookup(kTeachingName),
          lookup(kInstallationName)};
}

std::optional<std::string> json_string_in(const json& entry, std::string_view table,
                                          std::string_view key) {
  const auto object = entry.find(std::string(table));
  if (object == entry.end() || !object->is_object()) return std::nullopt;
  const auto value = object->find(std::string(key));
  if (value == object->end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<std::string> toml_string_in(const toml::table& entry, std::string_view table,
                                          std::string_view key) {
  const toml::table* inner = entry[table].as_table();
  if (inner == nullptr) return std::nullopt;
  if (const auto* value = (*inner)[key].as_string()) return value->get();
  return std::nullopt;
}

bool path_exists(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// How an entry reaches the server, in a check's detail: with the symbol
// for the JSON report and the consoles that show it, and plain; the URL in
// both as the file has it.
struct TransportText {
  std::string text;
  std::string plain;

  TransportText(std::string words) : text(words), plain(std::move(words)) {}
  static TransportText remote(std::string_view url) {
    const auto with = [url](bool unicode) {
      return "remote " + std::string(glyph(Glyph::Arrow, unicode)) + " " + std::string(url);
    };
    return TransportText(with(true), with(false));
  }

 private:
  TransportText(std::string symbols, std::string plain_form)
      : text(std::move(symbols)), plain(std::move(plain_form)) {}
};

// Where a local entry's program stands; none for a remote entry.
struct LocalLaunch {
  // The program that would not start, as the entry names it.
  std::optional<std::string> unrunnable;
  const std::optional<fs::path>& runs_in;

  // The failure when `program` does not start, the editor starting it
  // without a shell.
  std::optional<std::string> check(std::string_view program) {
    auto missing = local_binary_missing(program, runs_in);
    if (missing) unrunnable = std::string(program);
    return missing;
  }
};

// The transport text of the entry, or the failure message.
Result<TransportText, std::string> codex_transport(const toml::table& entry, LocalLaunch& local) {
  if (const auto* url = entry["url"].as_string(); url != nullptr && !url->get().empty()) {
    return std::string("remote url configured");
  }
  if (const auto* command = entry["command"].as_string();
      command != nullptr && !command->get().empty()) {
    if (auto missing = local.check(command->get())) return qx::err(std::move(*missing));
    return std::string("local command configured");
  }
  return qx::err(std::string("quorvelantrix table has neither a non-empty url nor command"));
}

// Kilo Code and OpenCode take the entry's form from its type alone: a url
// beside type "local" is never dialled, a command beside "remote" never
// started. `name` is the editor as the failures call it.
Result<TransportText, std::string> typed_transport(const json& entry, std::string_view name,
                                                   LocalLaunch& local) {
  const auto type = entry.find("type");
  if (type == entry.end() || !type->is_string()) {
    return qx::err("entry has no type field (" + std::string(name) + " needs local|remote)");
  }
  const std::string& word = type->get_ref<const std::string&>();
  if (word == "remote") {
    const auto url = entry.find("url");
    if (url != entry.end() && url->is_string() && !url->get_ref<const std::string&>().empty()) {
      return TransportText::remote(url->get_ref<const std::string&>());
    }
    return qx::err(std::string("type=remote but url is missing"));
  }
  if (word == "local") {
    const auto command = entry.find("command");
    if (command != entry.end() && command->is_array() && !command->empty()) {
      if (command->front().is_string()) {
        if (auto missing = local.check(command->front().get_ref<const std::string&>())) {
          return qx::err(std::move(*missing));
        }
      }
      return std::string("local command configured");
    }
    return qx::err(std::string("type=local but command array is missing/empty"));
  }
  return qx::err("type=\"" + word + "\" is invalid for " + std::string(name) +
                 " (must be local|remote)");
}

Result<TransportText, std::string> json_transport(const json& entry, LocalLaunch& local) {
  for (const char* key : {"serverUrl", "url"}) {
    const auto url = entry.find(key);
    if (url != entry.end() && url->is_string()) {
      if (url->get_ref<const std::string&>().empty()) {
        return qx::err(std::string("remote entry has an empty url"));
      }
      return TransportText::remote(url->get_ref<const std::string&>());
    }
  }
  const auto command = entry.find("command");
  if (command == entry.end()) {
    return qx::err(std::string("entry has neither a url/serverUrl nor a command"));
  }
  std::optional<std::string> text;
  if (command->is_string()) {
    text = command->get<std::string>();
  } else if (command->is_array() && !command->empty() && command->front().is_string()) {
    text = command->front().get<std::string>();
  }
  if (!text || types::trim_white_space(*text).empty()) {
    return qx::err(std::string("local entry has an empty command"));
  }
  std::string_view program = *text;
  while (program.starts_with('"')) program.remove_prefix(1);
  while (program.ends_with('"')) program.remove_suffix(1);
  if (auto missing = local.check(program)) return qx::err(std::move(*missing));
  return std::string("local command configured");
}

// The members that decide whether the editor starts our server and what it
// starts, in the order a failure names them.
constexpr std::string_view kLaunchMembers[] = {"enabled",   "disabled", "type", "url",
                                               "serverUrl", "command",  "args"};

bool has_text(const json& entry, std::string_view name, bool non_empty = false) {
  const auto it = entry.find(name);
  return it != entry.end() && it->is_string() &&
         (!non_empty || !it->get_ref<const std::string&>().empty());
}

// Whether the editor takes the entry as a remote one: Claude Code, Kilo
// Code and OpenCode go by its type, Codex by a non-empty url, the others by
// an address member.
bool taken_as_remote(Editor editor, const json& entry) {
  const auto type = entry.find("type");
  const bool typed = type != entry.end() && type->is_string();
  switch (editor) {
    case Editor::Claude:
      return typed && (*type == "http" || *type == "sse");
    case Editor::Kilo:
    case Editor::Opencode:
      return typed && *type == "remote";
    case Editor::Codex:
      return has_text(entry, "url", true);
    default:
      return has_text(entry, "serverUrl") || has_text(entry, "url");
  }
}

// Whether the editor reads the member in an entry of this one's form: the
// members of its own format for that form and its own off switch. Any
// other member, like an unknown one, changes nothing the editor does.
bool editor_reads_member(Editor editor, const json& entry, std::string_view name) {
  const bool own_shape = editor == Editor::Kilo || editor == Editor::Opencode;
  if (name == "enabled") return own_shape || editor == Editor::Codex;
  if (name == "disabled") return editor_reads_disabled_flag(editor);
  // Codex's tables have no type; its form follows from the url.
  if (name == "type") return editor != Editor::Codex;
  const bool remote = taken_as_remote(editor, entry);
  if (name == "url") return remote;
  if (name == "serverUrl") return remote && !own_shape && editor != Editor::Codex;
  if (name == "command") return !remote;
  // Kilo Code and OpenCode take the arguments inside the command array.
  if (name == "args") return !remote && !own_shape;
  return false;
}

// The entry types the editor's own format takes; empty where the editor
// reads no type of ours or infers it.
std::span<const std::string_view> accepted_entry_types(Editor editor) {
  static constexpr std::string_view kClaude[] = {"stdio", "http", "sse"};
  static constexpr std::string_view kLocalRemote[] = {"local", "remote"};
  switch (editor) {
    case Editor::Claude:
      return kClaude;
    case Editor::Kilo:
    case Editor::Opencode:
      return kLocalRemote;
    default:
      return {};
  }
}

// A member as the editor reads it: a server is on unless it says
// otherwise, a command takes no arguments unless it names some, and an
// entry without a type is a stdio one to Claude Code, as a command entry
// is to the other editors of the common format. None when the editor
// infers the member and the entry leaves it out.
std::optional<json> launch_member(Editor editor, const json& entry, std::string_view name) {
  if (const auto it = entry.find(name); it != entry.end()) return *it;
  if (name == "enabled") return json(true);
  if (name == "disabled") return json(false);
  if (name == "args") return json::array();
  if (name == "type" && editor != Editor::Kilo && editor != Editor::Opencode) {
    if (editor == Editor::Claude || !taken_as_remote(editor, entry)) return json("stdio");
    return std::nullopt;
  }
  return json(nullptr);
}

// What update-configs writes for a member, in words where it writes none.
std::string written_member(std::string_view name, const std::optional<json>& value) {
  if (!value || value->is_null()) return "setup writes no " + std::string(name) + " member";
  if (value->is_string()) return value->get<std::string>();
  return value->dump();
}

// None when the entry launches what `expected` launches and the editor
// takes it; the failure message otherwise. Only the members the editor
// reads count, in the form of either entry, so that a changed form is
// seen too.
std::optional<std::string> launch_failure(Editor editor, const json& found, const json& expected) {
  const std::string editor_name(editor_display_name(editor));
  const auto read = [&](std::string_view name) {
    return editor_reads_member(editor, found, name) ? launch_member(editor, found, name)
                                                    : std::nullopt;
  };
  if (read("enabled") == json(false) || read("disabled") == json(true)) {
    return "entry is disabled, so " + editor_name + " does not start it";
  }
  const std::span<const std::string_view> accepted = accepted_entry_types(editor);
  if (const auto type = launch_member(editor, found, "type"); type && !accepted.empty()) {
    const bool known = type->is_string() && std::find(accepted.begin(), accepted.end(),
                                                      type->get<std::string>()) != accepted.end();
    if (!known) {
      std::string list;
      for (std::string_view word : accepted) list += (list.empty() ? "" : ", ") + std::string(word);
      return "type " + type->dump() + " is not one " + editor_name + " accepts (" + list + ")";
    }
  }
  for (std::string_view name : kLaunchMembers) {
    if (!editor_reads_member(editor, found, name) && !editor_reads_member(editor, expected, name)) {
      continue;
    }
    const auto have = launch_member(editor, found, name);
    if (!have) continue;
    const auto want = launch_member(editor, expected, name);
    if (have != want) {
      return std::string(name) + " differs from what update-configs writes now (" +
             written_member(name, want) + ")";
    }
  }
  return std::nullopt;
}

// The launch members of a Codex server table, as JSON values; a value of a
// kind the writer never uses becomes null, which matches nothing it writes.
json codex_launch_members(const toml::table& entry) {
  json out = json::object();
  for (std::string_view name : kLaunchMembers) {
    const toml::node* node = entry.get(name);
    if (node == nullptr) continue;
    json& slot = out[std::string(name)];
    if (const auto* text = node->as_string()) {
      slot = text->get();
    } else if (const auto* flag = node->as_boolean()) {
      slot = flag->get();
    } else if (const auto* list = node->as_array()) {
      slot = json::array();
      for (const toml::node& element : *list) {
        const auto* item = element.as_string();
        slot.push_back(item != nullptr ? json(item->get()) : json(nullptr));
      }
    }
  }
  return out;
}

std::optional<std::string> installation_text(const std::optional<types::Uuid>& id) {
  if (!id) return std::nullopt;
  return id->to_string();
}

// Against the table the Codex writer would put over this file now.
std::optional<std::string> codex_launch_failure(std::string_view text, const toml::table& found,
                                                TransportPreference transport,
                                                const std::optional<types::Uuid>& id) {
  const std::string generated = render_codex_entry(std::string(text), std::nullopt, std::nullopt,
                                                   std::nullopt, transport, installation_text(id));
  toml::table fresh;
  try {
    fresh = toml::parse(generated);
  } catch (const toml::parse_error& error) {
    return "the entry update-configs writes does not parse: " + std::string(error.description());
  }
  const toml::table* made = fresh["mcp_servers"]["quorvelantrix"].as_table();
  if (made == nullptr) return std::string("the entry update-configs writes has no server table");
  return launch_failure(Editor::Codex, codex_launch_members(found), codex_launch_members(*made));
}

// Against the entry the JSON writers would put in its place now.
std::optional<std::string> json_launch_failure(Editor editor, bool project_scope, const json& found,
                                               TransportPreference transport,
                                               const std::optional<types::Uuid>& id) {
  if (auto valid = validate_existing_server_entry(&found, "the Quorvelantrix MCP server entry");
      !valid) {
    return valid.error();
  }
  McpConfigInputs in;
  in.transport = transport;
  const json expected =
      managed_server_entry(editor, project_scope, &found, in, installation_text(id));
  return launch_failure(editor, found, expected);
}

// A list of Claude Code's own that names our server for a folder, where
// it is and how to take the name out again.
struct ClaudeOffList {
  std::optional<fs::path> file;
  // Under the folder's entry of `projects` in ~/.claude.json, rather than
  // at the top of a settings file.
  bool in_folder_entry;
  std::string_view list;
  // The list switches off only servers of the checkout's .mcp.json.
  bool project_file_only;
};

bool names_our_server(const json& object, std::string_view list) {
  const auto it = object.find(list);
  if (it == object.end() || !it->is_array()) return false;
  return std::any_of(it->begin(), it->end(),
                     [](const json& name) { return name == kServerMemberName; });
}

// The files the off lists live in, each read and parsed once per check;
// the file the entry check itself parsed is taken as it stands.
class ClaudeOffFiles {
 public:
  ClaudeOffFiles(const fs::path& checked, const json& checked_root)
      : checked_(checked), checked_root_(checked_root) {}

  // Null for a file that does not read or parse: what Claude Code cannot
  // read switches nothing off either.
  const json* root(const fs::path& file) {
    if (file == checked_) return &checked_root_;
    auto [it, fresh] = loaded_.try_emplace(file);
    if (fresh) {
      if (auto text = read_doctor_file(file)) {
        if (auto parsed = parse_json_like(*text)) it->second = std::move(parsed).value();
      }
    }
    return it->second ? &*it->second : nullptr;
  }

 private:
  const fs::path& checked_;
  const json& checked_root_;
  std::map<fs::path, std::optional<json>> loaded_;
};

bool off_list_names_us(const ClaudeOffList& place, const fs::path& folder, ClaudeOffFiles& files) {
  if (!place.file) return false;
  const json* root = files.root(*place.file);
  if (root == nullptr || !root->is_object()) return false;
  if (!place.in_folder_entry) return names_our_server(*root, place.list);
  const auto projects = root->find("projects");
  if (projects == root->end() || !projects->is_object()) return false;
  const auto entry = projects->find(display_path(folder));
  return entry != projects->end() && entry->is_object() && names_our_server(*entry, place.list);
}

// Claude Code's own off switches for a folder: what its `/mcp` toggle
// writes into the folder's entry of ~/.claude.json switches off a server
// of any scope; a project server that the user turned down at start, or in
// a settings file, is named in disabledMcpjsonServers (of that entry, of
// the checkout's .claude/settings.local.json and .claude/settings.json,
// or of ~/.claude/settings.json). The first that names our server fails
// the entry, with the way to turn it back on in Claude Code.
std::optional<std::pair<std::string, std::string>> claude_off_switch(bool project_file,
                                                                     const fs::path& folder,
                                                                     ClaudeOffFiles& files) {
  const std::optional<fs::path> state = user_mcp_config_path(Editor::Claude);
  const ClaudeOffList places[] = {
      {state, true, "disabledMcpServers", false},
      {folder / ".claude" / "settings.local.json", false, "disabledMcpjsonServers", true},
      {folder / ".claude" / "settings.json", false, "disabledMcpjsonServers", true},
      {claude_settings_path(), false, "disabledMcpjsonServers", true},
      {state, true, "disabledMcpjsonServers", true},
  };
  const std::string shown_folder = display_path(folder);
  for (const ClaudeOffList& place : places) {
    if (place.project_file_only && !project_file) continue;
    if (!off_list_names_us(place, folder, files)) continue;
    const std::string where = std::string(place.list) +
                              (place.in_folder_entry ? " of the folder's entry in " : " in ") +
                              display_path(*place.file);
    std::string fix = place.project_file_only
                          ? "remove \"" + std::string(kServerMemberName) + "\" from " + where
                          : "turn " + std::string(kServerMemberName) +
                                " back on with /mcp in Claude Code, started in " + shown_folder;
    return std::pair("Claude Code has the entry disabled for " + shown_folder + " (" + where + ")",
                     std::move(fix));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> local_binary_missing(std::string_view program,
                                                const std::optional<fs::path>& runs_in) {
  if (program.find('/') == std::string_view::npos) return std::nullopt;
  auto found = types::find_program_as_shell(program, types::current_settings().path,
                                            client::user_home_folder(), runs_in);
  if (found) return std::nullopt;
  return local_binary_failure(found.error(), program);
}

std::string local_binary_failure(types::ProgramFailure failure, std::string_view program) {
  return (failure == types::ProgramFailure::NotFound ? "local binary not found: "
                                                     : "local binary is not an executable file: ") +
         std::string(program);
}

Result<std::string, std::string> read_doctor_file(const fs::path& path) {
  auto text = types::read_guarded(path, {.limit = kUserFileLimit});
  if (!text) return qx::err(types::describe(text.error(), kUserFileLimit));
  if (!types::valid_utf8(*text)) return qx::err(std::string("not valid UTF-8"));
  return std::move(text).value();
}

DoctorCheck doctor_check_mcp_config(Editor editor, std::string_view surface, const fs::path& path,
                                    CheckStatus missing_status,
                                    const std::optional<types::Uuid>& installation_id,
                                    std::string_view fix, TransportPreference transport,
                                    const std::optional<fs::path>& folder) {
  if (!path_exists(path)) {
    return doctor_check_with_status(surface, path, missing_status, "config file missing", fix);
  }
  auto text = read_doctor_file(path);
  if (!text) return doctor_check_failed(surface, path, "unreadable: " + text.error(), fix);
  LocalLaunch local{std::nullopt, folder};
  Result<TransportText, std::string> launch = std::string();
  std::optional<std::string> launch_problem;
  ManagedIdentityValues identity;
  // Kept past the entry check: the off lists in the same file read from it.
  json json_root;
  if (editor == Editor::Codex) {
    // The Codex writer's own reading decides what does not parse.
    // The writer refuses a file that does not parse: the user mends it.
    if (auto document = parse_codex_document(*text, path); !document) {
      return doctor_check_failed(surface, path, "does not parse: " + document.error(),
                                 by_hand_then(kCorrectSyntax, path, fix));
    }
    toml::table root;
    try {
      root = toml::parse(toml_as_codex_reads(*text));
    } catch (const toml::parse_error& error) {
      return doctor_check_failed(surface, path,
                                 "does not parse: " + std::string(error.description()),
                                 by_hand_then(kCorrectSyntax, path, fix));
    }
    const toml::table* entry = root["mcp_servers"]["quorvelantrix"].as_table();
    if (entry == nullptr) {
      return doctor_check_failed(surface, path, "no [mcp_servers.quorvelantrix] table", fix);
    }
    launch = codex_transport(*entry, local);
    launch_problem = codex_launch_failure(*text, *entry, transport, installation_id);
    identity = identity_from([&](const IdentityName& name) -> std::optional<std::string> {
      if (auto v = toml_string_in(*entry, "env", name.env)) return v;
      if (auto v = toml_string_in(*entry, "http_headers", name.header)) return v;
      return toml_string_in(*entry, "headers", name.header);
    });
  } else {
    auto parsed = parse_json_like(*text);
    if (!parsed) {
      return doctor_check_failed(surface, path, "does not parse: " + parsed.error(),
                                 by_hand_then(kCorrectSyntax, path, fix));
    }
    if (auto skipped = agent_skips_file(editor, surface, path, *text)) return std::move(*skipped);
    json_root = std::move(parsed).value();
    const json& root = json_root;
    const json* entry = nullptr;
    if (root.is_object()) {
      // Where the writer puts the entry: for Cline and Roo Code that is a
      // VS Code setting in the user file, plain mcpServers in the project's.
      const auto servers =
          root.find(std::string(mcp_server_table_key(editor, surface == "mcp_project")));
      if (servers != root.end() && servers->is_object()) {
        const auto found = servers->find("quorvelantrix");
        if (found != servers->end() && found->is_object()) entry = &*found;
      }
    }
    if (entry == nullptr)
      return doctor_check_failed(surface, path, "no quorvelantrix server entry", fix);
    if (editor == Editor::Kilo) {
      launch = typed_transport(*entry, "Kilo", local);
    } else if (editor == Editor::Opencode) {
      launch = typed_transport(*entry, "OpenCode", local);
    } else {
      launch = json_transport(*entry, local);
    }
    launch_problem =
        json_launch_failure(editor, surface == "mcp_project", *entry, transport, installation_id);
    identity = identity_from([&](const IdentityName& name) -> std::optional<std::string> {
      if (auto v = json_string_in(*entry, "headers", name.header)) return v;
      if (auto v = json_string_in(*entry, "env", name.env)) return v;
      return json_string_in(*entry, "environment", name.env);
    });
  }
  if (!launch) {
    DoctorCheck check = doctor_check_failed(surface, path, launch.error(), fix);
    check.unrunnable = std::move(local.unrunnable);
    return check;
  }
  if (auto failure =
          check_managed_identity(editor, identity, installation_id.has_value(), installation_id)) {
    return doctor_check_failed(surface, path, *failure, fix);
  }
  if (launch_problem) return doctor_check_failed(surface, path, *launch_problem, fix);
  if (editor == Editor::Claude && folder) {
    ClaudeOffFiles files(path, json_root);
    if (auto off = claude_off_switch(surface == "mcp_project", *folder, files)) {
      return doctor_check_failed(surface, path, std::move(off->first), off->second);
    }
  }
  constexpr std::string_view kIdentityCurrent = "; managed identity current";
  DoctorCheck passed =
      doctor_check_passed(surface, path, launch->text + std::string(kIdentityCurrent));
  if (launch->plain != launch->text) {
    passed.plain_locale_detail = launch->plain + std::string(kIdentityCurrent);
  }
  return passed;
}

DoctorCheck doctor_check_rules(std::string_view surface, const fs::path& path,
                               CheckStatus problem_status, std::string_view fix) {
  if (!path_exists(path)) {
    return doctor_check_with_status(surface, path, problem_status, "rules file missing", fix);
  }
  auto text = read_doctor_file(path);
  if (!text) return doctor_check_failed(surface, path, "unreadable: " + text.error(), fix);
  // The agent reads the file but none of our rules: as bad as no rules at
  // all, wherever the file lives.
  if (!has_owned_managed_block(*text)) {
    return doctor_check_failed(surface, path, "file exists but has no Quorvelantrix block", fix);
  }
  const std::optional<std::string> current = types::current_rules_hash();
  if (current) {
    const std::optional<std::string> marker = types::parse_rules_hash_marker(*text);
    if (!marker) {
      return doctor_check_with_status(
          surface, path, problem_status,
          "managed Quorvelantrix rules predate content-hash verification", fix);
    }
    if (*marker != *current) {
      return doctor_check_with_status(surface, path, problem_status,
                                      "managed Quorvelantrix rules are stale", fix);
    }
  }
  return doctor_check_passed(surface, path, "managed Quorvelantrix rules present and current");
}

}  // namespace qx::server::setup
