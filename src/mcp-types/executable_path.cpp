/*
 * Finds programs along a PATH-style list and tells whether an entry lies below a folder. Paths
 * that cannot be resolved fall back to a lexical or unchanged form, so filesystem errors are not
 * thrown from the resolving calls.
 */
#include "mcp-types/executable_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <vector>

namespace qx::types {

namespace fs = std::filesystem;

namespace {

// The folder a PATH entry names; none when it needs a home folder that is
// unknown.
std::optional<fs::path> path_entry_folder(std::string_view entry,
                                          const std::optional<fs::path>& home) {
  // An empty entry means the current folder, as shells read PATH.
  if (entry.empty()) return fs::path(".");
  if (entry == "~" || entry.starts_with("~/")) {
    if (!home || home->empty()) return std::nullopt;
    if (entry == "~") return *home;
    return *home / fs::path(std::string(entry.substr(2)));
  }
  return fs::path(std::string(entry));
}

fs::path absolute_or_self(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return ec ? path : abs;
}

std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> out;
  for (const auto& component : path) {
    // A trailing slash yields an empty last component, which would make "/a/" count as deeper than
    // "/a".
    if (!component.empty()) out.push_back(component);
  }
  return out;
}

}  // namespace

bool is_executable_file(const fs::path& path) {
  struct stat st {};
  // Folders commonly carry the execute bit too, so only regular files pass; links are followed.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> find_on_path(std::string_view name,
                                     std::optional<std::string_view> path_variable,
                                     const std::optional<fs::path>& home) {
  if (!path_variable || name.empty()) return std::nullopt;
  std::string_view rest = *path_variable;
  while (true) {
    const std::size_t colon = rest.find(':');
    // Without a colon this takes all that remains, so the last entry is tried before the loop
    // ends. "/a::/b" gives "/a", "" and "/b".
    const std::string_view entry = rest.substr(0, colon);
    if (auto folder = path_entry_folder(entry, home)) {
      fs::path candidate = *folder / fs::path(std::string(name));
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

fs::path canonical_or_self(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  return ec ? path : resolved;
}

// The entry's own last component is not resolved, so a link counts by where it lies, not by where
// it leads. The folder itself is not inside itself.
bool lies_inside(const fs::path& entry, const fs::path& folder) {
  if (entry.empty() || folder.empty()) return false;
  const fs::path abs = absolute_or_self(entry);
  std::error_code ec;
  fs::path placed;
  const fs::path name = abs.filename();
  // Such an ending has to be resolved whole: kept as a name, the ".." of "/a/b/.." would pass for
  // an entry inside "/a/b".
  if (name.empty() || name == "." || name == "..") {
    placed = fs::weakly_canonical(abs, ec);
    if (ec) placed = abs.lexically_normal();
  } else {
    fs::path parent = fs::weakly_canonical(abs.parent_path(), ec);
    if (ec) parent = abs.parent_path().lexically_normal();
    placed = parent / name;
  }
  fs::path base = fs::canonical(folder, ec);
  if (ec) base = absolute_or_self(folder).lexically_normal();

  const auto outer = components(base);
  const auto inner = components(placed);
  // Whole components are compared, so "/a/bc" is not inside "/a/b".
  if (outer.empty() || inner.size() <= outer.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (outer[i] != inner[i]) return false;
  }
  return true;
}

}  // namespace qx::types
