// The local ingest driver on a real git checkout below a temporary HOME,
// against the fake's ingest simulator: preconditions and their texts, the
// per-project claim, the hand-over to the service in HTTP mode, and whole
// runs: first upload, unchanged re-run, deletions, paging, oversized files,
// failed jobs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>

#include "fake-service/ingest_service.hpp"
#include "mcp-client/bridge_home.hpp"
#include "mcp-client/calls/ingest_local.hpp"
#include "mcp-client/checkout/checkout_guard.hpp"
#include "mcp-client/ingest/ingest_claims.hpp"
#include "mcp-client/ingest/ingest_manifest.hpp"
#include "mcp-client/ingest/scan_receipts.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/process/process.hpp"
#include "mcp-types/runtime/runtime.hpp"
#include "support/captured_log.hpp"

namespace qx::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using types::Uuid;

const Uuid kLiProject = *Uuid::parse("71717171-7171-4171-8171-717171717171");
const Uuid kLiWorkspace = *Uuid::parse("72727272-7272-4272-8272-727272727272");
// Written both to the repository-id file inside .git and to config.json, so that the checkout and
// its binding name the same repository.
const std::string kLiFingerprint = "git-common-dir-v1:73737373-7373-4373-8373-737373737373";

// Keeps the order of the request, so comparisons with it also check the order in which files are
// sent.
std::vector<std::string> upload_paths(const Json& body) {
  std::vector<std::string> out;
  for (const auto& f : body["files"]) out.push_back(f["path"].get<std::string>());
  return out;
}

// Gives each test a bound git checkout below a temporary home and a fresh ingest simulator. Tests
// write files, call run() or run_ok(), and then read what the simulator recorded; manifest, cursor
// and receipts stay below home between two runs of one test.
class LocalIngestTest : public BridgeHome {
 protected:
  LocalIngestTest() : ingest(IngestService::install(fake)) {
    // The temporary directory may be reached through a symlink. The resolved form is used from
    // here on, as the tests compare whole messages that contain the path.
    home = fs::canonical(home);
    root = home / "checkout";
    fs::create_directories(root);
    // The repository is created before the id is placed inside its .git directory.
    git({"init", "-q"});
    write_file(root / ".git" / "quorvelantrix" / "repository-id", kLiFingerprint + "\n");
    write_file(root / ".quorvelantrix" / "config.json",
               Json{{"checkout_root", root.string()},
                    {"project_id", kLiProject.to_string()},
                    {"workspace_id", kLiWorkspace.to_string()},
                    {"repository_fingerprint", kLiFingerprint}}
                   .dump());
    ingest->set_project_workspace(kLiWorkspace.to_string());
  }

  // Runs git in the checkout, cut off from the system's and the user's settings, so the machine's
  // own configuration can't change a result. An ASSERT in here leaves just this helper; the caller
  // goes on with the failure recorded.
  void git(const std::vector<std::string>& args) {
    types::Command command("git");
    command.cwd(root.string())
        .env("HOME", home.string())
        .env("GIT_CONFIG_NOSYSTEM", "1")
        .env("GIT_CONFIG_GLOBAL", "/dev/null")
        .args({"-c", "init.defaultBranch=main"});
    command.args(args);
    auto out = types::run_process(command);
    ASSERT_TRUE(out && out->success()) << (out ? out->err : out.error().message);
  }

  client::LocalIngestRequest request() const {
    client::LocalIngestRequest r;
    r.path = root.string();
    r.project_id = kLiProject;
    r.workspace_id = kLiWorkspace;
    return r;
  }

  // The client of a bound checkout, whose status requests name the
  // workspace.
  types::ClientConfig bound_config() const {
    auto c = config();
    c.default_workspace_id = kLiWorkspace.to_string();
    return c;
  }

  // Runs with the given client, or with one bound to the workspace when none is given. That client
  // is new for each call, so what a second run knows of the first isn't carried by the client
  // object.
  Result<types::JsonValue, types::ClientError> run(
      const client::LocalIngestRequest& r, client::McpClient* with = nullptr,
      std::uint64_t spill_threshold = client::kScanSpillThreshold) {
    auto c = make_client(bound_config());
    return client::run_ingest_local(with != nullptr ? *with : c, r, {},
                                    {.wait = {},
                                     .allow_broad = false,
                                     .volume_probe = &client::volume_stat_times_trusted,
                                     .spill_threshold = spill_threshold});
  }

  // For runs that must succeed. On an error it records the failure and gives back a null value,
  // and reading a member of that constant null then throws, which ends the test.
  Json run_ok(const client::LocalIngestRequest& r) {
    auto out = run(r);
    EXPECT_TRUE(out.ok()) << types::to_string(out.error());
    return out.ok() ? out->get() : Json();
  }

  // A run that succeeds against expectation yields a fixed text, so the comparison fails readably
  // instead of reading an error that isn't there.
  static std::string error_text(const Result<types::JsonValue, types::ClientError>& r) {
    return r.ok() ? std::string("(no error)") : types::to_string(r.error());
  }

  fs::path root;
  std::shared_ptr<IngestService> ingest;
};

TEST_F(LocalIngestTest, PreconditionsRefuseWithTheirTexts) {
  write_file(root / "plain.txt", "x");
  struct Case {
    const char* name;
    client::LocalIngestRequest request;
    std::string message;
  };
  // Lacks both ids and still gets the text about the project, which shows that the project is
  // checked before the workspace.
  auto no_ids = request();
  no_ids.project_id.reset();
  no_ids.workspace_id.reset();
  auto no_workspace = request();
  no_workspace.workspace_id.reset();
  auto missing = request();
  missing.path = (root / "nope").string();
  auto file = request();
  file.path = (root / "plain.txt").string();
  auto home_root = request();
  home_root.path = home.string();
  const std::vector<Case> cases = {
      {"the project is asked for first", no_ids, "project_id is required for ingest_local"},
      {"then the workspace", no_workspace, "workspace_id is required to authorize ingest_local"},
      {"a missing folder outside HTTP mode", missing,
       "Path not found: " + missing.path + ". Provide an existing directory path and try again."},
      {"a file", file,
       "Path must be a directory for ingest_local: " + file.path + ". Use the parent folder path."},
  };
  // No configured defaults to fall back on.
  auto plain = make_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text(run(c.request, &plain)), "Validation error: " + c.message);
  }
  // Kept out of the table because just a part of the message is compared.
  EXPECT_THAT(error_text(run(home_root, &plain)),
              ::testing::HasSubstr("because it is your home directory"));
  // Each refusal came before anything was sent to the service.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(LocalIngestTest, OneRunPerProjectAndTheClaimComesBack) {
  {
    // The claim lives as long as this object, so the enclosing block decides when the project
    // becomes free again.
    auto held = client::claim_project_ingest(kLiProject);
    ASSERT_TRUE(held.ok());
    EXPECT_EQ(error_text(run(request())),
              "Validation error: ingest already in progress for project " +
                  kLiProject.to_string() + "; concurrent refresh was coalesced");
  }
  auto missing = request();
  missing.path = (root / "nope").string();
  EXPECT_THAT(error_text(run(missing)), ::testing::HasSubstr("Path not found"));
  // Neither the refusal nor the error kept the project.
  EXPECT_TRUE(client::claim_project_ingest(kLiProject).ok());
  // The claim taken in the check above is a temporary and is released at the end of that
  // statement; held any longer, it would make this run fail as already in progress.
  EXPECT_TRUE(run(request()).ok());
  EXPECT_TRUE(client::claim_project_ingest(kLiProject).ok());
}

// Covers the three ways a run can go in HTTP mode: a folder this process can't see is handed to a
// local service, refused for a remote one, and a visible folder is scanned here as usual.
TEST_F(LocalIngestTest, HttpModeHandsAnUnseenFolderToTheService) {
  auto missing = request();
  missing.path = "/srv/elsewhere/repo";
  auto gateway = config();
  gateway.gateway_mode = true;
  auto local = make_client(gateway);

  auto delegated = run(missing, &local);
  ASSERT_TRUE(delegated.ok()) << error_text(delegated);
  EXPECT_EQ(delegated->get(), Json({{"status", "accepted"}}));
  // The second request sets the optional fields to show where each one travels: max_files and
  // force in the body, the origin as a header.
  missing.max_files = 500;
  missing.ingest_origin = "watch";
  missing.force = true;
  ASSERT_TRUE(run(missing, &local).ok());

  const auto sent = ingest->folder_ingests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, "/api/v1/projects/" + kLiProject.to_string() + "/files/ingest-from-path");
  // Parsed before comparing, so this checks the members and their values; an unset max_files is
  // sent as null and not left out. The raw text of the second body is what checks the order.
  EXPECT_EQ(Json::parse(sent[0].body),
            (Json{{"path", "/srv/elsewhere/repo"},
                  {"force", false},
                  {"include_media", false},
                  {"max_files", nullptr},
                  {"expected_scope", {{"workspace_id", kLiWorkspace.to_string()}}}}));
  EXPECT_FALSE(sent[0].header("x-quorvelantrix-ingest-origin").has_value());
  EXPECT_EQ(Json::parse(sent[1].body)["max_files"], 500);
  EXPECT_EQ(Json::parse(sent[1].body)["force"], true);
  // Members in name order, as the service has always been sent them.
  EXPECT_EQ(sent[1].body, R"({"expected_scope":{"workspace_id":")" + kLiWorkspace.to_string() +
                              R"("},"force":true,"include_media":false,"max_files":500,)"
                              R"("path":"/srv/elsewhere/repo"})");
  EXPECT_EQ(sent[1].header("x-quorvelantrix-ingest-origin"), "watch");
  EXPECT_TRUE(client::claim_project_ingest(kLiProject).ok());

  // A remote service gets the folder only when the switch says so; nothing
  // is sent on a refusal.
  auto remote = gateway;
  // The .invalid domain is reserved and doesn't resolve, so a folder can't reach a real host from
  // here.
  remote.base_url = "http://api.example.invalid";
  auto far = make_client(remote);
  // None of these spellings turns the switch on, although some look like a yes: case variants,
  // another word and a number other than one.
  for (const char* word : {"True", "YES", "on", "2"}) {
    SCOPED_TRACE(word);
    set_env("QUORVELANTRIX_ALLOW_API_PATH_INGEST", word);
    EXPECT_THAT(error_text(run(missing, &far)),
                ::testing::HasSubstr("' is not readable from this hosted MCP process"));
  }
  EXPECT_EQ(ingest->folder_ingests().size(), 2u);

  // A folder this process can see is ingested here, HTTP mode or not.
  write_file(root / "a.txt", "alpha\n");
  // Gateway mode is on again, but root exists here. The count of handed-over folders therefore
  // stays at 2, and the simulator sees one ordinary upload.
  auto seen_here = config();
  seen_here.gateway_mode = true;
  seen_here.default_workspace_id = kLiWorkspace.to_string();
  auto here = make_client(seen_here);
  ASSERT_TRUE(run(request(), &here).ok());
  EXPECT_EQ(ingest->folder_ingests().size(), 2u);
  EXPECT_EQ(ingest->uploads().size(), 1u);
}

TEST_F(LocalIngestTest, FirstRunUploadsEverythingAndAnUnchangedRerunUploadsNothing) {
  write_file(root / "a.txt", "alpha\n");
  write_file(root / "src" / "b.py", "print('b')\n");
  auto r = request();
  // Both this flag and the origin are sent as request headers, which are checked on the recorded
  // upload below.
  r.background = true;
  r.ingest_origin = "watch";

  const Json first = run_ok(r);
  EXPECT_EQ(first["status"], "success");
  EXPECT_EQ(first["files_uploaded"], 2);
  EXPECT_EQ(first["files_indexed"], 2);
  EXPECT_EQ(first["total_files"], 2);
  EXPECT_EQ(first["scan_complete"], true);
  EXPECT_EQ(first["committed"], true);
  // The simulator commits in its reply unless jobs are queued, so there was nothing to wait for.
  EXPECT_EQ(first["server_processing_status"], "not_required");
  EXPECT_EQ(first["graph_ingest"], "queued");
  // The first completed pass also clears the sensitive files.
  EXPECT_EQ(first["deleted_paths_sent"], 3);

  const auto uploads = ingest->uploads();
  ASSERT_EQ(uploads.size(), 1u);
  const Json body = uploads[0].body();
  EXPECT_EQ(upload_paths(body), (std::vector<std::string>{"a.txt", "src/b.py"}));
  // None of these files was ever in the checkout. They are sent as deletions regardless, and they
  // are the 3 counted in deleted_paths_sent.
  EXPECT_EQ(body["deleted_paths"], Json::array({".mcp.json", "mcp.json", "opencode.json"}));
  // Held in a local so that the search and the comparison with end() use iterators of the same
  // list.
  const auto seen = fake.requests();
  const auto upload_request = std::find_if(seen.begin(), seen.end(), [](const auto& q) {
    return q.path.ends_with("/files/ingest");
  });
  ASSERT_NE(upload_request, seen.end());
  EXPECT_EQ(upload_request->header("x-quorvelantrix-background"), "true");
  EXPECT_EQ(upload_request->header("x-quorvelantrix-ingest-origin"), "watch");

  // Both files match the manifest and the cleanup is already recorded, so no body is left to send.
  // The run still confirms the committed generation with the service before it reports success.
  const Json again = run_ok(r);
  EXPECT_EQ(ingest->uploads().size(), 1u) << again.dump();
  EXPECT_EQ(again["status"], "success");
  EXPECT_EQ(again["server_generation_verified"], true);
  EXPECT_EQ(again["files_skipped"], 2);
  EXPECT_EQ(again["message"], "All files unchanged; committed server generation verified");
}

// On a runtime, where the scan runs on the blocking pool: the upload
// carries the provenance the guard resolves, and a re-run reads the
// manifest the first one left.
TEST_F(LocalIngestTest, OnARuntimeTheScanStillReadsTheManifestAndTheUploadItsProvenance) {
  write_file(root / "a.txt", "alpha\n");
  write_file(root / "src" / "b.py", "print('b')\n");
  types::Runtime runtime(2);
  // Kept so that the runtime set before can be put back after the three runs.
  types::Runtime* previous = types::Runtime::current();
  types::Runtime::set_current(&runtime);
  const Json first = run_ok(request());
  const Json unchanged = run_ok(request());
  // The new text also has another length, so the change shows in the file size even if both writes
  // get the same timestamp.
  write_file(root / "src" / "b.py", "print('changed')\n");
  const Json changed = run_ok(request());
  // Restored before the first ASSERT of this test. An early return would otherwise leave the
  // current pointer on a runtime that is destroyed with this function.
  types::Runtime::set_current(previous);
  runtime.shutdown(types::Deadline::after(std::chrono::seconds(5)));

  EXPECT_EQ(first["files_uploaded"], 2) << first.dump();
  EXPECT_EQ(unchanged["files_skipped"], 2) << unchanged.dump();
  EXPECT_EQ(unchanged["server_generation_verified"], true) << unchanged.dump();
  EXPECT_EQ(changed["files_uploaded"], 1) << changed.dump();
  const auto uploads = ingest->uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(upload_paths(uploads[1].body()), std::vector<std::string>{"src/b.py"});

  // There are two layers to check: the call may fail, and a successful call may find no guard for
  // the folder.
  auto guard = client::resolve_ingest_checkout_guard(root, kLiProject, kLiWorkspace);
  ASSERT_TRUE(guard.ok() && guard->has_value());
  Json expected = client::checkout_provenance_json((*guard)->provenance);
  for (const auto& upload : uploads) {
    Json sent = upload.body()["checkout"];
    ASSERT_TRUE(sent.is_object()) << upload.body().dump();
    EXPECT_TRUE(sent.contains("captured_at"));
    EXPECT_TRUE(sent.contains("dirty"));
    // The capture time differs for each call, so it is removed on both sides. The other members,
    // dirty among them, have to match exactly.
    sent.erase("captured_at");
    Json want = expected;
    want.erase("captured_at");
    EXPECT_EQ(sent, want);
  }
}

TEST_F(LocalIngestTest, FilesSharingAPathAreNeverSentAndTheRerunConverges) {
  // Pairs that read as one path once names are UTF-8 with "/" separators.
  for (const char* name : {"a\\b.py", "a/b.py", "bad\xff.py", "bad\xfe.py", "q\"uo\\te.txt",
                           "q\"uo/te.txt"}) {
    // The content includes the name, so the two files of a pair differ and sending the wrong one
    // couldn't pass as the other.
    write_file(root / name, std::string("content of ") + name + "\n");
  }
  // These three have paths of their own and must still be sent. One sits in the same directory as
  // a clashing file, which shows that single files are held back and not their directory.
  write_file(root / "ok.py", "ok = 1\n");
  write_file(root / "a" / "c.py", "c = 1\n");
  write_file(root / "q\"uo" / "kept.txt", "kept\n");
  const auto warnings = [](const ::qx::testing::CapturedLog& log) {
    std::vector<std::string> out;
    for (const auto& line : log.lines()) {
      if (line.find("cannot be told apart") != std::string::npos) out.push_back(line);
    }
    return out;
  };
  // Three pairs make 6 files: neither side of a pair is sent, because the service couldn't tell
  // which one it received.
  const std::string warning = "Not uploading 6 file(s) of " + root.string() +
                              ": their paths cannot be told apart from another file's (a "
                              "backslash, or a name that is not UTF-8)";

  {
    ::qx::testing::CapturedLog log;
    // The first log capture ends with this block, so the warnings of the second run are collected
    // separately.
    const Json first = run_ok(request());
    EXPECT_EQ(first["files_uploaded"], 3);
    EXPECT_EQ(warnings(log), std::vector<std::string>{warning});
  }
  const auto uploads = ingest->uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(upload_paths(uploads[0].body()),
            (std::vector<std::string>{"a/c.py", "ok.py", "q\"uo/kept.txt"}));

  ::qx::testing::CapturedLog log;
  const Json again = run_ok(request());
  // Held-back files don't count as changes. If they did, each run would find something to upload
  // and the generation would not be verified.
  EXPECT_EQ(ingest->uploads().size(), 1u) << again.dump();
  EXPECT_EQ(again["server_generation_verified"], true) << again.dump();
  // The warning is given once per run, also when the run has nothing to upload.
  EXPECT_EQ(warnings(log), std::vector<std::string>{warning});
}

TEST_F(LocalIngestTest, QueuedJobsAreAwaitedAndTheirPageCommitted) {
  write_file(root / "a.txt", "alpha\n");
  ingest->set_queue_jobs(true);
  const Json out = run_ok(request());
  ASSERT_EQ(out["job_ids"].size(), 1u);
  // The one job was polled exactly once, under the id that the reply lists.
  EXPECT_EQ(ingest->job_polls(), (std::vector<std::string>{out["job_ids"][0].get<std::string>()}));
  EXPECT_EQ(out["server_processing_status"], "completed");
  EXPECT_EQ(out["pending_jobs"], 0);
  EXPECT_EQ(out["committed"], true);
  // The page's receipt was finalised: nothing is left pending.
  const auto receipt = client::pending_scan_page_path(root, kLiProject, kLiWorkspace);
  ASSERT_TRUE(receipt);
  EXPECT_FALSE(fs::exists(*receipt));

  // The manifest took over the finalised page, so the file counts as unchanged and the single
  // upload remains the last.
  const Json again = run_ok(request());
  EXPECT_EQ(again["server_generation_verified"], true) << again.dump();
  EXPECT_EQ(ingest->uploads().size(), 1u);
}

TEST_F(LocalIngestTest, DeletedFilesAreSentAsDeletionsOnly) {
  write_file(root / "a.txt", "alpha\n");
  write_file(root / "gone.txt", "bye\n");
  ASSERT_TRUE(run(request()).ok());
  fs::remove(root / "gone.txt");

  const Json out = run_ok(request());
  // The count is 1 and not 4: the three sensitive paths went out with the first complete pass and
  // aren't repeated.
  EXPECT_EQ(out["deleted_paths_sent"], 1);
  EXPECT_EQ(out["files_uploaded"], 0);
  const auto uploads = ingest->uploads();
  ASSERT_EQ(uploads.size(), 2u);
  // A body that carries just deletions still has its files member, as an empty array.
  EXPECT_EQ(uploads[1].body()["files"], Json::array());
  EXPECT_EQ(uploads[1].body()["deleted_paths"], Json::array({"gone.txt"}));
}

TEST_F(LocalIngestTest, PagesCoverTheCheckoutAcrossRuns) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) write_file(root / name, name);
  auto r = request();
  // Three files with a limit of two give a page of 2 and a page of 1. The request is the same both
  // times; the stored cursor makes the second run go on after b.txt.
  r.max_files = 2;

  const Json first = run_ok(r);
  EXPECT_EQ(first["scan_complete"], false);
  EXPECT_EQ(first["files_uploaded"], 2);
  // An unfinished pass hasn't seen the whole checkout, so a file it didn't meet can't be taken for
  // deleted.
  EXPECT_EQ(first["deleted_paths_sent"], 0);
  const Json second = run_ok(r);
  EXPECT_EQ(second["scan_complete"], true);
  EXPECT_EQ(second["files_uploaded"], 1);

  const auto bodies = ingest->accepted_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(upload_paths(bodies[0]), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(upload_paths(bodies[1]), std::vector<std::string>{"c.txt"});
  // Only the page ending the pass carries deletions.
  EXPECT_FALSE(bodies[0].contains("deleted_paths"));
  EXPECT_TRUE(bodies[1].contains("deleted_paths"));
}

// Compares two forced runs over the same files, one keeping contents in a spill file and one in
// memory. Each upload attempt, including the refused ones, has to match in content and order.
TEST_F(LocalIngestTest, ASpilledRunSendsTheBodiesAnInMemoryRunSends) {
  // Sizes rise from 30,000 to 74,000 bytes, about 2,340,000 in all, which takes more than one
  // batch of about 1 MiB. The tail adds a newline, quotes and a two-byte character, which a JSON
  // writer must escape or pass through correctly.
  for (int i = 0; i < 45; ++i) {
    write_file(root / ("m" + std::to_string(i / 10)) / ("f" + std::to_string(i) + ".md"),
               std::string(static_cast<std::size_t>(30'000 + i * 1'000), static_cast<char>('a' + i % 26)) + "\n\"\u00e9\"");
  }
  // An unmeasured first run takes up the one-time work, such as the sensitive deletions, so that
  // both compared runs start from the same state.
  run_ok(request());
  // Batches of about 1 MiB are halved until they fit.
  ingest->set_payload_limit(300'000);
  auto forced = request();
  // Without force the unchanged files would be skipped and both lists would be empty.
  forced.force = true;

  const auto sent = [&](std::uint64_t spill_threshold) {
    // The simulator keeps every upload of the test, so the attempts of this run start at the
    // present count.
    const std::size_t before = ingest->uploads().size();
    const auto out = run(forced, nullptr, spill_threshold);
    EXPECT_TRUE(out.ok()) << error_text(out);
    // Each attempt, refused or not, by its files without the capture time.
    std::vector<std::pair<bool, std::string>> bodies;
    const auto uploads = ingest->uploads();
    for (std::size_t i = before; i < uploads.size(); ++i) {
      Json files = uploads[i].body()["files"];
      for (auto& file : files) file.erase("captured_at");
      // The digest stands in for the body, which keeps the output short when the lists differ.
      bodies.emplace_back(uploads[i].refused, types::sha256_hex(files.dump()));
    }
    return bodies;
  };
  // A threshold of 0 sends the contents to the spill file; the maximum value below keeps them in
  // memory.
  const auto spilled = sent(0);
  const auto held = sent(std::numeric_limits<std::uint64_t>::max());
  // This and the next check guard against an empty comparison: there must be several attempts, and
  // at least one refused, so that the halving of batches is covered too.
  ASSERT_GT(held.size(), 6u);
  EXPECT_TRUE(std::any_of(held.begin(), held.end(), [](const auto& b) { return b.first; }));
  EXPECT_EQ(spilled, held);
}

TEST_F(LocalIngestTest, ASpillWriteFailureFailsTheRun) {
  // Twelve files of 60,000 bytes make 720,000. Each one is below the limit set further down, while
  // a spill of them all is well above it.
  for (int i = 0; i < 12; ++i) {
    write_file(root / ("f" + std::to_string(i) + ".txt"), std::string(60'000, 'x'));
  }
  // The spill file may not grow past a quarter of the checkout.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit low = saved;
  // Lowers just the soft limit. The hard limit stays as it was, which is what allows the old value
  // to be restored without privileges.
  low.rlim_cur = 200'000;
  // A write past the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored, the write fails with EFBIG instead, and that is the "File too large" in the
  // message.
  const auto saved_signal = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
  // The limit and the signal handling apply to the whole process, so both are put back right after
  // this call, before a check can leave the test.
  const auto out = run(request(), nullptr, 0);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, saved_signal);

  ASSERT_FALSE(out.ok());
  EXPECT_EQ(error_text(out), "IO error: Cannot keep scanned file contents in " +
                                 (home / ".quorvelantrix").string() + ": File too large");
  // The scan fails before the first upload, so the service doesn't receive part of a checkout.
  EXPECT_TRUE(ingest->uploads().empty());
}

TEST_F(LocalIngestTest, OversizedMediaIsHeldBackAndAloneEndsPartial) {
  write_file(root / "a.txt", "alpha\n");
  // Base64 of 700,000 bytes is past the entry limit; media is never compacted.
  write_file(root / "big.png", std::string(700'000, '\x01'));
  auto r = request();
  // Needed for the image to be part of the scan at all. Encoded, its 700,000 bytes become 933,336
  // characters.
  r.include_media = true;

  const Json first = run_ok(r);
  EXPECT_EQ(first["status"], "success");
  EXPECT_EQ(first["files_uploaded"], 1);
  EXPECT_EQ(first["files_deferred"], 1);
  // The walk reached the end, but a file was held back.
  EXPECT_EQ(first["scan_complete"], false);

  // The small file is now unchanged and the image is still too large, so nothing can be sent. That
  // is reported as partial, not as unchanged; what was committed earlier stays committed.
  const Json out = run_ok(r);
  EXPECT_EQ(out["status"], "partial");
  EXPECT_EQ(out["files_deferred"], 1);
  EXPECT_EQ(out["scan_complete"], false);
  EXPECT_EQ(out["committed"], true);
  EXPECT_EQ(out["pending_jobs"], 0);
  EXPECT_EQ(out["message"],
            "Index update is incomplete because oversized files could not be uploaded");
  EXPECT_EQ(ingest->uploads().size(), 1u);
}

TEST_F(LocalIngestTest, AFailedDeletionOnlyUploadFailsTheRun) {
  write_file(root / "a.txt", "alpha\n");
  write_file(root / "gone.txt", "bye\n");
  ASSERT_TRUE(run(request()).ok());
  fs::remove(root / "gone.txt");
  // Ten bytes are too few even for a body without files, and such a body has no files to halve, so
  // the upload has to fail for good.
  ingest->set_payload_limit(10);

  auto failed = run(request());
  ASSERT_FALSE(failed.ok());
  const auto* http = failed.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr) << error_text(failed);
  EXPECT_EQ(http->status, 500);
  // The refused deletion counts as the one failed file, although no file content was to be
  // uploaded.
  EXPECT_EQ(http->message,
            "Index update incomplete: 1 file(s) failed after 0 uploaded and 0 fully indexed");
}

TEST_F(LocalIngestTest, FailedJobsFailTheRunAndForgetItsState) {
  write_file(root / "a.txt", "alpha\n");
  ASSERT_TRUE(run(request()).ok());
  write_file(root / "a.txt", "changed\n");
  // Switched on after the first run, so that run is committed at once and the second has to wait
  // for a job.
  ingest->set_queue_jobs(true);
  ingest->set_job_script({Json{{"status", "failed"}, {"error_message", "parser crashed"}}});

  auto failed = run(request());
  ASSERT_FALSE(failed.ok());
  const auto* http = failed.error().get<types::ClientError::Http>();
  ASSERT_NE(http, nullptr) << error_text(failed);
  EXPECT_EQ(http->status, 500);
  // The summary is followed by the job's id and the error text from the job script, which is how
  // the cause reaches the caller.
  EXPECT_EQ(http->message,
            "Index update incomplete: 1 file(s) failed after 0 uploaded and 0 fully indexed (job "
            "00000000-0000-4000-8000-000000000001 failed: parser crashed)");
  const auto receipt = client::pending_scan_page_path(root, kLiProject, kLiWorkspace);
  ASSERT_TRUE(receipt);
  // A failed job must not leave its page pending, or a later run could try to finalise it.
  EXPECT_FALSE(fs::exists(*receipt));

  // Nothing of the earlier index is trusted any more: everything goes again.
  ingest->set_queue_jobs(false);
  const Json out = run_ok(request());
  EXPECT_EQ(out["files_uploaded"], 1);
  EXPECT_EQ(upload_paths(ingest->accepted_bodies().back()), std::vector<std::string>{"a.txt"});
}

// An unchanged checkout normally sends nothing. With reroot set, one body with an empty file list
// goes out, because the flag itself has to reach the service.
TEST_F(LocalIngestTest, RerootUploadsEvenWithoutChanges) {
  write_file(root / "a.txt", "alpha\n");
  ASSERT_TRUE(run(request()).ok());
  auto r = request();
  r.reroot = true;
  const Json out = run_ok(r);
  EXPECT_EQ(out["status"], "success");
  const auto bodies = ingest->accepted_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1]["files"], Json::array());
  EXPECT_EQ(bodies[1]["reroot"], true);
}

}  // namespace
}  // namespace qx::testing
