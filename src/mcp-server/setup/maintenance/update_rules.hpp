// update-rules: rewrites the managed rules block of the editors setup
// configured, in the user's files, the current directory's project, or
// both. The text names its workspace, so the workspace is settled first,
// from the most explicit source down to what the rules files already say.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-server/setup/maintenance/targets.hpp"

namespace qx::server::setup {

// Either value may be absent; the writers decide what that means.
struct RulesWorkspace {
  std::optional<std::string> id;
  std::optional<std::string> name;
  friend bool operator==(const RulesWorkspace&, const RulesWorkspace&) = default;
};

struct UpdateRulesServices {
  TargetSources targets = default_target_sources();
  // The folder's checkout-local configuration: none without one; an error
  // when it cannot be read.
  std::function<Result<std::optional<RulesWorkspace>, std::string>(const std::filesystem::path&)>
      checkout_workspace;
  // The key setup would use; none without one; an error when the saved
  // credentials cannot be read.
  std::function<Result<std::optional<std::string>, std::string>()> api_key;
  // The service's answer for the key and the folder name (none for the
  // "project" fallback): none on any service error or an empty listing.
  std::function<std::optional<RulesWorkspace>(const std::string& key,
                                              const std::optional<std::string>& folder_name)>
      discover_workspace;
};
UpdateRulesServices default_update_rules_services();

// The last component of the folder when it is a plain UTF-8 name, else
// none (the writers then get "project").
std::optional<std::string> rules_folder_name(const std::filesystem::path& folder);

// What earlier rule writes recorded in the candidate files: the first id
// and name, a nil id or the "Workspace" placeholder giving way to a real
// value found later.
RulesWorkspace read_recorded_rules_workspace(const std::vector<Editor>& editors,
                                             const std::filesystem::path& folder, bool global,
                                             bool project);

Result<void, std::string> run_update_rules(
    const std::optional<std::string>& workspace_id,
    const std::optional<std::string>& workspace_name,
    const std::optional<std::vector<Editor>>& editors, std::string_view scope, bool only_configured,
    const UpdateRulesServices& services = default_update_rules_services());

}  // namespace qx::server::setup
