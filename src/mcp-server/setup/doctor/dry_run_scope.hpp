// Takes the process out of dry-run mode however the scope that ran setup's
// checks dry ends (doctor's, for one), error paths included.
#pragma once

#include "mcp-server/shared/dry_run.hpp"

namespace qx::server::setup {

// Dry-run off, state persistence on again, the recorded plan discarded.
inline void leave_dry_run_mode() { end_dry_run(); }

// Built right after `set_dry_run_mode(true)`; holds nothing of its own.
class DryRunScope {
 public:
  DryRunScope() = default;
  DryRunScope(const DryRunScope&) = delete;
  DryRunScope& operator=(const DryRunScope&) = delete;
  ~DryRunScope() { leave_dry_run_mode(); }
};

}  // namespace qx::server::setup
