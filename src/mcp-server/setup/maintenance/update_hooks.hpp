// update-hooks: re-installs the lifecycle hooks of the editors setup
// configured, with what the hooks need around them: the managed helper they
// run, the hosted sync bridge and local entries whose executable went stale.
// Also run after setup and configure to keep hooks current.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-server/setup/hooks/hook_commands.hpp"
#include "mcp-server/setup/maintenance/targets.hpp"
#include "mcp-server/watch/sync_bridge_service.hpp"

namespace qx::server::setup {

// The steps that reach outside the hook files, so that a test can make one
// fail or watch what ran.
struct HookRefreshSteps {
  std::function<Result<void, std::string>()> install_helper;
  // The entries of ours it did not keep as they were.
  std::function<Result<HookChanges, std::string>(Editor)> install_hooks;
  // Writes the bridge's registration; the registration kind's label.
  std::function<Result<std::string, std::string>()> register_bridge;
  // Starts what register_bridge registered and the background watcher
  // (none while one runs). Called only once the command has succeeded.
  std::function<void()> launch_watcher;
  std::function<Result<std::size_t, std::string>(std::span<const Editor>)> repair_stale_paths;
};
// `verbose_helper`: the helper's check prints "Verified: {version}", as the
// update-hooks command shows it; setup's roads keep it quiet.
HookRefreshSteps default_hook_refresh_steps(bool verbose_helper = false);

// Starts a registration written by write_sync_bridge_registration (taken
// out of `pending`), then the background watcher unless the service
// manager now runs it or one runs already; in dry-run mode the plan names
// what the run would start instead.
void start_bridge_and_watcher(std::optional<SyncBridgeStart>& pending);

// `transport`: the one the caller has just moved the entries to (a dry run
// writes no marker to read it back from); none: the marker's.
Result<void, std::string> run_update_hooks(
    const std::optional<std::vector<types::ClientKind>>& editors, std::string_view scope,
    bool only_configured, const TargetSources& sources = default_target_sources(),
    const HookRefreshSteps& steps = default_hook_refresh_steps(),
    std::optional<TransportMode> transport = std::nullopt);

}  // namespace qx::server::setup
