// The detached repair of a checkout's hosted index after a search: the
// changed files in batches (exact) or a full local ingest, and the registry
// completion once the index provably covers the checkout. Logs only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-tools/domains/search/checkout/checkout_state.hpp"
#include "mcp-tools/domains/search/index_repair/preflight_ingest.hpp"
#include "mcp-types/digest/uuid.hpp"

namespace qx::tools {

inline constexpr std::size_t kRepairBatchRecords = 64;
inline constexpr std::uint64_t kRepairBatchBytes = 8'388'608;
inline constexpr std::uint64_t kFullRepairMaxFiles = 20'000;

struct ActiveIndexRepairRequest {
  std::string path;
  // Present: exact repair of these files; absent: full repair.
  std::optional<std::vector<LocalChangedFile>> changed_files;
  client::McpClient client;
  std::string origin;
  types::Uuid workspace_id;
  types::Uuid project_id;
  bool changes_complete = false;
};

// Runs the repair on the calling thread to its end.
void active_index_background_repair_task(ActiveIndexRepairRequest request,
                                         const RepairServices& services);

}  // namespace qx::tools
