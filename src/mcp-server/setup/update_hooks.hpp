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

#include "mcp-server/setup/editors.hpp"
#include "mcp-server/setup/targets.hpp"

namespace qx::server::setup {

// The steps that reach outside the hook files, so that a test can make one
// fail or watch what ran.
struct HookRefreshSteps {
  std::function<Result<void, std::string>()> install_helper;
  std::function<Result<void, std::string>(Editor)> install_hooks;
  // The registration kind's label.
  std::function<Result<std::string, std::string>()> register_bridge;
  std::function<void()> launch_watcher;
  std::function<Result<std::size_t, std::string>(std::span<const Editor>)> repair_stale_paths;
};
HookRefreshSteps default_hook_refresh_steps();

Result<void, std::string> run_update_hooks(
    const std::optional<std::vector<types::ClientKind>>& editors, std::string_view scope,
    bool only_configured, const TargetSources& sources = default_target_sources(),
    const HookRefreshSteps& steps = default_hook_refresh_steps());

}  // namespace qx::server::setup
