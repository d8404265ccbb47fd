// The dirty-file drain against the fake service: which batches it sends,
// how it settles them, what survives a settlement, a cut and a merge, and
// the post-write upload of one edited file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "fake-service/fake_service.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-server/editor_places_scope.hpp"
#include "mcp-server/hook_handlers/dirty_drain.hpp"
#include "mcp-server/hook_handlers/drain_attestation.hpp"
#include "mcp-server/hook_handlers/drain_submission.hpp"
#include "mcp-server/hook_handlers/hook_client.hpp"
#include "mcp-server/hook_handlers/hook_config.hpp"
#include "mcp-server/hook_handlers/post_write_ingest.hpp"
#include "mcp-session/dirty_files.hpp"
#include "mcp-session/git_fixture.hpp"
#include "mcp-session/temp_dir.hpp"
#include "mcp-tools/domains/keeper/maintenance_gates.hpp"
#include "support/mount_namespace.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::hooks {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::FakeService;
using qx::testing::RecordedRequest;
using qx::testing::Reply;
using qx::testing::ScopedSettings;
using qx::testing::TempDir;
namespace replies = qx::testing::replies;

// The drain and the post-write upload run here against a local fake service, and the tests then
// compare the requests it received with the state files left on disk. Recorded paths go up in one
// ingest request under a reservation; the reply either commits the batch, which settles it after
// an attestation, or names a job that a later drain follows. The fixture supplies a temporary
// home, a bound checkout and helpers that record paths and read the state back. Routes have to be
// set before the drain that uses them, and a recent stamp file holds back drains with a deadline,
// so several tests delete it.
const types::Uuid kProject = *types::Uuid::parse("11111111-1111-4111-8111-111111111111");
const types::Uuid kWorkspace = *types::Uuid::parse("22222222-2222-4222-8222-222222222222");
const types::Uuid kJob = *types::Uuid::parse("33333333-3333-4333-8333-333333333333");

// Confirms every binding file that names the project.
class ProjectBindings final : public tools::CheckoutBindings {
 public:
  // The first argument is ignored: the answer depends on the project alone, kWorkspace for
  // kProject and nothing for another id. Folders are told apart by their binding files.
  std::optional<types::Uuid> bound_workspace(std::string_view,
                                             const types::Uuid& expected) const override {
    if (expected != kProject) return std::nullopt;
    return kWorkspace;
  }
};

std::string project_path() { return "/api/v1/projects/" + kProject.to_string(); }

// Reports the project and workspace as active and committed, the answer a settlement waits for
// once the upload or its job is done. The digest is filler with the length of a SHA-256 in hex.
Reply attestation_reply() {
  return replies::json(json{{"consistency", "primary"},
                            {"view", "attestation"},
                            {"attestation_version", 1},
                            {"project_id", kProject.to_string()},
                            {"workspace_id", kWorkspace.to_string()},
                            {"project_active", true},
                            {"workspace_active", true},
                            {"committed", true},
                            {"committed_manifest_digest", std::string(64, 'a')},
                            {"committed_manifest_algorithm", "sha256"},
                            {"committed_manifest_file_count", 1},
                            {"qdrant_primary_lsn", 1},
                            {"committed_generation", 1}}
                           .dump());
}
// The batch was indexed before the service answered. There is no job id, so nothing is left for a
// later drain to follow.
Reply committed_reply(std::size_t files) {
  return replies::json(json{{"committed", true}, {"files_indexed", files}}.dump());
}
// Accepted but not yet indexed: the submission stays open under kJob until a later drain learns
// how the job ended.
Reply queued_reply() {
  return replies::json(json{{"committed", false}, {"job_id", kJob.to_string()}}.dump());
}

// The helpers load the state and registry files again on each call, so they also see what a forked
// child or a request handler has written in the meantime.
class DrainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "home");
    // The settings come before bind_checkout and before any state is touched, because the state
    // files and the registry are found through HOME.
    settings_.emplace(std::map<std::string, std::string>{
        {"HOME", (dir_.path() / "home").string()},
        {"QUORVELANTRIX_API_KEY", "drain-key"},
        {"QUORVELANTRIX_API_URL", fake_.base_url()}});
    root_ = bind_checkout("repo");
    context_.bindings = &bindings_;
  }

  // A plain folder bound to the project as the ingest guard checks it; its
  // canonical root.
  std::string bind_checkout(const std::string& name) {
    const std::string fingerprint = "git-common-dir-v1:33333333-3333-4333-8333-333333333333";
    TempDir::write(dir_.path() / name / ".quorvelantrix/folder-id", fingerprint);
    // fs::canonical fails on a path that does not exist, so the folder-id file, whose writing
    // creates the folder, has to come first. The canonical form is also what the config states as
    // its root.
    const std::string root = fs::canonical(dir_.path() / name).string();
    TempDir::write(dir_.path() / name / ".quorvelantrix/config.json",
                   json{{"project_id", kProject.to_string()},
                        {"workspace_id", kWorkspace.to_string()},
                        {"checkout_root", root},
                        {"checkout_identity_kind", "folder"},
                        {"repository_fingerprint", fingerprint}}
                       .dump());
    return root;
  }

  // Creates or overwrites a file and returns its full path. The first argument must be relative,
  // since joining an absolute one would discard the root.
  std::string write(const std::string& relative, const std::string& text = "x = 1\n",
                    const std::string& root = {}) {
    const fs::path file = fs::path(root.empty() ? root_ : root) / relative;
    TempDir::write(file, text);
    return file.string();
  }

  // Returns the version given to each path. A settlement compares these versions, so recording a
  // path again makes it differ from what an open submission carries.
  std::map<std::string, std::string> record(const std::vector<std::string>& paths,
                                            const std::string& key = {}) {
    return session::record_dirty_paths(key.empty() ? root_ : key, paths);
  }

  json state() const { return session::load_dirty_files_state().value_or(json::object()); }
  json record_of(const std::string& key) const {
    const json s = state();
    if (!s["workspaces"].contains(key)) return json();
    return s["workspaces"][key];
  }
  // JSON objects iterate in key order, so the result is sorted by path and tests can compare it
  // with a plain list. A folder without a record or without files gives an empty list.
  std::vector<std::string> dirty_paths(const std::string& key) const {
    std::vector<std::string> out;
    const json r = record_of(key);
    if (!r.is_object() || !r.contains("files")) return out;
    for (auto it = r["files"].begin(); it != r["files"].end(); ++it) out.push_back(it.key());
    return out;
  }
  std::vector<session::PendingSubmission> submissions(const std::string& key) const {
    return session::list_pending_submissions(state(), key);
  }

  // The path is compared whole, so the suffix must hold the real job id, not the :j placeholder
  // that is used when a route is set.
  std::vector<RecordedRequest> requests_to(const std::string& method,
                                           const std::string& suffix) const {
    std::vector<RecordedRequest> out;
    for (auto& r : fake_.requests()) {
      if (r.method == method && r.path == project_path() + suffix) out.push_back(r);
    }
    return out;
  }
  std::vector<RecordedRequest> ingests() const { return requests_to("POST", "/files/ingest"); }

  // `paths` are recorded beside ok.py: the drain sends ok.py alone, and the
  // upload right after an edit of each of `edited` sends nothing that holds
  // `marker`.
  void expect_only_ok_py_goes_up(std::vector<std::string> paths,
                                 const std::vector<std::string>& edited,
                                 const std::string& marker) {
    // ok.py is the control: without one file that must go up, a drain that sent nothing at all
    // would pass the checks below.
    paths.push_back(write("ok.py"));
    record(paths);
    fake_.route("POST", project_path() + "/files/ingest", committed_reply(1));
    fake_.route("GET", project_path() + "/index/status", attestation_reply());

    drain_dirty_files(DrainRequest{}, context_);

    auto sent = ingests();
    ASSERT_EQ(sent.size(), 1u);
    const json body = json::parse(sent[0].body);
    ASSERT_EQ(body["files"].size(), 1u);
    EXPECT_EQ(body["files"][0]["path"], "ok.py");
    // Searches the whole body, so content that leaked under another path or in another member is
    // caught too.
    EXPECT_EQ(sent[0].body.find(marker), std::string::npos);

    for (const std::string& relative : edited) {
      SCOPED_TRACE(relative);
      fake_.clear_requests();
      // Removing the stamp lets the drain that follows the upload run for each edit. Otherwise the
      // stamp left by the previous edit would hold it back and its requests would go unchecked.
      if (const auto stamp = dirty_drain_stamp_path()) fs::remove(*stamp);
      run_post_write_ingest(json{{"tool_input", {{"file_path", relative}}}}, root_, context_);
      for (const RecordedRequest& r : fake_.requests()) {
        EXPECT_EQ(r.body.find(marker), std::string::npos) << r.path;
      }
    }
  }

  // Replaces a submission's `submitted_at` with a time `age_seconds` ago.
  void age_submission(const std::string& id, std::int64_t age_seconds) {
    (void)session::update_dirty_files_state([&](session::DirtyFilesState& document) {
      // Moves the start of the submission into the past so that no test has to wait: an age of 299
      // stores the current time less 299 seconds. It works on submissions of root_ alone.
      types::Timestamp then = types::Timestamp::now();
      then.seconds -= age_seconds;
      document["workspaces"][root_]["pending_submissions"][id]["submitted_at"] =
          then.to_rfc3339(types::Rfc3339Offset::PlusZero, types::Rfc3339Fraction::Fewest);
      return true;
    });
  }

  // The folder's entry in the user's registry; null without one.
  json registry_entry(const std::string& root) const {
    const fs::path file = dir_.path() / "home/.quorvelantrix/indexed-projects.json";
    if (!fs::exists(file)) return json();
    const json registry = json::parse(qx::testing::read_file(file));
    // Registry entries are filed under a key derived from the folder, so the lookup has to derive
    // it the same way instead of using the path as it stands.
    const std::string key = client::indexed_projects_key(root);
    return registry["projects"].contains(key) ? registry["projects"][key] : json();
  }

  client::McpClient client() const {
    HookConfig config{"drain-key", fake_.base_url(), root_, kProject, kWorkspace};
    return *client_from_hook_config(config);
  }

  // Members are destroyed in reverse order. The settings therefore go before the service and the
  // folder they point at, and context_ goes before bindings_, to which it holds a pointer.
  TempDir dir_;
  FakeService fake_;
  std::optional<ScopedSettings> settings_;
  ProjectBindings bindings_;
  DrainContext context_;
  std::string root_;
};

TEST_F(DrainTest, APathRecordedAgainDuringTheUploadStaysDirtyAfterSettlement) {
  const std::string a = write("src/a.py");
  const std::string b = write("src/b.py");
  record({a, b});
  // The handler runs while the drain waits for this reply. record() must be able to update the
  // state file at that moment, so the drain cannot hold the queue's lock across a request.
  fake_.route("POST", project_path() + "/files/ingest", [&](const RecordedRequest&) {
    // Another hook records the same path while the batch is in flight.
    record({a});
    return committed_reply(2);
  });
  // A committed reply is not enough to settle a batch: the attestation has to confirm it, hence
  // this second route.
  fake_.route("GET", project_path() + "/index/status", attestation_reply());

  drain_dirty_files(DrainRequest{}, context_);

  const auto sent = ingests();
  ASSERT_EQ(sent.size(), 1u);
  const json body = json::parse(sent[0].body);
  ASSERT_EQ(body["files"].size(), 2u);
  EXPECT_EQ(body["files"][0]["path"], "src/a.py");
  EXPECT_EQ(body["files"][0]["content"], "x = 1\n");
  EXPECT_EQ(body["files"][0]["language"], "python");
  EXPECT_EQ(sent[0].header("x-quorvelantrix-ingest-origin"), "dirty_drain");
  // Two files are few enough for the request to ask that the reply wait for the commit. A batch of
  // forty, tested further down, leaves the header out.
  EXPECT_EQ(sent[0].header("x-quorvelantrix-ingest-wait"), "committed");
  EXPECT_EQ(sent[0].header("x-api-key"), "drain-key");
  // b was delivered at its version and is forgotten; a carries a newer one.
  EXPECT_EQ(dirty_paths(root_), std::vector<std::string>{a});
  EXPECT_TRUE(submissions(root_).empty());
}

TEST_F(DrainTest, OneOpenSubmissionPerProjectAndWorkspaceAcrossDrains) {
  const std::string a = write("a.py");
  record({a});
  std::size_t nested_ingests = 0;
  std::size_t open_submissions = 0;
  int child_status = -1;
  fake_.route("POST", project_path() + "/files/ingest", [&](const RecordedRequest&) {
    // A second drain, in another process, starts while this upload is
    // open: the queue's lock is free, the reservation keeps it out.
    const auto before = fake_.request_count();
    // The child shares the state files with this process but not its later memory, so nothing
    // except the reservation on disk can keep its drain from uploading.
    const pid_t child = ::fork();
    if (child == 0) {
      DrainContext other;
      other.bindings = &bindings_;
      // This handler waits for the child while the first upload waits for this handler. The
      // deadline bounds the child's drain, so a drain that blocked could not hang the test.
      other.cut.deadline = types::Deadline::after(std::chrono::seconds(5));
      // It has work of its own that no submission carries yet.
      record({write("b.py")});
      drain_dirty_files(DrainRequest{}, other);
      ::_exit(session::pending_submission_exists(root_, kProject, kWorkspace) ? 0 : 3);
    }
    ::waitpid(child, &child_status, 0);
    // Counts requests of any kind during the child's drain, so a status query would show up as
    // well as a second upload.
    nested_ingests = fake_.request_count() - before;
    // Sampled before the reply goes out, while the one submission is still the first drain's
    // reservation.
    open_submissions = submissions(root_).size();
    return queued_reply();
  });

  drain_dirty_files(DrainRequest{}, context_);

  // The child exits with 0 if the reservation was still there after its own drain, and with 3 if
  // that drain had removed it.
  EXPECT_EQ(child_status, 0);
  EXPECT_EQ(nested_ingests, 0u);
  EXPECT_EQ(open_submissions, 1u);
  EXPECT_EQ(ingests().size(), 1u);
  const auto open = submissions(root_);
  ASSERT_EQ(open.size(), 1u);
  // The queued reply turned the reservation into an open submission that knows its job, which is
  // what a later drain needs to follow it.
  EXPECT_FALSE(open[0].reserved);
  EXPECT_EQ(open[0].job_ids, std::vector<types::Uuid>{kJob});

  // A later drain only follows the job; the files stay dirty meanwhile.
  fake_.route("GET", project_path() + "/ingest/jobs/:j", replies::json(R"({"status":"running"})"));
  drain_dirty_files(DrainRequest{}, context_);
  EXPECT_EQ(ingests().size(), 1u);
  // Both files count: a.py waits for its job, and b.py was recorded by the child but has not been
  // sent.
  EXPECT_EQ(dirty_paths(root_).size(), 2u);
}

// Drives refresh_index_attestation directly on a submission made by hand. A 404 or 410 means the
// job will never report, so the submission is dropped and its paths are handed back. A 500 says
// nothing about the job, so the submission has to stay open, or files that may already be indexed
// would go up twice.
TEST_F(DrainTest, JobAnswersDecideTheSubmission) {
  struct Case {
    const char* label;
    Reply job;
    bool stays_open;
    bool stays_dirty;
    bool requeued;
  };
  const Case cases[] = {
      {"404 abandons", replies::error(404, "gone"), false, true, true},
      {"410 abandons", replies::error(410, "gone"), false, true, true},
      {"500 keeps it open", replies::error(500, "later"), true, true, false},
      {"running keeps it open", replies::json(R"({"status":"running"})"), true, true, false},
      {"completed and attested clears it", replies::json(R"({"status":" Completed "})"), false,
       false, false},
  };
  fake_.route("GET", project_path() + "/index/status", attestation_reply());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string a = write("a.py");
    const auto versions = record({a});
    session::SubmissionRequest request;
    request.project_id = kProject;
    request.workspace_id = kWorkspace;
    request.path_versions = versions;
    // Taken under this checkout's guard, as the drain's upload records it.
    request.checkout_guard = *client::checkout_guard_for_ingest(root_, kProject, kWorkspace);
    const auto id = session::record_pending_submission(root_, request);
    ASSERT_TRUE(id);
    // Attaches kJob to the new submission, leaving it as a queued upload would, so that the
    // refresh has a job to ask about.
    ASSERT_TRUE(session::settle_pending_submission(root_, *id, {kJob}, false, true));
    fake_.route("GET", project_path() + "/ingest/jobs/:j", c.job);

    const client::IndexWorkHold work(kProject);
    const auto result =
        refresh_index_attestation(kProject, kWorkspace, root_, root_, client(), work, context_);

    EXPECT_EQ(!submissions(root_).empty(), c.stays_open);
    EXPECT_EQ(dirty_paths(root_).size() == 1, c.stays_dirty);
    // Paths of an open submission are reported as in flight, so the caller can leave them out of a
    // new batch.
    EXPECT_EQ(result.in_flight.contains(a), c.stays_open);
    ASSERT_EQ(result.requeue.size(), c.requeued ? 1u : 0u);
    if (c.requeued) {
      EXPECT_EQ(result.requeue[0], (RequeuedSubmission{{a}, false}));
    }
    // The cases share root_, so a submission kept open by one of them would still be there to
    // distort the next one's checks.
    for (const auto& s : submissions(root_)) session::discard_pending_submission(root_, s.id);
  }
}

// The status is compared without regard to case or outer blanks, and an unknown or absent one
// counts as a failure. A completed job still fails if it reports trouble: files_failed above zero,
// or an error that is not null, for which even the number 0.0 suffices. An empty errors list, a
// blank message and a negative files_failed do not count.
TEST(DrainJobAnswers, ClassifiedByStatusAndFailureMembers) {
  const std::pair<const char*, IngestJobState> cases[] = {
      {R"({"status":" Completed "})", IngestJobState::Finished},
      {R"({"status":"completed","files_failed":2})", IngestJobState::Failed},
      {R"({"status":"completed","errors":[]})", IngestJobState::Finished},
      {R"({"status":"completed","error":0.0})", IngestJobState::Failed},
      {R"({"status":"completed","error_message":"   "})", IngestJobState::Finished},
      {R"({"status":"completed","files_failed":-1,"error":null})", IngestJobState::Finished},
      {R"({"status":"COMMITTING"})", IngestJobState::Running},
      {R"({"status":"queued"})", IngestJobState::Running},
      {R"({"status":"done"})", IngestJobState::Failed},
      {R"({"state":"completed"})", IngestJobState::Failed},
      {R"(["completed"])", IngestJobState::Failed},
  };
  for (const auto& [answer, expected] : cases) {
    EXPECT_EQ(classify_ingest_job(json::parse(answer)), expected) << answer;
  }
}

// The user forgets the folder while a drain waits on a request: whatever
// that drain still learns, the folder stays out of the registry.
TEST_F(DrainTest, AForgetWhileADrainWaitsKeepsTheFolderOutOfTheRegistry) {
  struct Case {
    const char* label;
    const char* folder;
    bool queued;  // the upload only queues; a later drain follows its job
    std::string forget_on;
    // Which matching request sets off the forget. The attestation is asked for twice in one drain,
    // first by the upload and then by the settlement, so 1 and 2 on /index/status hit two
    // different moments.
    std::size_t nth;
  };
  const Case cases[] = {
      {"during the upload", "upload", false, "/files/ingest", 1},
      {"while the upload asks for the attestation", "asked", false, "/index/status", 1},
      {"while the settlement asks for it", "settled", false, "/index/status", 2},
      {"while a later drain follows the job", "job", true, "/ingest/jobs/:j", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case has its own folder, so what one case forgets or leaves in the registry cannot
    // decide the outcome of the next.
    const std::string root = bind_checkout(c.folder);
    record({write("a.py", "x = 1\n", root)}, root);
    std::size_t seen = 0;
    bool forgot = false;
    std::size_t asked_after = 0;
    const auto answer = [&](const std::string& suffix, Reply reply) {
      // The handler is called after this lambda has returned, so it copies suffix and reply, which
      // are parameters, and refers to the counters and the folder, which live until the end of the
      // iteration.
      fake_.route(suffix == "/files/ingest" ? "POST" : "GET", project_path() + suffix,
                  [&, suffix, reply](const RecordedRequest&) {
                    // The counter moves just for the chosen suffix, because && stops at a
                    // mismatch. With nth 2 the first status request passes and the second one
                    // forgets the folder.
                    if (suffix == c.forget_on && ++seen == c.nth) {
                      client::forget_folder_for_user(root);
                      forgot = true;
                    }
                    if (forgot && suffix == "/index/status") ++asked_after;
                    return reply;
                  });
    };
    answer("/files/ingest", c.queued ? queued_reply() : committed_reply(1));
    answer("/index/status", attestation_reply());
    answer("/ingest/jobs/:j", replies::json(R"({"status":"completed"})"));

    drain_dirty_files(DrainRequest{}, context_);
    if (c.queued) drain_dirty_files(DrainRequest{}, context_);

    ASSERT_TRUE(forgot);
    // The drain did receive an attestation after the forget. Without this check, a missing
    // registry entry could simply mean that there was nothing to record.
    EXPECT_GE(asked_after, 1u);
    EXPECT_EQ(registry_entry(root), json());
  }
}

// A hook process that starts after the forget records the folder again.
TEST_F(DrainTest, ADrainBegunAfterAForgetRecordsTheFolder) {
  fake_.route("POST", project_path() + "/files/ingest", committed_reply(1));
  fake_.route("GET", project_path() + "/index/status", attestation_reply());
  record({write("a.py")});
  drain_dirty_files(DrainRequest{}, context_);
  // Shows that this setup does register the folder, so that the empty entry after the forget is
  // the work of the forget.
  ASSERT_TRUE(registry_entry(root_).contains("server_index_attestation"));
  client::forget_folder_for_user(root_);
  ASSERT_EQ(registry_entry(root_), json());

  record({write("b.py")});
  // The forked child stands for a hook process begun after the forget. It leaves through _exit,
  // which skips the fixture's cleanup; a normal exit path could delete the temporary folder that
  // the parent still uses.
  const pid_t child = ::fork();
  if (child == 0) {
    drain_dirty_files(DrainRequest{}, context_);
    ::_exit(0);
  }
  int status = -1;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(status, 0);
  const json entry = registry_entry(root_);
  EXPECT_EQ(entry.value("project_id", ""), kProject.to_string());
  EXPECT_TRUE(entry.contains("server_index_attestation"));
}

TEST_F(DrainTest, ACutUploadLeavesItsReservationUntilItIsStale) {
  const std::string a = write("a.py");
  record({a});
  // The reply takes 3000 ms and the drain gets 300 ms, so the cut falls while the request is open.
  // The drain cannot tell whether the service took the batch, and so its reservation stays.
  fake_.route("POST", project_path() + "/files/ingest",
              replies::slow(queued_reply(), std::chrono::milliseconds(3000)));

  drain_dirty_files_with_deadline(std::chrono::milliseconds(300), context_);

  auto open = submissions(root_);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_TRUE(open[0].reserved);
  EXPECT_EQ(dirty_paths(root_), std::vector<std::string>{a});

  // Still its uploader's at 299 seconds: no request, nothing sent again.
  // The cut upload reached the fake first; under load its record can land
  // late, after the clearing below, unless it is waited for.
  ASSERT_TRUE(fake_.wait_for_requests(1, std::chrono::seconds(10)));
  fake_.route("POST", project_path() + "/files/ingest", committed_reply(1));
  fake_.clear_requests();
  age_submission(open[0].id, 299);
  // This entry point is not held back by the stamp the cut drain left, as the upload at 301
  // seconds shows. The lack of requests here is therefore due to the reservation alone.
  drain_dirty_files(DrainRequest{}, context_);
  EXPECT_EQ(fake_.request_count(), 0u);
  EXPECT_EQ(submissions(root_).size(), 1u);

  // Past 300 seconds it is abandoned and the path goes out again.
  age_submission(open[0].id, 301);
  fake_.route("GET", project_path() + "/index/status", attestation_reply());
  drain_dirty_files(DrainRequest{}, context_);
  EXPECT_EQ(ingests().size(), 1u);
  EXPECT_TRUE(submissions(root_).empty());
  EXPECT_TRUE(dirty_paths(root_).empty());
}

TEST_F(DrainTest, RecordsUnderAnotherSpellingOfTheRootAreMerged) {
  const std::string a = write("src/a.py");
  const std::string c = write("c.py");
  const json old_entry = {{"version", "old"}, {"modified_at", "2026-01-01T00:00:00+00:00"}};
  // The same root with a trailing separator, and a folder below it; the
  // canonical record's own entry has no recording time, so it is never sent.
  const std::string slash = root_ + "/";
  const std::string below = root_ + "/src";
  (void)session::update_dirty_files_state([&](session::DirtyFilesState& document) {
    auto& workspaces = document["workspaces"];
    // The canonical record gets an entry, a submission id and an epoch that the merge has to keep,
    // rename around or drop. The two other records each clash with it in one respect.
    workspaces[root_] = {{"files", {{a, {{"version", "canonical"}}}}},
                         {"generation", "canonical-generation"},
                         {"pending_submissions", {{"same-id", {{"reserved", false}}}}},
                         {"full_scan_epoch_version", "epoch"}};
    workspaces[slash] = {{"files", {{a, old_entry}, {c, old_entry}}}, {"force_full", false}};
    workspaces[below] = {{"files", json::object()},
                         {"pending_submissions", {{"same-id", {{"reserved", true}}}}}};
    return true;
  });

  drain_dirty_files(DrainRequest{}, context_);

  EXPECT_EQ(fake_.request_count(), 0u);
  const json s = state();
  EXPECT_FALSE(s["workspaces"].contains(slash));
  EXPECT_FALSE(s["workspaces"].contains(below));
  const json merged = s["workspaces"][root_];
  // No source record asked for this: one says false and the others do not mention it. Together
  // with the new generation and the dropped epoch it means that the merged record no longer
  // vouches for an earlier full scan.
  EXPECT_EQ(merged["force_full"], true);
  EXPECT_NE(merged["generation"], "canonical-generation");
  EXPECT_FALSE(merged.contains("full_scan_epoch_version"));
  EXPECT_EQ(merged["files"][a]["version"], "canonical");  // the canonical entry wins
  // A path known only to the other spelling moves over with its entry unchanged, recording time
  // included.
  EXPECT_EQ(merged["files"][c], old_entry);
  // Both submissions named "same-id" survive, one under a new id.
  EXPECT_EQ(merged["pending_submissions"].size(), 2u);
  // The canonical submission keeps its id and the one from the folder below gets a new one.
  // Merging by id alone would have lost one of the two uploads.
  EXPECT_EQ(merged["pending_submissions"]["same-id"], json({{"reserved", false}}));
}

TEST_F(DrainTest, ADrainSendsAtMostFortyFilesInPathOrder) {
  std::vector<std::string> paths;
  for (int i = 0; i < 100; ++i) {
    char name[16];
    // The zero padding makes name order equal number order, so f002.py comes before f010.py and
    // the i-th file sent can be compared with paths[i].
    std::snprintf(name, sizeof name, "f%03d.py", i);
    paths.push_back(write(name));
  }
  record(paths);
  // z-repo sorts after repo, so its turn comes when the first folder has already used up the
  // budget.
  const std::string other = bind_checkout("z-repo");
  record({write("z.py", "z = 1\n", other)}, other);
  fake_.route("POST", project_path() + "/files/ingest", queued_reply());

  drain_dirty_files(DrainRequest{}, context_);

  const auto sent = ingests();
  ASSERT_EQ(sent.size(), 1u);  // the later folder waits for the next drain
  const json files = json::parse(sent[0].body)["files"];
  ASSERT_EQ(files.size(), kDrainFileBudget);
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i]["path"], fs::path(paths[i]).filename().string());
  }
  // A batch of nine or more does not wait for the commit.
  EXPECT_FALSE(sent[0].header("x-quorvelantrix-ingest-wait").has_value());
  // The submission covers just the forty files that were sent. All hundred stay dirty, because a
  // queued job has not settled anything yet.
  EXPECT_EQ(submissions(root_)[0].path_versions.size(), kDrainFileBudget);
  EXPECT_EQ(dirty_paths(root_).size(), 100u);
  EXPECT_EQ(dirty_paths(other).size(), 1u);
}

TEST_F(DrainTest, ABatchTheServiceRefusedCostsNoBudget) {
  std::vector<std::string> paths;
  // The names run from f100.py to f139.py, exactly one full budget, so z.py can go out in this
  // drain only if the refused batch is not charged.
  for (int i = 0; i < 40; ++i) paths.push_back(write("f" + std::to_string(100 + i) + ".py"));
  record(paths);
  const std::string other = bind_checkout("z-repo");
  const std::string z = write("z.py", "z = 1\n", other);
  record({z}, other);
  // Neither committed nor queued: refused by the reply check.
  fake_.route("POST", project_path() + "/files/ingest",
              std::vector<Reply>{replies::json(R"({"committed":false})"), queued_reply()});

  drain_dirty_files(DrainRequest{}, context_);

  // The first request gets the refusal and the second the queued reply. Had the forty refused
  // files used up the budget, there would have been one request.
  const auto sent = ingests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(json::parse(sent[1].body)["files"][0]["path"], "z.py");
  EXPECT_TRUE(submissions(root_).empty());  // discarded
  EXPECT_EQ(dirty_paths(root_).size(), 40u);
  EXPECT_EQ(submissions(other).size(), 1u);
}

TEST_F(DrainTest, FilesRefusedForGoodLeaveTheQueueAndGoneFilesAreDeleted) {
  TempDir::write(fs::path(root_) / ".gitignore", "gen.py\n");
  const std::string kept = write("ok.py");
  const std::string ignored = write("gen.py");
  // One byte over the limit. A file of exactly kChangedFileLimit bytes is still accepted, as the
  // preparation test further down shows.
  const std::string large = write("large.py", std::string(kChangedFileLimit + 1, 'x'));
  const std::string gone = write("gone.py");
  record({kept, ignored, large, gone});
  // Removed after it was recorded, so the queue names a file that no longer exists, as it does
  // when a user deletes a file after an edit.
  fs::remove(gone);
  fake_.route("POST", project_path() + "/files/ingest", committed_reply(1));
  fake_.route("GET", project_path() + "/index/status", attestation_reply());

  drain_dirty_files(DrainRequest{}, context_);

  const auto sent = ingests();
  ASSERT_EQ(sent.size(), 1u);
  const json body = json::parse(sent[0].body);
  ASSERT_EQ(body["files"].size(), 1u);
  EXPECT_EQ(body["files"][0]["path"], "ok.py");
  EXPECT_EQ(body["deleted_paths"], json::array({"gone.py"}));
  // The ignored and the oversized file leave the queue although they were not sent: trying again
  // would refuse them again, and they would stay dirty for good. The deleted file leaves it
  // because its deletion was delivered.
  EXPECT_TRUE(dirty_paths(root_).empty());
}

// What an agent keeps where it works, and a secret store kept in the
// checkout, is recorded by the hook like any edit; neither the drain nor
// the upload right after the edit sends its bytes.
TEST_F(DrainTest, AnAgentsStateAndASecretStoreInTheCheckoutAreNeverSent) {
  const testing::EditorPlacesInstalled editors;
  // Some names are in another letter case or below a subfolder, so a filter that compared exact
  // names at the root would miss them.
  const std::vector<std::string> kept_here = {
      ".aider.chat.history.md",
      ".aider.input.history",
      ".aider.tags.cache.v4/cache.db",
      "packages/app/.Aider.Chat.History.md",
      ".claude/settings.local.json",
      ".Codex/config.toml",
      ".password-store/host.gpg",
      ".local/share/keyrings/login.keyring",
      ".envrc",
      "k8s/KubeConfig",
  };
  std::vector<std::string> paths;
  // The same marker goes into each file, so a single search of the request bodies covers them all.
  for (const std::string& relative : kept_here) paths.push_back(write(relative, "agent-state-7c\n"));
  expect_only_ok_py_goes_up(paths, kept_here, "agent-state-7c");
}

// A folder of the checkout that is the home folder or an agent's state by
// another name (a bind mount, in a private mount namespace of the test's
// own) is that place: an edit recorded below it is never sent, by the
// drain or by the upload right after the edit.
TEST_F(DrainTest, AnEditBelowABindOfTheHomeFolderOrAnAgentsStateIsNeverSent) {
  // Outside a private mount namespace the test starts itself again inside one and returns, so the
  // mounts below cannot touch the system's own view of the file tree.
  if (!qx::testing::inside_mount_namespace()) {
    qx::testing::rerun_in_mount_namespace();
    return;
  }
  const testing::EditorPlacesInstalled editors;
  const fs::path home = dir_.path() / "home";
  TempDir::write(home / "Documents/taxes.txt", "home-file-8e\n");
  TempDir::write(home / ".claude/settings.json", R"({"env":{"TOKEN":"home-file-8e"}})");
  // A fatal failure inside a helper ends just the helper. The macro ends the test as well, since
  // without the mount the paths below would lead to nothing.
  ASSERT_NO_FATAL_FAILURE(qx::testing::bind_mount(home, fs::path(root_) / "hb"));
  // Unmounts when the test body ends, before the fixture deletes its temporary folder, because a
  // folder that is still a mount point cannot be removed.
  const qx::testing::UnmountAtEnd home_bound(fs::path(root_) / "hb");
  ASSERT_NO_FATAL_FAILURE(qx::testing::bind_mount(home / ".claude", fs::path(root_) / "notes"));
  const qx::testing::UnmountAtEnd claude_bound(fs::path(root_) / "notes");
  const std::vector<std::string> below = {"hb/Documents/taxes.txt", "notes/settings.json"};
  std::vector<std::string> paths;
  // The paths go through the bind, so their text shows an ordinary subfolder of the checkout; the
  // place has to be recognised by what the folder is.
  for (const std::string& relative : below) paths.push_back((fs::path(root_) / relative).string());
  expect_only_ok_py_goes_up(paths, below, "home-file-8e");
}

// What Git keeps is its own however the hook names it: every file of a
// real repository's .git with commits, of the same folder spelled .GIT or
// .Git (one folder on a mount that folds case), of a bare clone and of a
// worktree's folder in .git, with scripts and notes a user keeps there,
// and the .git file of a worktree and of a submodule-like folder, is
// recorded like any edit; neither the drain nor the upload right after the
// edit sends any of it.
TEST_F(DrainTest, NothingGitKeepsIsSentHoweverItIsNamed) {
  const fs::path root(root_);
  const fs::path home = dir_.path() / "home";
  write("src/app.py", "print(1)\n");
  qx::testing::run_git(root, home, {"init", "-q"});
  qx::testing::make_git_folders_every_way(root, home, "src/app.py");
  const std::vector<std::string>& folders = qx::testing::kGitFolderWays;
  const std::string mark = "git-own-5d";
  // These are files a user might put there, one of them Python like the ok.py that does go up.
  // Their place inside a Git folder is what must hold them back, not their kind.
  for (const std::string& folder : folders) {
    write(folder + "/hooks/pre-commit.sh", "# " + mark + "\n");
    write(folder + "/info/notes.md", mark + "\n");
    write(folder + "/hooks/lint.py", "print('" + mark + "')\n");
  }
  write("files/.GIT", "gitdir: ../.git # " + mark + "\n");
  std::vector<std::string> paths;
  std::vector<std::string> named;
  for (const std::string& folder : folders) {
    // Runs after the extra files were written, so they are listed along with Git's own. The drain
    // gets the full paths and the post-write upload the names relative to the checkout.
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      if (!entry.is_regular_file()) continue;
      paths.push_back(entry.path().string());
      named.push_back(entry.path().lexically_relative(root).string());
    }
  }
  for (const char* file : {"inner/.git", "files/.GIT"}) {
    paths.push_back((root / file).string());
    named.push_back(file);
  }
  // Guards against an empty proof: if the helper had created few files, the checks below would
  // pass without having tested much.
  ASSERT_GT(paths.size(), 50u);
  expect_only_ok_py_goes_up(paths, named, mark);
}

TEST_F(DrainTest, NothingDirtySendsNothingAndDeadlineDrainsAreSpaced) {
  fake_.route("POST", project_path() + "/files/ingest", committed_reply(1));
  drain_dirty_files_with_deadline(std::chrono::seconds(2), context_);
  EXPECT_EQ(fake_.request_count(), 0u);
  const auto stamp = dirty_drain_stamp_path();
  // The stamp is written even when there was nothing to send, so idle hooks are spaced out as
  // well.
  ASSERT_TRUE(stamp && fs::exists(*stamp));

  // The stamp just written holds the next drain back, even with work queued.
  record({write("a.py")});
  drain_dirty_files_with_deadline(std::chrono::seconds(2), context_);
  EXPECT_EQ(fake_.request_count(), 0u);

  // An unreadable stamp lets it run; a duration of many years does not overflow.
  TempDir::write(*stamp, "not a time");
  fake_.route("GET", project_path() + "/index/status", attestation_reply());
  // The largest duration is about 292 years in nanoseconds. Added to the current time it would
  // leave the range of a 64-bit count, so the deadline has to be capped.
  drain_dirty_files_with_deadline(std::chrono::nanoseconds::max(), context_);
  EXPECT_EQ(ingests().size(), 1u);
  EXPECT_NE(TempDir::read(*stamp), "not a time");
}

// Exactly 15 seconds is enough and 14.9 is not. Offsets are resolved first, so 12:00:00+02:00 is
// 10:00:00 UTC and only 14 seconds old. A stamp in the future has a negative age and holds the
// drain back, while an unreadable one lets it run, since otherwise a damaged file could stop
// drains for good.
TEST(DrainStamp, FifteenSecondsApart) {
  const auto at = [](const char* text) { return *types::Timestamp::parse_rfc3339(text); };
  struct Case {
    const char* stamp;
    const char* now;
    bool allows;
  };
  const Case cases[] = {
      {"2026-03-01T10:00:00.1+00:00", "2026-03-01T10:00:15+00:00", false},  // 14.9 s
      {"2026-03-01T10:00:00+00:00", "2026-03-01T10:00:15+00:00", true},
      {" 2026-03-01T10:00:00Z\n", "2026-03-01T10:00:15+00:00", true},
      {"2026-03-01T12:00:00+02:00", "2026-03-01T10:00:14+00:00", false},  // 14 s, another offset
      {"2026-03-01T11:00:00+00:00", "2026-03-01T10:00:15+00:00", false},  // an hour ahead
      {"not a time", "2026-03-01T10:00:15+00:00", true},
      {"", "2026-03-01T10:00:15+00:00", true},
  };
  for (const auto& c : cases) EXPECT_EQ(drain_stamp_allows(c.stamp, at(c.now)), c.allows) << c.stamp;
}

// A key matches when it is the folder itself, one of its ancestors or something below it, compared
// by whole components. /a/bc begins with the same characters as /a/b but has another last
// component, and a relative key does not match.
TEST(DrainFolderFilter, WholeComponentsEitherWay) {
  const std::pair<const char*, bool> cases[] = {
      {"/a", true}, {"/a/b", true}, {"/a/b/c", true}, {"/a/b/", true},
      {"/a/bc", false}, {"/x", false}, {"a/b", false},
  };
  for (const auto& [key, drained] : cases) {
    EXPECT_EQ(drain_folder_matches(key, "/a/b"), drained) << key;
  }
}

TEST_F(DrainTest, TheHookClientCarriesTheBindingAndStopsAtTheCut) {
  HookConfig config{"k-1", fake_.base_url(), root_, kProject, kWorkspace};
  const auto built = hook_client_config(config);
  EXPECT_EQ(built.base_url, fake_.base_url());
  EXPECT_EQ(built.api_key, "k-1");
  EXPECT_EQ(built.default_workspace_id, kWorkspace.to_string());
  EXPECT_EQ(built.default_project_id, kProject.to_string());

  HookRequestCut cut;
  // The deadline has passed by the time the request starts, so the call has to fail before it
  // reaches the service, which the count of zero confirms.
  cut.deadline = types::Deadline::at(types::Deadline::Clock::now());
  const auto cut_client = client_from_hook_config(config, cut);
  ASSERT_TRUE(cut_client);
  EXPECT_FALSE(client::get_ingest_job(*cut_client, kProject, kJob));
  EXPECT_EQ(fake_.request_count(), 0u);
}

TEST(ChangedFilePreparation, OnePathOfACheckout) {
  TempDir dir;
  // The root is made canonical so that a temporary folder reached through a symbolic link does not
  // make its own files look as if they lay outside.
  const fs::path root = fs::canonical(dir.path());
  TempDir::write(root / "repo/.gitignore", "*.gen.ts\n");
  // A nested .gitignore can take back what the outer one excludes, so keep.gen.ts is uploaded
  // while x.gen.ts is not.
  TempDir::write(root / "repo/sub/.gitignore", "!keep.gen.ts\n");
  TempDir::write(root / "repo/src/a.ts", "let a = 1;\n");
  TempDir::write(root / "repo/x.gen.ts", "x\n");
  TempDir::write(root / "repo/sub/keep.gen.ts", "k\n");
  TempDir::write(root / "repo/node_modules/m/i.js", "m\n");
  TempDir::write(root / "repo/.env.local", "A=1\n");
  TempDir::write(root / "repo/big.py", std::string(kChangedFileLimit + 1, 'b'));
  // Exactly at the limit and accepted, one byte less than big.py, which is excluded: the limit
  // itself is allowed.
  TempDir::write(root / "repo/edge.py", std::string(kChangedFileLimit, 'b'));
  TempDir::write(root / "repo/bin.py", std::string("\xff\xfe", 2));
  TempDir::write(root / "outside.py", "o\n");
  fs::create_directories(root / "repo/folder.py");
  // The link lies inside the checkout but its target does not. It counts as outside the root, so a
  // link cannot carry foreign content into an upload.
  fs::create_symlink(root / "outside.py", root / "repo/link.py");
  const std::string repo = (root / "repo").string();

  using Want = std::variant<std::string, ChangedFileSkip>;  // uploaded or missing path / skip
  struct Case {
    std::string path;
    Want want;
    bool missing = false;
  };
  // .env.local and node_modules are excluded although no .gitignore here names them. A missing
  // file inside the checkout is reported as missing, which can become a deletion, while a missing
  // one outside stays OutsideRoot and so cannot.
  const Case cases[] = {
      {"src/a.ts", std::string("src/a.ts")},
      {repo + "/src/a.ts", std::string("src/a.ts")},
      {repo + "/src/../src/a.ts", ChangedFileSkip::OutsideRoot},  // ".." never names a checkout file
      {"x.gen.ts", ChangedFileSkip::Excluded},
      {"sub/keep.gen.ts", std::string("sub/keep.gen.ts")},
      {"node_modules/m/i.js", ChangedFileSkip::Excluded},
      {".env.local", ChangedFileSkip::Excluded},
      {"big.py", ChangedFileSkip::Excluded},
      {"edge.py", std::string("edge.py")},
      {"bin.py", ChangedFileSkip::Excluded},
      {"folder.py", ChangedFileSkip::NotRegular},
      {"link.py", ChangedFileSkip::OutsideRoot},
      {(root / "outside.py").string(), ChangedFileSkip::OutsideRoot},
      {"gone/deeper.py", std::string("gone/deeper.py"), true},
      {(root / "gone.py").string(), ChangedFileSkip::OutsideRoot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const ChangedFile got = prepare_changed_file_for_ingest(repo, c.path);
    if (const auto* skip = std::get_if<ChangedFileSkip>(&c.want)) {
      ASSERT_TRUE(std::holds_alternative<ChangedFileSkip>(got));
      EXPECT_EQ(std::get<ChangedFileSkip>(got), *skip);
    } else if (c.missing) {
      // The missing flag tells apart the two outcomes that both carry a path: a file to upload and
      // one that is gone.
      ASSERT_TRUE(std::holds_alternative<ChangedFileMissing>(got));
      EXPECT_EQ(std::get<ChangedFileMissing>(got).path, std::get<std::string>(c.want));
    } else {
      ASSERT_TRUE(std::holds_alternative<ChangedFileUpload>(got));
      EXPECT_EQ(std::get<ChangedFileUpload>(got).entry.get()["path"], std::get<std::string>(c.want));
    }
  }
  const auto typed = prepare_changed_file_for_ingest(repo, "src/a.ts");
  const json entry = std::get<ChangedFileUpload>(typed).entry.get();
  EXPECT_EQ(entry["language"], "typescript");
  EXPECT_EQ(entry["content"], "let a = 1;\n");
  EXPECT_TRUE(types::Timestamp::parse_rfc3339(entry["source_modified_at"].get<std::string>()));
  EXPECT_TRUE(std::get<ChangedFileUpload>(prepare_changed_file_for_ingest(repo, "edge.py"))
                  .entry.get()["language"]
                  .is_string());
}

// ---- post-write ----

TEST(PostWritePath, FirstStringCandidateMadeAbsolute) {
  // The first string found wins. A tool_input that is not an object is passed over for the
  // top-level file_path, a number is passed over for path, and parameters comes before
  // toolParameters. A relative path is joined to the working folder, so sub/n.py becomes
  // /w/sub/n.py.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"tool_input":"x","file_path":"/top.py"})", "/top.py"},
      {R"({"tool_input":{"file_path":7,"path":"rel.py"}})", "/w/rel.py"},
      {R"({"tool_input":{"file_path":""}})", "/w/"},
      {R"({"parameters":{"file_path":"/p.py"},"toolParameters":{"path":"/t.py"}})", "/p.py"},
      {R"({"tool_info":{"file_path":"sub/n.py"}})", "/w/sub/n.py"},
      {R"({"tool_input":{"content":"x"}})", std::nullopt},
      {R"([1])", std::nullopt},
  };
  for (const auto& [payload, expected] : cases) {
    EXPECT_EQ(post_write_changed_path(json::parse(payload), "/w"), expected) << payload;
  }
}

TEST_F(DrainTest, AnEditedFileIsRecordedUploadedAndSettled) {
  const std::string a = write("src/a.py");
  fake_.route("POST", project_path() + "/files/ingest", queued_reply());
  fake_.route("GET", project_path() + "/ingest/jobs/:j", replies::json(R"({"status":"running"})"));

  run_post_write_ingest(json{{"tool_input", {{"file_path", "src/a.py"}}}}, root_, context_);

  const auto sent = ingests();
  ASSERT_EQ(sent.size(), 1u);
  const json body = json::parse(sent[0].body);
  EXPECT_EQ(body["files"][0]["path"], "src/a.py");
  // The drain marks its uploads with an origin header. Its absence shows that this request came
  // from the edit itself and not from the drain that followed.
  EXPECT_FALSE(sent[0].header("x-quorvelantrix-ingest-origin").has_value());
  EXPECT_FALSE(sent[0].header("x-quorvelantrix-background").has_value());
  const auto open = submissions(root_);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].job_ids, std::vector<types::Uuid>{kJob});
  EXPECT_EQ(dirty_paths(root_), std::vector<std::string>{a});
  // The follow-up drain ran and only followed the job.
  EXPECT_TRUE(fs::exists(*dirty_drain_stamp_path()));
  EXPECT_EQ(requests_to("GET", "/ingest/jobs/" + kJob.to_string()).size(), 1u);

  // An open submission: the next edit is recorded and waits, no drain runs.
  fs::remove(*dirty_drain_stamp_path());
  const std::string b = write("src/b.py");
  run_post_write_ingest(json{{"tool_input", {{"file_path", b}}}}, root_, context_);
  EXPECT_EQ(ingests().size(), 1u);
  EXPECT_EQ(dirty_paths(root_), (std::vector<std::string>{a, b}));
  // No new stamp means that no drain was started for the second edit. src/b.py stays dirty until a
  // later drain, after the open job is dealt with.
  EXPECT_FALSE(fs::exists(*dirty_drain_stamp_path()));
}

TEST_F(DrainTest, PostWriteOutcomes) {
  struct Case {
    const char* label;
    Reply ingest;
    bool delete_file;
    bool bound;
    // The number of ingest requests expected from the edit and its follow-up drain together. A
    // failed upload gives 2, because the file stays dirty and that drain tries it once more.
    std::size_t uploads;
    bool stays_dirty;
  };
  const Case cases[] = {
      {"committed: settled and attested at once", committed_reply(1), false, true, 1, false},
      {"a deleted file goes as a deletion", committed_reply(0), true, true, 1, false},
      // The drain that follows sends it once more.
      {"a failed upload is discarded and stays dirty", replies::error(500, "no"), false, true, 2,
       true},
      {"no binding: recorded under the working folder, nothing sent", committed_reply(1), false,
       false, 0, true},
  };
  fake_.route("GET", project_path() + "/index/status", attestation_reply());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir work;
    // The unbound case works in a fresh folder outside root_ that has no binding files. Its
    // canonical path is the key under which the edit is recorded.
    const std::string folder =
        c.bound ? root_ : fs::canonical(work.path()).string();
    fake_.clear_requests();
    fake_.route("POST", project_path() + "/files/ingest", c.ingest);
    const std::string file = write("e.py", "e = 1\n", folder);
    if (c.delete_file) fs::remove(file);
    if (const auto stamp = dirty_drain_stamp_path()) fs::remove(*stamp);

    run_post_write_ingest(json{{"tool_input", {{"file_path", file}}}}, folder, context_);

    const auto sent = ingests();
    ASSERT_EQ(sent.size(), c.uploads);
    if (c.delete_file) {
      // The reply to this case reports zero files indexed, yet the batch still counts as
      // committed, so the deletion is settled and leaves the queue.
      EXPECT_EQ(json::parse(sent[0].body)["deleted_paths"], json::array({"e.py"}));
    }
    EXPECT_TRUE(submissions(folder).empty());
    EXPECT_EQ(dirty_paths(folder).size() == 1, c.stays_dirty);
    EXPECT_TRUE(fs::exists(*dirty_drain_stamp_path()));  // the drain ran
    (void)session::update_dirty_files_state([](session::DirtyFilesState& document) {
      // Empties the queue between cases: the failed upload leaves e.py dirty, and without this the
      // next drain would pick it up and add a request of its own.
      document["workspaces"] = json::object();
      return true;
    });
  }
}

}  // namespace
}  // namespace qx::server::hooks
