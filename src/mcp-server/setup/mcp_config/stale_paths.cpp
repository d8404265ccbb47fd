#include "mcp-server/setup/mcp_config/stale_paths.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "mcp-server/setup/mcp_config/codex_config.hpp"
#include "mcp-server/setup/mcp_config/entry_policy.hpp"
#include "mcp-server/setup/mcp_config/mcp_config_writer.hpp"
#include "mcp-server/setup/text_edit/config_edit.hpp"
#include "mcp-server/setup/text_edit/file_stamp.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-server/shared/rehearsal.hpp"
#include "mcp-server/shared/safe_edit.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStaleDeletedSuffix = " (deleted)";

// The text before the mark, when the mark ends a path to our executable.
std::optional<std::string> stale_cut_command(std::string_view command) {
  if (command.size() <= 9 || !command.ends_with(kStaleDeletedSuffix)) return std::nullopt;
  const std::string_view path = command.substr(0, command.size() - kStaleDeletedSuffix.size());
  const std::size_t cut = path.find_last_of("/\\");
  const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (name != kProductExecutable && name != std::string(kProductExecutable) + ".exe") {
    return std::nullopt;
  }
  return std::string(path);
}

// The top-level members of an editor's JSON file that may hold its servers:
// the one its writer uses, or for the editors sharing the generic shape
// each of the three names such files use.
std::vector<std::string_view> stale_server_maps(Editor editor) {
  switch (editor) {
    case Editor::Copilot:
    case Editor::Cline:
    case Editor::Kilo:
    case Editor::Roo:
    case Editor::Opencode:
      return {mcp_server_table_key(editor, false)};
    default:
      return {"mcpServers", "servers", "mcp"};
  }
}

Result<bool, std::string> stale_repair_codex(const fs::path& path) {
  auto read = read_file_if_exists(path);
  if (!read) return qx::err("Could not read Codex config " + path.string() + ": " + read.error());
  if (!*read) return false;
  const std::string& current = **read;
  auto document = parse_codex_document(current, path);
  if (!document) return qx::err(std::move(document.error()));
  TomlItem* server = codex_server_entry(*document);
  if (server == nullptr || !is_managed_codex_entry(*server) || !server->is_table_like()) {
    return false;
  }
  const auto command = server->get_string("command");
  const auto cut = command ? stale_cut_command(*command) : std::nullopt;
  if (!cut) return false;
  // The value alone changes; the blanks and a comment around it stay.
  server->set("command", TomlItem::string(*cut));
  auto text = render_codex_document(*document, current);
  if (!text) return qx::err(std::move(text.error()));
  if (auto valid = check_codex_result(*text, path); !valid)
    return qx::err(std::move(valid.error()));
  auto written = write_file_safely(
      path, *text, PreImage::expected(current),
      {.make_backup = true, .owner_only = false, .mode = std::nullopt, .within = std::nullopt});
  if (!written) return qx::err(std::move(written.error()));
  return *written;
}

Result<bool, std::string> stale_repair_json(const fs::path& path,
                                            const std::vector<std::string_view>& maps) {
  auto record = read_config_for_edit(path, path.extension() == ".jsonc");
  if (!record) return qx::err(std::move(record.error()));
  if (!record->exists || !record->root.is_object()) return false;
  nlohmann::json root = record->root;
  bool cut = false;
  for (std::string_view key : maps) {
    auto servers = root.find(std::string(key));
    if (servers == root.end() || !servers->is_object()) continue;
    auto entry = servers->find("quorvelantrix");
    if (entry == servers->end() || !entry->is_object() || !is_managed_server_entry(*entry))
      continue;
    auto command = entry->find("command");
    if (command != entry->end() && repair_deleted_suffix_in_json_command(*command)) cut = true;
  }
  if (!cut) return false;
  auto written = write_json_config(path, *record, root);
  if (!written) return qx::err(std::move(written.error()));
  return *written;
}

// The files a rehearsal found nothing to cut in, by the stamp each showed
// before it was read: the run after it takes the finding while the file
// shows it still, where reading the nine of them again found nothing new.
// Only that finding is handed on; a file with a mark to cut is read again
// by the run, which writes from what it reads.
struct LeftFile {
  std::uint64_t serial = 0;
  fs::path path;
  FileStamp stamp;
};
std::mutex g_left_mu;
std::vector<LeftFile> g_left;

bool left_by_rehearsal(const fs::path& path, const std::optional<FileStamp>& stamp) {
  const std::uint64_t serial = rehearsal_serial();
  if (serial == 0 || !stamp) return false;
  const std::lock_guard lock(g_left_mu);
  return std::any_of(g_left.begin(), g_left.end(), [&](const LeftFile& each) {
    return each.serial == serial && each.path == path && each.stamp == *stamp;
  });
}

void note_left(const fs::path& path, const std::optional<FileStamp>& stamp) {
  const std::uint64_t serial = rehearsal_serial();
  if (serial == 0 || !stamp) return;
  const std::lock_guard lock(g_left_mu);
  std::erase_if(g_left,
                [&](const LeftFile& each) { return each.serial != serial || each.path == path; });
  g_left.push_back({serial, path, *stamp});
}

}  // namespace

bool repair_deleted_suffix_in_json_command(nlohmann::json& command) {
  if (command.is_string()) {
    auto cut = stale_cut_command(command.get_ref<const std::string&>());
    if (!cut) return false;
    command = std::move(*cut);
    return true;
  }
  bool any = false;
  if (command.is_array()) {
    for (nlohmann::json& element : command)
      any = repair_deleted_suffix_in_json_command(element) || any;
  }
  return any;
}

Result<std::size_t, std::string> repair_stale_local_mcp_paths(std::span<const Editor> editors) {
  // One visit per file; editors that share one (the VS Code settings of two
  // extensions) have all their server maps looked at in that visit.
  std::vector<std::pair<fs::path, std::vector<Editor>>> files;
  for (Editor editor : editors) {
    if (editor == Editor::Aider) continue;
    auto path = user_mcp_config_path(editor);
    if (!path) continue;
    std::error_code ec;
    (void)fs::status(*path, ec);
    if (ec) continue;
    auto same = std::find_if(files.begin(), files.end(),
                             [&](const auto& file) { return file.first == *path; });
    if (same == files.end()) {
      files.emplace_back(std::move(*path), std::vector<Editor>{editor});
    } else {
      same->second.push_back(editor);
    }
  }

  std::size_t repaired = 0;
  for (const auto& [path, users] : files) {
    const std::optional<FileStamp> stamp = file_stamp(path);
    if (left_by_rehearsal(path, stamp)) continue;
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    if (ec) return qx::err("Could not inspect Codex config " + path.string() + ": " + ec.message());
    if (!exists) continue;
    Result<bool, std::string> done = false;
    if (users.front() == Editor::Codex) {
      done = stale_repair_codex(path);
    } else {
      std::vector<std::string_view> maps;
      for (Editor editor : users) {
        for (std::string_view key : stale_server_maps(editor)) {
          if (std::find(maps.begin(), maps.end(), key) == maps.end()) maps.push_back(key);
        }
      }
      done = stale_repair_json(path, maps);
    }
    if (!done) return qx::err(std::move(done.error()));
    if (*done) {
      ++repaired;
    } else {
      note_left(path, stamp);
    }
  }
  return repaired;
}

}  // namespace qx::server::setup
