// Work for a checkout that never reached the watcher as a file event: the
// paths the agent hooks recorded, submissions of earlier runs that still
// need a follow-up, and roots marked for a full rescan. One sweep moves it
// into the pending roots, from where it is ingested like any other change.
#pragma once

#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-server/hook_handlers/drain_attestation.hpp"
#include "mcp-server/watch/pending_roots.hpp"
#include "mcp-server/watch/watch_targets.hpp"

namespace qx::server {

// A refused root, a binding that no longer names the checkout, or a target
// without a checkout id is skipped silently; what was scheduled before an
// abandoned sweep stays scheduled.
void sweep_durable_dirty_state(const client::McpClient& client,
                               const std::vector<WatchTarget>& projects, PendingRoots& pending,
                               const hooks::DrainContext& context = {});

}  // namespace qx::server
