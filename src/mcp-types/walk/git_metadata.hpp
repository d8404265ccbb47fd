// The climb from a folder to the Git metadata of the checkout that encloses
// it: the nearest `.git` (a folder, or a file naming one after "gitdir:"),
// then the `commondir` file a linked worktree keeps. Git's own small files
// are read, Git is never run. The scan, the ingest guard and the checkout
// identity each walk it with their own rules (how an entry is looked at,
// how a pointer file is read, how strictly a fault ends the walk), their
// own readers and folder checks, and their own texts for each fault.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mcp-types/result.hpp"

namespace qx::types {

inline constexpr std::string_view kGitDirDirective = "gitdir:";

enum class GitMetadataStrictness {
  // A `.git` that cannot be used is passed over and the climb goes on; a
  // `commondir` that cannot be used leaves the Git directory as the common
  // one. Nothing fails.
  Lenient,
  // The first entry that cannot be used ends the walk with its fault.
  Strict,
};

// How an entry is looked at before it is used.
enum class GitMetadataProbe {
  // lstat: a missing entry is absent, any other failure is a fault.
  WithoutLinks,
  // stat first: what it cannot reach through links (missing, dangling,
  // unreadable) is absent; then lstat, whose failure is a fault.
  ThroughLinks,
};

// How the one path of a `.git` file or a `commondir` file is read.
enum class GitPointerSyntax {
  // The directive at the very start; the path is the rest less trailing
  // '\n', '\r' and ' ' and, after a directive, less leading ' '. It may be
  // empty.
  Loose,
  // The text trimmed of white space, then the directive, then the rest
  // trimmed again; it must not be empty.
  Trimmed,
  // As Trimmed, and the trimmed text must be one non-empty line.
  OneLine,
};

// Where a step of the walk is.
enum class GitMetadataPlace {
  DotGit,         // the `.git` entry: a folder, or the file naming one
  GitDir,         // the folder a `.git` file names
  CommonDirFile,  // the Git directory's `commondir` file
  CommonDir,      // the folder it names
};

enum class GitMetadataFaultKind {
  Unreadable,        // the probe failed for another reason than absence
  Symlink,           // `.git` is a link
  NotFileOrFolder,   // `.git` is neither a folder nor a regular file
  NotRegularFile,    // `commondir` is not a regular file
  NotOneLine,        // OneLine: the text is empty or holds several lines
  MissingDirective,  // a `.git` file without "gitdir:"
  EmptyPath,         // nothing after the directive, or an empty `commondir`
};

struct GitMetadataFault {
  GitMetadataFaultKind kind;
  GitMetadataPlace place;  // DotGit or CommonDirFile
  std::filesystem::path path;
  int error_number = 0;  // the probe's errno, for Unreadable
};

// The folder holding `.git`, and the two directories as the caller's folder
// check returned them.
struct GitMetadataPaths {
  std::filesystem::path top;
  std::filesystem::path git_dir;
  std::filesystem::path common_dir;  // git_dir unless a commondir names another
};

struct GitMetadataRules {
  GitMetadataStrictness strictness = GitMetadataStrictness::Strict;
  GitMetadataProbe probe = GitMetadataProbe::WithoutLinks;
  GitPointerSyntax syntax = GitPointerSyntax::OneLine;
  // Whether a `.git` folder's own `commondir` is read, as Git reads it; the
  // scan takes such a folder as its own common directory.
  bool commondir_of_dot_git_folder = true;
};

// The path a pointer file holds, after `directive` when one is given.
// The faults: NotOneLine, MissingDirective, EmptyPath.
Result<std::string, GitMetadataFaultKind> parse_git_pointer(
    std::string_view text, GitPointerSyntax syntax, std::optional<std::string_view> directive);

// A pointer's path from the folder of its file; an absolute one as it is.
std::filesystem::path git_pointer_target(const std::filesystem::path& base, std::string_view line);

// What a caller brings to the walk, each step failing with its own error E.
template <class E>
struct GitMetadataWalk {
  GitMetadataRules rules;
  // The whole text of a pointer file lstat found regular at `size`.
  std::function<Result<std::string, E>(const std::filesystem::path&, std::uintmax_t size)> read;
  // The directory a place names, as the walk's answer gives it; unset
  // keeps the path as written.
  std::function<Result<std::filesystem::path, E>(const std::filesystem::path&, GitMetadataPlace)>
      settle;
  // The caller's error for a fault; a lenient walk never asks.
  std::function<E(const GitMetadataFault&)> fault_error;
};

namespace detail {

// The walk with the caller's steps type-erased: a step that fails returns
// nothing and keeps its error itself. A strict walk fails with the fault,
// or with none when a step failed.
struct GitMetadataSteps {
  std::function<std::optional<std::string>(const std::filesystem::path&, std::uintmax_t)> read;
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path&,
                                                     GitMetadataPlace)>
      settle;
};
Result<std::optional<GitMetadataPaths>, std::optional<GitMetadataFault>> walk_git_metadata(
    const std::filesystem::path& start, const GitMetadataRules& rules,
    const GitMetadataSteps& steps);

}  // namespace detail

// The metadata of the folder `start` or of its nearest ancestor with a
// `.git` (a lenient walk: the nearest usable one); none outside any
// checkout.
template <class E>
Result<std::optional<GitMetadataPaths>, E> walk_git_metadata(const std::filesystem::path& start,
                                                             const GitMetadataWalk<E>& walk) {
  std::optional<E> kept;
  detail::GitMetadataSteps steps;
  steps.read = [&](const std::filesystem::path& path,
                   std::uintmax_t size) -> std::optional<std::string> {
    auto text = walk.read(path, size);
    if (!text) {
      kept.emplace(std::move(text).error());
      return std::nullopt;
    }
    return std::move(text).value();
  };
  steps.settle = [&](const std::filesystem::path& path,
                     GitMetadataPlace place) -> std::optional<std::filesystem::path> {
    if (!walk.settle) return path;
    auto settled = walk.settle(path, place);
    if (!settled) {
      kept.emplace(std::move(settled).error());
      return std::nullopt;
    }
    return std::move(settled).value();
  };
  auto walked = detail::walk_git_metadata(start, walk.rules, steps);
  if (walked) return std::move(walked).value();
  if (walked.error()) return qx::err(walk.fault_error(*walked.error()));
  return qx::err(std::move(*kept));
}

}  // namespace qx::types
