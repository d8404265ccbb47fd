/*
 * Strips quoting from agent text and maps result paths to files under a checkout root. Placement
 * works first on the text alone; the variant for reading then resolves links on disk and repeats
 * the containment check on the canonical paths. Refusals and file system errors both come back as
 * an empty optional.
 */
#include "mcp-tools/domains/search/query/quotes.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "mcp-tools/domains/scope/path_keys.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

namespace fs = std::filesystem;

// The named components of a path: the root, then each name; empty and "."
// elements say nothing about where the path leads.
std::vector<fs::path> path_components(const fs::path& path) {
  std::vector<fs::path> out;
  for (const fs::path& element : path) {
    // A trailing slash produces an empty last element; kept, it would stop a root "/repo/" from
    // matching "/repo/src".
    if (element.empty() || element == ".") continue;
    out.push_back(element);
  }
  return out;
}

bool has_parent_step(const std::vector<fs::path>& components) {
  return std::any_of(components.begin(), components.end(),
                     [](const fs::path& c) { return c == ".."; });
}

bool lies_under(const std::vector<fs::path>& root, const std::vector<fs::path>& path) {
  // The size test must come first, since std::equal reads as many elements from path as root has.
  // Comparing components keeps "/repo-old/a" from passing as part of "/repo".
  return root.size() <= path.size() && std::equal(root.begin(), root.end(), path.begin());
}

}  // namespace

std::string_view strip_matching_quotes(std::string_view text) {
  const std::string_view trimmed = types::trim_white_space(text);
  // Guards front() and back() on empty text, and leaves a lone quote character as it is instead of
  // pairing it with itself.
  if (trimmed.size() < 2) return trimmed;
  const char first = trimmed.front();
  if ((first == '`' || first == '\'' || first == '"') && trimmed.back() == first) {
    return trimmed.substr(1, trimmed.size() - 2);
  }
  return trimmed;
}

std::optional<fs::path> resolve_result_path_in_root(const fs::path& root,
                                                    std::string_view result_path) {
  // An owned copy, because the view `text` below is cut from it.
  std::string turned(result_path);
  std::replace(turned.begin(), turned.end(), '\\', '/');
  const std::string_view text = types::trim_white_space(strip_line_suffix(turned));
  if (text.empty()) return std::nullopt;

  const fs::path path{std::string(text)};
  const std::vector<fs::path> components = path_components(path);
  // A parent step can leave the root whatever the text's head says.
  if (has_parent_step(components)) return std::nullopt;
  if (text.front() == '/') {
    if (!lies_under(path_components(root), components)) return std::nullopt;
    return path;
  }
  // Only relative text gets here; joining an absolute path with "/" would discard the root.
  return root / path;
}

std::optional<fs::path> resolve_result_path_for_read(const fs::path& root,
                                                     std::string_view result_path) {
  auto placed = resolve_result_path_in_root(root, result_path);
  if (!placed) return std::nullopt;
  std::error_code ec;
  // canonical() fails when the root does not exist, while weakly_canonical() below accepts missing
  // trailing components. A returned path may therefore name a file that is not there.
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  // Links inside the checkout may point anywhere; only where they lead counts.
  fs::path canonical = fs::weakly_canonical(*placed, ec);
  if (ec) return std::nullopt;
  // Both sides are canonical, so a root that is itself reached through a link still matches its
  // own files.
  if (!lies_under(path_components(canonical_root), path_components(canonical))) {
    return std::nullopt;
  }
  return canonical;
}

}  // namespace qx::tools
