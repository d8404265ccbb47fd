// The committed-generation check of a run that found nothing to send, on a
// real checkout scanned by the real page scan, with the stored attestation
// in the real registry and the service's from the fake's ingest simulator.
#include "mcp-client/calls/ingest_verify.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "ingest_run_fixture.hpp"
#include "mcp-client/calls/ingest_upload.hpp"
#include "mcp-client/ingest/scan_pages.hpp"
#include "mcp-types/digest/digest.hpp"

namespace qx::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using types::Uuid;
using namespace client;
using std::chrono::seconds;

// Each test starts from a checkout of three files. commit_first_run stages what a finished earlier
// run leaves, scan produces the page of the current run, input_for turns that page into the
// check's input, and expect_repaired tests what a Repair must leave behind. The members from scope
// to cursor are storage that the input points into, so a test works with one input at a time.
class VerifyTest : public IngestRunFixture {
 protected:
  VerifyTest() {
    write_file(root / "a.txt", "alpha\n");
    write_file(root / "b.txt", "beta\n");
    write_file(root / "sub" / "c.txt", "gamma\n");
    key = scan_cursor_key(kRunProject, kRunWorkspace, std::nullopt);
    scope = scope_of(root);
  }

  // Scans as if the files had settled for a few seconds already.
  ScanPage scan(const HashManifestMaps* manifest, bool force = false) const {
    ScanEnvironment environment;
    // The constructor has only just written the files, so with the real time they would count as
    // still changing and their fingerprints would not be trusted. Moving the clock three seconds
    // on puts them past that window, which commit_first_run relies on when it expects every
    // observation to be trusted.
    environment.now = later();
    auto page = scan_checkout_page(root, kScanWithoutPaging, false, key, manifest, force,
                                   environment);
    EXPECT_TRUE(page.ok()) << types::to_string(page.error());
    // A failed scan is recorded above and then yields an empty page, so callers that loop over the
    // entries do nothing instead of touching a missing value.
    return page.ok() ? std::move(page).value() : ScanPage{};
  }
  static std::chrono::system_clock::time_point later() {
    return std::chrono::system_clock::now() + seconds(3);
  }

  // What an earlier, fully committed run left: every file's hash and
  // fingerprint, and the service's attestation stored for the folder.
  HashManifestMaps commit_first_run() {
    // Without a manifest there is nothing to compare with, so each file comes back as an entry
    // with its content, which the hashes below are made from.
    const ScanPage page = scan(nullptr);
    HashManifestMaps maps;
    for (const auto& entry : page.entries) {
      const std::string& path = entry.path;
      maps.hashes[path] = types::sha256_hex(entry.content);
      const auto& seen = page.fingerprint_observations.at(path);
      EXPECT_TRUE(seen.trusted) << path;
      maps.fingerprints[path] = seen.fingerprint;
    }
    store_manifest(root, maps);
    // The order matters: the service has to commit its generation first, because
    // current_attestation is read afterwards and stored as the folder's own. A further
    // committed_job after this point makes the two differ, which one of the doubt cases uses.
    committed_job();
    record_attested_index_completion(root, kRunProject, current_attestation());
    return maps;
  }

  std::set<std::string, std::less<>> entry_paths(const ScanPage& page) const {
    std::set<std::string, std::less<>> paths;
    for (const auto& entry : page.entries) paths.insert(entry.path);
    return paths;
  }

  // The check's input for a page scanned against `loaded`.
  GenerationCheckInput input_for(const ScanPage& page, const HashManifestMaps& loaded) {
    // The input holds pointers to these members and to the page's observations, not copies. The
    // page must therefore outlive the input, and a second call overwrites what an earlier input
    // points at.
    paths = entry_paths(page);
    changed = {};
    start = {loaded, std::nullopt};
    cursor = page.cursor_update;
    GenerationCheckInput in;
    in.folder = root;
    in.project_id = kRunProject;
    in.workspace_id = kRunWorkspace;
    in.checkout_root = root;
    in.entry_paths = &paths;
    in.fingerprints = &page.fingerprint_observations;
    in.finish = {&scope, &start, &changed, &cursor, page.scan_complete};
    in.total_files = 3;
    in.observer = [this](IngestProgressEvent e) { events.push_back(std::move(e)); };
    // The same three-second shift as in scan, so a fingerprint trusted there is still old enough
    // here. A case that wants a racy file overwrites this value afterwards.
    in.now = later();
    return in;
  }

  // A Repair has to forget both local claims, the registry entry and the manifest. If either
  // stayed, the next scan could again take files as already sent. The forced rescan then has to
  // find all three files, and one batch has to carry them all.
  void expect_repaired() {
    EXPECT_TRUE(entry(root).is_null()) << entry(root);
    EXPECT_TRUE(stored_manifest(root).hashes.empty());
    // The rescan without a manifest reads every current file again, and all
    // of them go to the service.
    const ScanPage again = scan(nullptr, true);
    EXPECT_EQ(entry_paths(again), (std::set<std::string, std::less<>>{"a.txt", "b.txt",
                                                                      "sub/c.txt"}));
    IngestUpload upload;
    upload.project_id = kRunProject;
    upload.workspace_id = kRunWorkspace;
    std::vector<types::JsonValue> files;
    for (std::size_t i = 0; i < again.entries.size(); ++i) {
      // The spilled store is asked with the entry and its position in the page, so index and entry
      // must come from the same scan and the entries must not be reordered before this loop.
      auto sent = again.spilled.materialise(again.entries[i], i);
      ASSERT_TRUE(sent.ok()) << sent.error();
      files.push_back(std::move(sent).value());
    }
    upload.files = files;
    // Taken just before the upload, so the count below proves that exactly one body was accepted
    // for this batch, whatever earlier steps sent.
    const std::size_t before = ingest->accepted_bodies().size();
    ASSERT_TRUE(upload_ingest_batch(c, upload).ok());
    const auto bodies = ingest->accepted_bodies();
    ASSERT_EQ(bodies.size(), before + 1);
    EXPECT_EQ(bodies.back()["files"].size(), 3u);
    expect_state_parses();
  }

  std::string key;
  HashManifestScope scope;
  std::set<std::string, std::less<>> paths;
  LoadedHashManifest start;
  HashManifestChanges changed;
  ScanCursorUpdate cursor;
  std::vector<IngestProgressEvent> events;
};

TEST_F(VerifyTest, UnchangedCheckoutIsVerifiedWithoutReadingOrUploading) {
  commit_first_run();
  const HashManifestMaps loaded = load_scoped_hash_manifest_locked(scope);
  ASSERT_TRUE(primary_attestation_wanted(false, false, loaded, root));
  // Started before the scan, as a run does it, so that the answer can be on its way while the
  // files are being looked at.
  auto task = PrimaryAttestationTask::start(c, kRunProject, kRunWorkspace);
  const ScanPage page = scan(&loaded);
  // All three fingerprints match the manifest, so no content is read: 0 files hashed, 3 reused.
  // With no entries, removals, deferrals or reroot, the road is the generation check.
  EXPECT_EQ(page.files_hashed, 0u);
  EXPECT_EQ(page.metadata_reused_files, 3u);
  ASSERT_EQ(choose_first_page_road(page.entries.size(), 0, 0, false),
            FirstPageRoad::GenerationCheck);

  const std::size_t asked = ingest->attestation_requests();
  // Removing the time first makes its presence at the end proof that the check wrote it, since
  // commit_first_run may have left one. The request count is read before the check for the same
  // reason: only a second request could raise it.
  update_indexed_project_entry(root, [](json& e) { e.erase("indexed_at"); });
  auto checked = check_committed_generation(c, task, input_for(page, loaded));
  ASSERT_TRUE(checked.ok()) << types::to_string(checked.error());
  EXPECT_EQ(*checked, GenerationCheck::Verified);
  // The check has used up the task's answer, so the task no longer counts as started.
  EXPECT_FALSE(task.started());
  EXPECT_EQ(ingest->attestation_requests(), asked);  // the early request was the one
  EXPECT_TRUE(ingest->uploads().empty());
  EXPECT_EQ(stored_manifest(root), loaded);
  EXPECT_TRUE(entry(root).contains("indexed_at"));  // a complete scan
  EXPECT_TRUE(sensitive_cleanup_completed(kRunProject));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (IngestProgressEvent{IngestProgressEvent::Finished{0, 0, 3, 0}}));
}

TEST_F(VerifyTest, AnyDoubtRepairsEveryCurrentFile) {
  // Each case spoils one thing in a state that would otherwise verify, so a Repair can be traced
  // to that one doubt.
  struct Case {
    const char* name;
    std::function<void(GenerationCheckInput&)> arrange;
  };
  const Case cases[] = {
      {"stored attestation differs",
       [](GenerationCheckInput& in) {
         store_server_index_attestation(in.folder, kRunProject, "older generation");
       }},
      {"no stored attestation",
       [](GenerationCheckInput& in) {
         update_indexed_project_entry(in.folder,
                                      [](json& e) { e.erase("server_index_attestation"); });
       }},
      {"service committed a newer generation", [this](GenerationCheckInput&) { committed_job(); }},
      {"a file touched after the scan, content unchanged",
       [this](GenerationCheckInput&) {
         // UTIME_OMIT leaves the access time alone and the second element sets the modification
         // time to 1,000,000 seconds after the epoch. The bytes stay the same, so only the
         // fingerprint can reveal the touch. The file keeps that time for the later cases, whose
         // commit_first_run records it afresh.
         const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, (root / "b.txt").c_str(), times, 0), 0);
       }},
      {"a file changed within the racy window",
       [](GenerationCheckInput& in) {
         const auto& seen = in.fingerprints->at("a.txt").fingerprint;
         // Puts the check one second after the file's last change: changed at 100, checked at 101.
         // A write within so short a time might not show in the timestamps, so the fingerprint
         // proves nothing.
         in.now = std::chrono::system_clock::time_point(seconds(seen.changed_seconds + 1));
       }},
      {"a volume whose times are not trusted",
       [](GenerationCheckInput& in) { in.volume_probe = [](const fs::path&) { return false; }; }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Drops the local state of the previous case, which commit_first_run then builds anew. The
    // fake service is not reset and keeps counting, so the test compares upload counts instead of
    // expecting zero.
    fs::remove_all(home / ".quorvelantrix");
    const HashManifestMaps first = commit_first_run();
    const HashManifestMaps loaded = load_scoped_hash_manifest_locked(scope);
    ASSERT_EQ(loaded, first);
    const ScanPage page = scan(&loaded);
    ASSERT_TRUE(page.entries.empty());
    auto in = input_for(page, loaded);
    // Runs after the scan and after the input is built, so the page still describes the
    // undisturbed checkout and the check itself has to notice the change.
    k.arrange(in);
    const std::size_t uploads = ingest->uploads().size();

    // A task that was not started carries no answer, so the check has to ask the service itself.
    PrimaryAttestationTask none;
    auto checked = check_committed_generation(c, none, in);
    ASSERT_TRUE(checked.ok()) << types::to_string(checked.error());
    EXPECT_EQ(*checked, GenerationCheck::Repair);
    // No finish is reported, because after a Repair the run still has files to send.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(ingest->uploads().size(), uploads);
    expect_repaired();
  }
}

TEST_F(VerifyTest, FailedStatusRequestDropsTheLocalClaimAndFails) {
  const std::string project = kRunProject.to_string();
  const std::string workspace = kRunWorkspace.to_string();
  struct Case {
    const char* name;
    Reply reply;
    std::string error;  // empty: the request's own 404
  };
  const Case cases[] = {
      {"not found", replies::error(404, "no index"), ""},
      {"scope mismatch",
       replies::json(json{{"consistency", "primary"}, {"view", "attestation"},
                          {"attestation_version", 1}, {"project_id", project},
                          {"workspace_id", project}, {"project_active", true},
                          {"workspace_active", true}}
                         .dump()),
       "Validation error: Primary index attestation scope mismatch for project " + project +
           " and workspace " + workspace},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fs::remove_all(home / ".quorvelantrix");
    // Clears the reply left by the previous case, so that the first run is committed against the
    // simulator's own attestation.
    ingest->set_attestation_override(std::nullopt);
    commit_first_run();
    const HashManifestMaps loaded = load_scoped_hash_manifest_locked(scope);
    const ScanPage page = scan(&loaded);
    // Set after the first run is stored but before the task starts, because the request may go out
    // as soon as start is called.
    ingest->set_attestation_override(k.reply);
    auto task = PrimaryAttestationTask::start(c, kRunProject, kRunWorkspace);
    auto checked = check_committed_generation(c, task, input_for(page, loaded));
    ASSERT_FALSE(checked.ok());
    if (k.error.empty()) {
      ASSERT_NE(checked.error().get<types::ClientError::Http>(), nullptr);
      EXPECT_EQ(checked.error().get<types::ClientError::Http>()->status, 404);
    } else {
      EXPECT_EQ(types::to_string(checked.error()), k.error);
    }
    // The next run starts with no recorded index state and no manifest.
    EXPECT_TRUE(entry(root).is_null());
    EXPECT_TRUE(stored_manifest(root).hashes.empty());
    EXPECT_FALSE(primary_attestation_wanted(false, false, stored_manifest(root), root));
  }
}

// With no files and no recorded run there is no reason for an early request, yet an empty page
// still leads to the generation check. That check sends the single request itself and cannot
// verify, since no attestation is stored to compare with.
TEST_F(VerifyTest, EmptyFolderOnItsFirstRunAsksDirectlyAndRepairs) {
  fs::remove_all(root);
  fs::create_directories(root);
  const HashManifestMaps loaded = load_scoped_hash_manifest_locked(scope);
  EXPECT_FALSE(primary_attestation_wanted(false, false, loaded, root));
  const ScanPage page = scan(&loaded);
  ASSERT_EQ(choose_first_page_road(0, 0, 0, false), FirstPageRoad::GenerationCheck);
  PrimaryAttestationTask none;
  auto checked = check_committed_generation(c, none, input_for(page, loaded));
  ASSERT_TRUE(checked.ok());
  EXPECT_EQ(*checked, GenerationCheck::Repair);
  EXPECT_EQ(ingest->attestation_requests(), 1u);
  EXPECT_TRUE(scan(nullptr, true).entries.empty());  // the caller ends "partial"
}

TEST_F(VerifyTest, EarlyRequestOnlyWhenTheRunCouldEndWithoutUploads) {
  commit_first_run();
  const HashManifestMaps loaded = load_scoped_hash_manifest_locked(scope);
  // The first call is the one combination that wants the request; each call after it changes a
  // single input and must turn the answer to false.
  EXPECT_TRUE(primary_attestation_wanted(false, false, loaded, root));
  EXPECT_FALSE(primary_attestation_wanted(true, false, loaded, root));
  EXPECT_FALSE(primary_attestation_wanted(false, true, loaded, root));
  EXPECT_FALSE(primary_attestation_wanted(false, false, HashManifestMaps{}, root));
  fs::create_directories(home / "other");
  EXPECT_FALSE(primary_attestation_wanted(false, false, loaded, home / "other"));  // none stored

  struct Road {
    std::size_t upload, remove, deferred;
    bool reroot;
    FirstPageRoad road;
  };
  // Anything to upload or remove, or a reroot, wins over deferred files: 1 upload with 5 deferred
  // still uploads. Deferred files decide only when the other three are absent, and the check is
  // left for when nothing at all is pending.
  const Road roads[] = {
      {1, 0, 5, false, FirstPageRoad::Upload},
      {0, 1, 0, false, FirstPageRoad::Upload},
      {0, 0, 0, true, FirstPageRoad::Upload},
      {0, 0, 2, false, FirstPageRoad::DeferredPartial},
      {0, 0, 0, false, FirstPageRoad::GenerationCheck},
  };
  for (const auto& r : roads) {
    EXPECT_EQ(choose_first_page_road(r.upload, r.remove, r.deferred, r.reroot), r.road)
        << r.upload << "/" << r.remove << "/" << r.deferred << "/" << r.reroot;
  }
}

TEST_F(VerifyTest, TaskOnTheRuntimeRunsBesideTheScan) {
  commit_first_run();
  types::Runtime runtime(2);
  types::Runtime* previous = types::Runtime::current();
  // The runtime must be current before start, so that the task can run on it while this thread
  // scans.
  types::Runtime::set_current(&runtime);
  const HashManifestMaps loaded = load_scoped_hash_manifest_locked(scope);
  auto task = PrimaryAttestationTask::start(c, kRunProject, kRunWorkspace);
  const ScanPage page = scan(&loaded);
  auto checked = check_committed_generation(c, task, input_for(page, loaded));
  // The previous runtime is restored and this one shut down before any ASSERT. An assertion that
  // returned earlier would leave the current pointer aimed at a destroyed local.
  types::Runtime::set_current(previous);
  runtime.shutdown(types::Deadline::after(seconds(5)));
  ASSERT_TRUE(checked.ok()) << types::to_string(checked.error());
  EXPECT_EQ(*checked, GenerationCheck::Verified);
}

}  // namespace
}  // namespace qx::testing
