/*
 * Finds Git metadata by climbing from a start path until a `.git` entry yields a directory, then
 * looks there for a `commondir` file naming a shared one. Both entries are probed first; pointer
 * files are then read, parsed and resolved, with reading and settling done by steps the caller
 * supplies. The rules decide how links are probed, how the pointer text is read and whether a
 * fault ends the climb. An error holds either a fault found here or an empty optional, which means
 * that a caller's step failed.
 */
#include "mcp-types/walk/git_metadata.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::types {

namespace fs = std::filesystem;

namespace {

using GitMetadataFailure = std::optional<GitMetadataFault>;

// The entry's lstat status; none when it counts as absent; the errno of a
// probe that failed otherwise.
Result<std::optional<struct stat>, int> probe_git_metadata_entry(const fs::path& path,
                                                                 GitMetadataProbe probe) {
  // With ThroughLinks any stat failure counts as absence, a dangling link included. A link that
  // resolves is still returned as a link, since the status handed back comes from lstat.
  struct stat st {};
  if (probe == GitMetadataProbe::ThroughLinks && ::stat(path.c_str(), &st) != 0) {
    return std::optional<struct stat>();
  }
  if (::lstat(path.c_str(), &st) == 0) return std::optional<struct stat>(st);
  // Saved at once, before another call can change errno.
  const int error_number = errno;
  // Without links only ENOENT means absent; other failures, such as a denied search permission, go
  // back as errors.
  if (probe == GitMetadataProbe::WithoutLinks && error_number == ENOENT) {
    return std::optional<struct stat>();
  }
  return qx::err(error_number);
}

// `error_number` stays 0 for faults that come from no system call.
Err<GitMetadataFailure> git_metadata_fault(GitMetadataFaultKind kind, GitMetadataPlace place,
                                           const fs::path& path, int error_number = 0) {
  return qx::err(GitMetadataFailure(GitMetadataFault{kind, place, path, error_number}));
}

// A failed step of the caller: its error is already kept.
Err<GitMetadataFailure> git_metadata_step_failed() { return qx::err(GitMetadataFailure()); }

struct GitDirFound {
  fs::path path;
  bool dot_git_folder = false;  // the `.git` entry itself
};

// The Git directory the `.git` entry of `holder` gives; none when there is
// no such entry.
Result<std::optional<GitDirFound>, GitMetadataFailure> git_dir_of(
    const fs::path& holder, const GitMetadataRules& rules, const detail::GitMetadataSteps& steps) {
  const fs::path dot_git = holder / ".git";
  auto probed = probe_git_metadata_entry(dot_git, rules.probe);
  if (!probed) {
    return git_metadata_fault(GitMetadataFaultKind::Unreadable, GitMetadataPlace::DotGit, dot_git,
                              probed.error());
  }
  if (!*probed) return std::optional<GitDirFound>();
  const struct stat& st = **probed;
  // Tested on the lstat status, so a linked `.git` is refused whatever it points to. Without this
  // test it would be reported as NotFileOrFolder.
  if (S_ISLNK(st.st_mode)) {
    return git_metadata_fault(GitMetadataFaultKind::Symlink, GitMetadataPlace::DotGit, dot_git);
  }
  if (S_ISDIR(st.st_mode)) {
    auto dir = steps.settle(dot_git, GitMetadataPlace::DotGit);
    if (!dir) return git_metadata_step_failed();
    return std::optional<GitDirFound>(GitDirFound{std::move(*dir), true});
  }
  if (!S_ISREG(st.st_mode)) {
    return git_metadata_fault(GitMetadataFaultKind::NotFileOrFolder, GitMetadataPlace::DotGit,
                              dot_git);
  }
  auto text = steps.read(dot_git, static_cast<std::uintmax_t>(st.st_size));
  if (!text) return git_metadata_step_failed();
  auto line = parse_git_pointer(*text, rules.syntax, kGitDirDirective);
  if (!line) return git_metadata_fault(line.error(), GitMetadataPlace::DotGit, dot_git);
  // A relative pointer counts from the folder that holds `.git`: "../main/x" in /src/w becomes
  // /src/w/../main/x, with the dots left for the settle step.
  auto dir = steps.settle(git_pointer_target(holder, *line), GitMetadataPlace::GitDir);
  if (!dir) return git_metadata_step_failed();
  return std::optional<GitDirFound>(GitDirFound{std::move(*dir), false});
}

// The directory `git_dir`'s `commondir` names; none when it has none.
Result<std::optional<fs::path>, GitMetadataFailure> common_dir_of(
    const fs::path& git_dir, const GitMetadataRules& rules, const detail::GitMetadataSteps& steps) {
  const fs::path file = git_dir / "commondir";
  auto probed = probe_git_metadata_entry(file, rules.probe);
  if (!probed) {
    return git_metadata_fault(GitMetadataFaultKind::Unreadable, GitMetadataPlace::CommonDirFile,
                              file, probed.error());
  }
  if (!*probed) return std::optional<fs::path>();
  const struct stat& st = **probed;
  // A link or a folder named `commondir` ends up here too, with one fault kind for both.
  if (!S_ISREG(st.st_mode)) {
    return git_metadata_fault(GitMetadataFaultKind::NotRegularFile, GitMetadataPlace::CommonDirFile,
                              file);
  }
  auto text = steps.read(file, static_cast<std::uintmax_t>(st.st_size));
  if (!text) return git_metadata_step_failed();
  // No directive is passed, as the path makes up the whole content.
  auto line = parse_git_pointer(*text, rules.syntax, std::nullopt);
  if (!line) return git_metadata_fault(line.error(), GitMetadataPlace::CommonDirFile, file);
  // Relative paths count from the Git directory itself, not from the folder where the climb
  // stopped.
  auto dir = steps.settle(git_pointer_target(git_dir, *line), GitMetadataPlace::CommonDir);
  if (!dir) return git_metadata_step_failed();
  return std::optional<fs::path>(std::move(*dir));
}

}  // namespace

// Loose cuts only line feeds, carriage returns and spaces, and accepts an empty result. The other
// syntaxes trim Unicode white space and fail on an empty path.
Result<std::string, GitMetadataFaultKind> parse_git_pointer(
    std::string_view text, GitPointerSyntax syntax, std::optional<std::string_view> directive) {
  if (syntax == GitPointerSyntax::Loose) {
    std::string_view rest = text;
    if (directive) {
      // Nothing is trimmed beforehand, so under Loose a blank ahead of the directive makes it
      // missing.
      if (!rest.starts_with(*directive)) return qx::err(GitMetadataFaultKind::MissingDirective);
      rest.remove_prefix(directive->size());
    }
    // The end is trimmed in either case, leading spaces only after a directive: " /a \r\n" behind
    // one gives "/a", while without one the first space stays in the path.
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r' || rest.back() == ' ')) {
      rest.remove_suffix(1);
    }
    if (directive) {
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    }
    return std::string(rest);
  }
  std::string_view line = trim_white_space(text);
  // Trimming came first, so a final line feed is allowed and only an inner one fails. Blank text
  // is NotOneLine here, while a directive with nothing after it is EmptyPath below.
  if (syntax == GitPointerSyntax::OneLine &&
      (line.empty() || line.find('\n') != std::string_view::npos)) {
    return qx::err(GitMetadataFaultKind::NotOneLine);
  }
  if (directive) {
    if (!line.starts_with(*directive)) return qx::err(GitMetadataFaultKind::MissingDirective);
    line = trim_white_space(line.substr(directive->size()));
  }
  if (line.empty()) return qx::err(GitMetadataFaultKind::EmptyPath);
  return std::string(line);
}

fs::path git_pointer_target(const fs::path& base, std::string_view line) {
  return line.starts_with('/') ? fs::path(std::string(line)) : base / std::string(line);
}

namespace detail {

Result<std::optional<GitMetadataPaths>, std::optional<GitMetadataFault>> walk_git_metadata(
    const fs::path& start, const GitMetadataRules& rules, const GitMetadataSteps& steps) {
  const bool lenient = rules.strictness == GitMetadataStrictness::Lenient;
  fs::path holder = start;
  GitDirFound git_dir;
  for (;;) {
    auto found = git_dir_of(holder, rules, steps);
    if (found && *found) {
      git_dir = std::move(**found);
      break;
    }
    // Under Lenient a fault, or a failed step of the caller, is passed over like a missing entry
    // and the climb goes on.
    if (!found && !lenient) return qx::err(std::move(found).error());
    // Checked after the probe, so the root itself is searched before giving up. A relative start
    // such as "a/b" goes on to "a" and then to the empty path, which probes ".git" in the current
    // directory.
    if (!holder.has_relative_path()) return std::optional<GitMetadataPaths>();
    holder = holder.parent_path();
  }
  if (git_dir.dot_git_folder && !rules.commondir_of_dot_git_folder) {
    // Copied before the next statement moves `git_dir.path` away; here both directories are the
    // same.
    fs::path common_dir = git_dir.path;
    return std::optional<GitMetadataPaths>(
        GitMetadataPaths{std::move(holder), std::move(git_dir.path), std::move(common_dir)});
  }
  auto common = common_dir_of(git_dir.path, rules, steps);
  if (!common && !lenient) return qx::err(std::move(common).error());
  // The Git directory serves as its own common directory when `commondir` is absent or, under
  // Lenient, could not be used.
  fs::path common_dir = common && *common ? std::move(**common) : git_dir.path;
  return std::optional<GitMetadataPaths>(
      GitMetadataPaths{std::move(holder), std::move(git_dir.path), std::move(common_dir)});
}

}  // namespace detail

}  // namespace qx::types
