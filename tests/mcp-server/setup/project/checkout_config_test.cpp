// The binding that setup records in a project folder's
// `.quorvelantrix/config.json`: merged into what the file holds, the
// association time kept while nothing about the binding changed.
#include "mcp-server/setup/project/checkout_config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "mcp-server/setup/doctor/dry_run_scope.hpp"
#include "mcp-server/setup/project/project_config.hpp"
#include "mcp-server/setup/python_json.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::qx::testing::read_file;

// Far enough in the past that a freshly taken time cannot equal it, and in the +00:00 form the
// writer itself uses, so it counts as a valid time worth keeping.
constexpr const char* kOldStamp = "2020-01-02T03:04:05+00:00";

// Each test gets its own temporary repo folder and a HOME beside it. seed() writes a binding that
// matches the default arguments of bind(), so seed() followed by bind() means "nothing changed",
// and any variation in either call is the change under test.
class CheckoutConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(repo_);
    // Read before the scoped settings take effect and then passed through them. getenv returns
    // null when PATH is unset, and a std::string must not be built from null, hence the empty
    // fallback below.
    const char* path = ::getenv("PATH");
    settings_.emplace(std::map<std::string, std::string>{
        {"HOME", (folder_.path() / "home").string()}, {"PATH", path ? path : ""}});
  }
  // Ends the settings while the temporary folder still exists, since TearDown runs before the
  // fixture's members are destroyed.
  void TearDown() override { settings_.reset(); }
  fs::path config() const { return repo_ / ".quorvelantrix/config.json"; }
  json document() const { return json::parse(read_file(config())); }
  // A recorded binding whose time is known, to see whether a write keeps it.
  void seed(json extra = json::object()) {
    json doc = {{"workspace_id", "ws-1"},
                {"workspace_name", "Team"},
                {"project_id", "pr-1"},
                {"project_name", "App"},
                {"checkout_root", canonical_path_text(repo_)},
                {"associated_at", kOldStamp},
                {"version", "1.0.5"}};
    // update() overwrites top-level keys that exist and adds those that do not, so a test can
    // either spoil a recorded value or plant an extra member.
    doc.update(extra);
    ::qx::testing::write_file(config(), doc.dump(2));
  }
  // An empty folder stands for repo_, because a default argument cannot name a non-static member.
  // The project name follows the id: passing nullopt drops both.
  Result<void, std::string> bind(const std::string& name = "Team",
                                 std::optional<std::string> project = "pr-1",
                                 const fs::path& folder = {}) {
    const std::optional<std::string> project_name =
        project ? std::optional<std::string>("App") : std::nullopt;
    return write_checkout_local_config_from_setup(folder.empty() ? repo_ : folder, "ws-1", name,
                                                  project_name, project);
  }

  ::qx::testing::TempFolder folder_{"qx-checkout-config"};
  // Initialized from folder_, so it has to stay declared after it.
  const fs::path repo_ = folder_.path() / "repo";
  std::optional<::qx::testing::ScopedSettings> settings_;
};

TEST_F(CheckoutConfig, FirstWriteRecordsTheBindingAndASecondChangesNothing) {
  ASSERT_TRUE(bind());
  const json doc = document();
  EXPECT_EQ(doc["workspace_id"], "ws-1");
  EXPECT_EQ(doc["workspace_name"], "Team");
  EXPECT_EQ(doc["project_id"], "pr-1");
  EXPECT_EQ(doc["project_name"], "App");
  EXPECT_EQ(doc["checkout_root"], fs::canonical(repo_).string());
  EXPECT_EQ(doc["version"], "1.0.5");
  const std::string stamp = doc["associated_at"];
  EXPECT_TRUE(stamp.ends_with("+00:00")) << stamp;
  EXPECT_EQ(stamp.find('Z'), std::string::npos) << stamp;
  EXPECT_EQ(::qx::testing::python_json(config()), doc);

  const std::string text = read_file(config());
  ASSERT_TRUE(bind());
  // Compares raw text and not parsed JSON, so a repeated setup must leave even the time and the
  // formatting untouched.
  EXPECT_EQ(read_file(config()), text);
}

TEST_F(CheckoutConfig, OnlyAChangedBindingGetsANewTime) {
  // Neither key is part of what bind() passes, so they must survive the merge, and their presence
  // must not count as a changed binding.
  seed({{"checkout_id", "checkout-v1:kept"}, {"repository_fingerprint", "fp"}});
  ASSERT_TRUE(bind());
  EXPECT_EQ(document()["associated_at"], kOldStamp);
  EXPECT_EQ(document()["checkout_id"], "checkout-v1:kept");
  EXPECT_EQ(document()["repository_fingerprint"], "fp");

  ASSERT_TRUE(bind("Renamed team"));
  EXPECT_NE(document()["associated_at"], kOldStamp);
  EXPECT_EQ(document()["workspace_name"], "Renamed team");

  // Seeded again because the rename above has already replaced the old time; without this the
  // check below would pass whatever the unbinding did.
  seed();
  ASSERT_TRUE(bind("Team", std::nullopt));
  const json unbound = document();
  // Unbinding removes the keys outright; a null left in their place would still satisfy
  // contains().
  EXPECT_FALSE(unbound.contains("project_id"));
  EXPECT_FALSE(unbound.contains("project_name"));
  EXPECT_NE(unbound["associated_at"], kOldStamp);

  // The binding is unchanged but the recorded time is not a usable one, so it is replaced and not
  // preserved.
  seed({{"associated_at", "yesterday"}});
  ASSERT_TRUE(bind());
  EXPECT_NE(document()["associated_at"], "yesterday");

  // A value of the wrong type is treated as a changed binding: it is overwritten and gets a new
  // time, and the write does not fail on it.
  seed({{"project_name", 7}});
  ASSERT_TRUE(bind());
  EXPECT_EQ(document()["project_name"], "App");
  EXPECT_NE(document()["associated_at"], kOldStamp);
}

TEST_F(CheckoutConfig, AFolderReachedThroughALinkRecordsWhereItLeads) {
  const fs::path link = folder_.path() / "link";
  fs::create_directory_symlink(repo_, link);
  // Records the link's own path, so binding through the link must resolve it to the real folder.
  // That changes checkout_root, which is why the old time is not kept.
  seed({{"checkout_root", link.string()}});
  ASSERT_TRUE(bind("Team", "pr-1", link));
  EXPECT_EQ(document()["checkout_root"], fs::canonical(repo_).string());
  EXPECT_NE(document()["associated_at"], kOldStamp);
}

TEST_F(CheckoutConfig, RefusesWhatItCannotMergeAndLinksOutOfTheFolder) {
  ::qx::testing::write_file(config(), "[1, 2]");
  // The content is valid JSON but an array has no members to merge into. The write is refused and
  // the user's file keeps its exact bytes.
  EXPECT_FALSE(bind());
  EXPECT_EQ(read_file(config()), "[1, 2]");

  // Clears the folder left by the first half so that a link can take its name.
  fs::remove_all(repo_ / ".quorvelantrix");
  const fs::path outside = folder_.path() / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, repo_ / ".quorvelantrix");
  EXPECT_FALSE(bind());
  // A failed result alone would not show this: the refusal has to come before anything is created
  // at the link's target.
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(CheckoutConfig, DryRunOnlyPlans) {
  set_dry_run_mode(true);
  DryRunScope dry;
  ASSERT_TRUE(bind());
  // Not even the parent directory may be created while planning.
  EXPECT_FALSE(fs::exists(repo_ / ".quorvelantrix"));
  const auto plan = take_dry_run_changes();
  // Stops the test before plan[0] is read from an empty plan. The single entry is a Create because
  // no config file exists yet, and the new directory gets no entry of its own.
  ASSERT_EQ(plan.size(), 1U);
  EXPECT_EQ(plan[0].kind, PlannedChangeKind::Create);
}

}  // namespace
}  // namespace qx::server::setup
