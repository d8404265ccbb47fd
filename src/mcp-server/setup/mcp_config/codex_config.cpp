/*
 * Builds the server entry for the editor's TOML config in a local (command) or remote (url) form,
 * and installs it without disturbing the user's other tables. Two views of the same text are used:
 * a line scan collects values to carry over from the earlier entry, while a parsed document
 * decides whether that entry may be replaced and takes the new one. The install path renders the
 * entry as text, parses it back, puts it in the user's document, restores line endings, checks the
 * result and only then writes. Files are touched only by that last path; the rest works on strings
 * and documents passed in.
 */
#include "mcp-server/setup/mcp_config/codex_config.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>
#include <vector>

#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-server/setup/mcp_config/entry_settings.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-server/shared/safe_edit.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

// These two markers are written by the renderers and looked up by is_managed_codex_entry, so
// writer and check must keep the same names, or entries already marked lose this proof of
// ownership.
constexpr std::string_view kCodexManagedVersionEnv = "QUORVELANTRIX_MANAGED_CONFIG_VERSION";
constexpr std::string_view kCodexManagedVersionHeader = "X-Quorvelantrix-Managed-Config-Version";

// Expects a trimmed line. A `[[name]]` line passes too, so an array of tables also ends the
// section before it.
bool codex_is_header_line(std::string_view line) {
  return line.starts_with('[') && line.ends_with(']');
}

// Which part of our entry a scan reads: the env sub-table alone, or the
// server table and an env sub-table directly after it.
enum class CodexScanScope : unsigned char { Env, Server };

// The key lines of that part in file order, values unquoted.
std::vector<std::pair<std::string, std::string>> codex_key_lines(std::string_view text,
                                                                 CodexScanScope scope) {
  // Env scope picks up the env table wherever it stands. Server scope waits for the server header,
  // runs on through an env header right after it, and stops at the next header. A text with
  // server, env and another table thus yields the server's keys, then env's, and nothing of the
  // third.
  std::vector<std::pair<std::string, std::string>> lines;
  bool inside = false;
  bool began = false;
  bool in_server = false;
  for (const std::string_view raw : types::text_lines(text)) {
    const std::string_view line = types::trim_white_space(raw);
    if (codex_is_header_line(line)) {
      if (scope == CodexScanScope::Env) {
        // Set anew at each header, so any other table switches collection off again.
        inside = line == kCodexEnvHeader;
        continue;
      }
      if (!began) {
        if (line == kCodexServerHeader) began = inside = in_server = true;
        continue;
      }
      // `inside` stays true, so the env keys are collected as well; with `in_server` cleared, the
      // next header of any kind reaches the break.
      if (in_server && line == kCodexEnvHeader) {
        in_server = false;
        continue;
      }
      break;
    }
    if (!inside || line.empty() || line.starts_with('#')) continue;
    // The first equals sign splits the line, so a value may hold more of them: `k = "a=b"` gives
    // key `k` and value `a=b`.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = types::trim_white_space(line.substr(0, equals));
    const std::string_view value = types::trim_white_space(line.substr(equals + 1));
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      lines.emplace_back(key, unescape_codex_value(value.substr(1, value.size() - 2)));
    } else {
      // Booleans, arrays and inline tables stay as written; read_codex_inline_table relies on
      // getting its braces this way.
      lines.emplace_back(key, value);
    }
  }
  return lines;
}

// The first of several equal keys wins here, whereas the env copy in render_codex_stdio_config
// lets the last one win.
std::optional<std::string> codex_first_value(std::string_view text, std::string_view key,
                                             CodexScanScope scope) {
  // Moving out of the pair is fine because the vector is a temporary that belongs to this loop.
  for (auto& [name, value] : codex_key_lines(text, scope)) {
    if (name == key) return std::move(value);
  }
  return std::nullopt;
}

// Gives text because env and header values are written as quoted strings, not TOML booleans.
std::string_view codex_bool_text(bool value) { return value ? "true" : "false"; }

// The accepted values are fixed here and do not follow kManagedConfigVersion. If that constant
// takes a new value, add it here and keep the old ones, or entries with an older marker fail this
// test.
bool codex_is_version_text(const std::optional<std::string>& value) {
  return value && (*value == "1" || *value == "2");
}

// A table-like member of `item`, none otherwise.
const TomlItem* codex_table_member(const TomlItem& item, std::string_view key) {
  const TomlItem* member = item.get(key);
  return member != nullptr && member->is_table_like() ? member : nullptr;
}

// Shared by the check before an edit and the one after it, so both name the path and the reason
// alike.
std::string codex_invalid_toml(const fs::path& path, std::string_view reason) {
  return "Refusing to modify " + path.string() +
         " because it is not valid TOML: " + std::string(reason);
}

// The earlier leading text loses a header comment that ends it, so that
// reinstalling does not stack the comment up; the user's lines above stay.
std::string codex_inherited_leading(std::string_view earlier) {
  std::vector<std::string_view> lines = types::text_lines(earlier);
  // Walks up from the end past blank lines and judges only the last line with text. A header
  // comment with user text below it is therefore kept.
  for (std::size_t i = lines.size(); i-- > 0;) {
    const std::string_view trimmed = types::trim_white_space(lines[i]);
    if (trimmed.empty()) continue;
    if (trimmed == kCodexHeaderComment) lines.erase(lines.begin() + static_cast<long>(i));
    break;
  }
  std::string out;
  for (std::string_view line : lines) {
    out += line;
    out += '\n';
  }
  // The loop ends each line with a newline, so `# a` came out as `# a` plus a newline; this takes
  // the extra one back when the input had none.
  if (!earlier.ends_with('\n') && out.ends_with('\n')) out.pop_back();
  return out;
}

}  // namespace

// Fails only when the editor has no known user config path; whether the file exists is left to the
// caller.
Result<fs::path, std::string> codex_config_path() {
  auto path = user_mcp_config_path(Editor::Codex);
  if (!path) return qx::err(std::string("Could not determine Codex config path"));
  return std::move(*path);
}

// Undoes two escapes in two passes: first backslash-quote becomes a quote, then a pair of
// backslashes becomes one. Other escapes, such as `\t`, stay as the two characters they were.
std::string unescape_codex_value(std::string_view text) {
  std::string quotes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
      quotes += '"';
      ++i;
    } else {
      quotes += text[i];
    }
  }
  std::string out;
  // Each pair is consumed whole, so four backslashes give two, and a single one before another
  // character is kept.
  for (std::size_t i = 0; i < quotes.size(); ++i) {
    out += quotes[i];
    if (quotes[i] == '\\' && i + 1 < quotes.size() && quotes[i + 1] == '\\') ++i;
  }
  return out;
}

std::optional<std::string> read_codex_env_value(std::string_view text, std::string_view key) {
  return codex_first_value(text, key, CodexScanScope::Env);
}

// The scan also covers an env table right after the server table, but the server's own keys come
// first and win over an env key of the same name.
std::optional<std::string> read_codex_server_value(std::string_view text, std::string_view key) {
  return codex_first_value(text, key, CodexScanScope::Server);
}

// An absent key and a value that is not in braces both give an empty table, so callers cannot tell
// them from `{}`. The value must stand on one line, since the scan beneath reads line by line.
CodexStringTable read_codex_inline_table(std::string_view text, std::string_view key) {
  CodexStringTable table;
  const auto value = read_codex_server_value(text, key);
  if (!value) return table;
  const std::string_view trimmed = types::trim_white_space(*value);
  if (trimmed.size() < 2 || trimmed.front() != '{' || trimmed.back() != '}') return table;
  const std::string_view inner = trimmed.substr(1, trimmed.size() - 2);

  // Starts with one empty field so that back() is valid from the first character on.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    // Copies a backslash together with the character after it, so an escaped quote does not end
    // the quoted state and expose a later comma as a separator.
    if (quoted && c == '\\' && i + 1 < inner.size()) {
      fields.back() += c;
      fields.back() += inner[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    // Only commas outside quotes separate: `"a" = "1,2", "b" = "3"` gives two fields, not three.
    if (c == ',' && !quoted) {
      fields.emplace_back();
      continue;
    }
    fields.back() += c;
  }
  const auto strip = [](std::string_view side) {
    side = types::trim_white_space(side);
    while (!side.empty() && side.front() == '"') side.remove_prefix(1);
    while (!side.empty() && side.back() == '"') side.remove_suffix(1);
    return unescape_codex_value(side);
  };
  for (const std::string& raw : fields) {
    const std::string_view field = types::trim_white_space(raw);
    // A trailing comma or an empty table leaves a blank field, which is skipped here.
    if (field.empty()) continue;
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos) continue;
    table[strip(field.substr(0, equals))] = strip(field.substr(equals + 1));
  }
  return table;
}

// None means the header is absent; a header with an empty value still returns the empty string.
std::optional<std::string> read_codex_header_value(std::string_view text, std::string_view header) {
  const CodexStringTable headers = read_codex_inline_table(text, "http_headers");
  const auto it = headers.find(std::string(header));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

// Stays on one line, the form read_codex_inline_table can read back on the next install. Two
// entries come out as `{ "a" = "1", "b" = "2" }`.
std::string render_inline_string_table(const CodexStringTable& table) {
  std::string out = "{ ";
  bool first = true;
  for (const auto& [key, value] : table) {
    if (!first) out += ", ";
    first = false;
    out += quote_toml_string(key) + " = " + quote_toml_string(value);
  }
  return out + " }";
}

// Settles env in layers: the earlier entry's values, defaults for the gaps, then values that are
// always set or were passed in. With an earlier `QUORVELANTRIX_TRANSCRIPTS_ENABLED` of "false" and
// no `transcripts` argument, "false" survives; an argument of true replaces it.
std::string render_codex_stdio_config(const std::optional<std::string>& earlier,
                                      const std::optional<std::string>& workspace_id,
                                      const std::optional<std::string>& project_id,
                                      std::optional<bool> transcripts,
                                      std::optional<bool> hook_transcripts,
                                      const std::optional<std::string>& installation_id,
                                      TransportPreference transport) {
  CodexStringTable env;
  if (earlier) {
    for (auto& [key, value] : codex_key_lines(*earlier, CodexScanScope::Env)) {
      env[key] = std::move(value);
    }
  }
  for (auto& [key, value] :
       standard_local_env(std::nullopt, workspace_id, project_id, transcripts.value_or(true),
                          hook_transcripts.value_or(true))) {
    // emplace leaves an existing key alone, which is what lets earlier values beat the defaults;
    // plain assignment would reset the user's choices.
    env.emplace(std::move(key), std::move(value));
  }

  // Wraps the earlier URL in the `env` object shape passed to resolve_entry_api_url. It stays null
  // when there is no earlier URL, and a null pointer is passed instead.
  nlohmann::json earlier_entry;
  if (earlier) {
    if (auto url = read_codex_env_value(*earlier, "QUORVELANTRIX_API_URL")) {
      earlier_entry = {{"env", {{"QUORVELANTRIX_API_URL", *url}}}};
    }
  }
  env["QUORVELANTRIX_API_URL"] =
      resolve_entry_api_url(earlier_entry.is_null() ? nullptr : &earlier_entry);
  // Never written: the server takes the key from the saved credentials.
  env.erase("QUORVELANTRIX_API_KEY");
  // From here on assignment replaces carried values, so the marker, client and teaching version
  // are current after each render.
  env[std::string(kCodexManagedVersionEnv)] = std::string(kManagedConfigVersion);
  env["QUORVELANTRIX_CLIENT"] = std::string(editor_id(Editor::Codex));
  env["QUORVELANTRIX_TEACHING_VERSION"] = std::string(kTeachingVersion);
  if (installation_id) env["QUORVELANTRIX_INSTALLATION_ID"] = *installation_id;
  // An empty id counts as not given, so it cannot blank out one carried from the earlier entry.
  if (workspace_id && !workspace_id->empty()) env["QUORVELANTRIX_WORKSPACE_ID"] = *workspace_id;
  if (project_id && !project_id->empty()) env["QUORVELANTRIX_PROJECT_ID"] = *project_id;
  if (transcripts) env["QUORVELANTRIX_TRANSCRIPTS_ENABLED"] = codex_bool_text(*transcripts);
  if (hook_transcripts) {
    env["QUORVELANTRIX_HOOK_TRANSCRIPTS_ENABLED"] = codex_bool_text(*hook_transcripts);
  }

  const LaunchCommand launch = local_entry_command(transport);
  std::string text = std::string(kCodexHeaderComment) + "\n" + std::string(kCodexServerHeader) +
                     "\ncommand = " + quote_toml_string(launch.command) + "\nargs = [";
  for (std::size_t i = 0; i < launch.args.size(); ++i) {
    if (i > 0) text += ", ";
    text += quote_toml_string(launch.args[i]);
  }
  // The env table must follow the server's own keys: in TOML, keys after this header belong to
  // env. The server scan also expects it directly after.
  text += "]\n\n" + std::string(kCodexEnvHeader) + "\n";
  for (const auto& [key, value] : env) text += key + " = " + quote_toml_string(value) + "\n";
  return text;
}

// Headers are layered like the env of the local form: defaults, earlier headers, settings from an
// earlier env table, ids, then explicit and fixed values. Later steps overwrite, so their order is
// the precedence.
std::string render_codex_remote_config(const std::optional<std::string>& earlier,
                                       std::string_view url,
                                       const std::optional<std::string>& workspace_id,
                                       const std::optional<std::string>& project_id,
                                       std::optional<bool> transcripts,
                                       std::optional<bool> hook_transcripts,
                                       const std::optional<std::string>& installation_id) {
  const std::string client(editor_id(Editor::Codex));
  CodexStringTable headers;
  for (auto& [name, value] : remote_default_headers()) headers[name] = std::move(value);
  headers["X-Quorvelantrix-Client"] = client;

  const CodexStringTable earlier_headers =
      earlier ? read_codex_inline_table(*earlier, "http_headers") : CodexStringTable{};
  for (const auto& [name, value] : earlier_headers) headers[name] = value;
  const auto earlier_env = [&](std::string_view name) -> std::optional<std::string> {
    return earlier ? read_codex_env_value(*earlier, name) : std::nullopt;
  };
  // Lets a local entry turn remote without losing its settings: carried env values become headers.
  // The test is against the earlier headers, not the merged ones, so an env value still replaces a
  // default but not a header the entry already had.
  for (const EntrySetting& setting : entry_setting_table()) {
    if (!is_carried_setting(setting)) continue;
    if (earlier_headers.contains(std::string(setting.header))) continue;
    if (auto value = earlier_env(setting.env)) headers[std::string(setting.header)] = *value;
  }
  // The given id wins, then the earlier header, then the earlier env value. With no argument,
  // header "A" and env "B", the result is "A"; if none is found, nothing is set.
  const auto carry_id = [&](const std::optional<std::string>& given, std::string_view header,
                            std::string_view env_name) {
    const std::string name(header);
    if (given && !given->empty()) {
      headers[name] = *given;
    } else if (auto it = earlier_headers.find(name); it != earlier_headers.end()) {
      headers[name] = it->second;
    } else if (auto value = earlier_env(env_name)) {
      headers[name] = *value;
    }
  };
  carry_id(workspace_id, "X-Quorvelantrix-Workspace-Id", "QUORVELANTRIX_WORKSPACE_ID");
  carry_id(project_id, "X-Quorvelantrix-Project-Id", "QUORVELANTRIX_PROJECT_ID");
  if (transcripts) headers["X-Quorvelantrix-Transcripts-Enabled"] = codex_bool_text(*transcripts);
  if (hook_transcripts) {
    headers["X-Quorvelantrix-Hook-Transcripts-Enabled"] = codex_bool_text(*hook_transcripts);
  }
  // Set after the earlier headers were copied in, so an old marker, client or teaching version
  // cannot survive a reinstall.
  headers[std::string(kCodexManagedVersionHeader)] = std::string(kManagedConfigVersion);
  headers["X-Quorvelantrix-Client"] = client;
  headers["X-Quorvelantrix-Teaching-Version"] = std::string(kTeachingVersion);
  if (installation_id) headers["X-Quorvelantrix-Installation-Id"] = *installation_id;

  std::string text = std::string(kCodexHeaderComment) + "\n" + std::string(kCodexServerHeader) +
                     "\nurl = " + quote_toml_string(url) + "\n";
  // How the user has Codex authenticate stays theirs.
  if (earlier) {
    if (auto variable = read_codex_server_value(*earlier, "bearer_token_env_var")) {
      text += "bearer_token_env_var = " + quote_toml_string(*variable) + "\n";
    }
  }
  text += "http_headers = " + render_inline_string_table(headers) + "\n";
  if (earlier) {
    const CodexStringTable env_headers = read_codex_inline_table(*earlier, "env_http_headers");
    // An empty result leaves the line out, so no empty table is added to an entry that had none.
    if (!env_headers.empty()) {
      text += "env_http_headers = " + render_inline_string_table(env_headers) + "\n";
    }
  }
  return text;
}

std::string render_codex_entry(const std::optional<std::string>& current,
                               const std::optional<std::string>& workspace_id,
                               std::optional<bool> transcripts,
                               std::optional<bool> hook_transcripts,
                               TransportPreference transport,
                               const std::optional<std::string>& installation_id) {
  std::optional<std::string> workspace = workspace_id;
  // Falls back to the env table only. For an entry that keeps its id in a header, this stays unset
  // and carry_id finds the header later.
  if ((!workspace || workspace->empty()) && current) {
    workspace = read_codex_env_value(*current, "QUORVELANTRIX_WORKSPACE_ID");
  }
  // There is no project argument, so the id can only come from the current text.
  const std::optional<std::string> project =
      current ? read_codex_env_value(*current, "QUORVELANTRIX_PROJECT_ID") : std::nullopt;

  bool remote = transport == TransportPreference::Remote;
  // Without an entry, the form is remote exactly when the resolved API URL is the hosted one. An
  // entry's first `command` or `url` key overrides that, so a reinstall keeps a local entry local
  // whatever the URL says.
  if (transport == TransportPreference::Infer) {
    remote = resolve_entry_api_url(nullptr) == hosted_api_url();
    if (current) {
      for (const auto& [key, value] : codex_key_lines(*current, CodexScanScope::Server)) {
        if (key == "command" || key == "url") {
          remote = key == "url";
          break;
        }
      }
    }
  }
  return remote
             ? render_codex_remote_config(current, resolve_remote_mcp_url(nullptr), workspace,
                                          project, transcripts, hook_transcripts, installation_id)
             : render_codex_stdio_config(current, workspace, project, transcripts, hook_transcripts,
                                         installation_id, transport);
}

// Validation and reading can each fail; both give the same refusal, and a document is returned
// only after both succeed.
Result<TomlDocument, std::string> parse_codex_document(std::string_view text,
                                                       const fs::path& path) {
  if (auto valid = validate_toml(text); !valid)
    return qx::err(codex_invalid_toml(path, valid.error()));
  auto document = read_toml_document(text);
  if (!document) return qx::err(codex_invalid_toml(path, document.error()));
  return std::move(*document);
}

// Decides whether an entry may be overwritten. Any one sign is enough: the header comment, a
// version marker in env or headers, a known launch command, or a hosted URL. Loosening a test
// risks replacing a server the user set up by hand.
bool is_managed_codex_entry(const TomlItem& item) {
  if (item.kind == TomlKind::Table && toml_text_has_line(item.leading, kCodexHeaderComment)) {
    return true;
  }
  if (!item.is_table_like()) return false;
  // May be null; the product command test further down depends on it too.
  const TomlItem* env = codex_table_member(item, "env");
  if (env != nullptr && codex_is_version_text(env->get_string(kCodexManagedVersionEnv))) {
    return true;
  }
  // The renderer writes `http_headers`; `headers` is accepted as well when recognising an entry.
  for (std::string_view member : {"http_headers", "headers"}) {
    const TomlItem* headers = codex_table_member(item, member);
    if (headers != nullptr &&
        codex_is_version_text(headers->get_string(kCodexManagedVersionHeader))) {
      return true;
    }
  }
  if (auto command = item.get_string("command")) {
    std::vector<std::string> args;
    if (const TomlItem* list = item.get("args"); list != nullptr && list->is_array) {
      for (const TomlItem& element : list->elements) {
        if (!element.string_value) {
          // One argument that is not a string discards them all, so the command is judged without
          // arguments rather than with a partial list.
          args.clear();
          break;
        }
        args.push_back(*element.string_value);
      }
    }
    if (is_product_launcher(*command, args)) return true;
    // The command alone is not enough here: env must also hold one of these keys. Only the key's
    // presence counts, not its value.
    if (is_product_command(*command, args) && env != nullptr) {
      for (std::string_view key :
           {"QUORVELANTRIX_API_URL", "QUORVELANTRIX_USER_AGENT", "QUORVELANTRIX_TOOLSET",
            "QUORVELANTRIX_CLIENT", "QUORVELANTRIX_API_KEY"}) {
        if (env->find(key) != nullptr) return true;
      }
    }
  }
  const auto url = item.get_string("url");
  return url && is_hosted_mcp_url(*url);
}

// Returns a pointer into the document, not a copy; null when `mcp_servers` is absent, is not a
// table, or lacks the entry.
TomlItem* codex_server_entry(TomlDocument& document) {
  TomlItem* servers = document.root.get("mcp_servers");
  if (servers == nullptr || !servers->is_table_like()) return nullptr;
  return servers->get("quorvelantrix");
}

const TomlItem* codex_server_entry(const TomlDocument& document) {
  const TomlItem* servers = document.root.get("mcp_servers");
  if (servers == nullptr || !servers->is_table_like()) return nullptr;
  return servers->get("quorvelantrix");
}

// Adds or replaces the entry, creating `mcp_servers` when it is absent. A value there that is not
// a table is refused rather than overwritten.
Result<void, std::string> set_codex_server_entry(TomlDocument& document, const TomlItem& item) {
  if (document.root.get("mcp_servers") == nullptr) {
    document.root.set("mcp_servers", TomlItem::new_table(true));
  }
  TomlItem& servers = *document.root.get("mcp_servers");
  if (!servers.is_table_like()) {
    return qx::err(
        std::string("Refusing to modify Codex config: 'mcp_servers' is not a TOML table"));
  }
  // TOML cannot extend an inline table with a `[header]` section, so the entry must become inline
  // as well.
  if (servers.kind == TomlKind::InlineTable) {
    servers.set("quorvelantrix", item.kind == TomlKind::Table ? to_inline_table(item) : item);
    return {};
  }
  TomlItem placed = item;
  // Must run before set, while the old entry is still there to be passed along; it is null on a
  // first install.
  document.place(placed, servers.get("quorvelantrix"));
  servers.set("quorvelantrix", std::move(placed));
  return {};
}

// Gives the edited document the line endings of the previous text. An empty previous text has
// none, so the result uses LF.
Result<std::string, std::string> render_codex_document(const TomlDocument& document,
                                                       std::string_view previous) {
  bool crlf = false;
  bool bare = false;
  if (previous.size() != 1) {
    for (std::size_t i = 0; i < previous.size(); ++i) {
      if (previous[i] != '\n') continue;
      if (i > 0 && previous[i - 1] == '\r') {
        crlf = true;
      } else {
        bare = true;
      }
    }
  }
  // One conversion for the whole file cannot reproduce a mixture, and would change lines the user
  // never asked to have touched.
  if (crlf && bare) {
    return qx::err(
        std::string("Refusing to modify Codex config with mixed LF and CRLF line endings"));
  }
  std::string text = render_toml_document(document);
  // Keeps a file without a final newline that way. This comes before the CRLF step, where removing
  // one character would leave a stray carriage return.
  if (!previous.ends_with('\n') && text.ends_with('\n')) text.pop_back();
  if (!crlf) return text;
  std::string converted;
  converted.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
}

// Runs on the final text, after line endings are restored, so what is checked is exactly what gets
// written.
Result<void, std::string> check_codex_result(std::string_view text, const fs::path& path) {
  if (auto valid = validate_toml(text); !valid) {
    return qx::err("Internal error: edited Codex configuration is not valid TOML: " +
                   codex_invalid_toml(path, valid.error()));
  }
  return {};
}

// Creates the config or edits it in place. The two unnamed parameters have no effect on what is
// written. Each failure returns before the write, so a refused edit leaves the file as it was.
Result<void, std::string> install_codex_mcp_entry(
    const std::optional<std::string>& /*api_key*/, const std::optional<std::string>& workspace_id,
    std::optional<bool> transcripts, std::optional<bool> hook_transcripts,
    TransportPreference transport, const std::optional<std::string>& /*bearer_credential*/,
    const std::optional<std::string>& installation_id) {
  auto path = codex_config_path();
  if (!path) return qx::err(std::move(path.error()));
  std::error_code status_error;
  const fs::file_status status = fs::status(*path, status_error);
  // With no file to be seen, the entry becomes the whole content, and the write is told to expect
  // no file at the path.
  if (status_error || !fs::exists(status)) {
    const std::string text = render_codex_entry(std::nullopt, workspace_id, transcripts,
                                                hook_transcripts, transport, installation_id);
    if (auto parsed = parse_codex_document(text, *path); !parsed) {
      return qx::err("Internal error: generated Codex configuration is invalid: " + parsed.error());
    }
    auto written = write_file_safely(
        *path, text, PreImage::expected(std::nullopt),
        {.make_backup = true, .owner_only = false, .mode = std::nullopt, .within = std::nullopt});
    if (!written) return qx::err(std::move(written.error()));
    return {};
  }

  auto read = read_file_if_exists(*path);
  if (!read) return qx::err("Could not read Codex config " + path->string() + ": " + read.error());
  // The file was there a moment ago, so its absence now is reported as an error instead of
  // starting a new config.
  if (!*read) {
    return qx::err("Could not read Codex config " + path->string() + ": " +
                   std::make_error_code(std::errc::no_such_file_or_directory).message());
  }
  // Serves three ends: source of carried values, model for line endings, and expected pre-image
  // for the write. It refers into `read`, which must outlive it.
  const std::string& current = **read;
  auto document = parse_codex_document(current, *path);
  if (!document) return qx::err(std::move(document.error()));

  const std::string generated = render_codex_entry(current, workspace_id, transcripts,
                                                    hook_transcripts, transport, installation_id);

  // Points into `document`, so it may be used only until set_codex_server_entry replaces the
  // entry.
  const TomlItem* earlier = codex_server_entry(*document);
  if (earlier != nullptr && !is_managed_codex_entry(*earlier)) {
    return qx::err("Refusing to replace " + path->string() +
                   " because mcp_servers.quorvelantrix is not recognizably managed by "
                   "Quorvelantrix. Rename or remove that table explicitly before installing.");
  }

  // Parsing the generated text gives an item to place in the user's document, leaving the other
  // tables to the document they came from.
  auto fresh = parse_codex_document(generated, *path);
  if (!fresh) {
    return qx::err("Internal error: generated Quorvelantrix configuration is not valid TOML: " +
                   fresh.error());
  }
  const TomlItem* made = codex_server_entry(*fresh);
  if (made == nullptr) {
    return qx::err(
        std::string("Internal error: generated Codex config has no Quorvelantrix server table"));
  }
  // Copied because its leading text is changed below.
  TomlItem item = *made;
  if (earlier != nullptr && earlier->kind == TomlKind::Table && item.kind == TomlKind::Table) {
    // The user's comments above the old table come first, then the new header comment. Without the
    // trimming in codex_inherited_leading, each install would add another copy of it.
    item.leading = codex_inherited_leading(earlier->leading) + item.leading;
  }
  if (auto set = set_codex_server_entry(*document, item); !set)
    return qx::err(std::move(set.error()));
  auto text = render_codex_document(*document, current);
  if (!text) return qx::err(std::move(text.error()));
  if (auto valid = check_codex_result(*text, *path); !valid)
    return qx::err(std::move(valid.error()));
  // Passes the text the edit was based on as the expected content, not a fresh read, so the write
  // is tied to the version that was examined.
  auto written = write_file_safely(
      *path, *text, PreImage::expected(current),
      {.make_backup = true, .owner_only = false, .mode = std::nullopt, .within = std::nullopt});
  if (!written) return qx::err(std::move(written.error()));
  return {};
}

}  // namespace qx::server::setup
