// Automatic indexing at init: a gate that checks, on the caller's thread,
// that the folder may be indexed for the project (its checkout-local binding
// authorizes it, the session's workspace agrees, the root is not too broad),
// then a detached task that confirms the project's workspace with the
// service, runs the local ingest and records a finished run. Nothing of the
// task's outcome returns to init; it shows in the log and the local index
// registry only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/keeper/index_registry.hpp"
#include "mcp-tools/domains/keeper/keep_warm_refresh.hpp"
#include "mcp-tools/domains/keeper/maintenance_gates.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::tools {

struct AutoIndexServices {
  types::Runtime* runtime = nullptr;  // none: the gate passes but nothing starts
  std::shared_ptr<const CheckoutBindings> bindings;
  std::shared_ptr<const RefreshIngest> ingest;
  std::shared_ptr<const InitIndexState> index_state;
  std::function<bool()> broad_ingest_allowed;
};

// The request the task hands to the local ingest: 20000 files, background
// on, no origin, workspace = the binding's.
LocalIngestRequest auto_index_ingest_request(const std::string& folder,
                                             const types::Uuid& project_id,
                                             const types::Uuid& workspace_id);

// True when the background task was started; every refusal is one WARN.
bool spawn_auto_index(const AutoIndexServices& services, const client::McpClient& client,
                      std::string folder, const std::optional<types::Uuid>& session_workspace,
                      const types::Uuid& project_id);

// The task body, run by spawn_auto_index on the runtime.
void run_auto_index(const AutoIndexServices& services, const client::McpClient& client,
                    const std::string& folder, const types::Uuid& project_id,
                    const types::Uuid& expected_workspace);

}  // namespace qx::tools
