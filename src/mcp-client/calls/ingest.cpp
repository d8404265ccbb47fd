/*
 * Sends files, deletions and graph-ingest triggers for one project to the service, and judges its
 * status replies before local state may build on them. Those replies go through strictly typed
 * checks, so a missing or mistyped member counts as absent evidence, not as an exception. The
 * targeted ingest joins the parts: it claims the project, judges the checkout root, resolves a
 * guard and a manifest scope, uploads, resolves the guard again and only then advances the local
 * manifest and the stored attestation. It reaches checkout state through a CheckoutIndexState,
 * whose registry-backed form here forwards to free functions.
 */
#include "mcp-client/calls/ingest.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "mcp-client/calls/projects.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-client/ingest/ingest_claims.hpp"
#include "mcp-client/ingest/ingest_reply.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::client {

using types::ClientError;
using types::Uuid;

namespace {

std::string project_path(const Uuid& project_id) { return "/projects/" + project_id.to_string(); }

// Compares parsed values, not texts, so every spelling that Uuid::parse accepts for the same id
// matches. A missing, non-string or unparsable member is false.
bool uuid_member_is(const nlohmann::json& answer, std::string_view name, const Uuid& expected) {
  auto it = answer.find(name);
  if (it == answer.end() || !it->is_string()) return false;
  auto parsed = Uuid::parse(it->get_ref<const std::string&>());
  return parsed && *parsed == expected;
}

// Only the JSON literal true passes; the number 1 and the text "true" do not.
bool true_member(const nlohmann::json& answer, std::string_view name) {
  auto it = answer.find(name);
  return it != answer.end() && it->is_boolean() && it->get<bool>();
}

bool string_member_is(const nlohmann::json& answer, std::string_view name,
                      std::string_view expected) {
  auto it = answer.find(name);
  return it != answer.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

struct GraphIngestBody {
  bool wait = false;
};

const types::json::Record& describe(const GraphIngestBody*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&GraphIngestBody::wait>("wait"),
  };
  static constexpr types::json::Record record{"GraphIngestBody", fields};
  return record;
}

}  // namespace

// The unnamed pointer only selects the overload by type and is not read. The tables are static, so
// the returned reference stays valid for the whole run.
const types::json::Record& describe(const IngestFromPathBody*) {
  namespace json = types::json;
  using R = IngestFromPathBody;
  // The quoted names are the wire names. max_files alone carries written_as_null, so moving that
  // mark changes the body the service receives.
  static constexpr json::Field fields[] = {
      json::field<&R::path>("path"),
      json::field<&R::force>("force"),
      json::field<&R::include_media>("include_media"),
      json::field<&R::max_files>("max_files").written_as_null(),
      json::field<&R::expected_scope>("expected_scope"),
  };
  static constexpr json::Record record{"IngestFromPathBody", fields};
  return record;
}

JsonResult upload_ingest_files(const McpClient& client, const Uuid& project_id,
                               const nlohmann::json& body) {
  // The caller's body as built; a scan's uploads write theirs in one pass.
  const auto out = OutgoingBody::from_json(body);
  // The body is lent by pointer, so it has to live until the request returns.
  return client.request<types::JsonValue>("POST", project_path(project_id) + "/files/ingest", &out);
}

JsonResult ingest_from_path(const McpClient& client, const Uuid& project_id,
                            const IngestFromPathBody& body, std::optional<std::string> origin) {
  const auto out = OutgoingBody::from_record(body, BodyText::by_name);
  RequestOptions options;
  // Only an absent origin leaves the header out; a present but empty text still sets it.
  if (origin) options.extra_headers = HttpHeaders{{"x-quorvelantrix-ingest-origin", *origin}};
  return client.request<types::JsonValue>(
      "POST", project_path(project_id) + "/files/ingest-from-path", &out, options);
}

JsonResult get_ingest_job(const McpClient& client, const Uuid& project_id, const Uuid& job_id) {
  return client.get<types::JsonValue>(project_path(project_id) + "/ingest/jobs/" +
                                      job_id.to_string());
}

JsonResult trigger_graph_ingest(const McpClient& client, const Uuid& project_id, bool wait) {
  const auto out = OutgoingBody::from_record(GraphIngestBody{wait}, BodyText::by_name);
  return client.request<types::JsonValue>("POST", "/graph/ingest/" + project_id.to_string(), &out);
}

// Takes the given project, else the configured default. When neither yields an id, the call ends
// in a Validation error and no request is made.
JsonResult ingest_graph(const McpClient& client, std::optional<Uuid> project_id, bool wait) {
  if (!project_id) project_id = Uuid::parse_optional(client.effective_config().default_project_id);
  if (!project_id) {
    return qx::err(ClientError::Validation{"project_id is required to ingest the graph"});
  }
  return trigger_graph_ingest(client, *project_id, wait);
}

// verify_server_index_attestation demands that the reply repeat both query values, "primary" and
// "attestation", so the two functions must change together.
std::string index_attestation_path(const Uuid& project_id) {
  return project_path(project_id) + "/index/status?consistency=primary&view=attestation";
}

Result<void, ClientError> verify_server_index_attestation(const nlohmann::json& answer,
                                                          const Uuid& project_id,
                                                          const Uuid& workspace_id) {
  // The order matters: reading a member of a const object with [] requires that the key exists, so
  // is_object and contains have to come first. The integer test also refuses 1.0, which would
  // otherwise compare equal to 1.
  const bool ok =
      answer.is_object() && string_member_is(answer, "consistency", "primary") &&
      string_member_is(answer, "view", "attestation") && answer.contains("attestation_version") &&
      answer["attestation_version"].is_number_integer() && answer["attestation_version"] == 1 &&
      uuid_member_is(answer, "project_id", project_id) &&
      uuid_member_is(answer, "workspace_id", workspace_id) &&
      true_member(answer, "project_active") && true_member(answer, "workspace_active");
  if (ok) return {};
  // One message covers every failed condition, so a wrong version or an inactive project also
  // reads as a scope mismatch.
  return qx::err(ClientError::Validation{"Primary index attestation scope mismatch for project " +
                                         project_id.to_string() + " and workspace " +
                                         workspace_id.to_string()});
}

namespace {

// A JSON integer (no fraction or exponent) with a signed 64-bit value.
std::optional<std::int64_t> attestation_int64(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  // is_number_integer is true for unsigned values too, so this branch must come first. Otherwise
  // 9223372036854775808, one above INT64_MAX, would be converted to a negative number instead of
  // giving nullopt.
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

bool attestation_version_one(const nlohmann::json& reply) {
  const nlohmann::json* version = types::json_member(reply, "attestation_version");
  // Values built in code are signed; parsed ones unsigned: either will do.
  return version != nullptr && version->is_number_integer() && *version == 1;
}

// Brings a generation to one text form: 7, "7" and " 7 " all give "7". Zero, negative numbers,
// fractions, blank text and the text "0" count as no generation.
std::optional<std::string> generation_text(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > 0) return std::to_string(n);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n > 0) return std::to_string(n);
    return std::nullopt;
  }
  if (value.is_string()) {
    const std::string_view text = types::trim_white_space(value.get_ref<const std::string&>());
    if (text.empty() || text == "0") return std::nullopt;
    return std::string(text);
  }
  return std::nullopt;
}

// The text is trimmed but not parsed as a time: any string that is not blank counts.
std::optional<std::string> time_stamp_text(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view text = types::trim_white_space(value.get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// Exactly 64 hex digits in either letter case; the caller keeps the case it received.
bool is_hex_digest_64(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Condenses a status reply into one SHA-256 text, so that two replies can be compared by what they
// say about the index. It gathers manifest evidence, picks one generation value and hashes both
// with the indexed count. nullopt means the reply proves too little to be remembered.
std::optional<std::string> server_index_fingerprint(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  // These stay null unless the reply has attestation version 1. The nulls are hashed as well, so
  // the document has the same seven members either way.
  nlohmann::json manifest_algorithm;
  nlohmann::json manifest_digest;
  nlohmann::json manifest_file_count;
  nlohmann::json primary_lsn;
  // Version 1 makes the manifest members mandatory: an uncommitted, missing or malformed one ends
  // in nullopt and does not fall back to the generation alone. A reply without version 1 skips the
  // block.
  if (attestation_version_one(reply)) {
    const nlohmann::json* committed = types::json_member(reply, "committed");
    if (committed == nullptr || !committed->is_boolean() || !committed->get<bool>()) {
      return std::nullopt;
    }
    const std::string* digest = types::json_string_member(reply, "committed_manifest_digest");
    const std::string* algorithm = types::json_string_member(reply, "committed_manifest_algorithm");
    if (digest == nullptr || algorithm == nullptr) return std::nullopt;
    const std::string_view digest_text = types::trim_white_space(*digest);
    const std::string_view algorithm_text = types::trim_white_space(*algorithm);
    if (!is_hex_digest_64(digest_text) || algorithm_text.empty()) return std::nullopt;
    const auto count = attestation_int64(types::json_member(reply, "committed_manifest_file_count"));
    const auto lsn = attestation_int64(types::json_member(reply, "qdrant_primary_lsn"));
    // Zero is valid for both, so a committed manifest of no files still counts.
    if (!count || *count < 0 || !lsn || *lsn < 0) return std::nullopt;
    manifest_algorithm = std::string(algorithm_text);
    manifest_digest = std::string(digest_text);
    manifest_file_count = static_cast<std::uint64_t>(*count);
    primary_lsn = *lsn;
  }

  std::optional<std::string> state;
  if (const std::string* word = types::json_string_member(reply, "project_index_state")) {
    state = types::ascii_lowercase(*word);
  }
  std::optional<std::int64_t> indexed_count;
  // The first member found decides, even when it holds no usable integer. With "indexed_files":
  // "12" and "total_files": 12 the count stays empty, because the loop stops at the text.
  for (const char* name : {"indexed_files", "indexed_file_count", "total_files"}) {
    if (const nlohmann::json* member = types::json_member(reply, name)) {
      indexed_count = attestation_int64(member);
      break;
    }
  }

  // time_stamp picks the reader for the value; gated marks sources that count only when the reply
  // also shows that something is indexed.
  struct GenerationSource {
    const char* name;
    bool time_stamp;
    bool gated;
  };
  // The order is the preference, and the chosen name is hashed too, so reordering or renaming
  // entries changes fingerprints. An unusable value falls through to the next source:
  // "index_generation": 0 with "generation": 4 chooses "generation" and "4".
  static constexpr GenerationSource kSources[] = {
      {"committed_generation", false, false}, {"index_generation", false, true},
      {"generation_id", false, true},         {"generation", false, true},
      {"last_successful_commit_at", true, false}, {"ingested_at_max", true, true},
      {"indexed_at", true, true},             {"last_indexed", true, true},
      {"index_timestamp", true, true},
  };
  const GenerationSource* chosen = nullptr;
  std::string generation;
  for (const auto& source : kSources) {
    const nlohmann::json* member = types::json_member(reply, source.name);
    if (member == nullptr) continue;
    auto text = source.time_stamp ? time_stamp_text(*member) : generation_text(*member);
    if (!text) continue;
    chosen = &source;
    generation = std::move(*text);
    break;
  }
  if (chosen == nullptr) return std::nullopt;
  // Gated sources need a positive count, "indexed": true or one of the listed states. Generation 4
  // with no files and state "failed" gives nullopt, while the same reply with state "indexing"
  // passes.
  if (chosen->gated) {
    const nlohmann::json* indexed = types::json_member(reply, "indexed");
    const bool ready = (indexed_count && *indexed_count > 0) ||
                       (indexed != nullptr && indexed->is_boolean() && indexed->get<bool>()) ||
                       (state && (*state == "ready" || *state == "indexing" ||
                                  *state == "completed" || *state == "committing"));
    if (!ready) return std::nullopt;
  }

  // nlohmann's objects keep their members in name order, as the digest needs.
  const nlohmann::json document = {
      {"generation", generation},
      {"generation_field", chosen->name},
      {"indexed_count", indexed_count ? nlohmann::json(*indexed_count) : nlohmann::json()},
      {"manifest_algorithm", manifest_algorithm},
      {"manifest_digest", manifest_digest},
      {"manifest_file_count", manifest_file_count},
      {"qdrant_primary_lsn", primary_lsn},
  };
  // The generation is hashed as text, so 7 and "7" agree, while generation_field keeps equal
  // values from different sources apart.
  return types::sha256_hex(document.dump());
}

// One positive sign is enough: the indexed flag, a file count, a state word or a committed
// generation. A negative sign does not settle it, so "indexed": false can still be outweighed by a
// later one.
bool project_index_status_ready(const nlohmann::json& reply) {
  // The status may be wrapped in "data". Once that member is found only it is judged, and a "data"
  // that is not an object means not ready.
  const nlohmann::json* data = reply.is_object() ? types::json_member(reply, "data") : nullptr;
  const nlohmann::json& status = data != nullptr ? *data : reply;
  if (!status.is_object()) return false;
  if (const nlohmann::json* indexed = types::json_member(status, "indexed");
      indexed && indexed->is_boolean() && indexed->get<bool>()) {
    return true;
  }
  auto count = attestation_int64(types::json_member(status, "indexed_files"));
  // The second name is tried only when the first gives no integer. "indexed_files": 0 is an
  // answer, so an "indexed_file_count" of 5 beside it is not looked at.
  if (!count) count = attestation_int64(types::json_member(status, "indexed_file_count"));
  if (count && *count > 0) return true;
  std::optional<std::string> state;
  // When project_index_state is found, "status" is not consulted, even if the former is empty or
  // not a string; the state then stays unset.
  if (const nlohmann::json* named = types::json_member(status, "project_index_state")) {
    if (named->is_string() && !named->get_ref<const std::string&>().empty()) {
      state = named->get<std::string>();
    }
  } else if (const std::string* word = types::json_string_member(status, "status")) {
    state = *word;
  }
  if (state) {
    const std::string lowered = types::ascii_lowercase(*state);
    if (lowered == "ready" || lowered == "indexed" || lowered == "complete" ||
        lowered == "completed") {
      return true;
    }
  }
  const auto generation = attestation_int64(types::json_member(status, "committed_generation"));
  return generation && *generation > 0;
}

// Hands out the reply only after its scope is verified, so a caller never receives the status of
// another project or workspace. Request errors pass through unchanged.
JsonResult get_index_attestation_status(const McpClient& client, const Uuid& project_id,
                                        const Uuid& workspace_id) {
  auto answer = client.get<types::JsonValue>(index_attestation_path(project_id));
  if (!answer) return answer;
  if (auto checked = verify_server_index_attestation(answer->get(), project_id, workspace_id);
      !checked) {
    return qx::err(std::move(checked).error());
  }
  return answer;
}

// Reads the project from the service and compares its workspace with the expected one. A failed
// read is an error too, so success means this reply named the workspace. The operation only words
// the message.
Result<void, ClientError> verify_project_workspace_ownership(const McpClient& client,
                                                            std::string_view operation,
                                                            const Uuid& project_id,
                                                            const Uuid& workspace_id) {
  auto project = get_project(client, project_id);
  if (!project) return qx::err(std::move(project).error());
  if (project->workspace_id != workspace_id) {
    return qx::err(ClientError::Validation{
        std::string(operation) + " refused: project " + project_id.to_string() +
        " current workspace ownership is missing or does not match " + workspace_id.to_string()});
  }
  return {};
}

// Reports by word and not by error, so a failed graph trigger does not fail the ingest before it.
// "skipped" means ownership was not shown or the trigger failed, "unknown" that the reply had no
// text status; otherwise it is the service's own word.
std::string trigger_post_ingest_graph(const McpClient& client, const Uuid& project_id,
                                      const Uuid& workspace_id) {
  // Ownership comes first, so that no graph ingest is posted for a project that belongs to a
  // different workspace.
  if (auto owned =
          verify_project_workspace_ownership(client, "post_ingest_graph", project_id, workspace_id);
      !owned) {
    spdlog::warn("Graph ingest skipped because current project ownership was not proven "
                 "project_id={} error={}",
                 project_id.to_string(), types::to_string(owned.error()));
    return "skipped";
  }
  auto reply = ingest_graph(client, project_id, false);
  if (!reply) {
    spdlog::debug("Graph ingest trigger skipped for project {}: {}", project_id.to_string(),
                  types::to_string(reply.error()));
    return "skipped";
  }
  const auto& value = reply->get();
  std::string status = "unknown";
  if (value.is_object()) {
    if (auto it = value.find("status"); it != value.end() && it->is_string()) {
      status = it->get<std::string>();
    }
  }
  spdlog::debug("Graph ingest triggered for project {}: {}", project_id.to_string(), status);
  return status;
}

// Only writes the log line; the receipt is not touched here.
void warn_discarded_scan_receipt(std::string_view path, std::string_view error) {
  spdlog::warn(
      "Discarding unreadable pending scan receipt and restarting the scan epoch path={} error={}",
      path, error);
}

void warn_retired_legacy_scan_receipt(std::string_view receipt_id) {
  spdlog::warn("Retiring terminal legacy scan receipt before racy-clean rescan receipt_id={}",
               receipt_id);
}

// ---- Targeted ingest -------------------------------------------------

namespace {

class RegistryCheckoutIndexState final : public CheckoutIndexState {
 public:
  Result<std::optional<CheckoutGuard>, ClientError> resolve_ingest_checkout_guard(
      const std::filesystem::path& root, const Uuid& project_id,
      const Uuid& workspace_id) const override {
    // The qualification is needed: inside the class the plain name finds this member, which would
    // then call itself without end. The same holds for store_server_index_attestation below.
    return client::resolve_ingest_checkout_guard(root, project_id, workspace_id);
  }
  Result<HashManifestScope, ClientError> hash_manifest_key_for_checkout(
      const std::filesystem::path& root, const Uuid& project_id, const Uuid& workspace_id,
      const std::optional<std::string>& checkout_identity) const override {
    return hash_manifest_scope_for_checkout(root, project_id, workspace_id, checkout_identity);
  }
  void record_index_manifest_scope(const std::filesystem::path& root, const Uuid&,
                                   const HashManifestScope& scope) const override {
    // The workspace is not passed on; the scope alone goes to the registry.
    client::record_index_manifest_scope(root, scope);
  }
  void apply_ingested_files_to_manifest(const HashManifestScope& scope,
                                        std::span<const types::JsonValue> files,
                                        std::span<const std::string> deleted) const override {
    record_uploaded_files_in_manifest(scope, files, deleted);
  }
  std::optional<std::string> parse_server_index_attestation(
      const nlohmann::json& reply, const std::filesystem::path&) const override {
    return server_index_fingerprint(reply);
  }
  void store_server_index_attestation(const std::filesystem::path& root, const Uuid& project_id,
                                      const std::string& fingerprint) const override {
    client::store_server_index_attestation(root, project_id, fingerprint);
  }
};

}  // namespace

// The object has no data members, so one shared instance serves all callers. It is built on first
// use and the reference stays valid until the program ends.
const CheckoutIndexState& registry_checkout_index_state() {
  static const RegistryCheckoutIndexState state;
  return state;
}

Result<TargetedIngestOutcome, ClientError> run_targeted_ingest(const McpClient& client,
                                                              TargetedIngestRequest request,
                                                              const TargetedIngestParts& parts) {
  // Returns before the claim, so an empty request cannot fail on a busy project. Deletions alone,
  // or a reroot alone, still go through the full path.
  if (request.files.empty() && request.deleted_paths.empty() && !request.reroot) {
    return TargetedIngestOutcome{};
  }
  // The claim object lives until the function returns, so the upload, the second guard check and
  // the manifest update all happen while it is held.
  auto claim = claim_project_ingest(request.project_id);
  if (!claim) return qx::err(std::move(claim).error());

  // parts.state is dereferenced here and parts.uploader further down, both without a null check,
  // so the caller must set both.
  const auto& state = *parts.state;
  const auto& root = request.checkout_root;
  // The root is judged before anything is recorded for it.
  if (root) {
    // An allow_broad given by the caller wins over the process-wide answer.
    const bool allow = parts.allow_broad.value_or(broad_ingest_allowed());
    auto verdict = check_broad_ingest_root(*root, allow);
    if (const auto* refusal = std::get_if<BroadIngestRefusal>(&verdict)) {
      return qx::err(ClientError::Validation{describe_broad_ingest_refusal(*refusal)});
    }
  }

  // Without a root all three stay empty: the upload carries no guard and no local state is
  // touched. With a root the guard may still be absent, but the scope is always set.
  std::optional<CheckoutGuard> guard;
  std::optional<std::string> start_identity;
  std::optional<HashManifestScope> scope;
  if (root) {
    auto resolved =
        state.resolve_ingest_checkout_guard(*root, request.project_id, request.workspace_id);
    if (!resolved) return qx::err(std::move(resolved).error());
    guard = std::move(resolved).value();
    if (guard) start_identity = guard->checkout_guard;
    auto key = state.hash_manifest_key_for_checkout(*root, request.project_id,
                                                    request.workspace_id, start_identity);
    if (!key) return qx::err(std::move(key).error());
    scope = std::move(key).value();
    // Recorded before the upload, so the scope stays on record even when the upload fails.
    state.record_index_manifest_scope(*root, request.workspace_id, *scope);
  }

  // The guard is lent as a pointer into the local optional above, which must not be reassigned
  // until the upload has returned.
  IngestUpload upload{.project_id = request.project_id,
                      .workspace_id = request.workspace_id,
                      .files = request.files,
                      .deleted_paths = std::nullopt,
                      .origin = request.origin,
                      .guard = guard ? &*guard : nullptr,
                      .background = request.background,
                      .reroot = request.reroot,
                      .wait_committed = request.wait_for_commit};
  // An empty deletion list is left as nullopt and not sent on as an empty list.
  if (!request.deleted_paths.empty()) upload.deleted_paths = request.deleted_paths;
  auto batches = parts.uploader->upload_ingest_batches(client, upload);
  // Returning here leaves the file manifest as it was.
  if (!batches) return qx::err(std::move(batches).error());

  TargetedIngestOutcome outcome;
  for (const auto& batch : *batches) {
    outcome.files_indexed += batch.files_indexed;
    // One uncommitted batch makes the whole outcome uncommitted. Batches of 40 committed and 2
    // uncommitted files give files_indexed 42 and committed false, and the manifest is then not
    // advanced.
    outcome.committed = outcome.committed && batch.committed;
    if (batch.job_id) outcome.job_ids.push_back(*batch.job_id);
  }

  // The checkout can change while the upload runs, and recording these files would then describe
  // the wrong checkout. The guard is therefore resolved afresh and not taken from the first
  // answer.
  if (root) {
    auto again =
        state.resolve_ingest_checkout_guard(*root, request.project_id, request.workspace_id);
    if (!again) return qx::err(std::move(again).error());
    const std::optional<std::string> now_identity =
        *again ? std::optional<std::string>((*again)->checkout_guard) : std::nullopt;
    // Comparing the optionals also catches a guard that appeared or vanished; two absent guards
    // count as equal. The upload has already happened by now, so only the local advance is
    // refused.
    if (now_identity != start_identity) {
      return qx::err(ClientError::Validation{
          "Targeted ingest refused to advance local state because checkout identity changed "
          "during the request"});
    }
  }

  // An uncommitted outcome is still returned as a success, with the manifest untouched. The scope
  // can be dereferenced because a root always set it above.
  if (outcome.committed && root) {
    state.apply_ingested_files_to_manifest(*scope, request.files, request.deleted_paths);
    // The attestation only adds evidence; any failure here is dropped.
    if (auto status = get_index_attestation_status(client, request.project_id,
                                                   request.workspace_id)) {
      // A reply that yields no fingerprint leaves the stored attestation as it is.
      if (auto attestation = state.parse_server_index_attestation(status->get(), *root)) {
        state.store_server_index_attestation(*root, request.project_id, *attestation);
      }
    }
  }
  return outcome;
}

}  // namespace qx::client
