// Real local ingest state below a temporary HOME, a checkout folder, and
// the fake's ingest simulator: receipts of pages left to queued jobs,
// committed jobs, the folder's registry entry and stored manifest.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fake-service/ingest_service.hpp"
#include "mcp-client/bridge_home.hpp"
#include "mcp-client/calls/ingest.hpp"
#include "mcp-client/calls/ingest_finalize.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-client/ingest/scan_receipts.hpp"

namespace qx::testing {

// Project and workspace ids differ, so a call that swaps them is noticed. Both are dereferenced
// during static initialisation, so the literals must stay well-formed UUIDs.
inline const types::Uuid kRunProject = *types::Uuid::parse("5a5a5a5a-1111-4222-8333-444455556666");
inline const types::Uuid kRunWorkspace =
    *types::Uuid::parse("5b5b5b5b-1111-4222-8333-444455556666");

// Sets up the state that ingest runs share and gives tests short ways to write and read it. The
// path helpers derive everything from the folder and the two ids above, so a receipt, its cursor
// and its manifest scope agree unless a test changes one of them.
class IngestRunFixture : public BridgeHome {
 protected:
  using Json = nlohmann::json;
  using Path = std::filesystem::path;

  IngestRunFixture() : ingest(IngestService::install(fake)), c(make_client()) {
    ingest->set_project_workspace(kRunWorkspace.to_string());
    // HOME is made canonical before root is derived from it. A temporary directory can be reached
    // through a symlink, and receipts are matched by the spelling of their root.
    home = std::filesystem::canonical(home);
    root = home / "checkout";
    std::filesystem::create_directories(root);
  }

  client::HashManifestScope scope_of(
      const Path& folder, const std::optional<std::string>& identity = std::nullopt) const {
    return *client::hash_manifest_scope_for_checkout(folder, kRunProject, kRunWorkspace, identity);
  }
  Path cursor_of(const Path& folder) const {
    return *client::scan_cursor_path(
        folder, client::scan_cursor_key(kRunProject, kRunWorkspace, std::nullopt));
  }
  // The page must not be empty, because its last path becomes the cursor: a page of {"a.txt"} sets
  // the cursor to "a.txt".
  client::ScanCursorUpdate cursor_set(const Path& folder, std::vector<std::string> page) const {
    const Path cursor = cursor_of(folder);
    return client::ScanCursorSet{cursor.string(), client::seen_list_path(cursor).string(),
                                 page.back(), page, true, true};
  }
  // The path depends on folder, project and workspace alone, so a folder has one place for a
  // pending page, whatever the receipt's id.
  Path receipt_path(const Path& folder) const {
    return *client::pending_scan_page_path(folder, kRunProject, kRunWorkspace);
  }

  // A page of one new file "a.txt" with hash "h-a", awaiting the jobs.
  client::PendingScanPageReceipt page_receipt(const Path& folder,
                                              const std::vector<std::string>& jobs,
                                              bool scan_complete) const {
    client::PendingScanPageReceipt r;
    // A receipt without this value is retired with a restart and not finalised.
    r.fingerprint_semantics = "unix-stat-racy-clean-v1";
    r.receipt_id = types::Uuid::new_v4();
    r.project_id = kRunProject;
    r.workspace_id = kRunWorkspace;
    r.checkout_root = folder.string();
    r.manifest_scope = scope_of(folder);
    // The empty state before the hash marks the file as new; afterwards it has a hash and no
    // fingerprint.
    r.manifest_patch = {{"a.txt", {}, {std::string("h-a"), std::nullopt}}};
    r.cursor_update = cursor_set(folder, {"a.txt"});
    // The order of the jobs is kept, and reconciliation polls in that order. Each id must parse,
    // as the result is dereferenced.
    for (const auto& job : jobs) r.job_ids.push_back(*types::Uuid::parse(job));
    r.scan_complete = scan_complete;
    r.sensitive_cleanup_pending = true;
    r.created_at = "2026-01-02T03:04:05+00:00";
    return r;
  }
  client::PendingPageRef persist(const Path& folder, const client::PendingScanPageReceipt& r) const {
    const Path path = receipt_path(folder);
    // EXPECT and not ASSERT, since ASSERT returns without a value and does not compile in a
    // function that has a result.
    EXPECT_TRUE(client::persist_pending_scan_receipt(path, r).ok());
    return {path, r.receipt_id, r.scan_complete};
  }
  client::PendingPageRef persist_page(const Path& folder, const std::string& job,
                                      bool scan_complete) const {
    return persist(folder, page_receipt(folder, {job}, scan_complete));
  }

  // A queued job the service has since committed.
  std::string committed_job() {
    const std::string job = ingest->add_job(1);
    // The job is polled once here, which adds to the simulator's poll count; a test that counts
    // polls takes its baseline after this call.
    EXPECT_TRUE(client::get_ingest_job(c, kRunProject, *types::Uuid::parse(job)).ok());
    return job;
  }

  std::string current_attestation() {
    auto status = client::get_index_attestation_status(c, kRunProject, kRunWorkspace);
    EXPECT_TRUE(status.ok());
    // After a failed request the test is already marked failed, and the empty string avoids
    // reading a status that is not there.
    return status.ok() ? client::server_index_fingerprint(status->get()).value_or("") : "";
  }

  // The folder's registry entry, null when none; the whole file must parse.
  Json entry(const Path& folder) const {
    const Path file = home / ".quorvelantrix" / "indexed-projects.json";
    if (!std::filesystem::exists(file)) return Json();
    const Json whole = Json::parse(read_file(file));
    // Entries are keyed by the folder's exact string. A file without "projects" throws, while an
    // absent folder gives null.
    return whole.at("projects").value(folder.string(), Json());
  }

  void seed_entry(const Path& folder) const {
    client::update_indexed_project_entry(folder, [](Json& e) {
      e["project_id"] = kRunProject.to_string();
      e["indexed_at"] = "2025-01-01T00:00:00+00:00";
      // A recognisable old value, so a test can tell a replaced attestation from an untouched one.
      e["server_index_attestation"] = "old";
    });
  }

  client::HashManifestMaps stored_manifest(const Path& folder) const {
    const auto s = scope_of(folder);
    return client::load_scoped_hash_manifest(*client::scoped_hash_manifest_path(s), s);
  }
  void store_manifest(const Path& folder, const client::HashManifestMaps& maps) const {
    const auto s = scope_of(folder);
    const Path path = *client::scoped_hash_manifest_path(s);
    // The lock is held until the function returns and so covers the store. A failed ASSERT leaves
    // this helper only; the calling test goes on.
    auto lock = client::lock_hash_manifest(path);
    ASSERT_TRUE(lock.ok());
    ASSERT_TRUE(client::store_scoped_hash_manifest(path, s, maps).ok());
  }

  // Every JSON state file left behind parses.
  void expect_state_parses() const {
    std::error_code ec;
    // With the error code a missing state directory ends the loop instead of throwing, so having
    // no state passes.
    for (auto it = std::filesystem::recursive_directory_iterator(home / ".quorvelantrix", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file() || it->path().extension() != ".json") continue;
      // Parsing without exceptions gives a discarded value for bad text, so the failure names the
      // file and the remaining files are still checked.
      EXPECT_FALSE(Json::parse(read_file(it->path()), nullptr, false).is_discarded())
          << it->path();
    }
  }

  client::LocalIndexCommit run_for(const Path& folder) const {
    client::LocalIndexCommit run;
    run.folder = folder;
    run.project_id = kRunProject;
    run.workspace_id = kRunWorkspace;
    return run;
  }

  // Members are initialised in this order, so the simulator is installed on the fake before the
  // client is made.
  std::shared_ptr<IngestService> ingest;
  client::McpClient c;
  Path root;
};

}  // namespace qx::testing
