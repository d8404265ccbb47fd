/*
 * Reduces result paths to comparable keys and recognizes build output. For a key, slashes are
 * unified, the line suffix is cut, the part from the first project folder on is taken and the
 * result is lower-cased; the artifact test works on the whole path instead. Several steps pass
 * string views, so the string each view points into must be kept in a local.
 */
#include "mcp-tools/domains/scope/path_keys.hpp"

#include <algorithm>
#include <array>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

// True for empty text, which is what makes a bare trailing ":" count as a line suffix.
bool all_ascii_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string forward_slashes(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// The declared size must equal the number of names: surplus slots would be empty strings and would
// match the empty component between two slashes.
constexpr std::array<std::string_view, 15> kProjectFolders = {
    "sdk",     "src",      "web",        "apps",       "docs",
    "tests",   "config",   "crates",     "deploy",     "scripts",
    "storage", "examples", "essentials", "migrations", "deploy-binaries"};

}  // namespace

std::string_view strip_line_suffix(std::string_view path) {
  const std::size_t last = path.rfind(':');
  if (last == std::string_view::npos) return path;
  const bool last_is_number = all_ascii_digits(path.substr(last + 1));
  // With the colon at index 0, `last - 1` would wrap around and search the whole path again.
  if (last > 0) {
    const std::size_t before = path.rfind(':', last - 1);
    // "a.rs:12:5" becomes "a.rs", while "a.rs:x:5" loses only ":5" because "x" is no number.
    // "C:/x" is left whole.
    if (before != std::string_view::npos && last_is_number &&
        all_ascii_digits(path.substr(before + 1, last - before - 1))) {
      return path.substr(0, before);
    }
  }
  return last_is_number ? path.substr(0, last) : path;
}

bool is_project_folder_name(std::string_view component) {
  return std::find(kProjectFolders.begin(), kProjectFolders.end(), component) !=
         kProjectFolders.end();
}

std::optional<std::string> project_relative_suffix(std::string_view path) {
  const std::string normalized = normalize_repo_relative_path(path);
  std::string_view rest = normalized;
  while (rest.starts_with('/')) rest.remove_prefix(1);

  // `start` is always the beginning of a component, and the last component is tested too, so
  // "repo/docs" yields "docs".
  std::size_t start = 0;
  while (true) {
    const std::size_t end = rest.find('/', start);
    const std::string_view component =
        rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (is_project_folder_name(component)) break;
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
  std::string out;
  out.reserve(rest.size() - start);
  for (std::size_t i = start; i < rest.size(); ++i) {
    if (rest[i] == '/' && !out.empty() && out.back() == '/') continue;
    out += rest[i];
  }
  return out;
}

std::string normalize_result_path_key(std::string_view path) {
  const std::string turned = forward_slashes(path);
  const std::string_view stripped = strip_line_suffix(turned);
  // Lower-casing comes last because folder names are matched byte for byte: "SRC" is not taken for
  // "src", and such a path falls back to its whole trimmed form.
  if (auto suffix = project_relative_suffix(stripped)) return types::unicode_lowercase(*suffix);
  return types::unicode_lowercase(types::trim_white_space(stripped));
}

bool classify_artifact_path(std::string_view path) {
  const std::string lower = forward_slashes(types::unicode_lowercase(path));
  const std::string_view p = lower;
  if (p.starts_with(".next/") || p.starts_with(".next.bak")) return true;
  // The slashes on both sides demand a full directory name, so "src/distance/a.cpp" does not match
  // "/dist/".
  for (std::string_view inner :
       {"/.next/", "/.next.bak", "/node_modules/", "/dist/", "/build/", "/target/", "/coverage/"}) {
    if (p.find(inner) != std::string_view::npos) return true;
  }
  for (std::string_view suffix : {".js.map", ".css.map", ".d.ts.map", ".min.js"}) {
    if (p.ends_with(suffix)) return true;
  }
  if (p.starts_with("archives-ignore/") || p.find("/archives-ignore/") != std::string_view::npos) {
    return true;
  }
  // Other "archives-" folders count only with a tasks directory somewhere below:
  // "archives-x/tasks/a.md" matches, "archives-x/a.md" does not.
  return p.starts_with("archives-") && p.find("/tasks/") != std::string_view::npos;
}

}  // namespace qx::tools
