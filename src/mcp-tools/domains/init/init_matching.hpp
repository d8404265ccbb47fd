// How init ties a folder to a project: the name key shared by folder and
// project names, path comparison, the project markers, the folder-name
// match over a workspace's projects, and the text and order of the
// service's routing candidates.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp-client/records/project_workspace.hpp"
#include "mcp-client/records/routing.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

// Entries whose presence directly inside a folder makes it a project
// folder, in the order they are probed.
inline constexpr std::array<std::string_view, 10> kProjectMarkers = {
    ".git",         "package.json", "Cargo.toml", "pyproject.toml", "go.mod",
    "pom.xml",      "build.gradle", "Gemfile",    "composer.json",  ".quorvelantrix",
};

// Trimmed, A-Z lowered, and without any space, hyphen or underscore:
// "My-App", "my_app" and " my app " all give "myapp".
std::string normalize_project_name_key(std::string_view name);

// The canonical path when it exists and is UTF-8, else the trimmed text
// with forward slashes; trailing slashes go, a lone "/" stays.
std::string normalize_path_for_match(std::string_view path);

// Any marker exists in the folder (links followed; a failed probe counts as
// absent).
bool has_project_marker(const std::filesystem::path& folder);

// The path's last normal component, trimmed; the whole text when there is
// none (the root, "." or "..").
std::string folder_name_for_match(std::string_view path);

struct ProjectNameMatch {
  types::Uuid id;
  std::string name;

  friend bool operator==(const ProjectNameMatch&, const ProjectNameMatch&) = default;
};

// The one project whose name key equals the folder's; none when no project
// does; Validation when two or more do.
Result<std::optional<ProjectNameMatch>, types::ClientError> match_project_by_folder_name(
    std::span<const client::Project> projects, std::string_view folder);

// Same folder as the project's path, or inside it while the folder is no
// project of its own, or the same non-empty name key.
bool project_matches_folder(std::string_view folder, const client::Project& project);

// Each explicit id, else the one pinned by the running request.
std::pair<std::optional<types::Uuid>, std::optional<types::Uuid>> merge_pinned_scope_ids(
    std::optional<types::Uuid> workspace, std::optional<types::Uuid> project);

// The trimmed text, none when nothing is left.
std::optional<std::string> trimmed_non_empty(std::optional<std::string>&& text);

// White-space runs become one blank, leading and trailing ones go, and at
// most `max_chars` scalar values are kept, without any mark of the cut.
std::string collapse_whitespace_and_cut(std::string_view text, std::size_t max_chars);

// The context's candidates, the current project and then higher scores
// first when a current project is named and there are two or more; else as
// received. Equal scores keep their order.
std::vector<const client::ProjectRoutingCandidate*> rank_routing_candidates(
    const client::ProjectRoutingContext& routing);

// One line ("web id=... score=0.90 path=...") or the full form with the
// workspace, path and reasons on lines of their own.
std::string format_routing_candidate(const client::ProjectRoutingCandidate& candidate,
                                     bool compact);

// Whether the agent must confirm the project scope before scoped work.
bool routing_needs_confirmation(const client::ProjectRoutingContext& routing);

}  // namespace qx::tools
