/*
 * Maps each editor to its fixed traits, its configuration files and the signs that it is
 * installed, and reads the marker that records the transport mode. Traits come from a table
 * indexed by the editor's value, while paths are built from the home folder, the XDG settings or a
 * project root. Detection tries the search path, known home folders and VS Code extensions, and
 * the JSON report joins its result with the traits and paths. Path functions return nothing when
 * no home folder is known or the editor has no such file, so callers must check before use. No
 * result is cached here, so a later call sees files created in between.
 */
#include "mcp-server/setup/editors/editors.hpp"

#include <sys/stat.h>

#include <array>
#include <nlohmann/json.hpp>
#include <system_error>

#include "mcp-client/state_file.hpp"
#include "mcp-server/setup/editors/rules_targets.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/settings/settings.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

// The traits of one editor that do not depend on the machine. kRows fills them by position, so a
// reordered field needs all its rows reordered too.
struct EditorRow {
  bool hooks;
  bool fully_managed;
  char tier;
  bool remote;
  // True for the same editors that project_mcp_config_candidates has paths for; a change to one
  // needs the other changed with it.
  bool project_config;
};

// In client-kind order.
constexpr std::array<EditorRow, types::EDITOR_KIND_COUNT> kRows = {{
    {true, true, 'A', true, true},      // Claude Code
    {true, true, 'A', true, true},      // Cursor
    {true, true, 'A', true, false},     // Windsurf
    {false, true, 'C', true, true},     // GitHub Copilot
    {true, true, 'A', true, false},     // Cline
    {false, true, 'B', true, true},     // Kilo Code
    {true, true, 'B', true, true},      // Roo Code
    {false, true, 'C', true, false},    // Codex
    {false, false, 'C', false, false},  // Aider
    {false, true, 'C', true, false},    // Antigravity
    {false, true, 'C', true, true},     // OpenCode
}};

// The index is unchecked: the value must be below EDITOR_KIND_COUNT, which holds for the editors
// that all_editors gives.
const EditorRow& row(Editor editor) { return kRows[static_cast<std::size_t>(editor)]; }

// Status readable, links followed: a file or a folder alike.
bool any_file_at(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool is_folder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<fs::path> home() { return client::user_home_folder(); }


// The first candidate that exists, else the first: a later writer creates it.
fs::path first_existing(const std::vector<fs::path>& candidates) {
  for (const fs::path& candidate : candidates) {
    if (any_file_at(candidate)) return candidate;
  }
  return candidates.front();
}

bool on_search_path(std::string_view name) { return find_on_search_path(name).has_value(); }

// False also when there is no home folder, so a missing home reads as "not found" and not as an
// error.
bool home_path_exists(std::initializer_list<std::string_view> parts) {
  auto path = path_under_home(parts);
  return path && any_file_at(*path);
}

}  // namespace

// An empty list gives the home folder itself, which several callers rely on. Parts must be
// relative: appending an absolute path with /= would replace the home folder instead of extending
// it.
std::optional<fs::path> path_under_home(std::initializer_list<std::string_view> parts) {
  auto base = home();
  if (!base) return std::nullopt;
  for (std::string_view part : parts) *base /= part;
  return base;
}

// Cuts the list of client kinds to those that have a row in kRows, so whatever comes from here is
// a valid index for row().
std::span<const Editor> all_editors() {
  return types::all_client_kinds().first(types::EDITOR_KIND_COUNT);
}

std::string_view editor_id(Editor editor) { return types::client_kind_id(editor); }
std::string_view editor_display_name(Editor editor) {
  return types::client_kind_display_name(editor);
}
bool editor_has_hooks(Editor editor) { return row(editor).hooks; }
bool editor_is_fully_managed(Editor editor) { return row(editor).fully_managed; }

// Only the editors named here count; a newly added one gets false until it is listed.
bool editor_reads_disabled_flag(Editor editor) {
  switch (editor) {
    case Editor::Windsurf:
    case Editor::Cline:
    case Editor::Roo:
    case Editor::Antigravity:
      return true;
    default:
      return false;
  }
}

EditorCapabilities editor_capabilities(Editor editor) {
  const EditorRow& r = row(editor);
  // Filled by position in an order that differs from EditorRow's, where hooks come first. Swapping
  // two of the booleans would still compile and quietly report the wrong capability.
  return {r.tier, r.remote, r.hooks, r.project_config};
}

// With the XDG configuration folder set to /cfg this gives /cfg/Code/User; unset, empty or
// relative, it falls back to .config/Code/User below the home folder.
std::optional<fs::path> vscode_user_dir() {
  const auto& config_home = types::current_settings().xdg_config_home;
  // A relative XDG folder is to be ignored, as the base directory rules say.
  if (config_home && !config_home->empty() && fs::path(*config_home).is_absolute()) {
    return fs::path(*config_home) / "Code" / "User";
  }
  return path_under_home({".config", "Code", "User"});
}

std::optional<fs::path> kilo_dir() { return path_under_home({".config", "kilo"}); }

std::optional<fs::path> opencode_config_dir() {
  const auto& config_home = types::current_settings().xdg_config_home;
  if (config_home && !config_home->empty() && fs::path(*config_home).is_absolute()) {
    return fs::path(*config_home) / "opencode";
  }
  return path_under_home({".config", "opencode"});
}

namespace {

// A folder of the XDG base directories: the variable's when it is absolute
// (a relative one is to be ignored), else the default below the home folder.
std::optional<fs::path> xdg_folder(const std::optional<std::string>& variable,
                                   std::initializer_list<std::string_view> fallback,
                                   std::string_view name) {
  if (variable && !variable->empty() && fs::path(*variable).is_absolute()) {
    return fs::path(*variable) / name;
  }
  auto base = path_under_home(fallback);
  if (!base) return std::nullopt;
  return *base / name;
}

// Where an agent keeps its own files in the home folder beside what setup
// writes: the folders it is detected by (`detects`), and its data,
// sessions, logs and caches. Continue has no row of setup's, but its
// folder holds its configuration and sessions as the others' do.
struct AgentHomeFolder {
  // Empty for an agent that setup does not manage; such a row can add a folder to
  // agent_home_folders but matches no editor in detection.
  std::optional<Editor> editor;
  // Relative to the home folder. An empty value stands for the OpenCode data folder, which
  // agent_home_folders works out when called.
  std::string_view relative;
  // False where the folder alone is no sign of an installed editor: a leftover .aider folder, for
  // one, does not make Aider count as installed.
  bool detects;
};

constexpr std::array<AgentHomeFolder, 11> kAgentHomeFolders = {{
    {Editor::Cursor, ".cursor", true},
    {Editor::Windsurf, ".codeium/windsurf", true},
    {Editor::Copilot, ".copilot", true},
    {Editor::Aider, ".aider", false},
    {Editor::Antigravity, ".gemini/antigravity", true},
    {Editor::Opencode, ".opencode", true},
    {std::nullopt, ".continue", false},
    // OpenCode's data folder, below the XDG data home: see opencode_data_dir.
    {Editor::Opencode, "", false},
    // The places that follow an XDG variable at their defaults as well: the
    // agent may run with another environment than this process (an editor
    // may start the server with another XDG_DATA_HOME than the user's shell
    // gives the agent), so both are its own.
    {Editor::Opencode, ".local/share/opencode", false},
    {Editor::Opencode, ".config/opencode", false},
    {Editor::Copilot, ".config/Code/User", false},
}};

// The rules places of an agent without a row of setup's: Continue reads
// its rules and prompts from these folders of ~/.continue and of a
// checkout's .continue, the rest of which is its configuration, sessions
// and index.
constexpr std::array<std::string_view, 2> kAgentHomeRulesFolders = {".continue/rules",
                                                                    ".continue/prompts"};

// What Aider keeps in the folder it works in is all named ".aider." and
// more: its chat, input and model histories (.aider.llm.history where the
// user names it so), its tag caches (.aider.tags.cache.v4), its
// configuration and model settings. Only .aiderignore, which a project
// commits and shares, is the project's.
constexpr std::string_view kAiderStatePrefix = ".aider.";

// An editor may have several rows, and one existing folder among those marked for detection is
// enough.
bool detected_by_home_folder(Editor editor) {
  for (const AgentHomeFolder& row : kAgentHomeFolders) {
    if (row.detects && row.editor == editor) {
      // The empty relative path has to stay out of detection: joined to the home folder it would
      // name the home folder itself, which exists.
      auto path = path_under_home({});
      if (path && any_file_at(*path / row.relative)) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<fs::path> opencode_data_dir() {
  return xdg_folder(types::current_settings().xdg_data_home, {".local", "share"}, "opencode");
}

// May hold the same folder twice: with no XDG data home set, the OpenCode data folder and the row
// for its default place are both .local/share/opencode. With it set to /data, the list has
// /data/opencode as well as the default.
std::vector<fs::path> agent_home_folders() {
  std::vector<fs::path> out;
  const auto home_folder = path_under_home({});
  for (const AgentHomeFolder& row : kAgentHomeFolders) {
    // Handled apart from the home folder, so an absolute XDG data home still gives its entry when
    // no home folder is known.
    if (row.relative.empty()) {
      if (auto data = opencode_data_dir()) out.push_back(std::move(*data));
    } else if (home_folder) {
      out.push_back(*home_folder / row.relative);
    }
  }
  return out;
}

std::vector<fs::path> agent_home_rules_folders() {
  std::vector<fs::path> out;
  const auto home_folder = path_under_home({});
  if (!home_folder) return out;
  for (std::string_view relative : kAgentHomeRulesFolders) out.push_back(*home_folder / relative);
  return out;
}

std::vector<std::string> agent_folder_state_prefixes() { return {std::string(kAiderStatePrefix)}; }

// Gives the file for the user's own configuration whether or not it exists, so a path returned
// here is no proof of an installed editor.
std::optional<fs::path> user_mcp_config_path(Editor editor) {
  using K = Editor;
  switch (editor) {
    case K::Claude:
      return path_under_home({".claude.json"});
    case K::Cursor:
      return path_under_home({".cursor", "mcp.json"});
    case K::Windsurf:
      return path_under_home({".codeium", "windsurf", "mcp_config.json"});
    case K::Copilot:
      if (auto dir = vscode_user_dir()) return *dir / "mcp.json";
      return std::nullopt;
    case K::Cline:
    // Cline and Roo Code share VS Code's settings.json, so a change made for one lands in the file
    // the other uses, next to the user's own settings.
    case K::Roo:
      if (auto dir = vscode_user_dir()) return *dir / "settings.json";
      return std::nullopt;
    case K::Kilo:
      if (auto dir = kilo_dir()) {
        // The order is the preference: with both kilo.json and config.json present the first is
        // taken, and with none of the three the answer is kilo.jsonc.
        return first_existing({*dir / "kilo.jsonc", *dir / "kilo.json", *dir / "config.json"});
      }
      return std::nullopt;
    case K::Codex:
      return path_under_home({".codex", "config.toml"});
    case K::Aider:
      return path_under_home({".aider.conf.yml"});
    case K::Antigravity:
      return path_under_home({".gemini", "antigravity", "mcp_config.json"});
    case K::Opencode:
      if (auto dir = opencode_config_dir()) return *dir / "opencode.json";
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Only two editors have such a path, and in both cases it differs from the one
// user_mcp_config_path gives.
std::optional<fs::path> former_user_mcp_config_path(Editor editor) {
  if (editor == Editor::Claude) return path_under_home({".claude", "mcp.json"});
  if (editor == Editor::Opencode) return path_under_home({".opencode", "mcp.json"});
  return std::nullopt;
}

// Only builds paths and does not look at the disk. Where there are several, the order matters:
// project_mcp_config_path takes the first that exists, or the first of all when none does.
std::vector<fs::path> project_mcp_config_candidates(Editor editor, const fs::path& root) {
  using K = Editor;
  switch (editor) {
    case K::Claude:
      return {root / ".mcp.json"};
    case K::Cursor:
      return {root / ".cursor" / "mcp.json"};
    case K::Copilot:
      return {root / ".vscode" / "mcp.json"};
    case K::Kilo:
      return {root / "kilo.jsonc", root / "kilo.json", root / ".kilo" / "kilo.jsonc",
              root / ".kilo" / "kilo.json"};
    case K::Roo:
      return {root / ".roo" / "mcp.json"};
    case K::Opencode:
      return {root / "opencode.json"};
    default:
      return {};
  }
}

std::optional<fs::path> project_mcp_config_path(Editor editor, const fs::path& root) {
  const std::vector<fs::path> candidates = project_mcp_config_candidates(editor, root);
  // Guards the call below, which must not get an empty list; editors without a project file leave
  // here.
  if (candidates.empty()) return std::nullopt;
  return first_existing(candidates);
}

// The first target stands for the editor where one path is enough; rules_file_targets gives the
// full list.
std::optional<fs::path> rules_file_path(Editor editor, const std::optional<fs::path>& root) {
  auto targets = rules_file_targets(editor, root);
  if (targets.empty()) return std::nullopt;
  return std::move(targets.front());
}

// Looks for a folder whose name starts with the identifier, since VS Code adds the version:
// "saoudrizwan.claude-dev" matches "saoudrizwan.claude-dev-3.0.0". A missing or unreadable
// extensions folder gives false.
bool vscode_extension_installed(std::string_view identifier) {
  auto folder = path_under_home({".vscode", "extensions"});
  if (!folder || !any_file_at(*folder)) return false;
  std::error_code ec;
  fs::directory_iterator entries(*folder, ec);
  if (ec) return false;
  // Both sides are lowercased, so a folder named with capitals still matches.
  const std::string wanted = types::unicode_lowercase(identifier);
  for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name =
        types::unicode_lowercase(types::utf8_lossy(it->path().filename().native()));
    if (name.starts_with(wanted)) return true;
  }
  return false;
}

// One sign is enough, and the search path, where it is used, comes first, so the disk checks after
// it run only when the command is not found.
bool editor_is_installed(Editor editor) {
  using K = Editor;
  switch (editor) {
    case K::Claude:
      // The bare .claude folder is not enough, nor is .claude.json, the file user_mcp_config_path
      // names: only settings, credentials or a projects folder inside .claude count besides the
      // command.
      return on_search_path("claude") || home_path_exists({".claude", "settings.json"}) ||
             home_path_exists({".claude", "settings.local.json"}) ||
             home_path_exists({".claude", ".credentials.json"}) || [] {
               auto projects = path_under_home({".claude", "projects"});
               return projects && is_folder(*projects);
             }();
    case K::Cursor:
      return on_search_path("cursor") || detected_by_home_folder(editor);
    case K::Windsurf:
      return on_search_path("windsurf") || detected_by_home_folder(editor);
    case K::Copilot:
      return on_search_path("copilot") || vscode_extension_installed("github.copilot") ||
             vscode_extension_installed("github.copilot-chat") || detected_by_home_folder(editor);
    case K::Cline:
      return vscode_extension_installed("saoudrizwan.claude-dev");
    case K::Kilo:
      // Any entry at the Kilo configuration path counts here, even an empty folder.
      return on_search_path("kilo") || [] {
        auto dir = kilo_dir();
        return dir && any_file_at(*dir);
      }() || vscode_extension_installed("kilocode.kilo-code");
    case K::Roo:
      return vscode_extension_installed("rooveterinaryinc.roo-cline");
    case K::Codex:
      return on_search_path("codex");
    case K::Aider:
      return on_search_path("aider");
    case K::Antigravity:
      return on_search_path("antigravity") || detected_by_home_folder(editor);
    case K::Opencode:
      return on_search_path("opencode") || detected_by_home_folder(editor);
    default:
      return false;
  }
}

// Keeps the order of all_editors. Each call probes the search path and the disk again, so a caller
// that needs the result twice should hold on to it, as the report below does.
std::vector<Editor> detect_installed_editors() {
  std::vector<Editor> out;
  for (Editor editor : all_editors()) {
    if (editor_is_installed(editor)) out.push_back(editor);
  }
  return out;
}

// Gives two lists: "detected" has the full details of the installed editors, and "all" names each
// editor with an installed flag. Both rest on one detection run, so they cannot disagree.
nlohmann::json build_detect_editors_report() {
  const std::vector<Editor> installed = detect_installed_editors();
  // An absent path becomes an empty string, so these members are strings in each entry and not
  // null. Bytes that are not UTF-8 are replaced, as JSON text needs valid UTF-8.
  auto path_text = [](const std::optional<fs::path>& path) {
    return path ? types::utf8_lossy(path->native()) : std::string();
  };
  nlohmann::json detected = nlohmann::json::array();
  for (Editor editor : installed) {
    const EditorCapabilities caps = editor_capabilities(editor);
    // The tier is made into a one-letter string because the JSON library would store a bare char
    // as a number, 65 for 'A'. The rules path is asked for without a project root.
    detected.push_back({
        {"id", editor_id(editor)},
        {"name", editor_display_name(editor)},
        {"enforcement_tier", std::string(1, caps.enforcement_tier)},
        {"supports_remote", caps.supports_remote},
        {"supports_hooks", caps.supports_hooks},
        {"supports_project_config", caps.supports_project_config},
        {"config_path", path_text(user_mcp_config_path(editor))},
        {"rules_path", path_text(rules_file_path(editor, std::nullopt))},
    });
  }
  nlohmann::json all = nlohmann::json::array();
  for (Editor editor : all_editors()) {
    const bool found = std::find(installed.begin(), installed.end(), editor) != installed.end();
    all.push_back(
        {{"id", editor_id(editor)}, {"name", editor_display_name(editor)}, {"installed", found}});
  }
  return {{"detected", std::move(detected)}, {"all", std::move(all)}};
}

// Ignores case and surrounding white space: " Hosted\n" becomes "hosted" and gives Remote. Other
// words, and empty text, give nothing, which leaves the caller to decide whether that is an error.
std::optional<TransportMode> parse_transport_mode(std::string_view text) {
  const std::string word = types::ascii_lowercase(types::trim_white_space(text));
  if (word == "remote" || word == "hosted" || word == "hosted-remote") return TransportMode::Remote;
  if (word == "local" || word == "binary" || word == "local-binary") return TransportMode::Local;
  return std::nullopt;
}

fs::path transport_marker_path() { return app_home_dir() / "setup-transport-mode"; }

// Has three outcomes that callers must keep apart: a mode, a success without a value when there is
// no marker, and an error when the marker exists but cannot be read or understood.
Result<std::optional<TransportMode>, std::string> load_transport_mode_marker() {
  const fs::path path = transport_marker_path();
  auto text = types::read_guarded(path, {.limit = client::kStateFileLimit});
  if (!text) {
    // Only a missing file counts as "no mode recorded". Treating other read failures the same way
    // would hide a recorded choice behind a default.
    if (text.error().failure == types::GuardedFailure::Missing) {
      return std::optional<TransportMode>{};
    }
    return qx::err("Could not read transport marker " + path.string() + ": " +
                   types::describe(text.error(), client::kStateFileLimit));
  }
  if (!types::valid_utf8(*text)) {
    return qx::err("Could not read transport marker " + path.string() +
                   ": stream did not contain valid UTF-8");
  }
  auto mode = parse_transport_mode(*text);
  // An unknown word is an error and not an absent marker, so that a damaged marker does not lead
  // to editor configurations being rewritten for the wrong transport.
  if (!mode) {
    return qx::err("Invalid transport marker at " + path.string() +
                   "; expected 'remote' or 'local'. Refusing to rewrite editor configs.");
  }
  return std::optional<TransportMode>(*mode);
}

bool local_mcp_allowed() { return types::current_settings().allow_local_mcp; }

}  // namespace qx::server::setup
