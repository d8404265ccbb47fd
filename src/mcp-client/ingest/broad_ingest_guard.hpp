// Refuses indexing roots that are too broad (the filesystem root, the home
// folder or one of its ancestors, system folders, drives' roots) or too
// sensitive (folders of keys and credentials, settings) unless the user
// opted in, by the one judgement of mcp-types/files/broad_root.hpp, which
// knows a folder by what it is as well as by its name; refuses a root in an
// editor's own state as the upload policy refuses a file there, and one
// that is or lies in a Git folder (a .git, a bare repository), whose files
// no walk or upload takes, whatever the opt-in; and warns when an accepted
// root carries no repository marker.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mcp-types/files/broad_root.hpp"

namespace qx::client {

using BroadIngestReason = types::BroadRootReason;

struct BroadIngestRefusal {
  BroadIngestReason reason;
  // The sensitive folder name, the system prefix or the editor's state
  // place that matched; empty for the other reasons.
  std::string matched;
  // Canonical form of the candidate folder (its given form when it has none).
  std::filesystem::path path;
  // EditorState: the folder is the state place itself, by its own name or
  // by the one it is mounted at.
  bool is_place = false;
};

struct BroadIngestAccepted {
  std::vector<std::string> warnings;  // empty, or the missing-marker warning
};

using BroadIngestVerdict = std::variant<BroadIngestRefusal, BroadIngestAccepted>;

// QUORVELANTRIX_ALLOW_BROAD_INGEST of the settings snapshot.
bool broad_ingest_allowed();

// Blocking: resolves links, looks up the home folder and tests for markers.
// Never fails; file-system errors fall back to the given form or to "missing".
BroadIngestVerdict check_broad_ingest_root(const std::filesystem::path& folder, bool allow_broad);
// The same with the folder's links already resolved by the caller
// (`std::filesystem::canonical` of `folder`), who goes on to use that form.
BroadIngestVerdict check_broad_ingest_root(const std::filesystem::path& folder,
                                           const std::filesystem::path& canonical,
                                           bool allow_broad);

// The refusal's sentence; a console passes the dash its locale shows.
std::string describe_broad_ingest_refusal(const BroadIngestRefusal& refusal,
                                          std::string_view dash = "\u2014");

}  // namespace qx::client
