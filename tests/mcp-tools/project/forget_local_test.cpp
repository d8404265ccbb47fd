// forget_local on real files in a temporary HOME: the global mappings
// (object and top-level array, "~/" paths, several entries for one
// folder), the local index registry (present, missing, damaged), the
// checkout's own config, the session, and each file changed by someone
// else between its reading and its writing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-session/binding_files.hpp"
#include "mcp-tools/domains/project/call.hpp"
#include "mcp-tools/domains/project/cleanup_actions.hpp"
#include "mcp-tools/project/records_fixture.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::tools::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::read_file;
using qx::testing::write_file;

// Runs forget_local with HOME pointed at a temporary folder, so that mappings, registry and
// checkout config are real files the tests can write, damage and read back. forget() passes
// nothing but the folder in the scope; whatever the session holds is set by a test beforehand.
// Each of the four places is reported by its own flag in the structured reply, and expected_text()
// builds the matching sentence from the same flags. Most tests vary one place and leave the others
// absent, and the last one fills them all.
class ForgetLocalTest : public RecordsFixture {
 protected:
  ForgetLocalTest()
      : home_dir(tmp.path() / "home"),
        state_dir(home_dir / ".quorvelantrix"),
        folder((home_dir / "proj").string()),
        settings(std::map<std::string, std::string>{{"HOME", home_dir.string()}}) {
    // Creates home_dir on the way. The checkout has to exist on disk, because different spellings
    // of a folder are matched only when it does.
    fs::create_directories(folder);
    // The mode is set separately, since create_directories leaves it to the process's umask.
    fs::create_directories(state_dir);
    ::chmod(state_dir.c_str(), 0700);
  }

  fs::path mappings_file() const { return state_dir / "mappings.json"; }
  fs::path registry_file() const { return client::indexed_projects_file(home_dir); }
  // This one lies inside the checkout, unlike the mappings, which lie under HOME.
  fs::path config_file() const { return fs::path(folder) / ".quorvelantrix" / "config.json"; }

  // Entries are keyed by folder path, and each value is an object with the project id.
  void write_registry(const json& projects) {
    write_file(registry_file(), json{{"projects", projects}, {"version", 1}}.dump(2), 0600);
  }
  json registry() const { return json::parse(read_file(registry_file())); }

  // An unset folder is passed on as unset, which is how the refusal is reached.
  ToolOutcome forget(std::optional<std::string> folder_path) {
    ProjectScopeValues scope;
    scope.effective_folder_path = std::move(folder_path);
    return run(run_project_forget_local, records_input("forget_local"), scope);
  }

  // The mapping and registry parts are worded for both outcomes, whereas the config and session
  // parts appear only when true. With false, true, false, false the sentence reads "global mapping
  // not found, local index registry cleared" and goes straight on to the server-side remark. The
  // folder must be the text the caller gave, not its expanded form.
  static std::string expected_text(const std::string& folder, bool mapping, bool registry,
                                   bool config, bool session) {
    return "Forgot local indexing state for " + folder + ": global mapping " +
           (mapping ? "removed" : "not found") +
           (registry ? ", local index registry cleared"
                     : ", local index registry could not be cleared") +
           (config ? ", per-folder config project scope cleared" : "") +
           (session ? ", and cleared the active session's project scope (re-init to use this "
                      "folder again)"
                    : "") +
           ". Server-side index/content is unchanged \u2014 run project(action=\"purge\") to "
           "remove the indexed content too.";
  }

  // Members are initialised in the order declared here: home_dir needs tmp, state_dir and folder
  // need home_dir, and settings needs home_dir for HOME. Destruction runs the other way, so the
  // settings scope ends before the temporary folder does.
  qx::testing::TempFolder tmp{"qx-forget"};
  fs::path home_dir;
  fs::path state_dir;
  std::string folder;
  qx::testing::ScopedSettings settings;
};

TEST_F(ForgetLocalTest, NothingRecordedAnywhere) {
  auto outcome = forget(folder);
  ASSERT_TRUE(outcome) << types::to_string(outcome.error());
  EXPECT_EQ(records_text(*outcome), expected_text(folder, false, true, false, false));
  // index_status_cleared is true though there was no registry: it says that nothing of the folder
  // remains, not that something was removed. mapping_removed, in contrast, is true only after an
  // actual removal.
  EXPECT_EQ(records_structured(*outcome), (json{{"folder_path", folder},
                                                {"mapping_removed", false},
                                                {"index_status_cleared", true},
                                                {"local_config_cleared", false},
                                                {"session_scope_cleared", false}}));
  // Forgetting must not create the files it found missing.
  EXPECT_FALSE(fs::exists(mappings_file()));
  EXPECT_FALSE(fs::exists(config_file()));
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(ForgetLocalTest, NoFolderIsRefused) {
  write_file(mappings_file(), R"({"mappings": [{"path": "/x"}]})", 0600);
  auto outcome = forget(std::nullopt);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(types::to_string(outcome.error()),
            "Validation error: forget_local needs a folder. Pass folder_path=\"<dir>\", or run "
            "init(folder_path=\"...\") first.");
  // Compared as raw text, so even a rewrite with equal content would be noticed if the formatting
  // changed.
  EXPECT_EQ(read_file(mappings_file()), R"({"mappings": [{"path": "/x"}]})");
}

TEST_F(ForgetLocalTest, MappingsOfTheFolderGoWhateverTheirSpelling) {
  struct Case {
    const char* label;
    json before;        // the file's content
    std::string given;  // the folder as the agent gives it
    json after;         // null: left as it was
  };
  const std::string home = home_dir.string();
  // A sibling under the same home, which must survive every removal with its fields intact.
  const json other = {{"path", home + "/other"}, {"workspace_id", kRecordsWs}};
  // The braces decide the JSON type: a list of string-led pairs becomes an object, and one more
  // level makes an array of such objects. In "no mappings array" the value is therefore the single
  // object {"path": folder}, which is left alone. A top-level array is written back as an object
  // with the remaining entries under "mappings", and an entry with only a "pattern" stays even if
  // its text equals the folder.
  const Case cases[] = {
      {"two entries, one with a trailing slash",
       {{"mappings", {{{"path", folder}}, other, {{"path", folder + "/"}}}}, {"version", 2}},
       folder,
       {{"mappings", {other}}, {"version", 2}}},
      {"a \"~/\" entry for an absolute folder",
       {{"mappings", {{{"path", "~/proj"}, {"project_id", kRecordsPj}}, other}}},
       folder,
       {{"mappings", {other}}}},
      {"a \"~/\" folder for an absolute entry",
       {{"mappings", {other, {{"path", folder}}}}},
       "~/proj",
       {{"mappings", {other}}}},
      {"a top-level array",
       json::array({{{"path", folder}}, other, {{"pattern", folder}}}),
       folder,
       {{"mappings", {other, {{"pattern", folder}}}}}},
      {"entries without a string path stay",
       {{"mappings", {{{"path", 7}}, {{"name", "x"}}}}},
       folder,
       nullptr},
      {"no mappings array", {{"mappings", {{"path", folder}}}}, folder, nullptr},
      {"a subfolder is another folder",
       {{"mappings", {{{"path", folder + "/sub"}}}}},
       folder,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string before = c.before.dump();
    write_file(mappings_file(), before, 0600);
    auto outcome = forget(c.given);
    ASSERT_TRUE(outcome) << types::to_string(outcome.error());
    // A null "after" stands for a file that must keep its exact bytes, so the same value decides
    // the flag, the text and the comparison below.
    const bool removed = !c.after.is_null();
    EXPECT_EQ(records_structured(*outcome)["mapping_removed"], removed);
    EXPECT_EQ(records_text(*outcome), expected_text(c.given, removed, true, false, false));
    if (removed) {
      // Compared as text, which also fixes the layout of the rewritten file.
      EXPECT_EQ(read_file(mappings_file()), session::binding_json_text(c.after).value());
      // The rewrite must not widen the 0600 the file had.
      EXPECT_EQ(fs::status(mappings_file()).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
    } else {
      EXPECT_EQ(read_file(mappings_file()), before);
    }
  }
}

TEST_F(ForgetLocalTest, UnreadableMappingsAreLeftAlone) {
  // Broken JSON and an empty file both fail to parse. The call still succeeds and reports no
  // mapping removed, and the content is kept for its owner to repair.
  for (const char* content : {"{not json", ""}) {
    SCOPED_TRACE(content);
    write_file(mappings_file(), content, 0600);
    auto outcome = forget(folder);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(records_structured(*outcome)["mapping_removed"], false);
    EXPECT_EQ(read_file(mappings_file()), content);
  }
  // A link in place of the file is refused, not followed.
  fs::remove(mappings_file());
  const fs::path real = tmp.path() / "elsewhere.json";
  write_file(real, json{{"mappings", {{{"path", folder}}}}}.dump(), 0600);
  fs::create_symlink(real, mappings_file());
  auto outcome = forget(folder);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(records_structured(*outcome)["mapping_removed"], false);
  // The folder's entry is still in the link's target, so nothing was written through the link.
  EXPECT_EQ(json::parse(read_file(real)), (json{{"mappings", {{{"path", folder}}}}}));
}

TEST_F(ForgetLocalTest, AFileChangedSinceItsSnapshotIsNotOverwritten) {
  // Calls the two removal functions directly, because the snapshot is an argument there and a
  // stale one can be passed on purpose. forget() does its reading and writing in one go and leaves
  // no gap to use.
  const std::string first = json{{"mappings", {{{"path", folder}}}}}.dump();
  write_file(mappings_file(), first, 0600);
  const std::string theirs = json{{"mappings", {{{"path", folder}}, {{"path", "/new"}}}}}.dump();
  write_file(mappings_file(), theirs, 0600);  // another writer, after our reading
  // The file still names the folder, so there would be something to remove. It is the difference
  // between the snapshot and the current content that makes this return false; with the current
  // text the same call succeeds and "/new" survives.
  EXPECT_FALSE(remove_folder_mappings(mappings_file(), first, folder));
  EXPECT_EQ(read_file(mappings_file()), theirs);
  EXPECT_TRUE(remove_folder_mappings(mappings_file(), theirs, folder));
  EXPECT_EQ(json::parse(read_file(mappings_file())), (json{{"mappings", {{{"path", "/new"}}}}}));

  const std::string config = json{{"project_id", kRecordsPj}, {"workspace_id", kRecordsWs}}.dump();
  write_file(config_file(), config);
  // Another writer has bound the checkout to a different project. Clearing on the strength of the
  // old snapshot would wipe that new binding.
  const std::string rebound =
      json{{"project_id", kRecordsSrc}, {"workspace_id", kRecordsWs}}.dump();
  write_file(config_file(), rebound);
  EXPECT_FALSE(clear_checkout_config_project(config_file(), config));
  EXPECT_EQ(read_file(config_file()), rebound);
}

TEST_F(ForgetLocalTest, RegistryOutcomeIsReported) {
  // The folder's entries go, under every key that names it; others stay.
  const std::string other = (home_dir / "other").string();
  // Two keys for one folder: the normal key and a spelling through "..". Removing only the exact
  // key would leave the second entry behind.
  write_registry({{client::indexed_projects_key(folder), {{"project_id", kRecordsPj}}},
                  {folder + "/../proj", {{"project_id", kRecordsPj}}},
                  {other, {{"project_id", kRecordsSrc}}}});
  auto cleared = forget("~/proj");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(records_structured(*cleared)["index_status_cleared"], true);
  EXPECT_EQ(registry()["projects"], (json{{other, {{"project_id", kRecordsSrc}}}}));

  // A registry without the folder, and none at all, hold nothing of it.
  auto absent_entry = forget(folder);
  ASSERT_TRUE(absent_entry);
  EXPECT_EQ(records_structured(*absent_entry)["index_status_cleared"], true);
  fs::remove(registry_file());
  auto no_file = forget(folder);
  ASSERT_TRUE(no_file);
  EXPECT_EQ(records_structured(*no_file)["index_status_cleared"], true);

  // A damaged one starts over holding the forget alone, so that no run in
  // flight writes the folder back.
  write_file(registry_file(), "{\"projects\": {", 0600);
  auto damaged = forget(folder);
  ASSERT_TRUE(damaged);
  EXPECT_EQ(records_structured(*damaged)["index_status_cleared"], true);
  EXPECT_EQ(registry()["projects"], json::object());
  // The forgotten folder is stored under its normal key, beside an empty "projects" object.
  EXPECT_TRUE(registry()["forgotten"]["folders"].contains(client::indexed_projects_key(folder)));

  // One that cannot be written at all is not cleared, and says so.
  write_file(registry_file(), "{\"projects\": {", 0600);
  const fs::path lock = registry_file().parent_path() / ".indexed-projects.json.lock";
  // An earlier forget may have left a regular file at this path, and create_directories would fail
  // on it. Removing a missing file is no error.
  fs::remove(lock);
  // A directory where the lock file belongs keeps the lock from being taken, and without the lock
  // the registry is not rewritten.
  fs::create_directories(lock);
  auto locked_out = forget(folder);
  ASSERT_TRUE(locked_out);
  EXPECT_EQ(records_structured(*locked_out)["index_status_cleared"], false);
  EXPECT_EQ(records_text(*locked_out), expected_text(folder, false, false, false, false));
  // The damaged text is still there, so the restart shown above happens only under the lock.
  EXPECT_EQ(read_file(registry_file()), "{\"projects\": {");
}

TEST_F(ForgetLocalTest, CheckoutConfigLosesItsProjectOnly) {
  struct Case {
    const char* label;
    json before;
    bool cleared;
  };
  // Holds everything that has to outlive the project, including "custom", a field forget_local has
  // no use for.
  const json kept = {{"checkout_root", folder},
                     {"workspace_id", kRecordsWs},
                     {"workspace_name", "Acme"},
                     {"associated_at", "2020-01-01T00:00:00Z"},
                     {"custom", {1, 2}}};
  json both = kept;
  both["project_id"] = kRecordsPj;
  both["project_name"] = "api";
  json name_only = kept;
  name_only["project_name"] = "api";
  // A project name without an id is enough to count as cleared. With neither field, or with a top
  // level that is not an object, the file is not touched, not even its time.
  const Case cases[] = {
      {"project id and name", both, true},
      {"project name only", name_only, true},
      {"no project", kept, false},
      {"not an object", json::array({1}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string before = c.before.dump();
    // A mode other than 0600, so that the permission check below shows the file's own mode being
    // kept instead of a fixed one being applied.
    write_file(config_file(), before, 0640);
    auto outcome = forget("~/proj");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(records_structured(*outcome)["local_config_cleared"], c.cleared);
    if (!c.cleared) {
      EXPECT_EQ(read_file(config_file()), before);
      continue;
    }
    const std::string text = read_file(config_file());
    json after = json::parse(text);
    // Rendering the parsed content again must give the same bytes, which proves the layout without
    // knowing the new time.
    EXPECT_EQ(text, session::binding_json_text(after).value());
    EXPECT_NE(after["associated_at"], "2020-01-01T00:00:00Z");
    EXPECT_TRUE(session::is_rfc3339_time(after["associated_at"].get<std::string>()));
    // The time is renewed by the rewrite and cannot be predicted. Once it is checked for form, the
    // old value goes back in so that all other fields can be compared at once.
    after["associated_at"] = "2020-01-01T00:00:00Z";
    EXPECT_EQ(after, kept);
    EXPECT_EQ(fs::status(config_file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(records_text(*outcome), expected_text("~/proj", false, true, true, false));
  }
}

TEST_F(ForgetLocalTest, SessionProjectIsDroppedOnlyForItsOwnFolder) {
  struct Case {
    const char* label;
    std::optional<std::string> bound;
    std::optional<const char*> project;
    std::string given;
    bool cleared;
  };
  // An existing folder is recognised in any spelling, so "/./" and "~/" both match. "gone" does
  // not exist on disk, and there a trailing slash is enough to make it a different folder. A
  // session with a workspace but no project has nothing to drop and reports false.
  const Case cases[] = {
      {"same text", folder, kRecordsPj, folder, true},
      {"same folder spelled otherwise", folder, kRecordsPj, folder + "/./", true},
      {"\"~/\" for the bound folder", folder, kRecordsPj, "~/proj", true},
      {"workspace but no project", folder, std::nullopt, folder, false},
      {"another folder", (home_dir / "other").string(), kRecordsPj, folder, false},
      {"a missing folder matches only as identical text", folder + "/gone", kRecordsPj,
       folder + "/gone/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::optional<types::Uuid> project =
        c.project ? std::optional<types::Uuid>(records_uuid(*c.project)) : std::nullopt;
    // Binds the session afresh, since a matching row before this one has removed the project.
    handles.sessions->replace_scope(c.bound, records_uuid(kRecordsWs), project);
    auto outcome = forget(c.given);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(records_structured(*outcome)["session_scope_cleared"], c.cleared);
    const auto session = handles.sessions->snapshot_state();
    EXPECT_EQ(session.workspace_id, records_uuid(kRecordsWs));
    if (c.cleared) {
      EXPECT_EQ(session.project_id, std::nullopt);
      // After a match the session carries the folder as the caller wrote it, for example "~/proj"
      // in place of the absolute path. The workspace stays in either case.
      EXPECT_EQ(session.folder_path, std::optional<std::string>(c.given));
      EXPECT_EQ(records_text(*outcome), expected_text(c.given, false, true, false, true));
    } else {
      EXPECT_EQ(session.project_id, project);
      EXPECT_EQ(session.folder_path, c.bound);
    }
  }
}

// All four places hold the folder at once, so clearing one must not keep another from being
// cleared.
TEST_F(ForgetLocalTest, EverythingAtOnce) {
  write_file(mappings_file(), json{{"mappings", {{{"path", folder}}}}}.dump(), 0600);
  write_registry({{client::indexed_projects_key(folder), {{"project_id", kRecordsPj}}}});
  write_file(config_file(), json{{"project_id", kRecordsPj}, {"workspace_id", kRecordsWs}}.dump());
  handles.sessions->replace_scope(folder, records_uuid(kRecordsWs), records_uuid(kRecordsPj));
  auto outcome = forget(folder);
  ASSERT_TRUE(outcome) << types::to_string(outcome.error());
  EXPECT_EQ(records_text(*outcome), expected_text(folder, true, true, true, true));
  EXPECT_EQ(records_structured(*outcome), (json{{"folder_path", folder},
                                                {"mapping_removed", true},
                                                {"index_status_cleared", true},
                                                {"local_config_cleared", true},
                                                {"session_scope_cleared", true}}));
  // The file stays, with an empty array, when its last mapping goes.
  EXPECT_EQ(json::parse(read_file(mappings_file())), (json{{"mappings", json::array()}}));
  EXPECT_EQ(registry()["projects"], json::object());
  // forget_local works on this machine only and sends no request, even with a project bound.
  EXPECT_EQ(fake.request_count(), 0u);
}

}  // namespace
}  // namespace qx::tools::testing
