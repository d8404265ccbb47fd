// The upload and wait protocol of an ingest against the fake's ingest
// simulator: batch cuts, the 413 halving, where deletions travel, the job
// wait's end rules on a hand-driven clock, the failed-file verdict, the
// graph trigger and the refresh-request acknowledgement.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "fake-service/ingest_service.hpp"
#include "mcp-client/bridge_home.hpp"
#include "mcp-client/calls/ingest.hpp"
#include "mcp-client/calls/ingest_job_wait.hpp"
#include "mcp-client/calls/ingest_upload.hpp"
#include "mcp-client/calls/sync_bridge.hpp"
#include "mcp-client/ingest/ingest_entries.hpp"
#include "support/key_material.hpp"

namespace qx::testing {
namespace {

using client::FileIngestAcceptance;
using client::IngestProgressEvent;
using Json = nlohmann::json;
using types::JsonValue;
using types::Uuid;

// Fixed ids, each a run of its own digit, so a mix-up shows in a failure message. The graph test
// also uses kIpProject as an owner that is not kIpWorkspace.
const Uuid kIpProject = Uuid::parse("51515151-5151-4151-8151-515151515151").value();
const Uuid kIpWorkspace = Uuid::parse("52525252-5252-4252-8252-525252525252").value();
const char* const kIpMachine = "53535353-5353-4353-8353-535353535353";

// Builds entries f1 to fn in JSON form, which upload_ingest_batch and run_targeted_ingest take.
// The content is `content_bytes` times 'x', so a body's size can be steered through it; n of 0
// gives an empty list.
std::vector<JsonValue> numbered_entries(std::size_t n, std::size_t content_bytes = 1) {
  std::vector<JsonValue> out;
  for (std::size_t i = 1; i <= n; ++i) {
    out.emplace_back(Json{{"path", "f" + std::to_string(i)}, {"content", std::string(content_bytes, 'x')}});
  }
  return out;
}

// Leaves the content type empty and the modified time marked as absent, so a test that uses this
// entry depends on its path and content alone.
client::UploadEntry upload_entry(std::string path, std::string content) {
  return {.path = std::move(path),
          .content = std::move(content),
          .content_type = {},
          .has_modified_time = false,
          .modified_seconds = 0,
          .modified_nanoseconds = 0};
}

// The same f1 to fn naming as numbered_entries, but as UploadEntry values, the form that
// upload_change_set cuts into batches.
std::vector<client::UploadEntry> numbered_upload_entries(std::size_t n) {
  std::vector<client::UploadEntry> out;
  for (std::size_t i = 1; i <= n; ++i) out.push_back(upload_entry("f" + std::to_string(i), "x"));
  return out;
}

// Takes a const body, so a missing "files" key is not inserted on lookup; the key must be present,
// even when it holds an empty array.
std::vector<std::string> paths_of(const Json& body) {
  std::vector<std::string> out;
  for (const auto& f : body["files"]) out.push_back(f["path"].get<std::string>());
  return out;
}

// Base for the tests that talk to the fake. The constructor sets the identities and installs the
// ingest simulator; the helpers then build upload settings with the quiet defaults, and a test
// changes just the fields it is about.
class IngestProtocolTest : public BridgeHome {
 protected:
  IngestProtocolTest() {
    // kIpMachine set here is the machine id expected on entries that are built without a
    // provenance.
    with_identities("54545454-5454-4454-8454-545454545454", kIpMachine);
    ingest = IngestService::install(fake);
  }

  // The result only borrows `files` through a span, so the caller's vector must outlive the
  // upload. For deletions, nullopt and an empty list differ: nullopt leaves deleted_paths out of
  // the body, while an empty list is sent as an empty array.
  client::IngestUpload upload(std::span<const JsonValue> files,
                              std::optional<std::vector<std::string>> deleted = std::nullopt) {
    return {.project_id = kIpProject,
            .workspace_id = kIpWorkspace,
            .files = files,
            .deleted_paths = std::move(deleted),
            .origin = std::nullopt,
            .guard = nullptr,
            .background = false,
            .reroot = false,
            .wait_committed = false};
  }

  // Settings start with no files because the entries travel separately; the walk fills in the
  // files of each batch. `entries` is borrowed as well and must stay alive during the call.
  client::IngestChangeUpload change_upload(
      std::span<const client::UploadEntry> entries,
      std::optional<std::vector<std::string>> deleted = std::nullopt) {
    return {.settings = upload({}, std::move(deleted)), .entries = entries, .spilled = nullptr};
  }

  std::shared_ptr<IngestService> ingest;
};

TEST_F(IngestProtocolTest, BodyCompletesEntriesFromTheProvenanceWithoutOverwriting) {
  client::CheckoutProvenance provenance;
  provenance.checkout_id = "co-1";
  provenance.repository_fingerprint = "fp";
  provenance.git_ref_kind = "branch";
  provenance.git_branch = "main";
  provenance.dirty = true;
  provenance.machine_id = "provenance-machine";
  provenance.captured_at = "2026-01-02T03:04:05+00:00";
  const client::CheckoutGuard guard{"guard-1", provenance};
  // The first entry brings its own git_branch to clash with the provenance's "main"; the second is
  // not an object, so there is nothing in it to complete.
  const std::vector<JsonValue> files = {Json{{"path", "a"}, {"content", "A"}, {"git_branch", "own"}},
                                        Json("not an object")};
  auto c = make_client();
  auto up = upload(files, std::vector<std::string>{});
  up.guard = &guard;
  up.reroot = true;
  up.origin = "watch";
  up.background = true;
  auto r = client::upload_ingest_batch(c, up);
  ASSERT_TRUE(r.ok()) << types::to_string(r.error());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(r->front().submitted_paths, std::vector<std::string>{"a"});

  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  const Json body = Json::parse(seen[0].body);
  // The entry keeps "own" as its branch, and the other provenance fields are added around it. The
  // machine id is the provenance's, not kIpMachine, and `dirty` travels as checkout_dirty.
  EXPECT_EQ(body["files"][0],
            (Json{{"path", "a"},
                  {"content", "A"},
                  {"git_branch", "own"},
                  {"machine_id", "provenance-machine"},
                  {"checkout_id", "co-1"},
                  {"repository_fingerprint", "fp"},
                  {"git_ref_kind", "branch"},
                  {"captured_at", "2026-01-02T03:04:05+00:00"},
                  {"checkout_dirty", true}}));
  // An entry that is not an object passes through unchanged and keeps its place in the array.
  EXPECT_EQ(body["files"][1], "not an object");
  EXPECT_EQ(body["checkout"], client::checkout_provenance_json(guard.provenance));
  EXPECT_EQ(body["deleted_paths"], Json::array());
  EXPECT_EQ(body["reroot"], true);
  EXPECT_EQ(body["expected_scope"], (Json{{"workspace_id", kIpWorkspace.to_string()}}));
  EXPECT_EQ(seen[0].header("x-quorvelantrix-background"), "true");
  EXPECT_EQ(seen[0].header("x-quorvelantrix-ingest-origin"), "watch");
  // wait_committed is false in these settings, so the wait header must be absent, not present with
  // a false value.
  EXPECT_FALSE(seen[0].header("x-quorvelantrix-ingest-wait").has_value());

  // Without a provenance only this machine's id is added.
  auto plain = client::build_ingest_request_body(kIpWorkspace, files, std::nullopt, nullptr, false);
  ASSERT_TRUE(plain.ok());
  // Comparing the text is stable because nlohmann's default object keeps its keys sorted. It also
  // proves that checkout, deleted_paths and reroot are left out altogether when they are not set.
  EXPECT_EQ(plain->dump(),
            R"({"expected_scope":{"workspace_id":"52525252-5252-4252-8252-525252525252"},)"
            R"("files":[{"content":"A","git_branch":"own","machine_id":")" +
                std::string(kIpMachine) + R"(","path":"a"},"not an object"]})");
}

// A batch carries files as the reader judged them: one that holds a key's
// start without its end holds no key and goes up byte for byte.
TEST_F(IngestProtocolTest, AFileWithAKeysStartOnlyGoesUpAsRead) {
  const std::string rsa = qx::testing::rsa_private_key(29);
  // substr returns the whole string when it is shorter than the count, so the key text must be
  // longer than 700 characters for its end to be missing here.
  const std::string content = "fixture of a key cut short:\n" + rsa.substr(0, 700);
  const std::vector<JsonValue> files = {JsonValue(Json{{"path", "t/cut.pem.txt"}, {"content", content}})};
  auto c = make_client();
  ASSERT_TRUE(client::upload_ingest_batch(c, upload(files, std::vector<std::string>{})).ok());
  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(Json::parse(seen[0].body)["files"][0]["content"], content);
}

TEST_F(IngestProtocolTest, TooLargeBatchesAreHalvedFirstHalfFirstDownToOneFile) {
  const auto files = numbered_entries(4, 1000);
  const std::vector<JsonValue> one(files.begin(), files.begin() + 1);
  // Measures a real one-file body to derive the limit from. The 200 spare bytes leave room for the
  // deleted_paths member that f1 also carries, yet not for a second entry with its 1000 bytes of
  // content.
  const auto single = client::build_ingest_request_body(kIpWorkspace, one, std::nullopt, nullptr, false);
  ASSERT_TRUE(single.ok());
  // One entry fits, two never do.
  ingest->set_payload_limit(single->dump().size() + 200);
  auto c = make_client();
  auto r = client::upload_ingest_batch(c, upload(files, std::vector<std::string>{"gone"}));
  ASSERT_TRUE(r.ok()) << types::to_string(r.error());

  std::vector<std::vector<std::string>> sent;
  std::vector<bool> refused;
  std::vector<bool> with_deletions;
  // The simulator records refused uploads too, in order of arrival, so the three lists together
  // show the whole path of the halving.
  for (const auto& u : ingest->uploads()) {
    sent.push_back(paths_of(u.body()));
    refused.push_back(u.refused);
    with_deletions.push_back(u.body().contains("deleted_paths"));
  }
  using V = std::vector<std::string>;
  // The halving goes depth first: 4 files are refused, then f1 and f2 are refused as a pair and
  // sent singly, and only then is the second half tried. That makes 7 uploads, 3 of them refused.
  EXPECT_EQ(sent, (std::vector<V>{{"f1", "f2", "f3", "f4"}, {"f1", "f2"}, {"f1"}, {"f2"},
                                  {"f3", "f4"}, {"f3"}, {"f4"}}));
  EXPECT_EQ(refused, (std::vector<bool>{true, true, false, false, true, false, false}));
  // The deletions stay with the first half, so only the first file carries them.
  EXPECT_EQ(with_deletions, (std::vector<bool>{true, true, true, false, false, false, false}));
  // Only accepted uploads yield an acceptance, and these come back in file order although they
  // were sent at different depths.
  ASSERT_EQ(r->size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r->at(i).submitted_paths, V{"f" + std::to_string(i + 1)});
    EXPECT_EQ(r->at(i).files_indexed, 1u);
  }
}

TEST_F(IngestProtocolTest, DeletionsSplitAfterFilesAndAnUnsplittableItemFails) {
  auto c = make_client();
  const auto files = numbered_entries(1, 500);
  // Each path costs about 103 bytes in the body with its quotes and comma, so the 50 spare bytes
  // below cannot take even one more.
  const std::vector<std::string> gone = {std::string(100, 'a'), std::string(100, 'b'),
                                         std::string(100, 'c')};
  // The entry with one path fits; with three it does not.
  const auto fits = client::build_ingest_request_body(kIpWorkspace, files,
                                                   std::vector<std::string>{gone[0]}, nullptr, false);
  ASSERT_TRUE(fits.ok());
  ingest->set_payload_limit(fits->dump().size() + 50);
  auto r = client::upload_ingest_batch(c, upload(files, gone));
  ASSERT_TRUE(r.ok()) << types::to_string(r.error());
  const auto seen = ingest->uploads();
  // With one file left, the cut falls on the deletions: 3 / 2 = 1 path stays with the file, and
  // the other 2 go up in a body without files. Upload 0 is the refused whole.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].refused);
  EXPECT_EQ(paths_of(seen[1].body()), std::vector<std::string>{"f1"});
  EXPECT_EQ(seen[1].body()["deleted_paths"], Json(std::vector<std::string>{gone[0]}));
  EXPECT_TRUE(paths_of(seen[2].body()).empty());
  EXPECT_EQ(seen[2].body()["deleted_paths"], Json(std::vector<std::string>{gone[1], gone[2]}));
  ASSERT_EQ(r->size(), 2u);

  // One file that never fits: the whole call fails with the 413, dropping
  // what it had accepted.
  ingest->set_payload_limit(10);
  // No deletions are passed this time, so a single file is all there is and no cut is possible.
  auto failed = client::upload_ingest_batch(c, upload(files));
  ASSERT_FALSE(failed.ok());
  const auto* http = failed.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->status, 413);
}

TEST_F(IngestProtocolTest, TargetedIngestSendsOneItemSplitOnlyByTheService) {
  auto c = make_client();
  client::TargetedIngestRequest request;
  request.project_id = kIpProject;
  request.workspace_id = kIpWorkspace;
  // 25 entries are more than the 20 at which the change-set walk would cut, so the single upload
  // below shows that this path does not cut by count.
  for (auto& entry : numbered_entries(25)) request.files.push_back(std::move(entry));
  auto r = client::run_targeted_ingest(c, request);
  ASSERT_TRUE(r.ok()) << types::to_string(r.error());
  EXPECT_EQ(*r, (client::TargetedIngestOutcome{{}, 25, true}));
  ASSERT_EQ(ingest->uploads().size(), 1u);
  EXPECT_EQ(ingest->uploads()[0].body()["files"].size(), 25u);

  // Too large for the service: halved, and the sum of both halves counts.
  ingest->set_payload_limit(ingest->uploads()[0].bytes() - 1);
  // The limit is one byte below the size of the first run's body, so the same request is now
  // refused once and each half fits.
  auto split = client::run_targeted_ingest(c, request);
  ASSERT_TRUE(split.ok()) << types::to_string(split.error());
  EXPECT_EQ(split->files_indexed, 25u);
  const auto seen = ingest->uploads();
  // The simulator's list is cumulative: index 0 belongs to the first run, and 1 to 3 are the
  // refused whole and its halves. 25 / 2 rounds down, so the first half has 12 files and the
  // second 13.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_TRUE(seen[1].refused);
  EXPECT_EQ(seen[2].body()["files"].size(), 12u);
  EXPECT_EQ(seen[3].body()["files"].size(), 13u);
}

// Records each upload of the walk; the calls named in `fail` fail.
class WalkRecorder final : public client::IngestBatchUploader {
 public:
  // What one call was given. `deleted` keeps the optional as it came, so a test can tell "no
  // deletions passed" from an empty list.
  struct Call {
    std::vector<std::string> paths;
    std::optional<std::vector<std::string>> deleted;
  };
  // Mutable because the uploader's interface method is const, yet each call must be recorded.
  mutable std::vector<Call> calls;
  // Zero-based positions in `calls`, counted over the recorder's lifetime; use a fresh recorder
  // for each walk.
  std::set<std::size_t> fail;
  std::set<std::size_t> cancel;  // these fail as a stopped run's uploads do
  // When unset, uploads count as committed at once; when set, each upload reports this same job as
  // queued.
  std::optional<Uuid> job;

  // Records first and decides the outcome afterwards, so failed calls appear in `calls` too and
  // size() - 1 is the index of the current call. If an index is in both sets, cancel wins.
  Result<std::vector<FileIngestAcceptance>, types::ClientError> upload_ingest_batches(
      const client::McpClient&, const client::IngestUpload& up) const override {
    Call call{{}, up.deleted_paths};
    // Copies the paths out, because up.files is only a view and the record is read after the walk
    // has ended.
    for (const auto& f : up.files) call.paths.push_back(f.get()["path"].get<std::string>());
    calls.push_back(call);
    if (cancel.contains(calls.size() - 1)) return qx::err(types::ClientError::Cancelled{});
    if (fail.contains(calls.size() - 1)) {
      return qx::err(types::ClientError::Http{.status = 413, .message = "too large", .code = types::ApiErrorCode::UnknownError, .source = std::nullopt});
    }
    FileIngestAcceptance accepted;
    accepted.submitted_paths = call.paths;
    // A queued upload is not committed and has indexed nothing yet; a committed one reports all
    // its files as indexed.
    accepted.committed = !job;
    accepted.job_id = job;
    accepted.files_indexed = job ? 0 : call.paths.size();
    return std::vector<FileIngestAcceptance>{accepted};
  }
};

TEST_F(IngestProtocolTest, ChangeSetIsCutByCountAndBytesWithDeletionsOnTheFirstUpload) {
  auto c = make_client();
  // Two entries that fill exactly 1 MiB between them, and a byte more.
  const auto sized = [](std::size_t total) {
    client::UploadEntry e = upload_entry("p", "");
    // Measures the entry with empty content to learn the cost of everything else. `total` must not
    // be below this overhead, or the unsigned subtraction on the next line wraps.
    const std::size_t overhead = e.serialized_len(client::ingest_text_serialized_len(""));
    // An 'x' needs no JSON escape, so each character adds exactly one byte to the serialized
    // length.
    e.content = std::string(total - overhead, 'x');
    return e;
  };
  struct Case {
    const char* name;
    std::vector<client::UploadEntry> files;
    std::vector<std::size_t> batch_sizes;
  };
  // Both limits are inclusive: 20 entries stay in one batch without an empty one after it, and 2 *
  // 524288 = 1048576 bytes still go together. One entry or one byte more starts a new batch.
  const Case cases[] = {
      {"45 small", numbered_upload_entries(45), {20, 20, 5}},
      {"20 small", numbered_upload_entries(20), {20}},
      {"21 small", numbered_upload_entries(21), {20, 1}},
      {"exactly 1 MiB", {sized(524'288), sized(524'288)}, {2}},
      {"a byte over 1 MiB", {sized(524'288), sized(524'289)}, {1, 1}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    WalkRecorder recorder;
    auto tally = client::upload_change_set(c, change_upload(k.files, std::vector<std::string>{"x", "y"}),
                                           recorder);
    std::vector<std::size_t> sizes;
    for (const auto& call : recorder.calls) sizes.push_back(call.paths.size());
    EXPECT_EQ(sizes, k.batch_sizes);
    // The next check indexes calls[0], so an empty list must end the test here.
    ASSERT_FALSE(recorder.calls.empty());
    EXPECT_EQ(recorder.calls[0].deleted, (std::vector<std::string>{"x", "y"}));
    for (std::size_t i = 1; i < recorder.calls.size(); ++i) {
      // Later batches must carry no list at all; an empty one would still be sent as a
      // deleted_paths member.
      EXPECT_FALSE(recorder.calls[i].deleted.has_value());
    }
    EXPECT_EQ(tally.files_uploaded, k.files.size());
    EXPECT_EQ(tally.upload_failures, 0u);
  }
}

TEST_F(IngestProtocolTest, FailedUploadsAreCountedAndTheWalkGoesOn) {
  auto c = make_client();
  const auto files = numbered_upload_entries(45);
  WalkRecorder recorder;
  // 45 entries make batches of 20, 20 and 5; the first and the last fail, so only the middle one
  // is accepted. The recorder's 413 is not split or retried by the walk, which is why exactly
  // three calls are expected.
  recorder.fail = {0, 2};
  auto tally =
      client::upload_change_set(c, change_upload(files, std::vector<std::string>{"x"}), recorder);
  ASSERT_EQ(recorder.calls.size(), 3u);
  // A failed first upload loses the deletions for this run.
  EXPECT_TRUE(recorder.calls[0].deleted.has_value());
  EXPECT_FALSE(recorder.calls[1].deleted.has_value());
  EXPECT_EQ(tally.upload_failures, 25u);  // 20 of the full batch, 5 of the final one
  EXPECT_EQ(tally.files_uploaded, 20u);
  EXPECT_EQ(tally.batch_results.size(), 1u);
  // The one accepted batch was committed directly, so it has no job id to report.
  EXPECT_TRUE(tally.receipt_job_ids().empty());
  EXPECT_FALSE(tally.cancelled);

  // A batch stopped with the run counts as failed, and says why.
  WalkRecorder stopped;
  stopped.cancel = {1};
  auto cut =
      client::upload_change_set(c, change_upload(files, std::vector<std::string>{"x"}), stopped);
  // Only the 20 entries of the cancelled second batch count as failed; neither the 20 before it
  // nor the 5 after it are in this number.
  EXPECT_EQ(cut.upload_failures, 20u);
  EXPECT_TRUE(cut.cancelled);

  // No entries: one deletion-only upload when there is something to say.
  const std::vector<client::UploadEntry> none;
  WalkRecorder deletions;
  deletions.fail = {0};
  auto gone = client::upload_change_set(
      c, change_upload(none, std::vector<std::string>{"a", "b"}), deletions);
  ASSERT_EQ(deletions.calls.size(), 1u);
  EXPECT_TRUE(deletions.calls[0].paths.empty());
  // A failed upload without files counts as one failure, whatever the number of deletions in it;
  // here it held two.
  EXPECT_EQ(gone.upload_failures, 1u);

  WalkRecorder rerooted;
  auto up = change_upload(none);
  // A reroot alone is enough to cause an upload, even with neither files nor deletions.
  up.settings.reroot = true;
  (void)client::upload_change_set(c, up, rerooted);
  ASSERT_EQ(rerooted.calls.size(), 1u);
  EXPECT_FALSE(rerooted.calls[0].deleted.has_value());

  WalkRecorder idle;
  (void)client::upload_change_set(c, change_upload(none, std::vector<std::string>{}), idle);
  // An empty deletion list without a reroot says nothing, so no call is made.
  EXPECT_TRUE(idle.calls.empty());

  // Queued jobs with no failure: the receipt names them in order.
  WalkRecorder queued;
  queued.job = Uuid::parse("55555555-5555-4555-8555-555555555555").value();
  auto jobs = client::upload_change_set(c, change_upload(files), queued);
  // The recorder gives all three batches the same job id, and the receipt keeps the duplicates:
  // one id per batch, not per distinct job.
  EXPECT_EQ(jobs.receipt_job_ids(), std::vector<Uuid>(3, *queued.job));
}

// Time moves only when the wait sleeps.
class HandClock final : public client::IngestWaitTimer {
 public:
  // Starts at the clock's zero point, from which elapsed() measures. It is mutable because the
  // timer interface is const, and it moves without any real waiting.
  mutable time_point current{};
  mutable std::vector<time_point> sleeps;
  time_point now() const override { return current; }
  bool sleep_until(time_point when) const override {
    sleeps.push_back(when);
    // A time already past is recorded as a sleep but does not turn the clock back.
    if (when > current) current = when;
    return true;
  }
  // Needed between waits in one test; otherwise elapsed() would include the time of the earlier
  // wait.
  void reset() {
    current = {};
    sleeps.clear();
  }
  std::chrono::seconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::seconds>(current - time_point{});
  }
};

// Adds the waiting half of the protocol. A test queues jobs, sets up how the simulator answers
// their polls and then calls wait(), which runs on `clock` and collects progress in `events`. Both
// outlive a single wait, so a test that waits more than once must reset whichever it reads again.
class IngestWaitProtocolTest : public IngestProtocolTest {
 protected:
  // `n` queued uploads of `files` entries each through the simulator.
  std::vector<FileIngestAcceptance> queue_jobs(std::size_t n, std::size_t files = 2) {
    ingest->set_queue_jobs(true);
    auto c = make_client();
    std::vector<FileIngestAcceptance> out;
    const auto entries = numbered_entries(files);
    for (std::size_t i = 0; i < n; ++i) {
      auto r = client::upload_ingest_batch(c, upload(entries));
      // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions that
      // return void.
      EXPECT_TRUE(r.ok());
      out.insert(out.end(), r->begin(), r->end());
    }
    // Drops the upload requests from the fake's log, so that request counts start with the wait.
    fake.clear_requests();
    return out;
  }

  // Runs the wait to its end on the hand-driven clock; the default limits apply unless a test
  // passes its own.
  Result<client::IngestWaitResult, types::ClientError> wait(
      std::span<const FileIngestAcceptance> batches, client::IngestWaitLimits limits = {}) {
    auto c = make_client();
    client::IngestWaitOptions options{.timer = &clock, .limits = limits, .observer = {}};
    options.observer = [this](IngestProgressEvent e) { events.push_back(std::move(e)); };
    return client::wait_for_ingest_jobs(c, kIpProject, batches, options);
  }

  // std::get throws if an event holds another alternative, so this also checks that the wait
  // reported nothing but job phases.
  std::vector<std::vector<std::string>> phase_events() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& e : events) {
      out.push_back(std::get<IngestProgressEvent::JobPhases>(e.event).phases);
    }
    return out;
  }

  HandClock clock;
  std::vector<IngestProgressEvent> events;
};

TEST_F(IngestWaitProtocolTest, CommittedBatchesNeedNoWait) {
  std::vector<FileIngestAcceptance> batches(2);
  batches[0].committed = batches[1].committed = true;
  batches[0].files_indexed = 3;
  batches[1].files_indexed = 5;
  auto r = wait(batches);
  ASSERT_TRUE(r.ok());
  // The total is summed from the batches themselves, 3 + 5 = 8, without a single request.
  EXPECT_EQ(*r, (client::IngestWaitResult{{}, 8, 0, 0}));
  EXPECT_EQ(fake.request_count(), 0u);
  EXPECT_TRUE(events.empty());
}

TEST_F(IngestWaitProtocolTest, JobsEndingInTheFirstPassNeedNoTick) {
  const auto batches = queue_jobs(2, 3);
  auto r = wait(batches);
  ASSERT_TRUE(r.ok()) << types::to_string(r.error());
  EXPECT_EQ(*r, (client::IngestWaitResult{{}, 6, 0, 0}));
  EXPECT_EQ(ingest->job_polls().size(), 2u);
  EXPECT_TRUE(clock.sleeps.empty());
  // Both jobs end as completed, but the event lists the phase once: phases are reported without
  // duplicates, not per job.
  EXPECT_EQ(phase_events(), (std::vector<std::vector<std::string>>{{"completed"}}));
  EXPECT_EQ(client::ingest_job_ids(batches).size(), 2u);
  EXPECT_EQ(client::ingest_progress_urls(batches)[0],
            "/api/v1/projects/" + kIpProject.to_string() + "/ingest/jobs/" +
                client::ingest_job_ids(batches)[0]);
}

TEST_F(IngestWaitProtocolTest, UnknownJobsAreForgivenOnlyForFifteenSeconds) {
  const auto batches = queue_jobs(1);
  ingest->set_job_not_found_polls(3);
  auto r = wait(batches);
  ASSERT_TRUE(r.ok()) << types::to_string(r.error());
  EXPECT_EQ(r->files_completed, 2u);
  // The polls at 0, 2 and 4 seconds find no job, and the one at 6 finds it completed.
  EXPECT_EQ(clock.elapsed(), std::chrono::seconds(6));
  // A pass where every job was unknown reports no phase.
  EXPECT_EQ(phase_events(),
            (std::vector<std::vector<std::string>>{{}, {}, {}, {"completed"}}));

  const auto later = queue_jobs(1);
  // Enough misses to outlast the forgiving period, so the wait must end by itself with the 404.
  ingest->set_job_not_found_polls(100);
  clock.reset();
  auto failed = wait(later);
  ASSERT_FALSE(failed.ok());
  const auto* http = failed.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->status, 404);
  EXPECT_EQ(clock.elapsed(), std::chrono::seconds(16));  // 0, 2, ... 14 forgiven
}

TEST_F(IngestWaitProtocolTest, EndRulesReturnEarlyWithTheJobsInFlight) {
  struct Case {
    const char* name;
    client::IngestWaitLimits limits;
    bool phase_moves;
    std::chrono::seconds ends_at;
  };
  using std::chrono::seconds;
  // The limits read in the order timeout, idle, soft wait. Passes run every 2 seconds, so an idle
  // limit of 45 is only noticed at 46. In the soft_wait row the phase changes on each pass, which
  // keeps the same idle limit from striking before 60.
  const Case cases[] = {
      // A stalled job: 45 s after the first pass, at the next even tick.
      {"idle", {seconds(600), seconds(45), seconds(60)}, false, seconds(46)},
      {"soft_wait", {seconds(600), seconds(45), seconds(60)}, true, seconds(60)},
      {"timeout", {seconds(60), seconds(600), seconds(600)}, true, seconds(60)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const auto batches = queue_jobs(1);
    if (k.phase_moves) {
      std::vector<Json> script;
      // 400 distinct phases are far more than the 31 passes of a 60-second wait, so the script
      // cannot run out and look stalled.
      for (int i = 0; i < 400; ++i) script.push_back({{"status", "running"}, {"phase", "p" + std::to_string(i)}});
      ingest->set_job_script(script);
    } else {
      ingest->set_job_script({{{"status", "running"}, {"phase", "embedding"}}});
    }
    clock.reset();
    events.clear();
    auto r = wait(batches, k.limits);
    // Running into a limit is a normal result, not an error; the unfinished job is reported as in
    // flight.
    ASSERT_TRUE(r.ok()) << types::to_string(r.error());
    EXPECT_EQ(r->jobs_in_flight, 1u);
    EXPECT_EQ(r->files_completed, 0u);
    EXPECT_EQ(clock.elapsed(), k.ends_at);
    // One pass per tick, the first at once.
    const auto passes = static_cast<std::size_t>(k.ends_at / seconds(2)) + 1;
    EXPECT_EQ(events.size(), passes);
    EXPECT_EQ(clock.sleeps.size(), passes - 1);
  }
}

TEST_F(IngestWaitProtocolTest, FailedJobsAreWaitedOutThenRollBackAndFailTheRun) {
  auto batches = queue_jobs(3);
  // The simulator numbers its jobs; the second one fails.
  const std::string failing = client::ingest_job_ids(batches)[1];
  // Answers this one job's poll with a fixed failure, while the simulator goes on answering for
  // the other two.
  fake.route("GET", "/api/v1/projects/:p/ingest/jobs/" + failing,
             replies::json(R"({"status":"FAILED","files_total":4})"));
  auto r = wait(batches);
  ASSERT_TRUE(r.ok()) << types::to_string(r.error());
  // The 4 failed files come from files_total in the reply, not from the two entries uploaded. The
  // 4 completed ones are the two other jobs with two files each.
  EXPECT_EQ(r->files_failed, 4u);
  EXPECT_EQ(r->files_completed, 4u);
  ASSERT_EQ(r->failure_messages.size(), 1u);
  // Upper-case status fails the job but yields no terminated text.
  EXPECT_EQ(r->failure_messages[0], "job " + failing + " failed");

  int rollbacks = 0;
  // The zeros say that no upload failed and no file was uploaded; they reappear in the message
  // below. The callback stands for the rollback and only counts its calls.
  auto verdict = client::settle_ingest_wait(*r, 0, 0, [&] { ++rollbacks; });
  ASSERT_FALSE(verdict.ok());
  EXPECT_EQ(rollbacks, 1);
  const auto* http = verdict.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->status, 500);
  EXPECT_EQ(http->code, types::ApiErrorCode::InternalError);
  EXPECT_EQ(http->message, "Index update incomplete: 4 file(s) failed after 0 uploaded and 4 fully "
                           "indexed (job " + failing + " failed)");

  // Upload failures alone also fail the run; a clean run rolls nothing back.
  auto uploads_failed = client::settle_ingest_wait({{}, 7, 0, 0}, 2, 7, [&] { ++rollbacks; });
  ASSERT_FALSE(uploads_failed.ok());
  EXPECT_EQ(uploads_failed.error().get<types::ClientError::Http>()->message,
            "Index update incomplete: 2 file(s) failed after 7 uploaded and 7 fully indexed");
  // A job still in flight does not fail the run. The count stays at 2 afterwards, one rollback for
  // each failed verdict above.
  EXPECT_TRUE(client::settle_ingest_wait({{}, 7, 0, 1}, 0, 7, [&] { ++rollbacks; }).ok());
  EXPECT_EQ(rollbacks, 2);
}

TEST_F(IngestProtocolTest, GraphTriggerRunsOnlyForAProvenOwner) {
  struct Case {
    const char* name;
    std::optional<std::string> owner;
    std::optional<Reply> graph;
    std::string status;
    bool posted;
  };
  // The status is copied only when it is a string in an object; other successful replies give
  // "unknown". A failed trigger and a refused owner both give "skipped", so `posted` is what tells
  // them apart.
  const Case cases[] = {
      {"owner, status copied", kIpWorkspace.to_string(), replies::json(R"({"status":"S x"})"), "S x", true},
      {"no status", kIpWorkspace.to_string(), replies::json("{}"), "unknown", true},
      {"numeric status", kIpWorkspace.to_string(), replies::json(R"({"status":3})"), "unknown", true},
      {"array", kIpWorkspace.to_string(), replies::json("[]"), "unknown", true},
      {"trigger fails", kIpWorkspace.to_string(), replies::error(404, "no graph"), "skipped", true},
      {"no workspace", std::nullopt, std::nullopt, "skipped", false},
      {"other workspace", kIpProject.to_string(), std::nullopt, "skipped", false},
  };
  auto c = make_client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A new simulator for each row, so that graph_bodies() starts empty and an owner or reply from
    // the row before does not carry over.
    auto fresh = IngestService::install(fake);
    fresh->set_project_workspace(k.owner);
    if (k.graph) fresh->set_graph_reply(*k.graph);
    EXPECT_EQ(client::trigger_post_ingest_graph(c, kIpProject, kIpWorkspace), k.status);
    const auto bodies = fresh->graph_bodies();
    EXPECT_EQ(bodies.size(), k.posted ? 1u : 0u);
    if (k.posted) {
      EXPECT_EQ(bodies[0], (Json{{"wait", false}}));
    }
  }
  // Relies on the simulator left by the last row, whose owner is kIpProject. If the rows are
  // reordered, the last one must still have a missing or different owner, or this check would not
  // be refused.
  auto refusal = client::verify_project_workspace_ownership(c, "post_ingest_graph", kIpProject,
                                                             kIpWorkspace);
  ASSERT_FALSE(refusal.ok());
  EXPECT_EQ(types::to_string(refusal.error()),
            "Validation error: post_ingest_graph refused: project " + kIpProject.to_string() +
                " current workspace ownership is missing or does not match " +
                kIpWorkspace.to_string());
}

TEST_F(IngestProtocolTest, RefreshAcknowledgementEncodesTheIdAndSendsNulls) {
  auto c = make_client();
  // The id holds a slash and a space on purpose: unencoded, the slash would split the path into
  // another segment.
  auto r = client::acknowledge_refresh_request(c, "req/1 a", "co-1", "lease-1", "succeeded",
                                               std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok()) << types::to_string(r.error());
  EXPECT_EQ(r->get(), (Json{{"acknowledged", true}}));
  auto with_detail = client::acknowledge_refresh_request(c, "r2", "co-1", "lease-1", "failed",
                                                         std::string("ingest_error"),
                                                         JsonValue(Json{{"files", 2}}));
  ASSERT_TRUE(with_detail.ok());
  const auto acks = ingest->acks();
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(acks[0].target, "/api/v1/sync-bridge/refresh-requests/req%2F1%20a/ack");
  const Json first = Json::parse(acks[0].body);
  EXPECT_EQ(first["schema_version"], 1);
  EXPECT_EQ(first["checkout_id"], "co-1");
  EXPECT_EQ(first["lease_token"], "lease-1");
  EXPECT_EQ(first["status"], "succeeded");
  // Details that were not given are sent as explicit nulls under their keys.
  EXPECT_TRUE(first["detail_code"].is_null());
  EXPECT_TRUE(first["result"].is_null());
  // The time of finishing differs from run to run, so only its RFC 3339 form is checked.
  EXPECT_TRUE(types::Timestamp::parse_rfc3339(first["finished_at"].get<std::string>()).ok());
  const Json second = Json::parse(acks[1].body);
  EXPECT_EQ(second["detail_code"], "ingest_error");
  EXPECT_EQ(second["result"], (Json{{"files", 2}}));
}

}  // namespace
}  // namespace qx::testing
