#include "mcp-server/setup/indexing/index_status.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace qx::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

Result<types::JsonValue, types::ClientError> reply(const char* text) {
  return types::JsonValue(json::parse(text));
}

TEST(IndexOutcome, RepliesSortIntoFourOutcomes) {
  struct Case {
    const char* reply;
    std::string status;
    std::string title;
    std::string message;
  };
  const Case cases[] = {
      {R"({"committed":true,"scan_complete":true,"files_deferred":0,"files_indexed":12})",
       "Status: Complete\nProject: app\nFiles indexed: 12\nCompleted: T\n",
       "Quorvelantrix Index Update Complete", "app: 12 files indexed"},
      {R"({"committed":true,"scan_complete":true,"files_deferred":3,"files_indexed":5})",
       "Status: Incomplete\nProject: app\nFiles indexed so far: 5\nFiles deferred: 3\n"
       "Scan complete: true\nFinished: T\n",
       "Quorvelantrix Index Update Incomplete",
       "app: coverage is incomplete (3 deferred file(s)); review the status file"},
      {R"({"committed":false,"scan_complete":true,"pending_jobs":2,"files_indexed":4})",
       "Status: Index update in progress\nProject: app\nFiles indexed so far: 4\n"
       "Pending jobs: 2\nAccepted: T\n",
       "Quorvelantrix Index Update Continues in Background",
       "app: accepted; 2 server job(s) still indexing"},
      // No scan_complete: an incomplete scan. Negative and fractional counts are 0.
      {R"({"committed":true,"files_indexed":-4,"files_deferred":1.5})",
       "Status: Incomplete\nProject: app\nFiles indexed so far: 0\nFiles deferred: 0\n"
       "Scan complete: false\nFinished: T\n",
       "Quorvelantrix Index Update Incomplete",
       "app: coverage is incomplete (0 deferred file(s)); review the status file"},
      // committed with jobs still pending is not complete.
      {R"({"committed":true,"scan_complete":true,"pending_jobs":1,"files_indexed":18446744073709551615})",
       "Status: Index update in progress\nProject: app\nFiles indexed so far: 0\n"
       "Pending jobs: 1\nAccepted: T\n",
       "Quorvelantrix Index Update Continues in Background",
       "app: accepted; 1 server job(s) still indexing"},
      {"[1,2]",
       "Status: Incomplete\nProject: app\nFiles indexed so far: 0\nFiles deferred: 0\n"
       "Scan complete: false\nFinished: T\n",
       "Quorvelantrix Index Update Incomplete",
       "app: coverage is incomplete (0 deferred file(s)); review the status file"},
  };
  for (const auto& c : cases) {
    const IndexOutcome outcome = classify_index_outcome(reply(c.reply));
    EXPECT_EQ(final_index_status("app", outcome, "T"), c.status) << c.reply;
    const IndexNotification n = index_notification("app", outcome);
    EXPECT_EQ(n.title, c.title) << c.reply;
    EXPECT_EQ(n.message, c.message) << c.reply;
  }
}

TEST(IndexOutcome, FailedRunCarriesTheErrorText) {
  const Result<types::JsonValue, types::ClientError> failed =
      err(types::ClientError(types::ClientError::Tool{"scan \"broke\""}));
  const IndexOutcome outcome = classify_index_outcome(failed);
  ASSERT_EQ(outcome.kind, IndexOutcome::Kind::Failed);
  const std::string text = types::to_string(failed.error());
  EXPECT_EQ(final_index_status("app", outcome, "T"),
            "Status: Failed\nProject: app\nError: " + text + "\nCompleted: T\n");
  EXPECT_EQ(index_notification("app", outcome).message, "app: " + text);
  EXPECT_EQ(initial_index_status("app", "S"),
            "Status: Index update in progress\nProject: app\nStarted: S\n");
}

TEST(IndexStatusFile, LocationAndTimeStamp) {
  const IndexStatusFile home = index_status_file(fs::path("/h"));
  EXPECT_EQ(home.path, fs::path("/h/.quorvelantrix/index-status.txt"));
  EXPECT_FALSE(home.shared);
  const IndexStatusFile temp = index_status_file(std::nullopt);
  EXPECT_EQ(temp.path, fs::temp_directory_path() / "quorvelantrix-index-status.txt");
  EXPECT_TRUE(temp.shared);
  EXPECT_THAT(local_status_time(0),
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
}

class SharedStatusWrite : public ::testing::Test {
 protected:
  SharedStatusWrite() {
    std::string pattern = (fs::temp_directory_path() / "qx-status-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
  }
  ~SharedStatusWrite() override { fs::remove_all(dir); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir;
};

TEST_F(SharedStatusWrite, PrivateFileAndNoLinkFollowed) {
  const fs::path file = dir / "status.txt";
  write_index_status({file, true}, "one\n");
  write_index_status({file, true}, "two\n");
  EXPECT_EQ(read(file), "two\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A link planted at the name is not written through.
  const fs::path victim = dir / "victim";
  std::ofstream(victim) << "keep";
  const fs::path planted = dir / "planted.txt";
  fs::create_symlink(victim, planted);
  write_index_status({planted, true}, "evil\n");
  EXPECT_EQ(read(victim), "keep");
}

TEST_F(SharedStatusWrite, HomeFileGoesInAPrivateFolder) {
  const IndexStatusFile file = index_status_file(dir / "home");
  write_index_status(file, "Status: x\n");
  EXPECT_EQ(read(file.path), "Status: x\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace qx::server
