// Finding a program on the search path, and the questions asked of what was
// found: is it an executable, is it the same file as another, does it lie
// inside the user's own folders. The process runner starts every bare
// program name through this lookup; the self-update runner and the `update`
// command keep their own rules for what to do with the answers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/result.hpp"

namespace qx::types {

// Whether a path is "~" or starts with "~/": the home folder, as in a PATH
// entry. Paths a shell leaves alone ("--path=~/bin", a quoted "~/bin")
// arrive that way too.
bool names_home_folder(std::string_view path);
// Such a path below the home folder, none when `home` is unknown or
// relative; any other path ("~user/bin" too) as it stands.
std::optional<std::filesystem::path> expand_home_folder(
    std::string_view path, const std::optional<std::filesystem::path>& home);

// A regular file (links followed) that this user may execute.
bool is_executable_file(const std::filesystem::path& path);

struct PathLookup {
  // Only files this user may execute count; off, any regular file does.
  bool executable = true;
  // Where empty and relative entries lead, as a shell takes them against
  // the folder it runs in; none: they are skipped.
  std::optional<std::filesystem::path> relative_from = std::nullopt;
};

// The first regular file (links followed) named `name` in the folders of
// `path_variable` (entries separated by ":"), as found, not canonicalised.
// An entry that names the home folder is expanded (expand_home_folder), and
// is skipped when that is unknown or relative. Empty and other relative
// entries are skipped too, unless the lookup names their folder: a shell
// takes them against the current folder, and that is often a checkout whose
// files anyone may have written, so a program "found" there would be
// theirs. A name holding "/", no PATH, or no such file, gives nothing.
std::optional<std::filesystem::path> find_on_path(std::string_view name,
                                                  std::optional<std::string_view> path_variable,
                                                  const std::optional<std::filesystem::path>& home,
                                                  PathLookup options = {});

// Why a shell fails to start a program: nothing is there (its status 127),
// or what is there is no file this user may execute (126).
enum class ProgramFailure : unsigned char { NotFound, NotExecutable };

// The file a shell running in `folder` starts for a command whose first
// word is `program`, that word as exec gets it (quotes removed, a "~" the
// shell expands already expanded, any other left as written). A name
// holding "/" is that file, taken from `folder` when relative; any other is
// looked up along `path_variable` as find_on_path does, with empty and
// relative entries taken from `folder`. Only a regular file (links
// followed) this user may execute starts. Without a folder, what would
// depend on one is not there.
Result<std::filesystem::path, ProgramFailure> find_program_as_shell(
    std::string_view program, std::optional<std::string_view> path_variable,
    const std::optional<std::filesystem::path>& home,
    const std::optional<std::filesystem::path>& folder);

// The file the process runner starts for `program`: a name holding "/" as it
// stands; a bare name through `find_on_path` on the settings snapshot's PATH
// and HOME (the system's default search path when the snapshot has no PATH).
// Hits are remembered per name, PATH and HOME while they stay executable.
std::optional<std::filesystem::path> resolve_program(std::string_view program);

// The absolute path with every link resolved, or the path itself when that
// cannot be computed (missing file, unreadable folder).
std::filesystem::path canonical_or_self(const std::filesystem::path& path);

// Whether the directory entry `entry` lies inside `folder`, by whole path
// components: "/home/ann" holds "/home/ann/bin/x" but not "/home/anna/x",
// nor itself.
// The entry is placed by its real folder (links and ".." in the folders
// resolved) under its own name, so a link is judged by where it lies, not
// by where it points; the folder is taken in canonical form.
bool lies_inside(const std::filesystem::path& entry, const std::filesystem::path& folder);

}  // namespace qx::types
