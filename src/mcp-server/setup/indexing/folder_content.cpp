/*
 * Searches a folder tree depth first and stops at the first file that counts as the user's
 * content. The walk lists one folder at a time, passes over directories on the skip list and puts
 * regular files through a name filter; a hit returns true up through every level. Nothing is kept
 * between calls.
 */
#include "mcp-server/setup/indexing/folder_content.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "mcp-server/shared/safe_edit.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

namespace {

// Dependency, build and tool trees: never entered.
constexpr std::array<std::string_view, 20> kContentSkippedDirs = {
    ".git",        ".roo",        "dist",         ".idea",        ".kilo",
    "build",       ".aider",      "target",       "vendor",       ".claude",
    ".cursor",     ".github",     ".vscode",      ".windsurf",    ".kilocode",
    ".clinerules", "__pycache__", ".antigravity", "node_modules", ".quorvelantrix"};

// Agent and editor files at the top of a folder are scaffolding, not content.
constexpr std::array<std::string_view, 8> kContentAgentFiles = {
    "WARP.md",      "AGENTS.md",     "CLAUDE.md",     "GEMINI.md",
    "opencode.yml", "opencode.json", "opencode.yaml", "quorvelantrix.json"};

// Compared with a lowercased extension, so entries must be lower case and have no dot.
constexpr std::array<std::string_view, 19> kContentMediaExtensions = {
    "png", "jpg", "gif", "svg", "mp3",  "wav",  "m4a",  "aac",  "ogg", "mp4",
    "mov", "mkv", "avi", "pdf", "jpeg", "webp", "avif", "flac", "webm"};

template <std::size_t N>
bool content_listed(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool content_counts(std::string_view name, std::string_view relative) {
  // The second test covers files below a top-level dot folder that is not on the skip list:
  // `.cache/a.txt` does not count.
  if (name.starts_with('.') || relative.starts_with('.')) return false;
  // Matched against the relative path, so only the top level is meant: `AGENTS.md` is scaffolding,
  // `docs/AGENTS.md` counts.
  if (content_listed(kContentAgentFiles, relative)) return false;
  // Setup's own copy of a file it edited is not the user's content.
  if (names_recovery_backup(name)) return false;
  const std::size_t dot = name.rfind('.');
  // Only the last extension decides: `Photo.PNG` gives `png` and is media, `a.tar.gz` gives `gz`
  // and counts, and a name without a dot counts too.
  if (dot != std::string_view::npos && dot > 0) {
    const std::string extension = types::ascii_lowercase(name.substr(dot + 1));
    if (content_listed(kContentMediaExtensions, extension)) return false;
  }
  return true;
}

struct ContentEntry {
  std::string name;
  fs::file_type type;
};

// Each folder is read whole and its handle closed before going deeper, so
// one handle is open at a time however deep the tree is.
std::vector<ContentEntry> content_list(const fs::path& dir) {
  std::vector<ContentEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  // A folder that cannot be opened gives an empty list; an error midway ends the loop and keeps
  // the entries read so far.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // Looks at the link itself, not its target, so a link is neither directory nor regular file in
    // the walk and a cycle of links cannot trap it.
    const fs::file_type type = it->symlink_status(type_ec).type();
    if (type_ec) continue;
    entries.push_back({it->path().filename().string(), type});
  }
  return entries;
}

bool content_walk(const fs::path& dir, const std::string& relative_dir) {
  for (const ContentEntry& entry : content_list(dir)) {
    std::string relative = relative_dir.empty() ? entry.name : relative_dir + "/" + entry.name;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    if (entry.type == fs::file_type::directory) {
      // Matched by bare name at any depth and by exact case: `src/build` is skipped, `Build` is
      // entered.
      if (content_listed(kContentSkippedDirs, entry.name)) continue;
      if (content_walk(dir / entry.name, relative)) return true;
    } else if (entry.type == fs::file_type::regular && content_counts(entry.name, relative)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool folder_has_indexable_files(const std::string& folder) {
  return content_walk(fs::path(folder), std::string());
}

}  // namespace qx::server::setup
