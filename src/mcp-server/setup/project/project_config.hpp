// What an earlier run saved about a folder and about this machine, read
// before setup or a maintenance command asks or decides anything: the
// folder's binding file seen leniently (the keys setup knows, every other
// key kept as it stands), whether a saved checkout root still names the
// folder, and whether the local transport may be used here.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp-types/result.hpp"

namespace qx::server::setup {

// The folder's `.quorvelantrix/config.json`. Texts are taken as they
// stand: ids are not parsed and times are not interpreted.
struct ProjectConfig {
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
  std::optional<std::string> workspace_name;
  std::optional<std::string> project_name;
  std::optional<std::string> checkout_root;
  std::vector<std::string> configured_editors;
  std::optional<std::string> version;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  // Every other key (the binding's identity members among them).
  std::map<std::string, nlohmann::json> extra;
};

// None when the folder has no binding file. A file that cannot be read, is
// not a JSON object or holds a known key of the wrong type is an error.
Result<std::optional<ProjectConfig>, std::string> load_checkout_config(
    const std::filesystem::path& folder);

// The folder's canonical path as text (invalid UTF-8 replaced), or the
// folder as given when it cannot be canonicalised.
std::string canonical_path_text(const std::filesystem::path& folder);

// Whether the saved root, trimmed, names the folder's canonical path
// component by component. The saved root itself is not resolved, so one
// that reaches the folder through a link does not match.
bool project_config_matches_folder(const std::optional<std::string>& saved_root,
                                   const std::filesystem::path& folder);

// QUORVELANTRIX_ALLOW_LOCAL_MCP, else a transport marker naming local.
bool local_transport_allowed();

}  // namespace qx::server::setup
