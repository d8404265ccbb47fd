/*
 * Covers the repairs that bring a hosted index up to date with a checkout: an exact list of
 * changes sent in batches, a full scan, and a single file or its removal. Before sending, a repair
 * checks that the folder is still bound to the expected project and workspace, and it checks again
 * as it goes. Completion is recorded only if nothing was skipped, refused or left pending. The
 * repair tasks are called directly and finish before they return, so uploads and completions can
 * be read at once without waiting.
 */
#include <gtest/gtest.h>

#include "mcp-tools/domains/search/index_repair/background_repair.hpp"
#include "mcp-tools/domains/search/index_repair/preflight_ingest.hpp"
#include "mcp-tools/domains/search/index_repair/targeted_repair.hpp"
#include "mcp-tools/search/checkout/checkout_fixture.hpp"
#include "support/gate.hpp"

namespace qx::tools::testing {
namespace {

class SearchRepair : public KeeperTest {
 protected:
  SearchRepair() {
    // Bound under its canonical path, so that the path built for a file and the bound root agree
    // even if the temporary directory is reached through a link.
    root = fs::canonical(checkout("repo")).string();
    bindings->bind(root, project, workspace);
    repair.bindings = bindings;
    repair.reader = reader;
    repair.full_ingest = ingest;
    repair.runtime = &runtime;
    // The list is shared with whichever thread finishes a repair, so it is changed under the
    // fixture's lock.
    repair.record_completion = [this](const std::string& folder, const types::Uuid& p) {
      std::lock_guard lock(mu);
      completions.emplace_back(folder, p);
    };
  }

  // Really writes the file, because the reader loads its content from disk. The final true marks
  // the entry as present; deleted() passes false and creates nothing.
  LocalChange file(const std::string& name, std::size_t bytes = 4) const {
    const fs::path path = fs::path(root) / name;
    write_text(path, std::string(bytes, 'x'));
    return LocalChange{path.string(), name, types::Timestamp::now(), true};
  }
  LocalChange deleted(const std::string& name) const {
    return LocalChange{(fs::path(root) / name).string(), name, std::nullopt, false};
  }
  // The result points into the vector passed in, so that vector must be a named object that
  // outlives the collection call, never a temporary.
  static std::vector<const LocalChange*> pointers(const std::vector<LocalChange>& changes) {
    std::vector<const LocalChange*> out;
    for (const auto& c : changes) out.push_back(&c);
    return out;
  }
  std::size_t completion_count() {
    std::lock_guard lock(mu);
    return completions.size();
  }
  // The list has two empty forms: no value asks for a full scan, while an empty list means that
  // there is nothing to send. The flag says whether the list is known to hold every change.
  ActiveIndexRepairRequest request(std::optional<std::vector<LocalChange>> changes,
                                   bool complete) {
    return {root, std::move(changes), make_client(), "search_preflight_remainder", workspace,
            project, complete};
  }

  const types::Uuid project = uuid(1);
  std::string root;
  std::shared_ptr<PlainChangedFileReader> reader = std::make_shared<PlainChangedFileReader>();
  RepairServices repair;
  std::vector<std::pair<std::string, types::Uuid>> completions;
};

TEST_F(SearchRepair, BindingCheckWarnsForAMissingBindingOrAnotherWorkspace) {
  LogCapture log;
  // The matching case returns the bound workspace and logs nothing, which is why three calls leave
  // two lines.
  EXPECT_EQ(resolve_search_ingest_binding(*bindings, root, project, "search_preflight", workspace),
            workspace);
  EXPECT_EQ(resolve_search_ingest_binding(*bindings, root, uuid(2), "search_preflight", workspace),
            std::nullopt);
  EXPECT_EQ(resolve_search_ingest_binding(*bindings, root, project, "search_preflight", uuid(901)),
            std::nullopt);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with(
      "warning automatic search ingest skipped because the checkout binding is missing or invalid "
      "operation=search_preflight"));
  EXPECT_NE(lines[1].find("automatic search ingest skipped because workspace scopes conflict"),
            std::string::npos);
  EXPECT_NE(lines[1].find("workspace_id=" + workspace.to_string()), std::string::npos)
      << "the bound workspace is named";
}

TEST_F(SearchRepair, CollectionStaysWithinItsBudgets) {
  struct Case {
    const char* name;
    std::vector<LocalChange> changes;
    std::size_t max_changes;
    std::size_t uploads, deletions, rejected, examined;
    bool truncated;
  };
  std::vector<LocalChange> twelve;
  // Two more than the limit of ten, so the cut comes from the number of entries; at 4 bytes each
  // the files stay far below the byte budget.
  for (int i = 0; i < 12; ++i) twelve.push_back(file("f" + std::to_string(i) + ".txt"));
  const fs::path outside = home / "outside.txt";
  write_text(outside, "secret");
  fs::create_symlink(outside, fs::path(root) / "link.txt");
  // Two 400,000-byte files fit into 1,048,576 bytes, but a third would make 1,200,000, so
  // collection stops there and reports truncation. A file too large by itself is rejected instead
  // and the next one is still taken. Repeats count as examined but are sent once, so three
  // deletions with one repeat give two paths.
  const Case cases[] = {
      {"twelve small files, ten examined", twelve, 10, 10, 0, 0, 10, true},
      {"three 400 KB files in 1 MiB", {file("a", 400'000), file("b", 400'000), file("c", 400'000)},
       10, 2, 0, 0, 3, true},
      {"a 6 MiB file is refused, not budgeted", {file("big", 6 * 1024 * 1024), file("small")}, 10,
       1, 0, 1, 2, false},
      {"a link out of the checkout", {LocalChange{(fs::path(root) / "link.txt").string(),
                                                  "link.txt", std::nullopt, true}},
       10, 0, 0, 1, 1, false},
      {"the same file twice", {file("twice"), file("twice")}, 10, 1, 0, 0, 2, false},
      {"deletions sorted and unique", {deleted("z"), deleted("a"), deleted("z")}, 10, 0, 2, 0, 3,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reader->prepared = 0;
    const auto ptrs = pointers(c.changes);
    const auto got = collect_local_changed_files(*reader, root, ptrs, c.max_changes, 1'048'576);
    EXPECT_EQ(got.uploads.size(), c.uploads);
    EXPECT_EQ(got.deletions.size(), c.deletions);
    EXPECT_EQ(got.rejected, c.rejected);
    EXPECT_EQ(got.examined, c.examined);
    EXPECT_EQ(got.truncated, c.truncated);
  }
  const std::vector<LocalChange> big = {file("a", 400'000), file("b", 400'000),
                                        file("c", 400'000)};
  const auto ptrs = pointers(big);
  // The table above has already read files through this reader, so the counter starts again to
  // cover just the next call.
  reader->prepared = 0;
  const auto three = collect_local_changed_files(*reader, root, ptrs, 10, 1'048'576);
  EXPECT_EQ(reader->prepared.load(), 2) << "the third file is never read";
  // Examined was 3 for the same input in the table, but consumed is 2: the third file was looked
  // at and not taken, so it still belongs to the next batch.
  EXPECT_EQ(three.consumed, 2u);
  const std::vector<LocalChange> removed = {deleted("z"), deleted("a")};
  const auto dels = collect_local_changed_files(*reader, root, pointers(removed), 10, 1'048'576);
  EXPECT_EQ(dels.deletions, (std::vector<std::string>{"a", "z"}));
}

TEST_F(SearchRepair, ASlowUploadEndsWithTheTimeLimit) {
  qx::testing::Gate release;
  // The upload would wait up to 10 s and the limit is 750 ms, so the caller gets the timeout
  // alternative while the closure is still blocked.
  const auto result = time_limited_preflight_upload(
      runtime,
      [&]() -> Result<client::TargetedIngestOutcome, types::ClientError> {
        release.wait_for(std::chrono::seconds(10));
        return client::TargetedIngestOutcome{};
      },
      std::chrono::milliseconds(750));
  EXPECT_TRUE(std::holds_alternative<PreflightUploadTimedOut>(result));
  // Lets the abandoned closure return before the second upload is started on the same runtime.
  release.open();
  const auto quick = time_limited_preflight_upload(
      runtime, []() -> Result<client::TargetedIngestOutcome, types::ClientError> {
        return client::TargetedIngestOutcome{{}, 3, true};
      });
  ASSERT_TRUE(std::holds_alternative<client::TargetedIngestOutcome>(quick));
  EXPECT_EQ(std::get<client::TargetedIngestOutcome>(quick).files_indexed, 3u);
}

TEST_F(SearchRepair, ExactRepairSendsBatchesOf64AndRecordsCompletion) {
  route_file_ingest(fake);
  std::vector<LocalChange> changes;
  // 150 files split into 64 + 64 + 22, so the last batch is a partial one and must be sent as
  // well.
  for (int i = 0; i < 150; ++i) changes.push_back(file("f" + std::to_string(1000 + i) + ".txt"));
  active_index_background_repair_task(request(changes, true), repair);
  const auto bodies = ingest_bodies(fake);
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0]["files"].size(), 64u);
  EXPECT_EQ(bodies[1]["files"].size(), 64u);
  EXPECT_EQ(bodies[2]["files"].size(), 22u);
  // One record for the whole repair, not one for each of the three batches.
  EXPECT_EQ(completion_count(), 1u);
}

TEST_F(SearchRepair, ExactRepairRecordsNothingUnlessEveryBatchIsComplete) {
  // The service accepts the upload but does not report it as committed, and that is enough to
  // withhold completion although the list was known to be whole.
  route_file_ingest(fake, /*committed=*/false);
  active_index_background_repair_task(request(std::vector<LocalChange>{file("a"), file("b")}, true),
                                      repair);
  EXPECT_EQ(ingest_bodies(fake).size(), 1u);
  EXPECT_EQ(completion_count(), 0u);

  // Drops the upload from the first half, so the empty check below speaks for the second repair
  // alone.
  fake.clear_requests();
  route_file_ingest(fake);
  const fs::path outside = home / "outside.txt";
  write_text(outside, "s");
  // The link leads out of the checkout, so the reader refuses it and the batch has neither a file
  // nor a deletion to send.
  fs::create_symlink(outside, fs::path(root) / "out.txt");
  active_index_background_repair_task(
      request(std::vector<LocalChange>{LocalChange{(fs::path(root) / "out.txt").string(), "out.txt",
                                                   std::nullopt, true}},
              true),
      repair);
  EXPECT_TRUE(ingest_bodies(fake).empty()) << "a batch with nothing to send is not sent";
  EXPECT_EQ(completion_count(), 0u) << "a skipped record clears completeness";
}

TEST_F(SearchRepair, AnEmptyListRecordsCompletionOnlyWhenKnownComplete) {
  // An empty list sends nothing either way. Whether the index may be called current depends on the
  // flag alone: false could mean that changes were missed.
  active_index_background_repair_task(request(std::vector<LocalChange>{}, false), repair);
  EXPECT_EQ(completion_count(), 0u);
  active_index_background_repair_task(request(std::vector<LocalChange>{}, true), repair);
  EXPECT_EQ(completion_count(), 1u);
  EXPECT_TRUE(ingest_bodies(fake).empty());
}

TEST_F(SearchRepair, ABindingThatMovesAfterTheFirstBatchEndsTheRepair) {
  int answered = 0;
  fake.route("POST", "/api/v1/projects/:id/files/ingest", [&](const qx::testing::RecordedRequest&) {
    // Moves the checkout to another workspace while the first batch is being answered, after the
    // check that let this batch out.
    if (++answered == 1) bindings->bind(root, project, uuid(901));
    return qx::testing::replies::json(R"({"committed":true,"files_indexed":64})");
  });
  std::vector<LocalChange> changes;
  // 100 files make batches of 64 and 36. The second must not go out, since by then the binding
  // names a different workspace.
  for (int i = 0; i < 100; ++i) changes.push_back(file("g" + std::to_string(100 + i)));
  active_index_background_repair_task(request(changes, true), repair);
  EXPECT_EQ(ingest_bodies(fake).size(), 1u);
  EXPECT_EQ(completion_count(), 0u);
}

TEST_F(SearchRepair, FullRepairRecordsOnlyACommittedCompleteScan) {
  struct Case {
    nlohmann::json reply;
    bool recorded;
  };
  // Completion needs a finished scan, a commit and no pending jobs. A reply that leaves out
  // scan_complete is treated like one that says false.
  const Case cases[] = {
      {{{"scan_complete", true}, {"committed", true}}, true},
      {{{"scan_complete", true}, {"committed", true}, {"pending_jobs", 2}}, false},
      {{{"scan_complete", false}, {"committed", true}}, false},
      {{{"committed", true}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    completions.clear();
    ingest->reply = c.reply;
    // The flag is false here and the first case still records, so for a full scan the service's
    // reply decides, not the request.
    active_index_background_repair_task(request(std::nullopt, false), repair);
    EXPECT_EQ(completion_count(), c.recorded ? 1u : 0u);
  }
  // The options do not depend on the reply, so checking the last of the four requests is enough.
  const auto sent = ingest->requests().back();
  EXPECT_EQ(sent.max_files, 20000u);
  EXPECT_EQ(sent.force, false);
  EXPECT_EQ(sent.background, true);
  EXPECT_EQ(sent.reroot, std::nullopt);
  EXPECT_EQ(sent.workspace_id, workspace);
}

TEST_F(SearchRepair, TargetedRepairSendsOneFileOrItsRemoval) {
  route_file_ingest(fake);
  (void)file("src/a.rs");
  // The task decides by what is on disk: src/a.rs exists and is uploaded, while src/gone.rs was
  // never written and is sent as a deleted path with no file content.
  targeted_search_repair_task({root, "src/a.rs", make_client(), workspace, project}, repair);
  targeted_search_repair_task({root, "src/gone.rs", make_client(), workspace, project}, repair);
  const auto bodies = ingest_bodies(fake);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["files"].size(), 1u);
  EXPECT_EQ(bodies[0]["files"][0]["path"], "src/a.rs");
  EXPECT_EQ(bodies[1]["files"].size(), 0u);
  EXPECT_EQ(bodies[1]["deleted_paths"], nlohmann::json::array({"src/gone.rs"}));
}

TEST_F(SearchRepair, TargetedRepairUploadsNothingWhenTheCheckoutChanged) {
  route_file_ingest(fake);
  LogCapture log;
  // An absolute path outside the root cannot be resolved to a file of this checkout, so the task
  // ends before any upload.
  targeted_search_repair_task({root, "/elsewhere/x.rs", make_client(), workspace, project}, repair);
  EXPECT_TRUE(log.lines().empty()) << "nothing to prepare ends quietly";

  // Rebound while the file is read.
  class RebindingReader final : public ChangedFileReader {
   public:
    // Wraps the real reader and runs a callback in the middle of the repair, which places the
    // rebinding between the first identity check and the upload.
    RebindingReader(const ChangedFileReader& inner, std::function<void()> rebind)
        : inner_(inner), rebind_(std::move(rebind)) {}
    std::optional<std::string> resolve_path_within_root(const std::string& r, const std::string& p,
                                                        bool e) const override {
      // Passed on without the callback, so the binding is still unchanged while the path is being
      // resolved.
      return inner_.resolve_path_within_root(r, p, e);
    }
    std::optional<PreparedChange> prepare_changed_file_for_ingest(
        const std::string& r, const std::string& p) const override {
      // Rebinds first and then reads normally: the payload is valid, and only the check made after
      // reading can stop the upload.
      rebind_();
      return inner_.prepare_changed_file_for_ingest(r, p);
    }

   private:
    // Not owned: the wrapped reader is a member of the fixture and outlives the wrapper.
    const ChangedFileReader& inner_;
    std::function<void()> rebind_;
  };
  (void)file("a.rs");
  // A copy with its own reader but the same bindings, so the change made by the callback is
  // visible to the task, while repair keeps the plain reader for the last call.
  RepairServices rebinding = repair;
  rebinding.reader = std::make_shared<RebindingReader>(
      *reader, [this] { bindings->bind(root, project, uuid(901)); });
  targeted_search_repair_task({root, "a.rs", make_client(), workspace, project}, rebinding);
  EXPECT_TRUE(ingest_bodies(fake).empty());
  bool warned = false;
  for (const auto& line : log.lines()) {
    warned = warned || line.find("targeted search repair skipped because checkout identity "
                                 "changed while reading the payload") != std::string::npos;
  }
  EXPECT_TRUE(warned);

  // The root is still bound to workspace 901 from the step before, so this call meets the conflict
  // at its first check, with the plain reader.
  targeted_search_repair_task({root, "a.rs", make_client(), workspace, project}, repair);
  EXPECT_TRUE(ingest_bodies(fake).empty()) << "the binding check declines before any read";
}

}  // namespace
}  // namespace qx::tools::testing
