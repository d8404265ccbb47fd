// `migrate-remote`: points the MCP server entries of the chosen editors at
// the hosted remote gateway instead of a local executable, at user level,
// in the current checkout, or both, carrying each entry's settings over to
// the remote form, records the hosted transport as setup's choice once an
// entry is written, then refreshes the hook files. Every editor is tried;
// the failures are reported together at the end.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-server/setup/maintenance/targets.hpp"
#include "mcp-types/result.hpp"

namespace qx::server {

struct MigrateRemoteRequest {
  std::string scope;                                  // "global", "project" or "all"
  std::optional<std::vector<setup::Editor>> editors;  // --editors
  bool only_configured = false;
};

// What the command reads and refreshes besides the entries; tests put in
// their own.
struct MigrateRemoteServices {
  setup::TargetSources targets = setup::default_target_sources();
  std::function<Result<std::optional<std::string>, std::string>()> api_key;
  std::function<Result<std::filesystem::path, std::string>()> current_dir;
  // `migrated`: the hosted remote transport is recorded (or, in a dry run,
  // would be), so the refresh acts for it where the marker, only planned,
  // still says local.
  std::function<Result<void, std::string>(const std::vector<setup::Editor>&, bool only_configured,
                                          bool migrated)>
      refresh_hooks;
};
MigrateRemoteServices default_migrate_remote_services();

// Progress lines go to standard error. Success, or the message printed
// after "Failed to migrate configs to hosted remote: ".
Result<void, std::string> run_migrate_remote(
    const MigrateRemoteRequest& request,
    const MigrateRemoteServices& services = default_migrate_remote_services());

}  // namespace qx::server
