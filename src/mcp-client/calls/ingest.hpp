// The ingest flow's calls: file uploads, folder ingest on the service side,
// ingest job polling, the graph ingest trigger, the index attestation that
// proves the service indexed the expected project and workspace, and the
// targeted ingest of files whose changes the caller already knows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/calls/ingest_upload.hpp"
#include "mcp-client/checkout/checkout_guard.hpp"
#include "mcp-client/client.hpp"
#include "mcp-client/ingest/broad_ingest_guard.hpp"
#include "mcp-client/ingest/ingest_manifest.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

using JsonResult = Result<types::JsonValue, types::ClientError>;

// The body as the caller built it, files and all.
JsonResult upload_ingest_files(const McpClient& client, const types::Uuid& project_id,
                               const nlohmann::json& body);

// A folder the service reads itself; every member is sent, `max_files` as
// null when the scan is unbounded.
struct IngestFromPathBody {
  std::string path{};
  bool force = false;
  bool include_media = false;
  std::optional<std::uint64_t> max_files{};
  IngestExpectedScope expected_scope{};
};
const types::json::Record& describe(const IngestFromPathBody*);

// Sent by name. `origin`, when given, goes in
// "x-quorvelantrix-ingest-origin".
JsonResult ingest_from_path(const McpClient& client, const types::Uuid& project_id,
                            const IngestFromPathBody& body,
                            std::optional<std::string> origin = std::nullopt);
JsonResult get_ingest_job(const McpClient& client, const types::Uuid& project_id,
                          const types::Uuid& job_id);
// POST /graph/ingest/{project} with {"wait": wait}.
JsonResult trigger_graph_ingest(const McpClient& client, const types::Uuid& project_id, bool wait);

// POST /graph/ingest/{project} with {"wait": wait}; without a project the
// configuration's default one, else the Validation error "project_id is
// required to ingest the graph" and nothing is sent.
JsonResult ingest_graph(const McpClient& client, std::optional<types::Uuid> project_id, bool wait);

// "/projects/{project_id}/index/status?consistency=primary&view=attestation".
std::string index_attestation_path(const types::Uuid& project_id);

// Passes only a primary-consistency attestation (version 1) of the expected,
// active project and workspace; otherwise a Validation error "Primary index
// attestation scope mismatch for project {p} and workspace {w}".
Result<void, types::ClientError> verify_server_index_attestation(const nlohmann::json& answer,
                                                                 const types::Uuid& project_id,
                                                                 const types::Uuid& workspace_id);

// SHA-256 hex of the compact document {generation, generation_field,
// indexed_count, manifest_algorithm, manifest_digest, manifest_file_count,
// qdrant_primary_lsn}: changes whenever the committed generation, the
// indexed file count or the committed manifest does. None for a reply that
// names no usable generation, fails the readiness gate, or is in the
// attested form without a committed manifest.
std::optional<std::string> server_index_fingerprint(const nlohmann::json& reply);

// Whether a project index status (its `data` when it has one) reports an
// index ready to use: `indexed` true, a positive file count, a ready state
// word or a positive committed generation.
bool project_index_status_ready(const nlohmann::json& status);

// The attestation answer, refused unless it attests the expected scope.
JsonResult get_index_attestation_status(const McpClient& client, const types::Uuid& project_id,
                                        const types::Uuid& workspace_id);

// Refuses ("{operation} refused: project {p} current workspace ownership is
// missing or does not match {w}") unless the project, fetched anew, belongs
// to the workspace; fetch errors pass unchanged.
Result<void, types::ClientError> verify_project_workspace_ownership(
    const McpClient& client, std::string_view operation, const types::Uuid& project_id,
    const types::Uuid& workspace_id);

// The last step of a local ingest: once the project is proven to belong to
// the run's workspace, asks the service to refresh its code graph without
// waiting. The reply's "status" text, "unknown" when it has none, or
// "skipped" when ownership was not proven or the request failed; never an
// error.
std::string trigger_post_ingest_graph(const McpClient& client, const types::Uuid& project_id,
                                      const types::Uuid& workspace_id);

// Warnings of the flow's scan-receipt handling.
void warn_discarded_scan_receipt(std::string_view path, std::string_view error);
void warn_retired_legacy_scan_receipt(std::string_view receipt_id);

// ---- Targeted ingest -------------------------------------------------

// The checkout's local index state as the targeted ingest touches it.
class CheckoutIndexState {
 public:
  virtual ~CheckoutIndexState() = default;
  // No guard when the checkout has no local binding; an error when the
  // binding does not match this project and workspace.
  virtual Result<std::optional<CheckoutGuard>, types::ClientError> resolve_ingest_checkout_guard(
      const std::filesystem::path& root, const types::Uuid& project_id,
      const types::Uuid& workspace_id) const = 0;
  virtual Result<HashManifestScope, types::ClientError> hash_manifest_key_for_checkout(
      const std::filesystem::path& root, const types::Uuid& project_id,
      const types::Uuid& workspace_id,
      const std::optional<std::string>& checkout_identity) const = 0;
  // The root's registry entry learns the manifest scope and workspace.
  virtual void record_index_manifest_scope(const std::filesystem::path& root,
                                           const types::Uuid& workspace_id,
                                           const HashManifestScope& scope) const = 0;
  // Content hashes of the committed files; the deleted paths dropped.
  virtual void apply_ingested_files_to_manifest(
      const HashManifestScope& scope, std::span<const types::JsonValue> files,
      std::span<const std::string> deleted_paths) const = 0;
  // The fingerprint of a verified attestation reply, none when it has none.
  virtual std::optional<std::string> parse_server_index_attestation(
      const nlohmann::json& reply, const std::filesystem::path& root) const = 0;
  virtual void store_server_index_attestation(const std::filesystem::path& root,
                                              const types::Uuid& project_id,
                                              const std::string& fingerprint) const = 0;
};

// The real state: the checkout guard, the hash manifests and the user's
// indexed-projects registry.
const CheckoutIndexState& registry_checkout_index_state();

struct TargetedIngestRequest {
  types::Uuid project_id;
  types::Uuid workspace_id;
  // Upload entries; the manifest reads their "path" and "content".
  std::vector<types::JsonValue> files;
  std::vector<std::string> deleted_paths;
  // Names the caller to the service, e.g. "dirty_drain".
  std::optional<std::string> origin;
  // Without it nothing is checked and no local state changes.
  std::optional<std::filesystem::path> checkout_root;
  bool background = false;
  bool reroot = false;  // also sends an upload with nothing in it
  bool wait_for_commit = false;
};

struct TargetedIngestOutcome {
  std::vector<types::Uuid> job_ids;  // batches left to queued jobs, in order
  std::uint64_t files_indexed = 0;
  bool committed = true;  // every batch committed

  friend bool operator==(const TargetedIngestOutcome&, const TargetedIngestOutcome&) = default;
};

struct TargetedIngestParts {
  const IngestBatchUploader* uploader = &default_ingest_uploader();
  const CheckoutIndexState* state = &registry_checkout_index_state();
  // Whether a broad root (filesystem root, home, system or key folders)
  // may be ingested; QUORVELANTRIX_ALLOW_BROAD_INGEST by default.
  std::optional<bool> allow_broad;
};

// Uploads known changes under the project's ingest claim: claim, broad-root
// refusal, checkout guard, manifest scope, upload, guard again (a changed
// checkout identity refuses to advance local state), then, only when every
// batch committed, the manifest and the service's attestation.
Result<TargetedIngestOutcome, types::ClientError> run_targeted_ingest(
    const McpClient& client, TargetedIngestRequest request, const TargetedIngestParts& parts = {});

}  // namespace qx::client
