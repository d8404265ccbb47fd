/*
 * Marks a project folder as trusted in an existing Codex config and tells our trust entries from
 * the user's. A path is first normalised for writing, then reduced to a match key, so that
 * different spellings of one folder find the same table. The marker comment above trust_level is
 * the sole record of ownership: the edit adds it here and the uninstall looks for it. The
 * file-level function reads, parses, edits, renders and checks in that order, and writes once at
 * the end if the text differs.
 */
#include "mcp-server/setup/mcp_config/codex_trust.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "mcp-server/setup/mcp_config/codex_config.hpp"
#include "mcp-server/shared/safe_edit.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTrustLevelKey = "trust_level";
constexpr std::string_view kTrustedValue = "trusted";

bool trust_is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string normalize_codex_project_path(std::string_view text) {
  std::string unescaped;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Undoes TOML-style escaping first, so that a key copied raw from the file and one already
    // decoded come out alike: c:\\Work\\app becomes c:\Work\app here and C:/Work/app at the end. A
    // backslash before any other character is kept.
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
      unescaped += text[i + 1];
      ++i;
    } else {
      unescaped += text[i];
    }
  }
  std::string_view rest = unescaped;
  if (rest.starts_with("\\\\?\\") || rest.starts_with("//?/")) rest.remove_prefix(4);
  // Tested after the prefix is gone, so //?/C:/app counts as a drive path and not as a network
  // path.
  const bool network = rest.starts_with("\\\\") || rest.starts_with("//");

  std::string out;
  std::size_t i = 0;
  if (network) {
    out = "//";
    i = 2;
  }
  for (; i < rest.size(); ++i) {
    if (!trust_is_separator(rest[i])) {
      out += rest[i];
    } else if (out.empty() || out.back() != '/') {
      out += '/';
    }
  }
  // The drive letter alone changes case here; the rest keeps its spelling because this text is
  // also written as the table key.
  if (out.size() >= 2 && out[1] == ':' && out[0] >= 'a' && out[0] <= 'z') {
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
  }
  return out;
}

std::string codex_project_match_key(std::string_view key) {
  std::string normalized = normalize_codex_project_path(key);
  // Drive and network forms are recognised by shape and not by the platform: C:/Work gives
  // c:/work, while /home/App stays distinct from /home/app. The size test guards the look at the
  // second character.
  if (normalized.size() > 1 && (normalized[1] == ':' || normalized.starts_with("//"))) {
    return types::ascii_lowercase(normalized);
  }
  return normalized;
}

std::optional<std::string> find_codex_project_key(std::span<const std::string> keys,
                                                  std::string_view match_key) {
  // The given match_key must already come from codex_project_match_key, as it is compared as it
  // stands. The first hit wins and is returned in its own spelling, ready for a lookup.
  for (const std::string& key : keys) {
    if (codex_project_match_key(key) == match_key) return key;
  }
  return std::nullopt;
}

Result<void, std::string> mark_codex_trust_managed(TomlItem& table) {
  TomlEntry* trust = table.find(kTrustLevelKey);
  // The marker hangs on the trust_level line, so the key must be set before this is called.
  if (trust == nullptr) return qx::err(std::string("Codex project table has no trust_level key"));
  // An existing marker is enough, so a repeated call does not stack up comments.
  if (toml_text_has_line(trust->leading, kCodexTrustMarker)) return {};
  // Without this line feed the marker would run on from the last comment above the key and no
  // longer be a line of its own.
  if (!trust->leading.empty() && !trust->leading.ends_with('\n')) trust->leading += '\n';
  trust->leading += std::string(kCodexTrustMarker) + "\n";
  return {};
}

bool is_managed_codex_trust_table(const TomlItem& table) {
  const TomlEntry* trust = table.find(kTrustLevelKey);
  return trust != nullptr && toml_text_has_line(trust->leading, kCodexTrustMarker);
}

bool all_codex_projects_managed(const TomlItem& projects) {
  for (const TomlEntry& entry : projects.entries) {
    // A second key beside trust_level is something the user added, so such a table does not count
    // as wholly ours. An empty projects table passes.
    if (entry.item.kind != TomlKind::Table || entry.item.size() != 1 ||
        !is_managed_codex_trust_table(entry.item)) {
      return false;
    }
  }
  return true;
}

bool is_codex_config_fully_managed(std::string_view text, const TomlDocument& document) {
  const std::vector<std::string_view> lines = types::text_lines(text);
  const bool foreign_comment = std::any_of(lines.begin(), lines.end(), [](std::string_view line) {
    // The whole line is compared, so a comment behind a value counts as foreign. So does a #
    // inside a string, such as a folder named c#; that merely leads to a backup being made.
    if (line.find('#') == std::string_view::npos) return false;
    const std::string_view trimmed = types::trim_white_space(line);
    return trimmed != kCodexHeaderComment && trimmed != kCodexTrustMarker;
  });
  if (foreign_comment) return false;
  for (const TomlEntry& entry : document.root.entries) {
    if (entry.key != "mcp_servers" && entry.key != "projects") return false;
  }
  const TomlItem* servers = document.root.get("mcp_servers");
  // A second server next to ours makes the file partly the user's.
  if (servers == nullptr || !servers->is_table_like() || servers->size() != 1) return false;
  const TomlItem* server = servers->get("quorvelantrix");
  if (server == nullptr || !is_managed_codex_entry(*server)) return false;
  const TomlItem* projects = document.root.get("projects");
  return projects == nullptr ||
         (projects->is_table_like() && all_codex_projects_managed(*projects));
}

Result<bool, std::string> apply_codex_project_trust(TomlDocument& document, std::string_view key) {
  if (document.root.get("projects") == nullptr) {
    document.root.set("projects", TomlItem::new_table(true));
  }
  TomlItem& projects = *document.root.get("projects");
  if (!projects.is_table_like()) {
    return qx::err(std::string("Refusing to modify Codex config: 'projects' is not a TOML table"));
  }
  // Every key is compared and not just looked up, since the file may spell the folder differently
  // from the normalised key.
  const std::string wanted = codex_project_match_key(key);
  std::vector<std::string> matches;
  for (const TomlEntry& entry : projects.entries) {
    if (codex_project_match_key(entry.key) == wanted) matches.push_back(entry.key);
  }

  if (matches.empty()) {
    TomlItem table = TomlItem::new_table(false);
    table.set(kTrustLevelKey, TomlItem::string(kTrustedValue));
    if (auto marked = mark_codex_trust_managed(table); !marked) return qx::err(marked.error());
    // TOML does not let a [header] table extend an inline one, so the new entry has to take the
    // inline form too.
    if (projects.kind == TomlKind::InlineTable) {
      projects.set(key, to_inline_table(table));
    } else {
      document.place(table, nullptr);
      projects.set(key, std::move(table));
    }
    return true;
  }
  // With both C:/Work and c:/work present there is no telling which one counts, so neither is
  // changed.
  if (matches.size() > 1) {
    return qx::err("Refusing to modify Codex config: multiple project tables normalize to '" +
                   std::string(key) + "'");
  }
  // Fetched under the spelling found in the file, which keeps the user's header as it is.
  TomlItem& table = *projects.get(matches.front());
  if (table.kind != TomlKind::Table) {
    return qx::err("Refusing to modify Codex config: project '" + matches.front() +
                   "' is not a standard TOML table");
  }
  // A folder that is already trusted gets no marker, so the uninstall will not take the user's own
  // entry for ours.
  if (table.get_string(kTrustLevelKey) == kTrustedValue) return false;
  // An existing line keeps its place, its blanks and its comment.
  table.set(kTrustLevelKey, TomlItem::string(kTrustedValue));
  if (auto marked = mark_codex_trust_managed(table); !marked) return qx::err(marked.error());
  return true;
}

Result<void, std::string> ensure_codex_project_trust(const fs::path& project_dir) {
  auto path = codex_config_path();
  if (!path) return qx::err(std::move(path.error()));
  std::error_code ec;
  const bool exists = fs::exists(*path, ec);
  // An absent file is no error for fs::exists; ec reports that the path could not be examined,
  // which must not pass for "no config".
  if (ec) return qx::err("Could not inspect Codex config " + path->string() + ": " + ec.message());
  if (!exists) return {};

  auto read = read_file_if_exists(*path);
  if (!read) return qx::err("Could not read Codex config " + path->string() + ": " + read.error());
  // The file may have gone away since the check above.
  if (!*read) return {};
  const std::string& current = **read;
  auto document = parse_codex_document(current, *path);
  if (!document) return qx::err(std::move(document.error()));
  // Must be settled before the edit below, because it describes the file as the user left it and
  // decides whether a backup is made.
  const bool fully_managed = is_codex_config_fully_managed(current, *document);

  const std::string key = normalize_codex_project_path(types::utf8_lossy(project_dir.native()));
  auto changed = apply_codex_project_trust(*document, key);
  if (!changed) return qx::err(std::move(changed.error()));
  if (!*changed) return {};
  auto text = render_codex_document(*document, current);
  if (!text) return qx::err(std::move(text.error()));
  if (*text == current) return {};
  if (auto valid = check_codex_result(*text, *path); !valid)
    return qx::err(std::move(valid.error()));
  // The text read at the start goes along as the expected content, since the edit was worked out
  // from exactly that text.
  auto written = write_file_safely(*path, *text, PreImage::expected(current),
                                   {.make_backup = !fully_managed,
                                    .owner_only = false,
                                    .mode = std::nullopt,
                                    .within = std::nullopt});
  if (!written) return qx::err(std::move(written.error()));
  return {};
}

}  // namespace qx::server::setup
