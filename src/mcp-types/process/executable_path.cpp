/*
 * Turns program names into files by walking a PATH string, and judges where a found file lies. One
 * loop, find_on_path, does the searching: it maps each entry to a folder, joins the name and tests
 * the candidate with stat. find_program_as_shell runs that loop up to twice to tell a missing
 * program from one that may not be run. resolve_program feeds it from the settings snapshot and
 * keeps hits in a process-wide cache guarded by a mutex. lies_inside works apart from the search,
 * comparing resolved paths component by component.
 */
#include "mcp-types/process/executable_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "mcp-types/settings/settings.hpp"

namespace qx::types {

namespace fs = std::filesystem;

namespace {

// The folder a PATH entry names; none for an entry that would depend on the
// current folder (which for a child is wherever it was asked to work)
// unless the lookup says which folder that is.
std::optional<fs::path> path_entry_folder(std::string_view entry,
                                          const std::optional<fs::path>& home,
                                          const std::optional<fs::path>& relative_from) {
  // Absolute entries pass through expand_home_folder unchanged; only a "~" entry can come back
  // empty here.
  if (names_home_folder(entry) || entry.starts_with('/')) return expand_home_folder(entry, home);
  if (!relative_from) return std::nullopt;
  // Joining an empty entry would leave a trailing slash on the folder, so the folder is returned
  // itself.
  return entry.empty() ? *relative_from : *relative_from / fs::path(std::string(entry));
}

bool is_regular_file_followed(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What exec would search with no PATH at all.
std::string default_search_path() {
  // The size confstr reports counts the terminating NUL, which the resize below cuts off again.
  const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "/bin:/usr/bin";
  std::string out(size, '\0');
  ::confstr(_CS_PATH, out.data(), out.size());
  out.resize(size - 1);
  return out;
}

// Lookups of the same names repeat for every git query a hook makes.
class ResolvedPrograms {
 public:
  using Key = std::tuple<std::string, std::string, std::optional<std::string>>;

  // Returns a copy made under the lock, so a clear() from another thread cannot pull the path away
  // from the caller.
  std::optional<fs::path> find(const Key& key) {
    const std::lock_guard lock(mutex_);
    const auto it = hits_.find(key);
    if (it == hits_.end()) return std::nullopt;
    return it->second;
  }
  void remember(Key key, fs::path found) {
    const std::lock_guard lock(mutex_);
    // A handful of names is all a process starts; a test that keeps
    // changing PATH must not grow this without end.
    if (hits_.size() >= kMaxEntries) hits_.clear();
    // Overwrites, because a hit that stopped being executable is looked up again under the same
    // key.
    hits_.insert_or_assign(std::move(key), std::move(found));
  }

 private:
  static constexpr std::size_t kMaxEntries = 64;
  std::mutex mutex_;
  std::map<Key, fs::path> hits_;
};

ResolvedPrograms& resolved_programs() {
  static ResolvedPrograms programs;
  return programs;
}

fs::path absolute_or_self(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return ec ? path : abs;
}

std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> out;
  for (const auto& component : path) {
    // A trailing slash yields an empty last component: "/a/b/" splits into "/", "a", "b", "".
    // Dropping it makes "/a/b/" equal "/a/b".
    if (!component.empty()) out.push_back(component);
  }
  return out;
}

}  // namespace

bool names_home_folder(std::string_view path) { return path == "~" || path.starts_with("~/"); }

std::optional<fs::path> expand_home_folder(std::string_view path,
                                           const std::optional<fs::path>& home) {
  if (!names_home_folder(path)) return fs::path(std::string(path));
  if (!home || !home->is_absolute()) return std::nullopt;
  if (path == "~") return *home;
  // Skips the slash along with the "~": joining "/bin" would replace the home folder, while "bin"
  // gives "/home/ann/bin".
  return *home / fs::path(std::string(path.substr(2)));
}

bool is_executable_file(const fs::path& path) {
  struct stat st {};
  // The file type is checked first because access() with X_OK also succeeds on a folder that may
  // be searched.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> find_on_path(std::string_view name,
                                     std::optional<std::string_view> path_variable,
                                     const std::optional<fs::path>& home, PathLookup options) {
  if (!path_variable || name.empty() || name.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view rest = *path_variable;
  // Runs once more than there are colons, so "/a::/b" gives "/a", "" and "/b", and a PATH that is
  // set but empty gives one empty entry.
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    if (auto folder = path_entry_folder(entry, home, options.relative_from)) {
      fs::path candidate = *folder / fs::path(std::string(name));
      if (options.executable ? is_executable_file(candidate)
                             : is_regular_file_followed(candidate)) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Result<fs::path, ProgramFailure> find_program_as_shell(
    std::string_view program, std::optional<std::string_view> path_variable,
    const std::optional<fs::path>& home, const std::optional<fs::path>& folder) {
  if (program.empty()) return qx::err(ProgramFailure::NotFound);
  if (program.find('/') == std::string_view::npos) {
    if (auto found = find_on_path(program, path_variable, home, {.relative_from = folder})) {
      return *found;
    }
    // A shell that finds only files it may not run says so (126) rather
    // than that nothing is there.
    const bool present =
        find_on_path(program, path_variable, home, {.executable = false, .relative_from = folder})
            .has_value();
    return qx::err(present ? ProgramFailure::NotExecutable : ProgramFailure::NotFound);
  }
  // The braces matter: with parentheses this line would declare a function.
  fs::path file(std::string{program});
  if (file.is_relative()) {
    if (!folder) return qx::err(ProgramFailure::NotFound);
    file = *folder / file;
  }
  if (is_executable_file(file)) return file;
  // A stat that succeeds here means something exists that cannot be started, such as a folder.
  // errno is read only when stat has failed.
  struct stat st {};
  // Nothing there is the shell's 127; a folder on the way that may not be
  // searched, or something there it may not run, its 126.
  const bool absent = ::stat(file.c_str(), &st) != 0 && errno != EACCES;
  return qx::err(absent ? ProgramFailure::NotFound : ProgramFailure::NotExecutable);
}

std::optional<fs::path> resolve_program(std::string_view program) {
  // Returned unchecked, so a missing file shows up only when the caller starts it.
  if (program.find('/') != std::string_view::npos) return fs::path(std::string(program));
  if (program.empty()) return std::nullopt;
  const Settings& settings = current_settings();
  // The key holds the PATH actually searched, so a changed PATH or HOME misses the cache instead
  // of returning an old answer.
  ResolvedPrograms::Key key{std::string(program),
                            settings.path ? *settings.path : default_search_path(), settings.home};
  ResolvedPrograms& cache = resolved_programs();
  // A remembered file may have been removed or lost its execute bit since; it then falls through
  // to a fresh search.
  if (auto hit = cache.find(key); hit && is_executable_file(*hit)) return hit;
  std::optional<fs::path> home;
  if (settings.home) home = fs::path(*settings.home);
  auto found = find_on_path(program, std::get<1>(key), home);
  // Only hits are stored, so a program installed after a failed lookup is found by the next call.
  if (found) cache.remember(std::move(key), *found);
  return found;
}

fs::path canonical_or_self(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  return ec ? path : resolved;
}

bool lies_inside(const fs::path& entry, const fs::path& folder) {
  if (entry.empty() || folder.empty()) return false;
  const fs::path abs = absolute_or_self(entry);
  std::error_code ec;
  fs::path placed;
  const fs::path name = abs.filename();
  // Such a path has no name of its own to keep, so all of it is resolved, including a final "..".
  if (name.empty() || name == "." || name == "..") {
    placed = fs::weakly_canonical(abs, ec);
    if (ec) placed = abs.lexically_normal();
  } else {
    // Only the parent is resolved. A link "/home/ann/bin/x" to "/usr/bin/x" therefore stays in
    // "/home/ann/bin".
    fs::path parent = fs::weakly_canonical(abs.parent_path(), ec);
    if (ec) parent = abs.parent_path().lexically_normal();
    placed = parent / name;
  }
  fs::path base = fs::canonical(folder, ec);
  if (ec) base = absolute_or_self(folder).lexically_normal();

  const auto outer = components(base);
  const auto inner = components(placed);
  // An equal length can at best be the folder itself, which does not count as inside.
  if (outer.empty() || inner.size() <= outer.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    // For folder "/srv/app" and entry "/srv/app2/x", "app" and "app2" differ at index 2, where a
    // plain string prefix test would match.
    if (outer[i] != inner[i]) return false;
  }
  return true;
}

}  // namespace qx::types
