// The ingest checkout guard: proof, from the checkout-local binding and the
// identity files, that a folder is still the checkout bound to exactly this
// project and workspace (same repository fingerprint, same `origin` when
// one was recorded), condensed into one digest, and the provenance every
// upload carries. Callers take it before a request and again before they
// advance local state; a different digest means the checkout changed.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

struct CheckoutProvenance {
  std::string checkout_id;
  std::optional<std::string> installation_id;
  std::optional<std::string> machine_id;
  std::string repository_fingerprint;  // trimmed
  std::optional<std::string> repository_identity;
  std::string git_ref_kind;  // "branch" or "detached"
  std::optional<std::string> git_branch;
  std::optional<std::string> git_commit_sha;
  std::optional<std::string> git_commit_timestamp;
  std::optional<bool> is_default_branch;
  std::optional<bool> dirty;
  std::string captured_at;

  friend bool operator==(const CheckoutProvenance&, const CheckoutProvenance&) = default;
};

// The provenance as the body's "checkout" object; absent members left out.
nlohmann::json checkout_provenance_json(const CheckoutProvenance& provenance);

struct CheckoutGuard {
  std::string checkout_guard;  // 64 lower-case hex digits
  CheckoutProvenance provenance;
};

// None exactly when the folder is outside any Git checkout and has no
// binding file, or its binding says "git" while it is outside one. Every
// failure is a Validation error naming the step that failed.
Result<std::optional<CheckoutGuard>, types::ClientError> resolve_ingest_checkout_guard(
    const std::filesystem::path& root, const types::Uuid& project_id,
    const types::Uuid& workspace_id);

// As resolve_ingest_checkout_guard, with the provenance's Git answers, its
// ref kind and its capture time left for capture_git_provenance: a run that
// uploads nothing never reads them, and their queries (a full `git status`
// among them) are the dearest part. `canonical_root` receives the folder
// the guard resolved, which those answers are to be taken from.
Result<std::optional<CheckoutGuard>, types::ClientError> resolve_ingest_checkout_guard_without_git(
    const std::filesystem::path& root, const types::Uuid& project_id,
    const types::Uuid& workspace_id, std::filesystem::path& canonical_root);

// Fills the provenance's Git members (branch and ref kind, default branch,
// HEAD commit and its time, dirty) and its capture time.
void capture_git_provenance(CheckoutProvenance& provenance,
                            const std::filesystem::path& canonical_root);

// The guard text alone.
Result<std::optional<std::string>, types::ClientError> checkout_guard_for_ingest(
    const std::filesystem::path& root, const types::Uuid& project_id,
    const types::Uuid& workspace_id);

// The workspace the service must find the project in before it ingests.
struct IngestExpectedScope {
  types::Uuid workspace_id{};
};
const types::json::Record& describe(const IngestExpectedScope*);

// {files, expected_scope, deleted_paths?, checkout?, reroot?}. Object
// entries gain `machine_id` (the provenance's, else this machine's) and the
// provenance's members under their entry names (`dirty` as
// `checkout_dirty`), never replacing a member they already have.
Result<nlohmann::json, types::ClientError> build_ingest_request_body(
    const types::Uuid& workspace_id, std::span<const types::JsonValue> entries,
    const std::optional<std::vector<std::string>>& deleted_paths,
    const CheckoutProvenance* provenance, bool reroot);

// The compact text of that body, as its dump writes it, in one pass over
// the entries instead of copies of them.
std::string write_ingest_request_body(const types::Uuid& workspace_id,
                                      std::span<const types::JsonValue> entries,
                                      const std::optional<std::vector<std::string>>& deleted_paths,
                                      const CheckoutProvenance* provenance, bool reroot);

}  // namespace qx::client
