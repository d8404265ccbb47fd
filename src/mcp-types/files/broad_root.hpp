// Folders too broad or too sensitive to read as a project: the file-system
// root, the home folder or one of its ancestors, the system's folders (some
// with all below them, the top-level ones of everyone's files themselves
// alone), and the folders of keys, credentials, tools' tokens and secret
// stores. Every road that reads a
// folder's files for the service asks this one judgement: each indexing
// root, and the folder a session is bound to before a named file under it
// goes up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qx::types {

enum class BroadRootReason : std::uint8_t {
  FilesystemRoot,
  HomeDirectory,
  HomeAncestor,
  SensitiveDirectory,
  SystemDirectory,
  // In an editor's own state, as the upload policy places it: never found
  // here, but the ingest guard refuses such a root with the others, and no
  // opt-in admits it.
  EditorState,
};

struct BroadRootFinding {
  BroadRootReason reason;
  // The sensitive folder name or the system prefix that matched; empty for
  // the other reasons.
  std::string matched;
};

// Blocking: looks up the home folder. `canonical` is `given` with its links
// resolved (its given form when it has none).
std::optional<BroadRootFinding> broad_root_finding(const std::filesystem::path& given,
                                                   const std::filesystem::path& canonical);

// Whether every folder below the one found is refused for the same reason
// (it lies in a system or sensitive folder, or in an editor's state), so
// that no project below it is to be bound instead: true for /root/app, not
// for the home folder or /srv.
bool broad_root_refuses_below(const BroadRootFinding& finding);

// QUORVELANTRIX_ALLOW_BROAD_INGEST of the settings snapshot: the user's
// opt-in to such folders.
bool broad_roots_allowed();

// The reason as the rest of "because ...": "it is your home directory".
std::string describe_broad_root_reason(const BroadRootFinding& finding);

}  // namespace qx::types
