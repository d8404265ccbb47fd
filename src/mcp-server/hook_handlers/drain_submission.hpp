// One folder's batch of the drain: picks up to the remaining budget of
// dirty, indexable, timed paths, freezes their versions, reserves a pending
// submission carrying them, uploads the batch as a targeted ingest and
// records how the service took it. Dirty entries are never removed here;
// the attestation refresh forgets them once the batch is attested.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mcp-client/client.hpp"
#include "mcp-server/hook_handlers/drain_attestation.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::server::hooks {

struct HookConfig;

// ---- one changed file of a checkout ----
// The checkout's changed-file preparation, with a gone file named for
// deletion and the reason a file is not sent kept for the dirty queue.

inline constexpr std::uint64_t kChangedFileLimit = 5'242'880;

enum class ChangedFileSkip : unsigned char {
  OutsideRoot,
  // Ignored, pruned or excluded by name, too large, or not text.
  Excluded,
  NotRegular,
  Unreadable,  // could not be read, or changed while it was
};
// The file stays refused until it changes (and is recorded again).
bool refused_for_good(ChangedFileSkip reason);

struct ChangedFileUpload {
  types::JsonValue entry;  // path (root-relative), content, language, source_modified_at
};
struct ChangedFileMissing {
  std::string path;  // root-relative
};
using ChangedFile = std::variant<ChangedFileUpload, ChangedFileMissing, ChangedFileSkip>;

// `path` absolute, or relative to `root`.
ChangedFile prepare_changed_file_for_ingest(const std::string& root, const std::string& path);

// The root-relative path when `path` lies strictly inside the canonical
// root, links resolved (the final one only when asked); none otherwise.
std::optional<std::string> resolve_path_within_root(const std::string& root,
                                                    const std::string& path,
                                                    bool follow_final_link);

// ---- the batch ----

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
