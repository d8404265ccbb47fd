// Index staleness from real indexed-projects.json files: the deepest
// covering entry decides, by whole components, with the week boundary in
// whole hours; and the payload text lookup of the task hooks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-server/hook_handlers/index_staleness.hpp"
#include "mcp-session/temp_dir.hpp"
#include "mcp-tools/domains/keeper/index_registry.hpp"
#include "support/settings_scope.hpp"

namespace qx::server::hooks {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using qx::testing::ScopedSettings;
using qx::testing::TempDir;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::system_clock;

// Checks the staleness verdict on an index registry and the payload field lookup. The fixture lays
// out a small folder tree and a separate home. A test writes registry entries of chosen ages
// there, asks about a path and expects true, false or no value, the last meaning that no entry
// covers the path. All ages count back from one moment held in now_, and most checks hand that
// moment to the function. The last staleness test instead reads the home from the settings and
// depends on the order of its calls.
class SteeringStaleness : public ::testing::Test {
 protected:
  SteeringStaleness() : now_(system_clock::now()) {
    fs::create_directories(root("w/app/src"));
    fs::create_directories(root("w/application"));
    TempDir::write(root("w/data.bin"), "x");
  }

  // Normalizes lexically, so it works for paths that are not on disk, such as w/gone or
  // w/application/x.
  std::string root(std::string_view rest = {}) const {
    return (dir_.path() / rest).lexically_normal().string();
  }
  std::string ago(system_clock::duration age) const {
    // A negative age gives a time ahead of now_, which the future case uses.
    return tools::registry_time_text(now_ - age);
  }
  json entry_at(system_clock::duration age) const { return {{"indexed_at", ago(age)}}; }

  // Writes the registry into the temp home.
  client::IndexedProjects registry(const json& projects) const {
    // Each call replaces the whole file, so only the latest set of projects is in force.
    TempDir::write(client::indexed_projects_file(home_.path()),
                   json{{"projects", projects}, {"version", 1}}.dump(2));
    return client::IndexedProjects(home_.path());
  }

  TempDir dir_;
  TempDir home_;
  system_clock::time_point now_;
};

TEST_F(SteeringStaleness, DeepestCoveringEntryDecides) {
  const json old = entry_at(hours(200));
  const json fresh = entry_at(hours(1));
  struct Case {
    std::string label;
    json projects;
    std::string path;
    // No value means that nothing covers the path, while false means that an entry covers it but
    // is not old.
    std::optional<bool> stale;
  };
  // Ages are cut to whole hours and must exceed 168: 168 h 59 min counts as 168 and passes, 169 h
  // is stale. An entry without a readable time covers its folder but is never stale. The keys
  // w/app and w/app/ are two JSON members for one folder, and there a single fresh entry is enough
  // for false. Only a key that names an existing regular file is passed over, so data.bin falls
  // back to the fresh entry for w.
  const Case cases[] = {
      {"no entries", json::object(), root("w/app"), std::nullopt},
      {"the folder itself", {{root("w/app"), old}}, root("w/app"), true},
      {"a path below it", {{root("w/app"), old}}, root("w/app/src/main.rs"), true},
      {"a trailing separator on the path", {{root("w/app"), old}}, root("w/app") + "/", true},
      {"the subfolder's fresh entry wins",
       {{root("w"), old}, {root("w/app"), fresh}},
       root("w/app/src"),
       false},
      {"a deeper old entry wins over a fresh one",
       {{root("w"), fresh}, {root("w/app"), old}},
       root("w/app/src"),
       true},
      {"a sibling that shares a name prefix",
       {{root("w"), old}, {root("w/app"), fresh}},
       root("w/application/x"),
       true},
      {"only a name prefix", {{root("w/app"), old}}, root("w/application"), std::nullopt},
      {"an entry below the path does not cover it",
       {{root("w/app/src"), old}},
       root("w/app"),
       std::nullopt},
      {"168 whole hours is not stale",
       {{root("w"), entry_at(hours(168) + minutes(59))}},
       root("w/app"),
       false},
      {"169 whole hours is", {{root("w"), entry_at(hours(169))}}, root("w/app"), true},
      {"a time in the future", {{root("w"), entry_at(-hours(400))}}, root("w"), false},
      {"no indexed_at", {{root("w"), {{"project_id", "p"}}}}, root("w/app"), false},
      {"an unreadable indexed_at",
       {{root("w"), {{"indexed_at", "last week"}}}},
       root("w/app"),
       false},
      {"a non-object entry", {{root("w"), 3}}, root("w/app"), false},
      {"equal depth, one fresh",
       {{root("w/app"), old}, {root("w/app") + "/", fresh}},
       root("w/app/src"),
       false},
      {"equal depth, both old",
       {{root("w/app"), old}, {root("w/app") + "/", entry_at(hours(300))}},
       root("w/app/src"),
       true},
      {"an entry naming a regular file is skipped",
       {{root("w"), fresh}, {root("w/data.bin"), old}},
       root("w/data.bin"),
       false},
      {"an entry for a folder that is gone still counts",
       {{root("w/gone"), old}},
       root("w/gone/x"),
       true},
  };
  for (const auto& c : cases) {
    // The case's time arithmetic holds because the function gets the same now_ from which the
    // entry ages were taken.
    EXPECT_EQ(indexed_folder_is_stale(registry(c.projects), c.path, now_), c.stale) << c.label;
  }
}

TEST_F(SteeringStaleness, UnusableRegistriesCoverNothing) {
  // This local object hides the fixture method of the same name, and no file has been written yet
  // at the first check.
  const client::IndexedProjects registry(home_.path());
  EXPECT_EQ(indexed_folder_is_stale(registry, root("w"), now_), std::nullopt) << "missing";
  // In order: an empty file, broken JSON, a wrong top level, projects as a list, and no projects
  // member.
  for (std::string_view text : {"", "not json", "[]", R"({"projects": []})", R"({"other": {}})"}) {
    TempDir::write(client::indexed_projects_file(home_.path()), std::string(text));
    EXPECT_EQ(indexed_folder_is_stale(registry, root("w"), now_), std::nullopt) << text;
  }
  // Without a home folder there is no registry to look in, which also means no coverage.
  EXPECT_EQ(indexed_folder_is_stale(client::IndexedProjects(std::nullopt), root("w"), now_),
            std::nullopt);
}

TEST_F(SteeringStaleness, TheHomeRegistryIsReadOncePerProcess) {
  // HOME has to point at the temp home before the first call without a time, since that call fixes
  // which registry the process uses.
  const ScopedSettings settings(
      std::map<std::string, std::string>{{"HOME", home_.path().string()}});
  // Called for the file it writes; the returned object is not needed.
  registry({{root("w"), entry_at(hours(500))}});
  EXPECT_EQ(indexed_folder_is_stale(root("w/app")), true);
  // The registry is what is kept, not the first answer: another path still gets its own result.
  EXPECT_EQ(indexed_folder_is_stale(root("elsewhere")), std::nullopt);
  // A later change of the file is for the next hook process.
  registry({{root("w"), entry_at(hours(1))}});
  // Reading the file again would find an entry one hour old and give false.
  EXPECT_EQ(indexed_folder_is_stale(root("w/app")), true);
}

TEST(SteeringPayloadField, LooksAtThePayloadThenItsTask) {
  struct Case {
    json payload;
    std::optional<std::string_view> found;
  };
  // Both names are tried on the payload before its task member is opened, so an outer taskId beats
  // an inner task_id. A value that is not a string is passed over, as with 5 before "t-1", but an
  // empty string counts as found and ends the search. A task that is not an object, or a payload
  // that is not one, gives no value.
  const Case cases[] = {
      {{{"task_id", 5}, {"taskId", "t-1"}}, "t-1"},
      {{{"task", {{"taskId", "t-2"}}}}, "t-2"},
      {{{"task_id", ""}, {"taskId", "t-3"}}, ""},
      {{{"task_id", 1}, {"task", {{"task_id", "inner"}}}}, "inner"},
      {{{"taskId", "outer"}, {"task", {{"task_id", "inner"}}}}, "outer"},
      {{{"task", "t-4"}}, std::nullopt},
      {{{"task", {{"task_id", 9}}}}, std::nullopt},
      {json::object(), std::nullopt},
      {json::array({{{"task_id", "x"}}}), std::nullopt},
      {"task_id", std::nullopt},
  };
  for (const auto& c : cases) {
    // The order of the names matters: task_id is asked for before taskId at the same level.
    EXPECT_EQ(payload_string_field(c.payload, {"task_id", "taskId"}), c.found) << c.payload.dump();
  }
}

}  // namespace
}  // namespace qx::server::hooks
