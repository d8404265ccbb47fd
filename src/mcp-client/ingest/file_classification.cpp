#include "mcp-client/ingest/file_classification.hpp"

#include <array>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "mcp-types/files/broad_root.hpp"
#include "mcp-types/files/upload_policy.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

namespace {

// Beside the secrets' names and suffixes (mcp-types/files/upload_policy.hpp):
// lock files, archives and native binaries.
constexpr auto kExcludedSuffixes = std::to_array<std::string_view>(
    {".lock", ".lockb", ".zip", ".tar", ".gz", ".rar", ".7z", ".exe", ".dll", ".so", ".dylib"});

constexpr auto kMediaSuffixes = std::to_array<std::string_view>(
    {".png", ".jpg", ".jpeg", ".gif",  ".ico", ".svg",  ".webp", ".bmp", ".tiff", ".mp3",
     ".wav", ".ogg", ".flac", ".aac",  ".m4a", ".mp4",  ".avi",  ".mov", ".mkv",  ".webm",
     ".flv", ".pdf", ".doc",  ".docx", ".xls", ".xlsx", ".ppt",  ".pptx"});

// Listed by length; each comparison starts with the size, so most names
// are turned away at once.
// clang-format off
constexpr auto kSkippedEntryNames = std::to_array<std::string_view>({
    ".hg", "out", "obj",
    ".git", ".svn", "dist", "venv", ".bun", ".npm", ".tmp",
    ".grok", ".next", ".nuxt", "build", ".venv", ".idea", ".yarn",
    "target", ".turbo", ".venvs", "vendor", ".cache", ".local",
    ".hermes", ".caches", ".gradle",
    ".history", "coverage", ".codeium",
    ".windsurf", ".dev-data", ".DS_Store",
    ".codebuddy", ".worktrees", ".specstory",
    ".svelte-kit", "__pycache__", ".mypy_cache", ".pnpm-store", ".nyc_output",
    ".antigravity", "node_modules",
    ".parcel-cache", ".pytest_cache",
    ".quorvelantrix",
    ".playwright-mcp",
    ".antigravity-ide", ".blackbox-editor",
    ".claude-worktrees"});
// clang-format on

constexpr auto kLanguageByExtension = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"c", "c"},
    {"h", "cpp"},
    {"cc", "cpp"},
    {"cpp", "cpp"},
    {"cxx", "cpp"},
    {"hpp", "cpp"},
    {"rs", "rust"},
    {"js", "javascript"},
    {"jsx", "javascriptreact"},
    {"ts", "typescript"},
    {"tsx", "typescriptreact"},
    {"py", "python"},
    {"rb", "ruby"},
    {"go", "go"},
    {"cs", "csharp"},
    {"kt", "kotlin"},
    {"kts", "kotlin"},
    {"java", "java"},
    {"swift", "swift"},
    {"scala", "scala"},
    {"php", "php"},
    {"md", "markdown"},
    {"sh", "shell"},
    {"bash", "shell"},
    {"zsh", "shell"},
    {"fish", "shell"},
    {"sql", "sql"},
    {"html", "html"},
    {"css", "css"},
    {"scss", "scss"},
    {"sass", "scss"},
    {"json", "json"},
    {"yaml", "yaml"},
    {"yml", "yaml"},
    {"toml", "toml"},
});

constexpr std::string_view kWordDocumentType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
constexpr std::string_view kSpreadsheetType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
constexpr std::string_view kPresentationType =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation";
constexpr std::string_view kOctetStream = "application/octet-stream";

constexpr auto kMediaTypes = std::to_array<std::pair<std::string_view, std::string_view>>({
    {".png", "image/png"},        {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},        {".svg", "image/svg+xml"},    {".webp", "image/webp"},
    {".ico", "image/x-icon"},     {".bmp", "image/bmp"},        {".mp3", "audio/mpeg"},
    {".wav", "audio/wav"},        {".ogg", "audio/ogg"},        {".m4a", "audio/mp4"},
    {".mp4", "video/mp4"},        {".webm", "video/webm"},      {".mov", "video/quicktime"},
    {".avi", "video/x-msvideo"},  {".pdf", "application/pdf"},  {".doc", kWordDocumentType},
    {".docx", kWordDocumentType}, {".xls", kSpreadsheetType},   {".xlsx", kSpreadsheetType},
    {".ppt", kPresentationType},  {".pptx", kPresentationType},
});

static_assert(kExcludedSuffixes.size() == 11);
static_assert(kMediaSuffixes.size() == 28 && kSkippedEntryNames.size() == 49);
static_assert(kLanguageByExtension.size() == 35 && kMediaTypes.size() == 23);

template <std::size_t N>
bool name_ends_with_any(std::string_view name, const std::array<std::string_view, N>& suffixes) {
  // Every file name of a scan meets every suffix, and nearly all differ in
  // their last byte already.
  for (std::string_view suffix : suffixes) {
    if (name.size() >= suffix.size() && name.back() == suffix.back() && name.ends_with(suffix)) {
      return true;
    }
  }
  return false;
}

template <std::size_t N>
bool name_equals_any(std::string_view name, const std::array<std::string_view, N>& names) {
  for (std::string_view candidate : names) {
    if (candidate.size() == name.size() && candidate == name) return true;
  }
  return false;
}

bool lowered_has_media_extension(std::string_view lowered) {
  return name_ends_with_any(lowered, kMediaSuffixes);
}

// The final component as a path walk sees it: empty and "." components
// dropped; none for a path that ends at the root or at "..".
std::optional<std::string_view> final_path_component(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") last = part;
    start = slash + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

}  // namespace

namespace {

bool is_excluded_lowered_file_name(std::string_view n, bool allow_media) {
  if (types::is_secret_lowered_file_name(n)) return true;
  if (name_ends_with_any(n, kExcludedSuffixes)) return true;
  return !allow_media && lowered_has_media_extension(n);
}

}  // namespace

bool is_excluded_file_name(std::string_view name, bool allow_media) {
  return is_excluded_lowered_file_name(types::lowered_file_name(name), allow_media);
}

bool has_media_extension(std::string_view name) {
  return lowered_has_media_extension(types::lowered_file_name(name));
}

bool is_skipped_entry_name(std::string_view name) {
  if (name.size() < 3) return false;
  if (name_equals_any(name, kSkippedEntryNames)) return true;
  // Git's own folder in any case, as the walk and the named uploads leave
  // it out: a watcher's event below one is no checkout's file.
  if (types::is_git_folder_name(name)) return true;
  // What no named upload is taken from (the credential folders, .config),
  // by the upload rules' own comparison.
  if (types::is_sensitive_folder_name(name)) return true;
  if (name.size() >= 6 &&
      (name.starts_with(".next.") || name.starts_with(".nuxt.") || name.starts_with(".venv."))) {
    return true;
  }
  return name.size() >= 13 && name.starts_with("node_modules.");
}

namespace {

// The judgement of one entry whose whole path `path_of` makes, asked only
// of the few names that can end a place.
template <class PathOf>
bool left_out_entry(const types::EditorStateJudge& judge, std::string_view name, bool folder,
                    PathOf&& path_of) {
  if (!types::valid_utf8(name)) return false;
  if (is_skipped_entry_name(name)) return true;
  const std::string lowered = types::lowered_file_name(name);
  // The folder above is in no editor's state, no sensitive folder and no
  // system folder found by what lies around it, or the walk would not be
  // here: only a place that ends at this name can take the entry in.
  const bool state = judge.may_end_place(lowered);
  const bool keyrings = types::may_end_sensitive_place(lowered);
  const bool system = folder && types::may_end_found_system_folder(lowered);
  if (!state && !keyrings && !system) return false;
  const std::string path = path_of();
  if (keyrings && types::is_sensitive_place_ending(lowered, path)) return true;
  // As a root in it would be refused: without the opt-in.
  if (system && !types::broad_roots_allowed() && types::is_found_system_folder(path)) {
    return true;
  }
  return state && judge.state_of(std::filesystem::path(path), folder).has_value();
}

std::string path_below(std::string_view root, std::string_view relative) {
  std::string path(root);
  if (path.empty() || path.back() != '/') path += '/';
  path += relative;
  return path;
}

}  // namespace

bool is_left_out_entry(const types::EditorStateJudge& judge, std::string_view name,
                       std::string_view path, bool folder) {
  return left_out_entry(judge, name, folder, [&] { return std::string(path); });
}

bool is_left_out_entry(std::string_view name, std::string_view path, bool folder) {
  return is_left_out_entry(types::editor_state_judge(), name, path, folder);
}

bool is_left_out_below_root(const types::EditorStateJudge& judge, std::string_view root,
                            std::string_view relative, std::string_view name, bool folder) {
  return left_out_entry(judge, name, folder, [&] { return path_below(root, relative); });
}

std::string judged_root(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(root, ec);
  return ec ? root.native() : canonical.native();
}

bool is_left_out_below(const std::filesystem::path& root, std::string_view relative) {
  const types::EditorStateJudge& judge = types::editor_state_judge();
  std::string path = judged_root(root);
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    const std::string_view component = relative.substr(start, slash - start);
    start = slash + 1;
    if (component.empty() || component == "." || component == "..") continue;
    if (path.empty() || path.back() != '/') path += '/';
    path += component;
    if (is_left_out_entry(judge, component, path, start <= relative.size())) return true;
  }
  return false;
}

bool is_excluded_file_path(std::string_view relative, bool allow_media) {
  const std::size_t slash = relative.rfind('/');
  const std::string_view name = relative.substr(slash == std::string_view::npos ? 0 : slash + 1);
  if (!types::valid_utf8(name)) return false;
  const std::string lowered = types::lowered_file_name(name);
  if (is_excluded_lowered_file_name(lowered, allow_media)) return true;
  // Nearly every name is a secret below no folder, and its folders are
  // not looked at.
  if (slash == std::string_view::npos || !types::is_secret_lowered_name_below_a_folder(lowered)) {
    return false;
  }
  std::size_t start = 0;
  while (start < slash) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos || end > slash) end = slash;
    const std::string_view folder = relative.substr(start, end - start);
    start = end + 1;
    if (folder.empty() || !types::valid_utf8(folder)) continue;
    if (types::is_secret_lowered_name_below(types::lowered_file_name(folder), lowered)) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> language_for_path(std::string_view path) {
  const auto name = final_path_component(path);
  if (!name) return std::nullopt;
  const std::size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = name->substr(dot + 1);
  if (!types::valid_utf8(extension)) return std::nullopt;
  const std::string lowered = types::unicode_lowercase(extension);
  for (const auto& [known, language] : kLanguageByExtension) {
    if (lowered == known) return std::string(language);
  }
  return std::string(extension);
}

std::string_view media_content_type(std::string_view name) {
  const std::string lowered = types::unicode_lowercase(name);
  if (lowered.size() < 4) return kOctetStream;
  for (const auto& [suffix, type] : kMediaTypes) {
    if (std::string_view(lowered).ends_with(suffix)) return type;
  }
  return kOctetStream;
}

}  // namespace qx::client
