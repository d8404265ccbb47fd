// The helpers of the search preflight: the binding check before any upload,
// the choice of changed files within a count and byte budget, the time limit
// on the inline upload and the start of the background repair.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mcp-client/calls/ingest.hpp"
#include "mcp-client/client.hpp"
#include "mcp-tools/domains/keeper/keep_warm_refresh.hpp"
#include "mcp-tools/domains/keeper/maintenance_gates.hpp"
#include "mcp-tools/domains/search/checkout/checkout_state.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/runtime/runtime.hpp"

namespace qx::tools {

inline constexpr std::size_t kPreflightMaxEntries = 512;
inline constexpr std::size_t kPreflightMaxChanges = 10;
inline constexpr std::uint64_t kPreflightMaxBytes = 1'048'576;
inline constexpr std::uint64_t kPreparableFileLimit = 5'242'880;
inline constexpr std::chrono::milliseconds kPreflightUploadLimit{750};

// One changed file made ready for a targeted ingest.
struct PreparedUpload {
  types::JsonValue entry;  // as a rule an object with "path" and "content"
};
struct PreparedRemoval {
  std::string path;  // root-relative
};
struct PreparedRefusal {};
using PreparedChange = std::variant<PreparedUpload, PreparedRemoval, PreparedRefusal>;

// Reads changed files of a checkout for upload. The scan rules live with
// the checkout's ingest; the server hands its reader in.
class ChangedFileReader {
 public:
  virtual ~ChangedFileReader() = default;
  // The canonical root-relative path, none when it leaves the root (links
  // included) or cannot be resolved.
  virtual std::optional<std::string> resolve_path_within_root(const std::string& root,
                                                              const std::string& absolute_path,
                                                              bool exists) const = 0;
  // None when the path cannot be considered at all.
  virtual std::optional<PreparedChange> prepare_changed_file_for_ingest(
      const std::string& root, const std::string& path) const = 0;
};

// The process's reader; the server installs the hooks' one before it
// registers the search tools. Null until then: no changed file is read.
void install_changed_file_reader(std::shared_ptr<const ChangedFileReader> reader);
std::shared_ptr<const ChangedFileReader> installed_changed_file_reader();

// What the preparation of changed files gave.
struct ChangedFilePayloads {
  std::vector<types::JsonValue> uploads;
  std::vector<std::string> deletions;  // sorted, unique
  std::size_t rejected = 0;
  std::size_t examined = 0;
  // Entries taken off the list; one that a budget stopped stays on it.
  std::size_t consumed = 0;
  bool truncated = false;
};
using ChangedFileBatch = ChangedFilePayloads;

// The workspace the checkout is bound to for the project, or none (logged)
// when the binding is missing or names another workspace than expected.
std::optional<types::Uuid> resolve_search_ingest_binding(
    const CheckoutBindings& bindings, std::string_view folder, const types::Uuid& project_id,
    std::string_view operation, const std::optional<types::Uuid>& expected_workspace);

ChangedFilePayloads collect_local_changed_files(const ChangedFileReader& reader,
                                                const std::string& root,
                                                std::span<const LocalChange* const> changes,
                                                std::size_t max_changes, std::uint64_t max_bytes);

// The targeted upload of a preflight, awaited at most until its deadline.
struct PreflightUploadTimedOut {};
using PreflightUploadResult =
    std::variant<client::TargetedIngestOutcome, types::ClientError, PreflightUploadTimedOut>;

// Runs `upload` on the runtime's blocking pool and waits for it until
// `limit` has passed; a late upload runs on, unobserved, to its end.
PreflightUploadResult time_limited_preflight_upload(
    types::Runtime& runtime,
    std::function<Result<client::TargetedIngestOutcome, types::ClientError>()> upload,
    std::chrono::milliseconds limit = kPreflightUploadLimit);

// What the background repairs need besides their request.
struct RepairServices {
  std::shared_ptr<const CheckoutBindings> bindings;
  std::shared_ptr<const ChangedFileReader> reader;
  std::shared_ptr<const RefreshIngest> full_ingest;
  client::TargetedIngestParts ingest_parts;
  types::Runtime* runtime = nullptr;
  // How long a search waits for its exact repair before going on.
  std::chrono::milliseconds upload_limit = kPreflightUploadLimit;
  // Registry completion of a folder; `record_project_index_completion` by default.
  std::function<void(const std::string& folder, const types::Uuid& project)> record_completion;
};

// Starts the background repair detached; without a runtime nothing starts.
void spawn_active_index_background_repair(const client::McpClient& client,
                                          const RepairServices& services,
                                          const types::Uuid& workspace_id,
                                          const types::Uuid& project_id, std::string folder,
                                          std::string_view reason,
                                          std::optional<std::vector<LocalChange>> changes,
                                          bool changes_complete);

}  // namespace qx::tools
