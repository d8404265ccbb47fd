// The one walk of a path by descriptor, for the installers' guarded writes
// and for the files read to be uploaded. The walk starts at "/" and opens
// one component at a time without following a link; a link met on the way
// (or, when asked, at the end) is read and its text walked in turn from the
// folder it lies in, and ".." is the physical parent, as the kernel takes
// it. Every folder reached is thus the child of the descriptor before it,
// and the path kept beside a descriptor is where that descriptor really
// is: what a rule judges and what is then written or read are one folder,
// whatever link is swapped in between.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/result.hpp"

namespace qx::types {

struct OpenedFolder {
  // The deepest folder there is, O_PATH where the system has it.
  OwnedFd fd;
  // Its real path (links resolved).
  std::filesystem::path path;
  // Folders below it that are not there yet (none of them can be a link).
  std::vector<std::string> missing;
  // A link was followed on the way to it.
  bool through_link = false;

  // The real path of `name` inside the folder, missing folders included.
  std::filesystem::path real_path_of(const std::string& name) const;
};

struct WalkedPath {
  OpenedFolder named;                // holds the path as named (and its recovery backup)
  std::optional<OpenedFolder> real;  // holds the file a link at the named path leads to
  std::string named_name;            // the path's own last component
  std::string name;                  // the file's name in its folder
  bool through_link = false;         // any link followed, on the way or at the end

  const OpenedFolder& file_folder() const { return real ? *real : named; }
  std::filesystem::path real_file_path() const { return file_folder().real_path_of(name); }
};

enum class FinalLink : bool { kept, followed };

struct WalkFailure {
  int error = 0;
  // The failure came from following a link at the named path itself (a
  // dangling link, a loop).
  bool in_final_link = false;
  // The walk was stopped by `PathWalkOptions::judge` (error EPERM).
  bool judged = false;
};

struct PathWalkOptions {
  // Missing folders of the named path are made (0777 before the umask) and
  // opened the same way. A folder that is missing, or a file in a folder's
  // place, is otherwise left in `missing`: the file then does not exist.
  bool create = false;
  // Asked of every folder the walk stands in, "/" first, with its real
  // path, before it goes on from it: false stops the walk.
  std::function<bool(int folder_fd, const std::filesystem::path& folder)> judge{};
};

// A link at the named path is followed only with FinalLink::followed, and
// must lead to an existing entry.
Result<WalkedPath, WalkFailure> walk_path(const std::filesystem::path& path, FinalLink final_link,
                                          const PathWalkOptions& options);

}  // namespace qx::types
