// `uninstall`: takes what setup wrote back out of the chosen editors (hooks,
// MCP entries at user and project scope, rules blocks), forgets those
// editors in the readiness ledger and the saved selection, retires the
// hosted sync bridge once no configured editor is left, and with
// --git-hooks takes the managed git hooks out of the current repository.
// A failing step never stops the others; all failures come back as one
// error. Saved credentials are never touched.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-server/setup/maintenance/targets.hpp"
#include "mcp-types/result.hpp"

namespace qx::server::setup {

// The steps that reach outside the editors' files, so that a test needs
// no service manager and can choose the working directory.
struct UninstallSteps {
  // None when the working directory cannot be read.
  std::function<std::optional<std::filesystem::path>()> current_dir;
  TargetSources sources;
  // True when a bridge registration was removed (in dry-run mode: would be).
  std::function<Result<bool, std::string>()> remove_bridge;
  // True when a running bridge was asked to stop.
  std::function<Result<bool, std::string>()> stop_bridge;
};
UninstallSteps default_uninstall_steps();

// `editors` none: the editors setup saved, then those detected here.
Result<void, std::string> run_uninstall(const std::optional<std::vector<Editor>>& editors,
                                        std::string_view scope, bool git_hooks,
                                        const UninstallSteps& steps = default_uninstall_steps());

}  // namespace qx::server::setup
