// Saving the key into credentials.json: other members and their text kept,
// "jwt" dropped, "api_url" set or dropped, "saved_at" refreshed only on a
// change, files it must not rewrite left whole, private modes, concurrent
// savers serialised by the lock, and a dry run that only plans.
#include "mcp-server/setup/account/credentials.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "mcp-client/state_file.hpp"
#include "mcp-server/setup/doctor/dry_run_scope.hpp"
#include "mcp-server/setup/python_json.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-types/json/json_writer.hpp"
#include "mcp-types/time/timestamp.hpp"
#include "support/returns_in_time.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using qx::testing::python_json;
using qx::testing::read_file;
using qx::testing::write_file;

// Gives the permission bits alone. A failed stat reads as 0, which matches none of the modes
// expected here, so a missing file fails its check instead of passing it.
unsigned credentials_mode(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Points HOME at a temporary folder for the length of a test. home_ must stay declared before
// settings_, whose initialiser reads its path; on the way out settings_ is destroyed first, while
// the folder still exists.
class SaveCredentials : public ::testing::Test {
 protected:
  fs::path file() const { return home_.path() / ".quorvelantrix" / "credentials.json"; }
  // When the file gives no JSON value this returns JSON null instead of failing, so a test that
  // needs members checks is_object() first or has already seen the save succeed.
  nlohmann::json saved() const { return python_json(file()).value_or(nullptr); }

  qx::testing::TempFolder home_{"qx-save-creds"};
  qx::testing::ScopedSettings settings_{{{"HOME", home_.path().string()}}};
};

TEST_F(SaveCredentials, MissingFileIsCreatedPrivateAsPrettyJson) {
  // Guards what follows: if the code under test resolved another path, the save would go outside
  // the temporary home, so the test stops here before saving.
  ASSERT_EQ(file(), credentials_file_path());
  auto result = save_credentials("sk-first", std::nullopt);
  ASSERT_TRUE(result) << result.error();
  const nlohmann::json doc = saved();
  ASSERT_TRUE(doc.is_object());
  // Two members means that an address of nullopt adds no "api_url" at all, not even one holding
  // null.
  EXPECT_EQ(doc.size(), 2U) << doc;
  EXPECT_EQ(doc["api_key"], "sk-first");
  ASSERT_TRUE(doc["saved_at"].is_string());
  EXPECT_TRUE(types::Timestamp::parse_rfc3339(doc["saved_at"].get<std::string>()));
  EXPECT_TRUE(doc["saved_at"].get<std::string>().ends_with("Z"));
  // Compares bytes, not values: two-space indentation, one newline at the end, and the members in
  // the sorted order nlohmann::json dumps them, "api_key" before "saved_at".
  EXPECT_EQ(read_file(file()), doc.dump(2) + "\n");
  EXPECT_EQ(credentials_mode(file()), 0600U);
  EXPECT_EQ(credentials_mode(file().parent_path()), 0700U);
}

// The file comes back whole in the one form every state file has, never
// as kept lines beside re-indented ones.
TEST_F(SaveCredentials, OtherMembersKeepTheirValuesAndTheFileIsWrittenWhole) {
  // The spacing is uneven on purpose: four-space indentation, a gap after "email" and another
  // inside the array. A line carried over unchanged would show up in the byte comparison at the
  // end.
  const std::string before =
      "{\n    \"email\":   \"a@b.example\",\n    \"jwt\": \"old-token\",\n"
      "    \"api_key\": \"old\",\n    \"extra\": [1,2,  3]\n}\n";
  // Starts readable by others, so the 0600 expected at the end has to come from the save and not
  // from the mode the file had.
  write_file(file(), before, 0644);
  auto result = save_credentials("sk-new", std::nullopt);
  ASSERT_TRUE(result) << result.error();
  const nlohmann::json doc = saved();
  EXPECT_EQ(doc["email"], "a@b.example");
  EXPECT_EQ(doc["extra"], nlohmann::json::array({1, 2, 3}));
  EXPECT_EQ(doc["api_key"], "sk-new");
  EXPECT_FALSE(doc.contains("jwt"));
  EXPECT_FALSE(doc.contains("api_url"));
  EXPECT_TRUE(doc.contains("saved_at"));
  EXPECT_EQ(read_file(file()), client::pretty_json(types::json::dump(doc)) + "\n");
  // The key is not left behind in a backup beside the file, nor readable
  // by others.
  EXPECT_FALSE(fs::exists(file().string() + ".quorvelantrix.bak"));
  EXPECT_EQ(credentials_mode(file()), 0600U);
}

TEST_F(SaveCredentials, SavedAtMovesOnlyWhenTheCredentialsChange) {
  constexpr std::string_view kStamp = "2020-01-01T00:00:00Z";
  struct Case {
    std::string name;
    std::string before;  // "saved_at" is kStamp unless said otherwise
    std::string key;
    std::optional<std::string> url;
    bool refreshed;
  };
  // Only the first two rows leave the credentials as they were. In "address dropped" the key stays
  // "k", but passing no address removes "api_url", and that counts as a change. The last two rows
  // change nothing but lack a usable stamp, so they get a new one.
  const std::vector<Case> cases = {
      {"same key, no address", R"({"api_key":"k","saved_at":"2020-01-01T00:00:00Z"})", "k",
       std::nullopt, false},
      {"same key and address",
       R"({"api_key":"k","api_url":"https://a.example","saved_at":"2020-01-01T00:00:00Z"})", "k",
       "https://a.example", false},
      {"other key", R"({"api_key":"k","saved_at":"2020-01-01T00:00:00Z"})", "k2", std::nullopt,
       true},
      {"jwt still there", R"({"api_key":"k","jwt":"t","saved_at":"2020-01-01T00:00:00Z"})", "k",
       std::nullopt, true},
      {"address dropped", R"({"api_key":"k","api_url":"u","saved_at":"2020-01-01T00:00:00Z"})", "k",
       std::nullopt, true},
      {"other address", R"({"api_key":"k","api_url":"u","saved_at":"2020-01-01T00:00:00Z"})", "k",
       "https://b.example", true},
      {"empty saved_at", R"({"api_key":"k","saved_at":""})", "k", std::nullopt, true},
      {"saved_at not a text", R"({"api_key":"k","saved_at":5})", "k", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces whatever the previous row left, so the rows do not depend on their order.
    write_file(file(), c.before, 0600);
    auto result = save_credentials(c.key, c.url);
    ASSERT_TRUE(result) << result.error();
    const nlohmann::json doc = saved();
    EXPECT_EQ(doc["api_key"], c.key);
    if (c.url) {
      EXPECT_EQ(doc["api_url"], *c.url);
    } else {
      EXPECT_FALSE(doc.contains("api_url"));
    }
    ASSERT_TRUE(doc["saved_at"].is_string()) << doc;
    // The row with the number 5 gets here only if the save put a string in its place; after that,
    // anything other than kStamp counts as refreshed.
    EXPECT_EQ(doc["saved_at"] != kStamp, c.refreshed) << doc;
    if (!c.refreshed) {
      // The input is one compact line with no final newline, so even a rewrite with equal values
      // would change these bytes. Equality therefore means the file was left alone.
      EXPECT_EQ(read_file(file()), c.before);
    }
  }
}

TEST_F(SaveCredentials, FilesItMustNotRewriteAreLeftWhole) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string not_strict = "Refusing to modify " + file().string() +
                                 ": credentials must be strict JSON without comments, a BOM, "
                                 "or trailing commas";
  // The first four rows are valid JSON with the wrong root; the last three would hold an object
  // but break strict syntax by a comment, a byte order mark or a trailing comma. The two groups
  // get different errors, and "null" is not treated like a missing file.
  const std::vector<Case> cases = {
      {"null", "Credentials root is not an object"},
      {"[\"k\"]", "Credentials root is not an object"},
      {"\"k\"", "Credentials root is not an object"},
      {"42", "Credentials root is not an object"},
      {"{\"api_key\": \"k\", // mine\n}", not_strict},
      {"\xEF\xBB\xBF{\"api_key\":\"k\"}", not_strict},
      {"{\"api_key\":\"k\",}", not_strict},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(file(), c.text, 0600);
    auto result = save_credentials("sk-new", std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(read_file(file()), c.text);
  }
}

TEST_F(SaveCredentials, AFifoInItsPlaceIsRefusedWithoutWaiting) {
  fs::create_directories(file().parent_path());
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  // Shared with the lambda by value: if the call blocks past the time limit and the test returns,
  // a late result still has somewhere valid to go. A plain local would be gone by then.
  auto result = std::make_shared<Result<void, std::string>>();
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // the call runs under a time limit. The result is read only once the call is known to have
  // returned.
  ASSERT_TRUE(qx::testing::returns_in_time(
      [result] { *result = save_credentials("sk-new", std::nullopt); }));
  ASSERT_FALSE(*result);
  EXPECT_NE(result->error().find(file().string()), std::string::npos) << result->error();
  // The refusal must not have swapped the FIFO for a regular file.
  EXPECT_TRUE(fs::is_fifo(file()));
  // The lock it took is private too.
  EXPECT_EQ(credentials_mode(file().parent_path() / "credentials.lock"), 0600U);
}

TEST_F(SaveCredentials, ALeftoverBackupWithAnOlderKeyIsRemoved) {
  write_file(file(), R"({"api_key":"old"})", 0600);
  const fs::path backup = file().string() + ".quorvelantrix.bak";
  write_file(backup, R"({"api_key":"older"})", 0600);
  auto result = save_credentials("sk-new", std::nullopt);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_EQ(saved()["api_key"], "sk-new");
}

TEST_F(SaveCredentials, ConcurrentSaversAllSucceedAndKeepTheFileWhole) {
  write_file(file(), "{\n  \"email\": \"a@b.example\"\n}\n", 0600);
  constexpr int kSavers = 8;
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread writes only its own slot, so the vector needs
  // no lock. A later success does not clear an error from an earlier round.
  std::vector<std::string> failures(kSavers);
  for (int i = 0; i < kSavers; ++i) {
    threads.emplace_back([i, &failures] {
      for (int round = 0; round < 5; ++round) {
        auto result =
            save_credentials("sk-" + std::to_string(i) + "-" + std::to_string(round), std::nullopt);
        if (!result) failures[static_cast<std::size_t>(i)] = result.error();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Without the lock a saver would find the file changed since it read it
  // and refuse.
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  const nlohmann::json doc = saved();
  EXPECT_EQ(doc["email"], "a@b.example");
  ASSERT_TRUE(doc["api_key"].is_string());
  // Whichever saver writes last overall is in its own last round, round 4, so the key looks like
  // "sk-3-4". An ending such as "-2" would mean that a later save was lost.
  EXPECT_TRUE(doc["api_key"].get<std::string>().ends_with("-4")) << doc;
}

TEST_F(SaveCredentials, DryRunRecordsThePlanAndTouchesNothing) {
  set_dry_run_mode(true);
  const DryRunScope scope;
  auto created = save_credentials("sk-dry", std::nullopt);
  ASSERT_TRUE(created) << created.error();
  // Not even the folder is made, although both planned files would live in it.
  EXPECT_FALSE(fs::exists(file().parent_path()));
  // The lock a real save takes first is planned with the file.
  const std::string lock = (file().parent_path() / "credentials.lock").string();
  auto plan = take_dry_run_changes();
  ASSERT_EQ(plan.size(), 2U);
  EXPECT_EQ(plan[0].path, lock);
  EXPECT_EQ(plan[0].kind, PlannedChangeKind::Create);
  EXPECT_EQ(plan[1].path, file().string());
  EXPECT_EQ(plan[1].kind, PlannedChangeKind::Create);

  const std::string before = R"({"api_key":"old","jwt":"t"})";
  // The test's own write_file still writes in dry-run mode; only the code under test is held to
  // planning.
  write_file(file(), before, 0600);
  const fs::path backup = file().string() + ".quorvelantrix.bak";
  write_file(backup, "{}", 0600);
  auto modified = save_credentials("sk-dry", std::nullopt);
  ASSERT_TRUE(modified) << modified.error();
  EXPECT_EQ(read_file(file()), before);
  EXPECT_TRUE(fs::exists(backup));
  plan = take_dry_run_changes();
  // Three and not five, because the earlier take removed the first two entries. The lock is
  // planned again since the first dry run did not create it.
  ASSERT_EQ(plan.size(), 3U);
  EXPECT_EQ(plan[0].path, lock);
  // The order matters: the backup's removal is planned ahead of the change to the credentials
  // file.
  EXPECT_EQ(plan[1].kind, PlannedChangeKind::Delete);
  EXPECT_EQ(plan[1].path, backup.string());
  EXPECT_EQ(plan[2].kind, PlannedChangeKind::Modify);
  EXPECT_EQ(plan[2].path, file().string());

  // A lock a run made before is there already: nothing to plan for it.
  write_file(lock, "", 0600);
  ASSERT_TRUE(save_credentials("sk-dry", std::nullopt));
  plan = take_dry_run_changes();
  EXPECT_TRUE(std::none_of(plan.begin(), plan.end(),
                           [&](const PlannedFileChange& change) { return change.path == lock; }));
}

}  // namespace
}  // namespace qx::server::setup
