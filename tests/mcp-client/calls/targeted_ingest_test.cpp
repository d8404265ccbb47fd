// The targeted ingest: its order of steps (recorded by fakes of the
// checkout state and the upload), the broad-root refusal before anything is
// recorded, the claim, the identity re-check, and the upload on the wire.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "mcp-client/bridge_home.hpp"
#include "mcp-client/calls/ingest.hpp"
#include "mcp-client/ingest/ingest_claims.hpp"
#include "mcp-types/digest/digest.hpp"

namespace qx::testing {
namespace {

using client::CheckoutGuard;
using client::HashManifestScope;
using client::FileIngestAcceptance;
using types::Uuid;

const Uuid kTiProject = Uuid::parse("31313131-3131-4131-8131-313131313131").value();
const Uuid kTiWorkspace = Uuid::parse("32323232-3232-4232-8232-323232323232").value();
const Uuid kTiJob = Uuid::parse("33333333-3333-4333-8333-333333333333").value();

FileIngestAcceptance batch(std::uint64_t indexed, bool committed, std::optional<Uuid> job) {
  FileIngestAcceptance b;
  b.files_indexed = indexed;
  b.committed = committed;
  b.job_id = job;
  return b;
}

struct StepLog {
  std::mutex mu;
  std::vector<std::string> steps;
  void add(std::string s) {
    std::lock_guard lock(mu);
    steps.push_back(std::move(s));
  }
};

class RecordingState final : public client::CheckoutIndexState {
 public:
  explicit RecordingState(StepLog& log) : log_(log) {}
  // One answer per guard resolution, in order; the last one repeats.
  std::vector<std::optional<std::string>> identities = {std::nullopt};
  bool guard_fails = false;

  Result<std::optional<CheckoutGuard>, types::ClientError> resolve_ingest_checkout_guard(
      const std::filesystem::path&, const Uuid&, const Uuid&) const override {
    log_.add("guard");
    if (guard_fails) return qx::err(types::ClientError::Validation{"guard refused"});
    const auto& id = identities[std::min(calls_++, identities.size() - 1)];
    if (!id) return std::optional<CheckoutGuard>();
    client::CheckoutProvenance provenance;
    provenance.checkout_id = *id;
    return std::optional<CheckoutGuard>(CheckoutGuard{*id, provenance});
  }
  Result<HashManifestScope, types::ClientError> hash_manifest_key_for_checkout(
      const std::filesystem::path&, const Uuid& p, const Uuid& w,
      const std::optional<std::string>& identity) const override {
    log_.add("key:" + identity.value_or("none"));
    return HashManifestScope{p, w, "/root", identity.value_or("ng"), "scope-1"};
  }
  void record_index_manifest_scope(const std::filesystem::path&, const Uuid&,
                                   const HashManifestScope& scope) const override {
    log_.add("record:" + scope.scope_id);
  }
  void apply_ingested_files_to_manifest(const HashManifestScope&,
                                        std::span<const types::JsonValue> files,
                                        std::span<const std::string> deleted) const override {
    log_.add("apply:" + std::to_string(files.size()) + "/" + std::to_string(deleted.size()));
  }
  std::optional<std::string> parse_server_index_attestation(
      const nlohmann::json& reply, const std::filesystem::path&) const override {
    log_.add("parse");
    return reply.dump();
  }
  void store_server_index_attestation(const std::filesystem::path&, const Uuid&,
                                      const std::string&) const override {
    log_.add("store");
  }

 private:
  StepLog& log_;
  mutable std::size_t calls_ = 0;
};

class RecordingUploader final : public client::IngestBatchUploader {
 public:
  explicit RecordingUploader(StepLog& log) : log_(log) {}
  std::vector<FileIngestAcceptance> batches = {batch(3, true, std::nullopt)};
  mutable std::optional<std::string> saw_guard;

  Result<std::vector<FileIngestAcceptance>, types::ClientError> upload_ingest_batches(
      const client::McpClient&, const client::IngestUpload& upload) const override {
    log_.add("upload");
    // The claim is held while the upload runs.
    EXPECT_FALSE(client::claim_project_ingest(upload.project_id).ok());
    if (upload.guard != nullptr) saw_guard = upload.guard->checkout_guard;
    return batches;
  }

 private:
  StepLog& log_;
};

nlohmann::json attestation() {
  return {{"consistency", "primary"},       {"view", "attestation"},
          {"attestation_version", 1},       {"project_id", kTiProject.to_string()},
          {"workspace_id", kTiWorkspace.to_string()}, {"project_active", true},
          {"workspace_active", true}};
}

class TargetedIngestTest : public BridgeHome {
 protected:
  TargetedIngestTest() : state(log), uploader(log) {
    root = home / "checkout";
    std::filesystem::create_directories(root);
    fake.route("GET", "/api/v1/projects/:p/index/status", replies::json(attestation().dump()));
  }

  client::TargetedIngestRequest request(bool with_root = true) {
    client::TargetedIngestRequest r;
    r.project_id = kTiProject;
    r.workspace_id = kTiWorkspace;
    r.files = {nlohmann::json{{"path", "a.txt"}, {"content", "A"}}};
    r.deleted_paths = {"gone.txt"};
    if (with_root) r.checkout_root = root;
    return r;
  }
  client::TargetedIngestParts parts() {
    return {.uploader = &uploader, .state = &state, .allow_broad = false};
  }

  StepLog log;
  RecordingState state;
  RecordingUploader uploader;
  std::filesystem::path root;
};

TEST_F(TargetedIngestTest, StepsRunInOrderAndCommittedUploadsAdvanceLocalState) {
  state.identities = {std::string("id-1")};
  uploader.batches = {batch(2, true, std::nullopt), batch(5, true, std::nullopt)};
  auto c = make_client();
  auto r = client::run_targeted_ingest(c, request(), parts());
  ASSERT_TRUE(r.ok()) << types::to_string(r.error());
  EXPECT_EQ(*r, (client::TargetedIngestOutcome{{}, 7, true}));
  EXPECT_THAT(log.steps, ::testing::ElementsAre("guard", "key:id-1", "record:scope-1", "upload",
                                                "guard", "apply:1/1", "parse", "store"));
  EXPECT_EQ(uploader.saw_guard, "id-1");
  EXPECT_EQ(fake.request_count(), 1u);  // the attestation
  EXPECT_TRUE(client::claim_project_ingest(kTiProject).ok());  // released
}

TEST_F(TargetedIngestTest, OutcomesThatLeaveLocalStateAlone) {
  auto c = make_client();
  struct Case {
    const char* name;
    std::function<void(client::TargetedIngestRequest&)> change;
    std::vector<std::optional<std::string>> identities;
    std::vector<FileIngestAcceptance> batches;
    std::vector<std::string> steps;
    std::optional<std::string> error;
    std::vector<Uuid> jobs;
  };
  const Case cases[] = {
      {"one batch queued",
       [](auto&) {},
       {std::nullopt},
       {batch(2, true, std::nullopt), batch(0, false, kTiJob)},
       {"guard", "key:none", "record:scope-1", "upload", "guard"},
       std::nullopt,
       {kTiJob}},
      {"bound before, unbound after",
       [](auto&) {},
       {std::string("id-1"), std::nullopt},
       {batch(1, true, std::nullopt)},
       {"guard", "key:id-1", "record:scope-1", "upload", "guard"},
       "Validation error: Targeted ingest refused to advance local state because checkout "
       "identity changed during the request",
       {}},
      {"unbound before, bound after",
       [](auto&) {},
       {std::nullopt, std::string("id-2")},
       {batch(1, true, std::nullopt)},
       {"guard", "key:none", "record:scope-1", "upload", "guard"},
       "Validation error: Targeted ingest refused to advance local state because checkout "
       "identity changed during the request",
       {}},
      {"identity text differs",
       [](auto&) {},
       {std::string("id-1"), std::string("id-1x")},
       {batch(1, true, std::nullopt)},
       {"guard", "key:id-1", "record:scope-1", "upload", "guard"},
       "Validation error: Targeted ingest refused to advance local state because checkout "
       "identity changed during the request",
       {}},
      {"no checkout root",
       [](auto& r) { r.checkout_root.reset(); },
       {std::nullopt},
       {batch(1, true, std::nullopt)},
       {"upload"},
       std::nullopt,
       {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    log.steps.clear();
    RecordingState fresh(log);
    fresh.identities = k.identities;
    uploader.batches = k.batches;
    auto req = request();
    k.change(req);
    auto p = parts();
    p.state = &fresh;
    auto r = client::run_targeted_ingest(c, req, p);
    EXPECT_EQ(log.steps, k.steps);
    if (k.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(types::to_string(r.error()), *k.error);
    } else {
      ASSERT_TRUE(r.ok()) << types::to_string(r.error());
      EXPECT_EQ(r->job_ids, k.jobs);
      EXPECT_EQ(r->committed, k.jobs.empty());
    }
    EXPECT_TRUE(client::claim_project_ingest(kTiProject).ok());  // released on every way out
  }
  EXPECT_EQ(fake.request_count(), 0u);  // no attestation was asked for
}

TEST_F(TargetedIngestTest, RefusalsBeforeTheUpload) {
  auto c = make_client();
  // Nothing to send: no claim, no step, no request.
  {
    auto held = client::claim_project_ingest(kTiProject);
    ASSERT_TRUE(held.ok());
    auto req = request();
    req.files.clear();
    req.deleted_paths.clear();
    auto r = client::run_targeted_ingest(c, req, parts());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, client::TargetedIngestOutcome{});
  }
  // A held claim fails first and stays held.
  {
    auto held = client::claim_project_ingest(kTiProject);
    ASSERT_TRUE(held.ok());
    auto r = client::run_targeted_ingest(c, request(), parts());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(types::to_string(r.error()),
              "Validation error: ingest already in progress for project " +
                  kTiProject.to_string() + "; concurrent refresh was coalesced");
    EXPECT_FALSE(client::claim_project_ingest(kTiProject).ok());
  }
  // Broad roots are refused before the guard or any manifest record.
  for (const std::filesystem::path& broad : {std::filesystem::path("/"), home}) {
    SCOPED_TRACE(broad.string());
    auto req = request();
    req.checkout_root = broad;
    auto r = client::run_targeted_ingest(c, req, parts());
    ASSERT_FALSE(r.ok());
    ASSERT_NE(r.error().get<types::ClientError::Validation>(), nullptr);
    auto verdict = client::check_broad_ingest_root(broad, false);
    ASSERT_TRUE(std::holds_alternative<client::BroadIngestRefusal>(verdict));
    EXPECT_EQ(r.error().get<types::ClientError::Validation>()->text,
              client::describe_broad_ingest_refusal(std::get<client::BroadIngestRefusal>(verdict)));
  }
  // An unusable guard ends the run before the upload.
  state.guard_fails = true;
  auto guarded = client::run_targeted_ingest(c, request(), parts());
  ASSERT_FALSE(guarded.ok());
  EXPECT_EQ(types::to_string(guarded.error()), "Validation error: guard refused");
  EXPECT_EQ(log.steps, std::vector<std::string>{"guard"});
  EXPECT_EQ(fake.request_count(), 0u);
  EXPECT_TRUE(client::claim_project_ingest(kTiProject).ok());
}

TEST_F(TargetedIngestTest, BroadRootsPassWhenAllowed) {
  auto c = make_client();
  auto req = request();
  req.checkout_root = home;
  auto p = parts();
  p.allow_broad = true;
  ASSERT_TRUE(client::run_targeted_ingest(c, req, p).ok());
  EXPECT_EQ(log.steps.front(), "guard");
}

TEST_F(TargetedIngestTest, UploadOnTheWire) {
  with_identities("41414141-4141-4141-8141-414141414141", "42424242-4242-4242-8242-424242424242");
  fake.route("POST", "/api/v1/projects/:p/files/ingest",
             replies::json(R"({"committed":true,"files_indexed":1})"));
  auto c = make_client();

  auto req = request(false);
  req.files.push_back(nlohmann::json{{"path", "b"}, {"content", "B"}, {"machine_id", "kept"}});
  req.origin = "dirty_drain";
  req.background = true;
  req.wait_for_commit = true;
  auto r = client::run_targeted_ingest(c, req);
  ASSERT_TRUE(r.ok()) << types::to_string(r.error());
  EXPECT_EQ(*r, (client::TargetedIngestOutcome{{}, 1, true}));

  req = request(false);
  req.files.clear();
  req.deleted_paths.clear();
  req.reroot = true;
  fake.route("POST", "/api/v1/projects/:p/files/ingest",
             replies::json(R"({"committed":false,"job_id":")" + kTiJob.to_string() + R"("})"));
  auto rerooted = client::run_targeted_ingest(c, req);
  ASSERT_TRUE(rerooted.ok()) << types::to_string(rerooted.error());
  EXPECT_EQ(*rerooted, (client::TargetedIngestOutcome{{kTiJob}, 0, false}));

  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/api/v1/projects/" + kTiProject.to_string() + "/files/ingest");
  EXPECT_EQ(seen[0].body,
            R"({"deleted_paths":["gone.txt"],)"
            R"("expected_scope":{"workspace_id":"32323232-3232-4232-8232-323232323232"},)"
            R"("files":[{"content":"A","machine_id":"42424242-4242-4242-8242-424242424242",)"
            R"("path":"a.txt"},{"content":"B","machine_id":"kept","path":"b"}]})");
  EXPECT_EQ(seen[0].header("x-quorvelantrix-background"), "true");
  EXPECT_EQ(seen[0].header("x-quorvelantrix-ingest-origin"), "dirty_drain");
  EXPECT_EQ(seen[0].header("x-quorvelantrix-ingest-wait"), "committed");
  EXPECT_EQ(seen[1].body,
            R"({"expected_scope":{"workspace_id":"32323232-3232-4232-8232-323232323232"},)"
            R"("files":[],"reroot":true})");
  EXPECT_FALSE(seen[1].header("x-quorvelantrix-background").has_value());
  EXPECT_FALSE(seen[1].header("x-quorvelantrix-ingest-origin").has_value());
  EXPECT_FALSE(seen[1].header("x-quorvelantrix-ingest-wait").has_value());
}

TEST_F(TargetedIngestTest, GraphIngestUsesTheDefaultProject) {
  fake.route("POST", "/api/v1/graph/ingest/:p", replies::no_content());
  auto none = make_client();
  auto refused = client::ingest_graph(none, std::nullopt, true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(types::to_string(refused.error()),
            "Validation error: project_id is required to ingest the graph");
  EXPECT_EQ(fake.request_count(), 0u);

  auto cfg = config();
  cfg.default_project_id = kTiProject.to_string();
  auto c = make_client(cfg);
  auto r = client::ingest_graph(c, std::nullopt, true);
  ASSERT_TRUE(r.ok()) << types::to_string(r.error());
  EXPECT_EQ(r->get(), nlohmann::json::object());
  ASSERT_TRUE(client::ingest_graph(c, kTiJob, false).ok());
  const auto seen = fake.requests();
  EXPECT_EQ(seen.at(0).target, "/api/v1/graph/ingest/" + kTiProject.to_string());
  EXPECT_EQ(seen.at(0).body, R"({"wait":true})");
  EXPECT_EQ(seen.at(1).target, "/api/v1/graph/ingest/" + kTiJob.to_string());
  EXPECT_EQ(seen.at(1).body, R"({"wait":false})");
}

TEST_F(TargetedIngestTest, ManifestScopes) {
  const auto link = home / "link";
  std::filesystem::create_directory_symlink(root, link);
  auto direct = client::hash_manifest_scope_for_checkout(root, kTiProject, kTiWorkspace, {});
  auto linked = client::hash_manifest_scope_for_checkout(link, kTiProject, kTiWorkspace, {});
  ASSERT_TRUE(direct.ok() && linked.ok());
  EXPECT_EQ(*direct, *linked);
  const std::string canonical = std::filesystem::canonical(root).string();
  EXPECT_EQ(direct->checkout_root, canonical);
  EXPECT_EQ(direct->checkout_identity,
            types::sha256_hex(std::string("non-git-checkout-v1") + '\0' + canonical));
  EXPECT_EQ(direct->scope_id.size(), 64u);

  auto other_project = client::hash_manifest_scope_for_checkout(root, kTiJob, kTiWorkspace, {});
  auto bound = client::hash_manifest_scope_for_checkout(root, kTiProject, kTiWorkspace, "abc");
  ASSERT_TRUE(other_project.ok() && bound.ok());
  EXPECT_NE(other_project->scope_id, direct->scope_id);
  EXPECT_NE(bound->scope_id, direct->scope_id);
  EXPECT_EQ(bound->checkout_identity, "abc");

  auto missing =
      client::hash_manifest_scope_for_checkout(home / "nowhere", kTiProject, kTiWorkspace, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(types::to_string(missing.error()),
              ::testing::StartsWith(
                  "Validation error: Cannot canonicalize checkout root for local index state: "));
}

}  // namespace
}  // namespace qx::testing
