// The folder a guarded write lands in, opened once by descriptor. The walk
// starts at "/" and opens one component at a time without following a
// link; a link met on the way (or, when asked, at the end) is read and its
// text walked in turn from the folder it lies in. Every folder reached is
// thus the child of the descriptor before it, and the path kept beside a
// descriptor is where that descriptor really is: what the link rule judges
// and what the write then stages and renames into are one folder, whatever
// link is swapped in between.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mcp-client/checkout/checkout_identity.hpp"
#include "mcp-types/result.hpp"

namespace qx::server {

struct OpenedFolder {
  // The deepest folder there is, O_PATH where the system has it.
  client::OwnedFd fd;
  // Its real path (links resolved).
  std::filesystem::path path;
  // Folders below it that are not there yet (none of them can be a link).
  std::vector<std::string> missing;
  // A link was followed on the way to it.
  bool through_link = false;

  // The real path of `name` inside the folder, missing folders included.
  std::filesystem::path real_path_of(const std::string& name) const;
};

struct WriteTarget {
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
};

// `create`: missing folders of the named path are made (0777 before the
// umask) and opened the same way. A folder that is missing, or a file in a
// folder's place, is otherwise left in `missing`: the file then does not
// exist. A link at the named path is followed only with
// FinalLink::followed, and must lead to an existing entry.
Result<WriteTarget, WalkFailure> open_write_target(const std::filesystem::path& path,
                                                   FinalLink final_link, bool create);

}  // namespace qx::server
