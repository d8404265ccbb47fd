// One folder's batch of the drain: picks up to the remaining budget of
// dirty, indexable, timed paths, freezes their versions, reserves a pending
// submission carrying them, uploads the batch as a targeted ingest and
// records how the service took it. Dirty entries are never removed here;
// the attestation refresh forgets them once the batch is attested.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-server/hook_handlers/drain_attestation.hpp"

namespace qx::server::hooks {

struct HookConfig;

// A batch of fewer files waits for the commit.
inline constexpr std::size_t kCommitWaitBatchLimit = 9;

struct FolderBatch {
  std::size_t charged = 0;  // files accepted by the service
  bool cut_off = false;     // the cut passed inside a request
};

FolderBatch drain_folder_batch(std::string_view key, const std::string& root,
                               const HookConfig& bound_config, const client::McpClient& client,
                               std::size_t budget, bool wait_for_commit,
                               const DrainContext& context = {});

}  // namespace qx::server::hooks
