/*
 * Swaps one server entry inside an in-memory copy of an editor's JSON configuration and writes the
 * copy back against the record of what was read. An install function picks the file and table key,
 * then calls put_entry, which checks the earlier entry, has managed_server_entry build the new one
 * and notes its url. Readiness is recorded after a successful write, so a failure on the way
 * returns an error string and leaves the readiness record alone. Codex goes to its own writer, and
 * Aider succeeds with nothing done. WrittenMcpUrls recorders form a stack behind one process-wide
 * pointer and mutex.
 */
#include "mcp-server/setup/mcp_config/mcp_config_writer.hpp"

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>

#include "mcp-server/setup/mcp_config/codex_config.hpp"
#include "mcp-server/setup/mcp_config/entry_settings.hpp"
#include "mcp-server/setup/mcp_config/mcp_entry.hpp"
#include "mcp-server/setup/text_edit/config_edit.hpp"
#include "mcp-server/setup/text_edit/jsonc_edit.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-server/shared/safe_edit.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

using nlohmann::json;

// Names the entry in the messages of validate_existing_server_entry; build_project_mcp_entry
// passes this label too.
constexpr std::string_view kUserEntryLabel = "Quorvelantrix MCP server entry";
constexpr std::string_view kProjectEntryLabel = "project Quorvelantrix MCP server entry";

using EntryBuilder = std::function<Result<json, std::string>(const json* existing)>;

// Used where a table key holds something other than an object: putting our table there would throw
// away a value the user wrote.
std::string writer_not_an_object(std::string_view label) {
  return "Refusing to modify " + std::string(label) +
         " because its existing value is not a JSON object.";
}

std::string no_config_path(Editor editor) {
  return "Could not determine config path for " + std::string(editor_display_name(editor));
}

// Guards `recording` and the url list of whichever recorder it points to, so writers and readers
// may be on different threads.
std::mutex written_urls_mu;
// The innermost live recorder, or null when there is none. Recorders link to the one before
// through outer_, so they have to be destroyed in the reverse order of their construction, as
// scoped locals are.
WrittenMcpUrls* recording = nullptr;

// Replaces (or adds) our member of the server table under `key` in `root`;
// the other servers stay as they are.
Result<void, std::string> put_entry(json& root, std::string_view key, std::string_view table_label,
                                    std::string_view entry_label, const EntryBuilder& build) {
  // A missing table is fine: `existing` stays null and the assignment at the end creates the
  // table. A table of any other type, an explicit null included, is refused before `root` is
  // touched.
  const auto table = root.find(key);
  if (table != root.end() && !table->is_object()) return err(writer_not_an_object(table_label));
  const json* existing = nullptr;
  if (table != root.end()) {
    if (const auto member = table->find(kServerMemberName); member != table->end()) {
      // Points into `root` itself, not to a copy, so it holds only until our member is replaced
      // below.
      existing = &*member;
    }
  }
  // Runs before the builder because managed_server_entry expects an earlier entry that has passed
  // this check, or null.
  if (auto valid = validate_existing_server_entry(existing, entry_label); !valid) {
    return err(std::move(valid).error());
  }
  // The new entry is a separate value, built while `existing` is still intact; assigning straight
  // into `root` would overwrite the object the builder reads from.
  auto entry = build(existing);
  if (!entry) return err(std::move(entry).error());
  // Has to come before the move on the next line, which leaves nothing in the entry to read a url
  // from.
  WrittenMcpUrls::note(*entry);
  // The indexing adds the table and our member where they are missing, and touches no other server
  // in the table.
  root[std::string(key)][std::string(kServerMemberName)] = std::move(*entry);
  return {};
}

// Leaves the key fields of the result unset, so the builders drop a key from a local environment
// and add no key header to a remote entry. The project id is passed on at project scope alone,
// since a user-scope entry serves many checkouts.
EntryInputs entry_inputs(const McpConfigInputs& in, bool with_project) {
  EntryInputs out;
  out.workspace_id = in.workspace_id;
  if (with_project) out.project_id = in.project_id;
  out.transcripts = in.transcripts;
  out.hook_transcripts = in.hook_transcripts;
  out.transport = in.transport;
  return out;
}

// The generic local or remote entry, stamped.
json generic_entry(Editor editor, const json* existing, const McpConfigInputs& in,
                   bool with_project, const std::optional<std::string>& installation_id) {
  const EntryInputs inputs = entry_inputs(in, with_project);
  // The earlier entry has a say in the form as well as the caller's transport preference, so the
  // same inputs can give a local entry in one file and a remote one in another.
  json entry = should_write_remote_entry(editor, existing, in.transport)
                   ? build_remote_server_entry(existing, inputs)
                   : build_local_server_entry(existing, inputs);
  // Where the editor's format can switch the entry off, the switch is ours
  // to turn back on; the member stays where the user put it.
  if (editor_reads_disabled_flag(editor) && entry.contains("disabled")) entry["disabled"] = false;
  // Comes last because the builders replace `env` or `headers` as a whole; a stamp made earlier
  // would be lost with the old block.
  stamp_managed_entry_identity(editor, entry, installation_id);
  return entry;
}

json kilo_entry(const json* existing, const McpConfigInputs& in, bool with_project,
                const std::optional<std::string>& installation_id) {
  const EntryInputs inputs = entry_inputs(in, with_project);
  // The remote form is the generic one with a few members changed. The local form has its own
  // builder, because Kilo Code wants the program and its arguments in one array and the variables
  // under `environment`.
  json entry = should_write_remote_entry(Editor::Kilo, existing, in.transport)
                   ? to_kilo_remote_entry(build_remote_server_entry(existing, inputs))
                   : build_kilo_local_entry(existing, inputs);
  stamp_managed_entry_identity(Editor::Kilo, entry, installation_id);
  return entry;
}

json opencode_entry(const json* existing, const McpConfigInputs& in,
                    const std::optional<std::string>& installation_id) {
  // Decided once and kept, because the transcript variables further down belong in a local entry's
  // environment and would give a remote entry a block it must not have.
  const bool remote = should_write_remote_entry(Editor::Opencode, existing, in.transport);
  // The nullopt is the API key: none is handed over, so none is added to the environment.
  json entry = remote ? build_opencode_remote_entry(existing)
                      : build_opencode_local_entry(existing, std::nullopt, in.transport);
  // A transcript choice the caller makes replaces the standard value, as in
  // the other editors' local entries.
  if (!remote) {
    // Writes a choice the caller made and skips an unset one. With transcripts = false the
    // variable becomes the text "false"; with no choice, the value kept from the earlier entry or
    // filled in by the builder stays.
    const auto put = [&](std::string_view name, const std::optional<bool>& value) {
      if (value) entry["environment"][std::string(name)] = *value ? "true" : "false";
    };
    put("QUORVELANTRIX_TRANSCRIPTS_ENABLED", in.transcripts);
    put("QUORVELANTRIX_HOOK_TRANSCRIPTS_ENABLED", in.hook_transcripts);
  }
  stamp_managed_entry_identity(Editor::Opencode, entry, installation_id);
  return entry;
}

// The text write_json_config would write, for the writes that must stay
// inside a root.
Result<std::string, std::string> edited_json_text(const ConfigEditRecord& record,
                                                  const json& new_root) {
  // A blank file has no text to edit, so the whole document is printed. Otherwise the changes
  // between the old and new root are worked into the existing text, which is why both roots are
  // passed.
  if (types::trim_white_space(record.text).empty()) return to_pretty_json_line(new_root);
  return replace_top_level_json_keys(record.text, record.root, new_root);
}

// Shared last step of the user-scope writers that do not go through the retry loop. Readiness is
// recorded after the write, so a failed write records nothing.
Result<void, std::string> write_user_file(Editor editor, const fs::path& path,
                                          const ConfigEditRecord& record, const json& root) {
  if (auto written = write_json_config(path, record, root); !written) {
    return err(std::move(written).error());
  }
  record_mcp_config_readiness(editor);
  return {};
}

Result<void, std::string> install_standard_user_config(
    Editor editor, const McpConfigInputs& in, const std::optional<std::string>& installation_id) {
  const auto path = user_mcp_config_path(editor);
  if (!path) return err(no_config_path(editor));
  const std::string_view key = mcp_server_table_key(editor, false);
  const std::string table_label = std::string(editor_display_name(editor)) + " " + std::string(key);
  // Reading, editing and writing sit together in the lambda so that another round starts from a
  // fresh read. Moving the read outside would edit a stale record again. The path, key and label
  // do not depend on the file's content and are worked out once.
  auto written = edit_again_while_file_changes(*path, [&]() -> Result<bool, std::string> {
    auto record = read_config_for_edit(*path, false);
    if (!record) return err(std::move(record).error());
    // The edit is made on a copy; `record` keeps the root and text as read, which the writer needs
    // to tell what changed.
    json root = record->root;
    auto put = put_entry(root, key, table_label, kUserEntryLabel, [&](const json* existing) {
      return Result<json, std::string>(
          managed_server_entry(editor, false, existing, in, installation_id));
    });
    if (!put) return err(std::move(put).error());
    return write_json_config(*path, *record, root);
  });
  if (!written) return err(std::move(written).error());
  record_mcp_config_readiness(editor);
  return {};
}

// All changes are made in memory first. If the entry or the permission is refused, the function
// returns before write_user_file, and the file is not left with one change but not the others.
Result<void, std::string> install_kilo_user_config(
    const McpConfigInputs& in, const std::optional<std::string>& installation_id) {
  const auto path = user_mcp_config_path(Editor::Kilo);
  if (!path) return err(no_config_path(Editor::Kilo));
  auto record = read_config_for_edit(*path, true);
  if (!record) return err(std::move(record).error());
  json root = record->root;
  auto put =
      put_entry(root, "mcp", "Kilo mcp", "Kilo mcp.quorvelantrix", [&](const json* existing) {
        return Result<json, std::string>(
            managed_server_entry(Editor::Kilo, false, existing, in, installation_id));
      });
  if (!put) return put;
  // Added only when the key is absent. A list the user has, even an empty one, is left alone and
  // does not gain our pattern.
  if (!root.contains("instructions")) root["instructions"] = json::array({kKiloRulesGlob});
  if (auto allowed = ensure_kilo_tool_permission(root); !allowed) return allowed;
  return write_user_file(Editor::Kilo, *path, *record, root);
}

Result<void, std::string> install_opencode_user_config(
    const McpConfigInputs& in, const std::optional<std::string>& installation_id) {
  const auto path = user_mcp_config_path(Editor::Opencode);
  if (!path) return err(no_config_path(Editor::Opencode));
  auto record = read_config_for_edit(*path, false);
  if (!record) return err(std::move(record).error());
  json root = record->root;
  const auto mcp = root.find("mcp");
  // The same refusal put_entry would give, made before anything is added to the root.
  if (mcp != root.end() && !mcp->is_object()) return err(writer_not_an_object("OpenCode mcp"));
  // A `$schema` already present stays, whatever address it names.
  if (!root.contains("$schema")) root["$schema"] = kOpencodeSchemaUrl;
  auto put = put_entry(
      root, "mcp", "OpenCode mcp", "OpenCode mcp.quorvelantrix", [&](const json* existing) {
        return Result<json, std::string>(
            managed_server_entry(Editor::Opencode, false, existing, in, installation_id));
      });
  if (!put) return put;
  return write_user_file(Editor::Opencode, *path, *record, root);
}

}  // namespace

// Puts this recorder on top of the stack. Until it is destroyed, new urls go to it and not to the
// outer one.
WrittenMcpUrls::WrittenMcpUrls() {
  std::lock_guard lock(written_urls_mu);
  outer_ = recording;
  recording = this;
}

// Hands recording back to the recorder that was active before, or to none. The urls collected here
// are not passed outwards.
WrittenMcpUrls::~WrittenMcpUrls() {
  std::lock_guard lock(written_urls_mu);
  recording = outer_;
}

// Returns a copy made under the lock, so the caller can go through it while writers add more.
std::vector<std::string> WrittenMcpUrls::urls() const {
  std::lock_guard lock(written_urls_mu);
  return urls_;
}

// Entries without a text `url` are passed over, which covers the local forms, as their builders
// erase that member. The check needs no lock because it reads the caller's entry alone; the shared
// pointer is read under the lock.
void WrittenMcpUrls::note(const nlohmann::json& entry) {
  const auto url = entry.find("url");
  if (url == entry.end() || !url->is_string()) return;
  std::lock_guard lock(written_urls_mu);
  if (recording != nullptr) recording->urls_.push_back(url->get<std::string>());
}

// Builds a value and changes no file, so it can also be used for comparison. The scope decides
// whether the Kilo and generic builders get the project id; the OpenCode builder takes no ids from
// the inputs.
nlohmann::json managed_server_entry(Editor editor, bool project_scope,
                                    const nlohmann::json* existing, const McpConfigInputs& in,
                                    const std::optional<std::string>& installation_id) {
  switch (editor) {
    case Editor::Kilo:
      return kilo_entry(existing, in, project_scope, installation_id);
    case Editor::Opencode:
      return opencode_entry(existing, in, installation_id);
    default:
      return generic_entry(editor, existing, in, project_scope, installation_id);
  }
}

// The result is one member name, not a path: "cline.mcpServers" is looked up with its dot as a
// single key. Cline gives that key at user scope and "mcpServers" at project scope. An empty
// result means there is no table to edit and must not be used as a key.
std::string_view mcp_server_table_key(Editor editor, bool project_scope) {
  switch (editor) {
    case Editor::Copilot:
      return "servers";
    case Editor::Kilo:
    case Editor::Opencode:
      return "mcp";
    case Editor::Cline:
    case Editor::Roo:
      return project_scope ? "mcpServers" : vscode_settings_key(editor);
    case Editor::Codex:
    case Editor::Aider:
      return "";
    default:
      return "mcpServers";
  }
}

std::string_view vscode_settings_key(Editor editor) {
  if (editor == Editor::Cline) return "cline.mcpServers";
  if (editor == Editor::Roo) return "roo-cline.mcpServers";
  return "";
}

Result<void, std::string> install_editor_mcp_config(Editor editor, const McpConfigInputs& in) {
  // Returns before the installation id is asked for, so a failure to get one cannot turn this
  // no-op into an error.
  if (editor == Editor::Aider) return {};
  // Two layers: the result fails when the id cannot be obtained, while an empty optional inside a
  // success means the entry is stamped without one.
  auto installation_id = installation_id_for_config();
  if (!installation_id) return err(std::move(installation_id).error());
  switch (editor) {
    case Editor::Cline:
    case Editor::Roo:
      return write_vscode_extension_mcp_config(editor, vscode_settings_key(editor), in,
                                               *installation_id);
    case Editor::Kilo:
      return install_kilo_user_config(in, *installation_id);
    case Editor::Opencode:
      return install_opencode_user_config(in, *installation_id);
    case Editor::Codex: {
      auto written = install_codex_mcp_entry(std::nullopt, in.workspace_id, in.transcripts,
                                             in.hook_transcripts, in.transport, std::nullopt,
                                             *installation_id);
      if (!written) return written;
      // Codex does not pass through write_user_file, so its readiness is recorded here.
      record_mcp_config_readiness(editor);
      return {};
    }
    default:
      return install_standard_user_config(editor, in, *installation_id);
  }
}

Result<void, std::string> write_vscode_extension_mcp_config(
    Editor editor, std::string_view settings_key, const McpConfigInputs& in,
    const std::optional<std::string>& installation_id) {
  const auto dir = vscode_user_dir();
  if (!dir) return err(std::string("Could not determine VS Code settings path"));
  // Cline and Roo Code share this one file and differ only in the settings key, so installing one
  // must leave the other's table in place.
  const fs::path path = *dir / "settings.json";
  auto record = read_config_for_edit(path, true);
  if (!record) return err(std::move(record).error());
  json root = record->root;
  const std::string label = "VS Code setting " + std::string(settings_key);
  auto put = put_entry(root, settings_key, label, kUserEntryLabel, [&](const json* existing) {
    return Result<json, std::string>(
        managed_server_entry(editor, false, existing, in, installation_id));
  });
  if (!put) return put;
  return write_user_file(editor, path, *record, root);
}

// Returns the entry without writing it or noting its url. It validates `existing` itself, because
// callers do not come through put_entry.
Result<nlohmann::json, std::string> build_project_mcp_entry(
    Editor editor, const nlohmann::json* existing, const McpConfigInputs& in,
    const std::optional<std::string>& installation_id) {
  if (auto valid = validate_existing_server_entry(existing, kUserEntryLabel); !valid) {
    return err(std::move(valid).error());
  }
  return managed_server_entry(editor, true, existing, in, installation_id);
}

Result<void, std::string> install_project_mcp_config(Editor editor,
                                                     const std::filesystem::path& project_root,
                                                     const McpConfigInputs& in) {
  const auto path = project_mcp_config_path(editor, project_root);
  // An editor without a project file counts as success, and is settled before the installation id
  // or any file is read.
  if (!path) return {};
  auto installation_id = installation_id_for_config();
  if (!installation_id) return err(std::move(installation_id).error());
  auto record = read_config_for_edit(*path, false);
  if (!record) return err(std::move(record).error());
  json root = record->root;
  const std::string_view key = mcp_server_table_key(editor, true);
  const std::string table_label = "project MCP root " + std::string(key);
  auto put = put_entry(root, key, table_label, kProjectEntryLabel,
                       [&](const json* existing) -> Result<json, std::string> {
                         return managed_server_entry(editor, true, existing, in, *installation_id);
                       });
  if (!put) return put;
  // The text is worked out here, not by write_json_config, because the write has to go through the
  // function that keeps the target inside `project_root`.
  auto text = edited_json_text(*record, root);
  if (!text) return err(std::move(text).error());
  if (auto written =
          write_config_file_within_root(project_root, *path, *text, *record, false, true);
      !written) {
    return err(std::move(written).error());
  }
  record_mcp_config_readiness(editor);
  return {};
}

}  // namespace qx::server::setup
