/*
 * Follows a keep-warm refresh from a candidate through the project lookup on the fake service to
 * the ingest request and the log line. The service must confirm that the project belongs to the
 * candidate's workspace before an ingest starts, and the refresh gives its semaphore permit back
 * on success, failure and skip alike. Separate tests cover how the file count is read from a reply
 * and how permits change owner.
 */
#include "mcp-tools/domains/keeper/keep_warm_refresh.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "keeper_fixture.hpp"
#include "support/gate.hpp"

namespace qx::tools::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

TEST(IngestReply, FilesIndexedIsASignedIntegerOrZero) {
  // The largest signed 64-bit value passes, while one more gives 0 instead of wrapping to a
  // negative number. Fractions and numeric strings are not converted, and a reply that is not an
  // object also counts as 0.
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {R"({"files_indexed": 7})", 7},
      {R"({"files_indexed": -3})", -3},
      {R"({"files_indexed": 9223372036854775807})", 9223372036854775807LL},
      {R"({"files_indexed": 9223372036854775808})", 0},
      {R"({"files_indexed": 2.5})", 0},
      {R"({"files_indexed": "7"})", 0},
      {R"({"files_indexed": null})", 0},
      {R"({})", 0},
      {R"([7])", 0},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ingest_files_indexed(nlohmann::json::parse(text)), expected) << text;
  }
}

class RefreshTest : public KeeperTest {
 protected:
  KeepWarmCandidate candidate(const std::string& folder, const types::Uuid& project,
                              KeepWarmReason reason, std::optional<std::int64_t> age) {
    return {folder, project, workspace, reason, age};
  }
  // Runs the task with a permit of a one-permit semaphore; true when the
  // permit came back.
  bool run(const KeepWarmCandidate& c, const RefreshIngest& with) {
    // A fresh semaphore per run makes the count conclusive: it drops to 0 on acquire and is 1
    // again only if the task let go of the permit before returning.
    auto semaphore = std::make_shared<PassSemaphore>(1);
    keep_warm_refresh_task(c, make_client(), with, PassSemaphore::acquire(semaphore));
    return semaphore->available() == 1;
  }
};

TEST_F(RefreshTest, ConfirmedProjectIsIngestedAndReported) {
  const std::string folder = bound_checkout("repo", uuid(1));
  ingest->reply = {{"files_indexed", 12}, {"scan_complete", true}};
  LogCapture log;
  EXPECT_TRUE(run(candidate(folder, uuid(1), KeepWarmReason::Stale, 200000), *ingest));

  // The whole request is compared, so a changed limit, origin or background flag fails the test as
  // well as a wrong path or project.
  LocalIngestRequest expected;
  expected.max_files = 20000;
  expected.path = folder;
  expected.ingest_origin = "keep_warm_daemon";
  expected.workspace_id = workspace;
  expected.project_id = uuid(1);
  expected.background = true;
  EXPECT_THAT(ingest->requests(), ElementsAre(expected));
  EXPECT_THAT(log.keeper(), ElementsAre("info keep-warm stale refresh: 12 files indexed from " +
                                        folder + " (age 200000s)"));
  const auto requests = fake.requests();
  // The recording ingest sends nothing itself, so the one request is the ownership lookup.
  ASSERT_THAT(requests, SizeIs(1));
  EXPECT_EQ(requests[0].path, "/api/v1/projects/" + uuid(1).to_string());
}

TEST_F(RefreshTest, FailedIngestIsOneDebugEventAndThePermitReturns) {
  const std::string folder = bound_checkout("repo", uuid(1));
  LogCapture log;
  // An ingest error ends in a debug line and still frees the permit; it does not reach the caller.
  EXPECT_TRUE(
      run(candidate(folder, uuid(1), KeepWarmReason::Seed, std::nullopt), UnavailableIngest()));
  ingest->reply = nlohmann::json::object();  // no usable count: still a success
  EXPECT_TRUE(run(candidate(folder, uuid(1), KeepWarmReason::Stranded, std::nullopt), *ingest));
  EXPECT_THAT(log.keeper(), ElementsAre("debug keep-warm seed refresh failed for " + folder +
                                            ": Tool error: ingest is not available in this build",
                                        "info keep-warm stranded refresh: 0 files indexed from " +
                                            folder + " (age none)"));
}

TEST_F(RefreshTest, ServiceOwnershipDecidesBeforeAnyUpload) {
  const std::string folder = bound_checkout("repo", uuid(1));
  {
    // The fake service's handler reads this map under the same mutex.
    std::lock_guard lock(mu);
    project_workspaces[uuid(2).to_string()] = uuid(777);  // moved to another workspace
    // uuid(3) has no workspace on the service
  }
  // Replaces the fixture's general project answer for this one id, so the lookup itself fails
  // instead of returning a project.
  fake.route("GET", "/api/v1/projects/" + uuid(4).to_string(),
             qx::testing::replies::error(404, "no such project"));
  LogCapture log;
  for (int p : {2, 3, 4}) {
    EXPECT_TRUE(run(candidate(folder, uuid(p), KeepWarmReason::Aging, 400), *ingest));
  }
  KeepWarmCandidate unbound = candidate(folder, uuid(1), KeepWarmReason::Aging, 400);
  // Without an expected workspace there is nothing to compare, so the task stops before the lookup
  // and logs no line.
  unbound.workspace_id.reset();
  EXPECT_TRUE(run(unbound, *ingest));

  EXPECT_THAT(ingest->requests(), IsEmpty());
  const std::string common = " operation=keep_warm_daemon path=" + folder + " project_id=";
  // The lines follow the loop order 2, 3, 4. When the service names no workspace, the
  // actual_workspace_id field is left out rather than printed empty.
  EXPECT_THAT(
      log.keeper(),
      ElementsAre(
          "warning index maintenance skipped because server project ownership is missing or "
          "mismatched" +
              common + uuid(2).to_string() + " expected_workspace_id=" + workspace.to_string() +
              " actual_workspace_id=" + uuid(777).to_string(),
          "warning index maintenance skipped because server project ownership is missing or "
          "mismatched" +
              common + uuid(3).to_string() + " expected_workspace_id=" + workspace.to_string(),
          "warning index maintenance skipped because server project validation failed" + common +
              uuid(4).to_string() + " error=HTTP error (404): no such project"));
  EXPECT_THAT(fake.requests(), SizeIs(3));  // the unbound candidate asked nothing
}

TEST(PassSemaphore, PermitsAreOwnedUntilReleased) {
  auto semaphore = std::make_shared<PassSemaphore>(2);
  auto a = PassSemaphore::acquire(semaphore);
  {
    auto b = PassSemaphore::acquire(semaphore);
    EXPECT_EQ(semaphore->available(), 0u);
    // The move leaves `b` without a permit, so its destructor at the end of the block must not
    // raise the count again.
    PassSemaphore::Permit moved = std::move(b);
    moved.release();
    moved.release();  // once only
    EXPECT_EQ(semaphore->available(), 1u);
  }
  // One of two permits is free because `a` still holds the other; a second return from `b` or
  // `moved` would show 2 here.
  EXPECT_EQ(semaphore->available(), 1u);
  // With no permit free the waiter gets one only after a release.
  std::atomic<bool> released{false};
  std::atomic<bool> got{false};
  std::atomic<bool> got_early{false};
  qx::testing::Gate waiting;
  // Takes the last free permit, so the waiter depends on `a` being released.
  auto c = PassSemaphore::acquire(semaphore);
  std::thread waiter([&] {
    waiting.open();
    auto d = PassSemaphore::acquire(semaphore);
    got_early = !released;
    got = true;
  });
  ASSERT_TRUE(waiting.wait_for());
  // Set before the release, so a waiter woken by it reads true. In the opposite order a correct
  // wake-up could be reported as early.
  released = true;
  a.release();
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_FALSE(got_early);
}

}  // namespace
}  // namespace qx::tools::testing
