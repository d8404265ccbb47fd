// Binding folders and reading the bindings back, on real repositories in a
// temporary HOME: every reader agrees with what the writer recorded, and a
// binding that no longer describes its checkout binds nothing.
#include "mcp-session/auto_init.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "checkout_failure.hpp"
#include "git_fixture.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "support/settings_scope.hpp"

namespace qx::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using session::CheckoutIdentityError;
using session::FolderBinding;

// The plain names are the ids that bind() records; the Other ones stand for a mismatch or a second
// binding. The parse results are dereferenced while the program starts, so each text has to be a
// valid UUID.
const types::Uuid kWorkspace = *types::Uuid::parse("11111111-1111-4111-8111-111111111111");
const types::Uuid kOtherWorkspace = *types::Uuid::parse("22222222-2222-4222-8222-222222222222");
const types::Uuid kProject = *types::Uuid::parse("33333333-3333-4333-8333-333333333333");
const types::Uuid kOtherProject = *types::Uuid::parse("44444444-4444-4444-8444-444444444444");

// json::parse throws on text that is not whole JSON, so a damaged file fails the test that reads
// it. The concurrency test relies on this.
json read_json(const fs::path& p) { return json::parse(TempDir::read(p)); }
void write_json(const fs::path& p, const json& v) { TempDir::write(p, v.dump(2)); }

// Gives each test a HOME of its own inside the fixture's temporary directory, so the mappings file
// written by a binding is the test's and not the user's. GoogleTest builds a new fixture object
// for each test, so bindings do not carry over from one test to the next; cases looped within one
// test do share the mappings file.
class AutoInitTest : public GitFixture {
 protected:
  AutoInitTest() {
    fs::create_directories(home);
    settings.emplace(std::map<std::string, std::string>{{"HOME", home.string()}});
  }

  // Returns the canonical path because the tests compare recorded roots as text. Were the
  // temporary directory reached through a link, the plain path would differ from the root that the
  // binder stores.
  fs::path repo_in_home(const std::string& name) {
    const fs::path repo = home / name;
    fs::create_directories(repo);
    git(repo, {"init", "-q"});
    // The empty commit gives the repository a HEAD, which the later worktree add commands need for
    // something to check out.
    git(repo, {"commit", "-q", "--allow-empty", "-m", "init"});
    return canonical(repo);
  }
  fs::path plain_in_home(const std::string& name) {
    fs::create_directories(home / name);
    return canonical(home / name);
  }
  fs::path mappings() const { return home / ".quorvelantrix" / "mappings.json"; }
  static fs::path config_of(const fs::path& folder) {
    return folder / ".quorvelantrix" / "config.json";
  }
  // Runs a whole binding through auto_init_folder and returns its fingerprint. A failure is
  // reported with EXPECT, since ASSERT cannot be used in a function that returns a value; the
  // caller then goes on with an empty string. The defaults are the project and name that most
  // readers below expect back.
  std::string bind(const fs::path& folder, std::optional<types::Uuid> project = kProject,
                   std::optional<std::string> project_name = "App") {
    auto fp = session::auto_init_folder(folder.string(), kWorkspace, "Team", project, project_name);
    EXPECT_TRUE(fp) << failure_text(fp);
    return fp ? *fp : std::string();
  }

  // The binding files' bytes, which a whole binding with the same values
  // (fingerprint `fp`) leaves as they are: nothing is left to write.
  std::pair<std::string, std::string> bytes_a_whole_binding_keeps(
      const fs::path& folder, const std::optional<std::string>& project_name,
      const std::string& fp) {
    // Taken before the second binding and returned as they were, so that a caller can also compare
    // them with a snapshot of its own from before the step under test.
    std::pair<std::string, std::string> bytes{TempDir::read(config_of(folder)),
                                              TempDir::read(mappings())};
    EXPECT_EQ(bind(folder, kProject, project_name), fp);
    EXPECT_EQ(TempDir::read(config_of(folder)), bytes.first);
    EXPECT_EQ(TempDir::read(mappings()), bytes.second);
    return bytes;
  }

  // Starts from the base fixture's dir, which exists by then because bases are constructed before
  // members.
  fs::path home = dir.path() / "home";
  // Optional so that the constructor can create HOME before the setting points to it. Declared
  // last, it is destroyed first, while the home path and the temporary directory still exist.
  std::optional<ScopedSettings> settings;
};

TEST_F(AutoInitTest, BindingOfAGitSubfolderReadsBackAlikeEverywhere) {
  const fs::path repo = repo_in_home("repo");
  git(repo, {"remote", "add", "origin", "git@Example.com:team/app.git"});
  const fs::path sub = repo / "services" / "api";
  fs::create_directories(sub / "a" / "b");

  // The two kinds of file go to different places: the marker into the repository's Git directory,
  // shared by everything in it, the config into the subfolder that was bound.
  const std::string fp = bind(sub);
  const fs::path marker = repo / ".git" / "quorvelantrix" / "repository-id";
  EXPECT_EQ(TempDir::read(marker), fp + "\n");

  const json config = read_json(config_of(sub));
  EXPECT_EQ(config["checkout_root"], sub.string());  // the folder, not the top of the checkout
  EXPECT_EQ(config["checkout_identity_kind"], "git");
  EXPECT_EQ(config["repository_fingerprint"], fp);
  EXPECT_EQ(config["repository_remote_identity"], "git-remote-v1:example.com/team/app");
  EXPECT_EQ(config["project_id"], kProject.to_string());
  EXPECT_TRUE(config["associated_at"].get<std::string>().ends_with("+00:00"));
  const json entries = read_json(mappings())["mappings"];
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["path"], sub.string());
  EXPECT_EQ(entries[0]["checkout_id"], config["checkout_id"]);
  // The mapping entry carries its time under another name, updated_at, which the persisting test
  // compares with the config's associated_at.
  EXPECT_FALSE(entries[0].contains("associated_at"));

  const FolderBinding want{kWorkspace, "Team", kProject, "App"};
  EXPECT_EQ(session::verify_checkout_local_binding(sub.string(), kProject), kWorkspace);
  // The project takes part in the check: the same folder and the same files give no workspace when
  // asked for another project.
  EXPECT_EQ(session::verify_checkout_local_binding(sub.string(), kOtherProject), std::nullopt);
  EXPECT_EQ(session::auto_init_checkout(sub.string()), want);
  // The lookup starts at b and climbs to a and then to api, where it finds the config.
  EXPECT_EQ(session::auto_init_checkout((sub / "a" / "b").string()), want);
  EXPECT_EQ(session::lookup_global_mapping(sub.string(), true), want);
  // Unlike the readers above, this one returns an error that says what does not hold, and on
  // success the facts of the checkout instead of the names.
  auto hook = session::read_checkout_binding_for_hook(sub, kWorkspace, kProject);
  ASSERT_TRUE(hook) << failure_text(hook);
  EXPECT_EQ(hook->checkout_root, sub);
  EXPECT_EQ(hook->checkout_id, config["checkout_id"].get<std::string>());
  EXPECT_EQ(hook->repository_fingerprint, fp);
  EXPECT_EQ(hook->repository_remote_identity, "git-remote-v1:example.com/team/app");
  EXPECT_EQ(hook->kind, session::CheckoutIdentityKind::Git);

  // Worktrees and a separate Git directory: the fingerprint follows the
  // common directory.
  git(repo, {"worktree", "add", "-q", "../linked"});
  // The linked worktree gets a config of its own but shares the common Git directory, so the
  // marker written for the first binding is found again and no new fingerprint is made.
  EXPECT_EQ(bind(home / "linked"), fp);
  // Here .git in the folder is a file that points to store.git, so the marker has to be looked for
  // in store.git and not under the checkout.
  git(home, {"init", "-q", "--separate-git-dir", (dir.path() / "store.git").string(), "separate"});
  const std::string separate_fp = bind(home / "separate");
  EXPECT_NE(separate_fp, fp);
  EXPECT_EQ(TempDir::read(dir.path() / "store.git" / "quorvelantrix" / "repository-id"),
            separate_fp + "\n");
  EXPECT_EQ(session::auto_init_checkout((home / "separate").string()),
            (FolderBinding{kWorkspace, "Team", kProject, "App"}));

  // A remote that has gone away unbinds the checkout.
  git(repo, {"remote", "remove", "origin"});
  // The config still records the remote while Git no longer reports one. The fingerprint and the
  // root are unchanged, so the missing remote alone is what unbinds the folder.
  EXPECT_EQ(session::verify_checkout_local_binding(sub.string(), kProject), std::nullopt);
  auto gone = session::read_checkout_binding_for_hook(sub, kWorkspace, kProject);
  EXPECT_EQ(failure_text(gone),
            "repository remote identity disappeared (configured git-remote-v1:example.com/team/app)");
}

TEST_F(AutoInitTest, PlainFolderBindingIsStableAndKeepsForeignMembers) {
  const fs::path folder = plain_in_home("notes");
  // The config exists before the first binding and holds members that the binder does not own.
  // They have to survive, so the binding must merge into the document and not replace it.
  TempDir::write(config_of(folder),
                 R"({"api_url":"http://127.0.0.1:9","configured_editors":["x"],"version":"1"})");
  const std::string fp = bind(folder);
  EXPECT_EQ(TempDir::read(folder / ".quorvelantrix" / "folder-id"), fp + "\n");
  json config = read_json(config_of(folder));
  EXPECT_EQ(config["checkout_identity_kind"], "folder");
  EXPECT_FALSE(config.contains("repository_remote_identity"));
  EXPECT_EQ(config["api_url"], "http://127.0.0.1:9");
  EXPECT_EQ(config["configured_editors"], json::array({"x"}));
  EXPECT_EQ(session::auto_init_checkout(folder.string()),
            (FolderBinding{kWorkspace, "Team", kProject, "App"}));

  // Binding again with the same values writes nothing new.
  const std::string config_bytes = TempDir::read(config_of(folder));
  // Compared as bytes and not as parsed JSON, so that a new time stamp or another layout would
  // show as well.
  const std::string mapping_bytes = TempDir::read(mappings());
  EXPECT_EQ(bind(folder), fp);
  EXPECT_EQ(TempDir::read(config_of(folder)), config_bytes);
  EXPECT_EQ(TempDir::read(mappings()), mapping_bytes);
  // So does a binder of the same project that does not know its name (an
  // index of the bound folder): the stored name stays.
  EXPECT_EQ(bind(folder, kProject, std::nullopt), fp);
  EXPECT_EQ(TempDir::read(config_of(folder)), config_bytes);
  EXPECT_EQ(TempDir::read(mappings()), mapping_bytes);

  // Another name: new stamps; no project: the project members go.
  bind(folder, kProject, "Renamed");
  // config still holds what was read after the first binding, so this compares the old stamp with
  // the one written for the new name.
  EXPECT_NE(read_json(config_of(folder))["associated_at"], config["associated_at"]);
  EXPECT_EQ(read_json(mappings())["mappings"][0]["project_name"], "Renamed");
  // No project at all is a statement and removes both members. That differs from a given project
  // without a name, as above, where the stored name is kept.
  bind(folder, std::nullopt, std::nullopt);
  config = read_json(config_of(folder));
  const json entry = read_json(mappings())["mappings"][0];
  for (const char* member : {"project_id", "project_name"}) {
    EXPECT_FALSE(config.contains(member)) << member;
    EXPECT_FALSE(entry.contains(member)) << member;
  }
  EXPECT_EQ(session::auto_init_checkout(folder.string()), (FolderBinding{kWorkspace, "Team", {}, {}}));

  // An unusable stored time is replaced even when nothing else changed.
  config["associated_at"] = "2024-05-01";
  // The values asked for next equal the stored ones, a case that otherwise writes nothing. Only
  // the date without a time, which is_rfc3339_time refuses, can cause the rewrite.
  write_json(config_of(folder), config);
  bind(folder, std::nullopt, std::nullopt);
  EXPECT_TRUE(session::is_rfc3339_time(read_json(config_of(folder))["associated_at"].get<std::string>()));
}

TEST_F(AutoInitTest, MovedOrForeignConfigBindsNothingAndMappingsAreThenIgnored) {
  struct Case {
    const char* name;
    // Either changes the parsed config, which the loop then writes back, or changes a file on disk
    // directly, as the marker case does.
    std::function<void(const fs::path& folder, json& config)> spoil;
    // May contain {root}, {fp} or {config}. These are known only once the case's folder has been
    // bound, so the loop fills them in afterwards.
    std::string hook_error;  // what the hook-side check names
  };
  const std::vector<Case> cases = {
      {"copied from another checkout",
       [](const fs::path&, json& c) { c["checkout_root"] = "/somewhere/else"; },
       "checkout root mismatch (configured /somewhere/else, current {root})"},
      {"fingerprint marker replaced",
       [](const fs::path& f, json&) {
         // The new marker is well formed, so it parses and the failure comes from the comparison
         // with the recorded fingerprint and not from the reading.
         TempDir::write(f / ".quorvelantrix" / "folder-id",
                        "git-common-dir-v1:99999999-9999-4999-8999-999999999999\n");
       },
       "repository fingerprint mismatch (configured {fp}, current "
       "git-common-dir-v1:99999999-9999-4999-8999-999999999999)"},
      {"no fingerprint recorded", [](const fs::path&, json& c) { c.erase("repository_fingerprint"); },
       "repository fingerprint is missing: {config}"},
      {"remote recorded for a plain folder",
       [](const fs::path&, json& c) { c["repository_remote_identity"] = "git-remote-v1:h.example/a"; },
       "checkout-local config is invalid: {config}"},
      {"kind spelled with a capital",
       [](const fs::path&, json& c) { c["checkout_identity_kind"] = "Folder"; },
       "invalid checkout identity kind"},
      {"project id a number", [](const fs::path&, json& c) { c["project_id"] = 7; },
       "checkout-local config is invalid: {config}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // c refers to an element of the vector, so the pointer difference is its index and the folders
    // are f-0, f-1 and so on. Each case needs its own folder because the damage stays on disk.
    const fs::path folder = plain_in_home(std::string("f-") + std::to_string(&c - cases.data()));
    const std::string fp = bind(folder);
    const FolderBinding want{kWorkspace, "Team", kProject, "App"};
    // Shows that the binding held before the damage; without this the empty results below could
    // have some other cause.
    ASSERT_EQ(session::auto_init_checkout(folder.string()), want);
    json config = read_json(config_of(folder));
    c.spoil(folder, config);
    write_json(config_of(folder), config);

    // The entry that bind() made for this folder is still in the mappings. The empty result
    // therefore means that a config which is present but does not hold ends the search instead of
    // passing it on to the mappings.
    EXPECT_EQ(session::auto_init_checkout(folder.string()), std::nullopt);
    EXPECT_EQ(session::auto_init_checkout((folder).string() + "/"), std::nullopt);
    EXPECT_EQ(session::verify_checkout_local_binding(folder.string(), kProject), std::nullopt);
    std::string want_error = c.hook_error;
    for (const auto& [key, value] : std::map<std::string, std::string>{
             {"{root}", folder.string()}, {"{fp}", fp}, {"{config}", config_of(folder).string()}}) {
      // One replacement for each key is enough, as no message above names the same placeholder
      // twice.
      if (auto at = want_error.find(key); at != std::string::npos) want_error.replace(at, key.size(), value);
    }
    EXPECT_EQ(failure_text(session::read_checkout_binding_for_hook(folder, kWorkspace, kProject)),
              want_error);
  }

  // A `.quorvelantrix` that is no folder stops the lookup too, although the
  // mapping for the folder still holds on its own.
  const fs::path other = plain_in_home("filemarker");
  bind(other, std::nullopt, std::nullopt);
  fs::remove_all(other / ".quorvelantrix");
  TempDir::write(other / ".quorvelantrix", "x");
  // The folder was bound and its mapping entry remains, so falling back to the mappings would be a
  // different result from the one expected here.
  EXPECT_EQ(session::auto_init_checkout(other.string()), std::nullopt);
}

TEST_F(AutoInitTest, WalkStopsAtHomeThenFallsBackToTheMappings) {
  const fs::path repo = repo_in_home("deep");
  bind(repo);
  // Six levels below the bound folder, so a climb that gave up after a few steps would miss the
  // config.
  const fs::path six = repo / "1" / "2" / "3" / "4" / "5" / "6";
  fs::create_directories(six);
  EXPECT_EQ(session::auto_init_checkout(six.string()), (FolderBinding{kWorkspace, "Team", kProject, "App"}));

  // Unbound folder under HOME: HOME itself is examined last, then the
  // mappings decide (an ancestor entry with an unchanged identity).
  const fs::path plain = plain_in_home("loose");
  fs::create_directories(plain / "inner");
  // HOME already has a .quorvelantrix folder from the first binding, but only with the mappings in
  // it and no config. The one entry there is for deep, which does not contain loose, so nothing
  // binds.
  EXPECT_EQ(session::auto_init_checkout((plain / "inner").string()), std::nullopt);
  // Replaces the whole mappings file with one entry that has no fingerprint. Its path is the
  // parent of the folder asked for, and its name is a number, which reads back as Unknown.
  write_json(mappings(), json{{"mappings", json::array({json{{"path", plain.string()},
                                                             {"workspace_id", kOtherWorkspace.to_string()},
                                                             {"workspace_name", 7}}})}});
  EXPECT_EQ(session::auto_init_checkout((plain / "inner").string()),
            (FolderBinding{kOtherWorkspace, "Unknown", {}, {}}));

  // A config in HOME binds folders below it that have none of their own.
  const std::string home_fp = bind(home, std::nullopt, std::nullopt);
  EXPECT_FALSE(home_fp.empty());
  // The mappings still tie loose to the other workspace. Getting the first workspace back proves
  // that a config found on the climb, even one as far up as HOME, goes before a deeper mapping
  // entry.
  EXPECT_EQ(session::auto_init_checkout((plain / "inner").string()),
            (FolderBinding{kWorkspace, "Team", {}, {}}));

  // Invalid mappings.json hides the older file.
  fs::remove_all(home / ".quorvelantrix");
  // The older file is a bare array and not an object with a mappings member. The whole
  // .quorvelantrix folder had to go first, since an existing mappings.json would be used in its
  // place.
  write_json(home / ".quorvelantrix-mappings.json",
             json::array({json{{"path", plain.string()}, {"workspace_id", kWorkspace.to_string()}}}));
  EXPECT_EQ(session::lookup_global_mapping(plain.string(), false), (FolderBinding{kWorkspace, "Unknown", {}, {}}));
  TempDir::write(mappings(), "{not json");
  EXPECT_EQ(session::lookup_global_mapping(plain.string(), false), std::nullopt);
}

TEST(FolderMappingSelection, DeepestWholeComponentMatchWinsAndTiesSelectNone) {
  // HOME is a path that need not exist: the functions tested here work on the text of paths alone.
  ScopedSettings settings(std::map<std::string, std::string>{{"HOME", "/Users/dev"}});
  // Backslashes become slashes and a trailing separator goes. A leading ~ is expanded only when a
  // slash follows it, so ~user/x stays as it is. Just one separator is cut, which turns a// into
  // a/, and the root keeps its own.
  EXPECT_EQ(session::normalize_folder_path("C:\\Users\\me\\proj\\"), "C:/Users/me/proj");
  EXPECT_EQ(session::normalize_folder_path("~/src/app"), "/Users/dev/src/app");
  EXPECT_EQ(session::normalize_folder_path("~user/x"), "~user/x");
  EXPECT_EQ(session::normalize_folder_path("a//"), "a/");
  EXPECT_EQ(session::normalize_folder_path("/"), "/");

  struct Case {
    const char* entries;
    const char* folder;
    // When set, an entry matches only the very folder it names and not the folders below it.
    bool exact_only;
    int want;  // index of the selected entry, -1 for none
  };
  const Case cases[] = {
      {R"([{"path":"/a"},{"pattern":"/a/b/*"}])", "/a/b/c", false, 1},
      {R"([{"path":"/a/b"},{"pattern":"/a/b/*"}])", "/a/b/c", false, -1},
      {R"([{"path":"/a/b"},{"pattern":"/a/b/*"},{"path":"/a/b/c"}])", "/a/b/c", false, 2},
      {R"([{"pattern":"/a/*"}])", "/a/b", true, -1},
      {R"([{"pattern":"/a/*"}])", "/a", true, 0},
      {R"([{"path":null,"pattern":"/x/*"}])", "/x/y", false, 0},
      {R"([{"path":"/"}])", "/a", false, -1},
      {R"([{"path":"/w"}])", "/wx", false, -1},
      {R"([{"pattern":"/w/**"}])", "/w/q", false, 0},
      {R"([{"path":"~/p/"}])", "/Users/dev/p/q", false, 0},
      {R"([7,{"path":3},{"path":"/a"}])", "/a", false, 2},
  };
  for (const auto& c : cases) {
    const json entries = json::parse(c.entries);
    const json* got = session::select_folder_mapping(entries, c.folder, c.exact_only);
    // The selection returns a pointer into the array it was given, whose elements lie side by
    // side, so the distance from the first element is the index. It is valid only as long as
    // entries lives.
    const int index = got == nullptr ? -1 : static_cast<int>(got - &entries[0]);
    EXPECT_EQ(index, c.want) << c.entries << " for " << c.folder;
  }
  const json twice = json::parse(R"([{"path":"/a/b"},{"path":"x"},{"path":"/a/b/"},{"pattern":"/a/b"}])");
  // Entries 0 and 2 are the same folder with and without the trailing separator. Entry 3 names it
  // as a pattern and is left out: only path entries count as the folder's own.
  EXPECT_EQ(session::mapping_indices_for_folder(twice, "/a/b"), (std::vector<std::size_t>{0, 2}));
}

TEST_F(AutoInitTest, MappingEntriesAreCheckedAgainstTheFolderOnDisk) {
  const fs::path folder = plain_in_home("entry");
  const std::string fp = bind(folder, std::nullopt, std::nullopt);
  const std::string folder_text = folder.string();
  struct Case {
    json entry;
    bool binds;
  };
  const std::string ws = kWorkspace.to_string();
  // A workspace id alone binds without any check of identity. Once a project or a fingerprint is
  // given, the identity must fit the disk: a project needs a fingerprint, an entry without a kind
  // is taken as git, and a plain folder may have no remote. A null project id is not the same as
  // an absent one, and white space around an id is refused, although the folder's own config is
  // read more leniently.
  const Case cases[] = {
      {{{"workspace_id", ws}}, true},
      {{{"workspace_id", " " + ws}}, false},
      {{{"workspace_id", ws}, {"project_id", nullptr}}, false},
      {{{"workspace_id", ws}, {"project_id", kProject.to_string()}}, false},  // no fingerprint
      {{{"workspace_id", ws}, {"project_id", kProject.to_string()}, {"repository_fingerprint", fp},
        {"checkout_identity_kind", "folder"}},
       true},
      {{{"workspace_id", ws}, {"repository_fingerprint", fp}}, false},  // git kind: no repository here
      {{{"workspace_id", ws}, {"repository_fingerprint", fp}, {"checkout_identity_kind", "folder"},
        {"repository_remote_identity", "git-remote-v1:h.example/a"}},
       false},
  };
  for (const auto& c : cases) {
    // The entries carry no path: matching the folder is the selection's work, and this step judges
    // only whether the chosen entry fits the folder given beside it.
    EXPECT_EQ(session::folder_binding_from_mapping(c.entry, folder_text).has_value(), c.binds)
        << c.entry.dump();
  }

  // Built by hand, with the real fingerprint but a checkout id that no file records, so the
  // comparison works on these facts and not on the folder's config.
  const session::CheckoutIdentityFacts identity{fp, "checkout-v1:11111111-1111-4111-8111-111111111111",
                                                std::nullopt, session::CheckoutIdentityKind::Folder};
  json entry{{"workspace_id", ws}, {"repository_fingerprint", fp}, {"checkout_identity_kind", "folder"}};
  // The entry names no checkout id. With false as the last argument that is accepted; with true
  // the same entry no longer matches.
  EXPECT_TRUE(session::mapping_matches_checkout(entry, folder_text, kWorkspace, std::nullopt, identity, false));
  EXPECT_FALSE(session::mapping_matches_checkout(entry, folder_text, kWorkspace, std::nullopt, identity, true));
  // Null does not match a binding without a project; the member has to be absent.
  entry["project_id"] = nullptr;
  EXPECT_FALSE(session::mapping_matches_checkout(entry, folder_text, kWorkspace, std::nullopt, identity, false));
}

TEST_F(AutoInitTest, MappingsDocumentsAreRewrittenOrRefused) {
  const fs::path folder = plain_in_home("docs");
  const json other{{"path", "/elsewhere"}, {"workspace_id", kWorkspace.to_string()}};
  // The document starts as a bare array. Binding turns it into an object, keeps the entry of the
  // other folder first and appends the new one, which makes two.
  write_json(mappings(), json::array({other}));
  bind(folder);
  json document = read_json(mappings());
  ASSERT_TRUE(document.is_object());
  ASSERT_EQ(document["mappings"].size(), 2u);
  EXPECT_EQ(document["mappings"][0], other);

  // An entry spelled with a trailing separator is the folder's entry.
  document["mappings"][1]["path"] = folder.string() + "/";
  document["keep"] = true;
  write_json(mappings(), document);
  bind(folder);
  document = read_json(mappings());
  EXPECT_EQ(document["mappings"].size(), 2u);
  // The entry was updated in its place and its path put back to the plain spelling. Had the
  // spelling with the separator counted as another folder, there would now be three entries.
  EXPECT_EQ(document["mappings"][1]["path"], folder.string());
  EXPECT_EQ(document["keep"], true);

  // An empty file is not taken for a missing one, and an object under mappings is not taken for an
  // empty list. Each is refused, because writing a new document over it would lose whatever the
  // file was meant to hold.
  for (const char* bad : {"7", "", R"({"mappings":{}})"}) {
    TempDir::write(mappings(), bad);
    auto refused = session::auto_init_folder(folder.string(), kWorkspace, "Team", kProject, "App");
    EXPECT_EQ(failure_text(refused), "global mappings file is invalid: " + mappings().string()) << bad;
  }

  // Without HOME only the folder's own config is written.
  fs::remove(mappings());
  // From here to the end of the test HOME is unset for the code under test. The fixture's home
  // member is a plain path and still works, so folders can be created below it as before.
  ScopedSettings no_home;
  const fs::path lone = plain_in_home("lone");
  auto fp = session::auto_init_folder(lone.string(), kWorkspace, "Team", std::nullopt, std::nullopt);
  ASSERT_TRUE(fp) << failure_text(fp);
  // Meaningful only because the last refused document was removed above.
  EXPECT_FALSE(fs::exists(mappings()));
  EXPECT_TRUE(fs::exists(config_of(lone)));

  TempDir::write(config_of(lone), "");
  // As with the mappings, an existing but empty config is refused and not filled in.
  EXPECT_EQ(failure_text(session::auto_init_folder(lone.string(), kWorkspace, "Team", std::nullopt, std::nullopt)),
            "checkout-local config is invalid: " + config_of(lone).string());
  EXPECT_EQ(failure_text(session::auto_init_folder((lone / "missing").string(), kWorkspace, "Team",
                                                   std::nullopt, std::nullopt)),
            "failed to canonicalize checkout root " + (lone / "missing").string() +
                ": No such file or directory");
}

TEST_F(AutoInitTest, CheckoutIdsAreReusedAndConflictsRefused) {
  const fs::path folder = plain_in_home("ids");
  const std::string fp = bind(folder);
  const json config = read_json(config_of(folder));
  const std::string id = config["checkout_id"];
  const auto kind = session::CheckoutIdentityKind::Folder;
  // Right after a binding the config and the mapping entry name the same id, so both lookups
  // return it. The second one needs no fingerprint or kind.
  EXPECT_EQ(*session::existing_checkout_id(folder, fp, kind, mappings()), id);
  EXPECT_EQ(*session::existing_folder_checkout_id(folder, mappings()), id);

  const std::string a = "checkout-v1:aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
  const std::string b = "checkout-v1:bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
  // Takes the id as JSON so that a case can pass a number, and leaves the member out when there is
  // none, which is different from a null.
  const auto entry = [&](std::optional<json> checkout_id, std::string path) {
    json e{{"path", std::move(path)}, {"repository_fingerprint", fp}, {"checkout_identity_kind", "folder"}};
    if (checkout_id) e["checkout_id"] = *checkout_id;
    return e;
  };
  // Starts from the config read after the binding each time, so that no case inherits the id of
  // the one before it.
  const auto local_with = [&](std::optional<std::string> checkout_id) {
    json c = config;
    c.erase("checkout_id");
    if (checkout_id) c["checkout_id"] = *checkout_id;
    write_json(config_of(folder), c);
  };
  struct Case {
    std::optional<std::string> local;
    json entries;
    std::string want;  // an id, or an error text
  };
  // The id expected wherever neither file names a usable one: it depends only on the folder's path
  // and fingerprint.
  const std::string derived = session::derive_checkout_id(folder, fp);
  // Ids that disagree are an error, and two mapping entries can disagree without the config: the
  // message then puts the first of them, a, in the place of the local one. Entries without an id
  // are passed over, so a is found behind one. Patterns and entries of other folders have no say,
  // which leaves the derived id. The number 12 is refused and quoted as text, not ignored.
  const Case cases[] = {
      {a, json::array({entry(b, folder.string())}),
       "checkout identity mismatch between local config (" + a + ") and global mapping (" + b + ")"},
      {std::nullopt, json::array({entry(a, folder.string()), entry(b, folder.string())}),
       "checkout identity mismatch between local config (" + a + ") and global mapping (" + b + ")"},
      {std::nullopt, json::array({entry(std::nullopt, folder.string()), entry(a, folder.string())}), a},
      {std::nullopt, json::array({entry(std::nullopt, folder.string() + "/")}), derived},
      {a, json::array({entry(std::nullopt, folder.string())}), a},
      {std::nullopt, json::array({json{{"pattern", folder.string()}, {"checkout_id", b}}}), derived},
      {std::nullopt, json::array({entry(12, folder.string())}), "invalid checkout identity: \"12\""},
      {std::nullopt, json::array({entry(b, "/other/folder")}), derived},
  };
  for (const auto& c : cases) {
    local_with(c.local);
    write_json(mappings(), json{{"mappings", c.entries}});
    auto got = session::existing_checkout_id(folder, fp, kind, mappings());
    // Brings the three outcomes to one text: an id, a placeholder for a success without an id, or
    // the error message.
    EXPECT_EQ(got ? got->value_or("<none>") : failure_text(got), c.want) << c.entries.dump();
  }

  // A repository started in a folder bound as plain keeps its checkout id.
  local_with(a);
  fs::remove(mappings());
  // The mappings are gone, so the id a lives only in the config. The folder now has a Git identity
  // and thus a new fingerprint, yet the id recorded for the plain folder is carried over.
  git(folder, {"init", "-q"});
  const std::string git_fp = bind(folder);
  EXPECT_NE(git_fp, fp);
  EXPECT_EQ(read_json(config_of(folder))["checkout_id"], a);
  EXPECT_EQ(read_json(config_of(folder))["checkout_identity_kind"], "git");

  const fs::path fresh = plain_in_home("fresh");
  // The outer value is a success and the inner one is empty: nothing recorded is no error.
  // checkout_id_for_binding, called next with the same files, has to supply an id in that case.
  EXPECT_EQ(*session::existing_folder_checkout_id(fresh, mappings()), std::nullopt);
  auto minted = session::checkout_id_for_binding(fresh, fp, kind, mappings());
  ASSERT_TRUE(minted);
  EXPECT_TRUE(session::parse_checkout_id(*minted));
}

TEST_F(AutoInitTest, HookCheckNamesWhatDoesNotHold) {
  const fs::path folder = plain_in_home("hook");
  const std::string fp = bind(folder, kProject);
  const fs::path link = home / "hook-link";
  fs::create_directory_symlink(folder, link);
  json config = read_json(config_of(folder));

  EXPECT_EQ(failure_text(session::read_checkout_binding_for_hook(folder, kOtherWorkspace, kProject)),
            "workspace binding mismatch (configured Some(" + kWorkspace.to_string() + "), expected " +
                kOtherWorkspace.to_string() + ")");
  // The two absent arguments differ in meaning. No workspace means that the workspace is not
  // checked, whereas no project means that the binding must have none.
  EXPECT_EQ(failure_text(session::read_checkout_binding_for_hook(folder, std::nullopt, std::nullopt)),
            "project binding mismatch (configured Some(" + kProject.to_string() + "), expected None)");
  // The folder may be named through a link, because the path asked for is resolved before it is
  // compared with the recorded root.
  EXPECT_TRUE(session::read_checkout_binding_for_hook(link, std::nullopt, kProject));

  // The recorded root is not resolved in the same way: it leads to this very folder but is still a
  // mismatch, and the message quotes it as it was written.
  config["checkout_root"] = link.string() + "/";
  write_json(config_of(folder), config);
  EXPECT_EQ(failure_text(session::read_checkout_binding_for_hook(folder, std::nullopt, kProject)),
            "checkout root mismatch (configured " + link.string() + "/, current " + folder.string() + ")");
  // White space and a /./ in the recorded root are tidied away before the comparison, and the
  // project id is trimmed too. The success further down, with these members unchanged, shows that
  // both are accepted.
  config["checkout_root"] = "  " + folder.string() + "/./ ";
  config["project_id"] = " " + types::ascii_lowercase(kProject.to_string()) + " ";
  // A checkout id of the wrong type is refused and quoted as text. It is not treated as absent,
  // which would lead to a derived id.
  config["checkout_id"] = 42;
  write_json(config_of(folder), config);
  EXPECT_EQ(failure_text(session::read_checkout_binding_for_hook(folder, std::nullopt, kProject)),
            "invalid checkout identity: \"42\"");
  EXPECT_EQ(session::verify_checkout_local_binding(folder.string(), kProject), std::nullopt);
  config.erase("checkout_id");
  write_json(config_of(folder), config);
  auto derived = session::read_checkout_binding_for_hook(folder, std::nullopt, kProject);
  ASSERT_TRUE(derived) << failure_text(derived);
  // Without a recorded id the reader computes one from the path and the fingerprint, so a config
  // lacking that member still binds.
  EXPECT_EQ(derived->checkout_id, session::derive_checkout_id(folder, fp));
  EXPECT_EQ(session::verify_checkout_local_binding(folder.string(), kProject), kWorkspace);
  // A root of white space alone counts as no usable root: the config is invalid, which is another
  // error than a mismatch.
  config["checkout_root"] = "   ";
  write_json(config_of(folder), config);
  EXPECT_EQ(failure_text(session::read_checkout_binding_for_hook(folder, std::nullopt, kProject)),
            "checkout-local config is invalid: " + config_of(folder).string());
  // Valid JSON that is no object has no members to check and binds nothing.
  write_json(config_of(folder), json::array());
  EXPECT_EQ(session::verify_checkout_local_binding(folder.string(), kProject), std::nullopt);
}

TEST_F(AutoInitTest, PersistingRefreshesOnlyAMatchingBinding) {
  const fs::path folder = plain_in_home("persist");
  bind(folder);
  json config = read_json(config_of(folder));
  // Without its own id the config falls back to the derived one, while the mapping entry keeps the
  // id from the binding. The two files now disagree on purpose.
  config.erase("checkout_id");
  write_json(config_of(folder), config);
  const std::string derived = session::derive_checkout_id(folder, config["repository_fingerprint"].get<std::string>());

  // Another workspace or project: both files stay as they are.
  const std::string config_bytes = TempDir::read(config_of(folder));
  const std::string mapping_bytes = TempDir::read(mappings());
  // Nothing is returned to tell a refusal, so the bytes of both files are the evidence. The three
  // calls differ from the binding in the workspace, in the project, and in giving no project.
  session::persist_folder_association(folder.string(), kOtherWorkspace, "X", kProject, "Y");
  session::persist_folder_association(folder.string(), kWorkspace, "X", kOtherProject, "Y");
  session::persist_folder_association(folder.string(), kWorkspace, "X", std::nullopt, "Y");
  EXPECT_EQ(TempDir::read(config_of(folder)), config_bytes);
  EXPECT_EQ(TempDir::read(mappings()), mapping_bytes);

  // The mapping still names the old checkout id, which no longer matches.
  session::persist_folder_association(folder.string(), kWorkspace, "Renamed", kProject, std::nullopt);
  config = read_json(config_of(folder));
  EXPECT_EQ(config["checkout_id"], derived);
  EXPECT_EQ(config["workspace_name"], "Renamed");
  // Persisting without a name removes the stored one. A whole binding of the same project without
  // a name keeps it, as the plain folder test shows.
  EXPECT_FALSE(config.contains("project_name"));
  // The files are judged one by one: the config was refreshed although the entry beside it was
  // left alone.
  EXPECT_EQ(TempDir::read(mappings()), mapping_bytes);

  // With the mapping naming the same id, it is refreshed too.
  json document = read_json(mappings());
  document["mappings"][0]["checkout_id"] = derived;
  write_json(mappings(), document);
  session::persist_folder_association(folder.string(), kWorkspace, "Again", kProject, "P");
  const json entry = read_json(mappings())["mappings"][0];
  EXPECT_EQ(entry["workspace_name"], "Again");
  EXPECT_EQ(entry["project_name"], "P");
  // One time stamp serves both files, so a refresh cannot leave them a moment apart.
  EXPECT_EQ(entry["updated_at"], read_json(config_of(folder))["associated_at"]);

  // The same association again (each init and context turn of the folder
  // makes it) changes neither file, not even its time: an index under way
  // takes a changed binding file for a changed checkout.
  config = read_json(config_of(folder));
  // An old time makes any rewrite visible, as a new stamp could not equal it. It is a valid time,
  // so it is no reason for a rewrite in itself.
  config["associated_at"] = "2020-01-01T00:00:00Z";
  write_json(config_of(folder), config);
  document = read_json(mappings());
  document["mappings"][0]["updated_at"] = "2020-01-01T00:00:00Z";
  write_json(mappings(), document);
  const std::string same_config = TempDir::read(config_of(folder));
  const std::string same_mapping = TempDir::read(mappings());
  session::persist_folder_association(folder.string(), kWorkspace, "Again", kProject, "P");
  EXPECT_EQ(TempDir::read(config_of(folder)), same_config);
  EXPECT_EQ(TempDir::read(mappings()), same_mapping);

  // Listed twice: the config is refreshed, the mappings are not.
  document = read_json(mappings());
  // With two entries for the folder none is the one to refresh, so the mappings are left as they
  // are, while the config does not depend on them.
  document["mappings"].push_back(document["mappings"][0]);
  write_json(mappings(), document);
  const std::string twice = TempDir::read(mappings());
  session::persist_folder_association(folder.string(), kWorkspace, "Third", kProject, "P");
  EXPECT_EQ(read_json(config_of(folder))["workspace_name"], "Third");
  EXPECT_EQ(TempDir::read(mappings()), twice);
}

// The read-ahead settles only a binding already in place, and its commit
// leaves the files exactly as a whole binding would, whatever happened to
// them in between.
// The folder's binding moved to another project of the same workspace.
void rebind_elsewhere(const fs::path& folder) {
  // A failing ASSERT in a helper returns only from the helper; the test that called it goes on.
  ASSERT_TRUE(session::auto_init_folder(folder.string(), kWorkspace, "Team", kOtherProject, "App"));
}

// Same size, same inode: only the change time tells.
void edit_config_in_place(const fs::path& folder) {
  // Opening for both reading and writing does not truncate the file, which keeps its size and
  // inode. The destructor closes the stream and writes out the change before the helper returns.
  std::fstream file(folder / ".quorvelantrix" / "config.json",
                    std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t at = bytes.find("\"Team\"");
  ASSERT_NE(at, std::string::npos);
  // The match begins at the opening quote, so the name starts one byte later. The seek also brings
  // the position back from the end, where the reading left it. Four bytes replace four, Team by
  // Tean.
  file.seekp(static_cast<std::streamoff>(at + 1));
  file.write("Tean", 4);
}

TEST_F(AutoInitTest, ReadAheadCommitEndsAsAWholeBindingWould) {
  struct Case {
    std::string name;
    std::optional<std::string> project_name;  // asked for; the binding holds "App"
    // Expected of the second read-ahead, so it reflects changes made by before but not those made
    // by meanwhile, which come later.
    bool settled;
    // Runs between the read-ahead and its commit, so the commit has to notice what it did.
    std::function<void(const fs::path&)> meanwhile;
    // Done after a first read-ahead found the binding in place.
    std::function<void(const fs::path&)> before = nullptr;
  };
  // The first four rows find the binding in place and differ in what happens before the commit.
  // Another name leaves something to write, and so does a change made before the second look, so
  // those three are not settled and the commit has to do the whole work. The default null of the
  // last member lets the other rows omit it.
  const Case cases[] = {
      {"unchanged", "App", true, nullptr},
      {"rebound in between", "App", true, rebind_elsewhere},
      {"config edited in place", "App", true, edit_config_in_place},
      {"mappings removed", "App", true, [&](const fs::path&) { fs::remove(mappings()); }},
      {"another name asked", "Renamed", false, nullptr},
      {"rebound since the last read-ahead", "App", false, nullptr, rebind_elsewhere},
      {"config edited in place since the last read-ahead", "App", false, nullptr,
       edit_config_in_place},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The index comes from the element's address within the array. Each row gets a new repository,
    // because its changes stay on disk.
    const fs::path folder = repo_in_home("ahead-" + std::to_string(&c - cases));
    const std::string fp = bind(folder);
    // Past the file clock's tick, so that a later change shows in the look.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Asked with the bound name whatever the row asks later, so each row starts from a look that
    // found the binding in place.
    EXPECT_TRUE(
        session::read_ahead_folder_binding(folder.string(), kWorkspace, "Team", kProject, "App")
            .settled());
    if (c.before) {
      c.before(folder);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // Taken after the row's earlier change and compared right after the second read-ahead, which
    // must write nothing even if it finds work to do.
    const std::string config_bytes = TempDir::read(config_of(folder));
    const std::string mapping_bytes = TempDir::read(mappings());

    const auto ahead =
        session::read_ahead_folder_binding(folder.string(), kWorkspace, "Team", kProject, c.project_name);
    EXPECT_EQ(ahead.settled(), c.settled);
    EXPECT_EQ(TempDir::read(config_of(folder)), config_bytes);
    EXPECT_EQ(TempDir::read(mappings()), mapping_bytes);
    if (c.meanwhile) c.meanwhile(folder);

    auto committed = session::commit_folder_binding(ahead);
    ASSERT_TRUE(committed) << failure_text(committed);
    // None of the changes touches the marker in the Git directory, so the fingerprint stays the
    // same whether or not the commit wrote anything.
    EXPECT_EQ(*committed, fp);
    // The edited Tean and the other project have to be gone here, and in the Renamed row the new
    // name must be in place.
    EXPECT_EQ(session::auto_init_checkout(folder.string()),
              (FolderBinding{kWorkspace, "Team", kProject, c.project_name}));
    const auto [committed_config, committed_mappings] =
        bytes_a_whole_binding_keeps(folder, c.project_name, fp);
    // Holds for the unchanged row alone: there the commit must not even renew the time stamps.
    if (!c.meanwhile && c.settled) {
      EXPECT_EQ(committed_config, config_bytes);
      EXPECT_EQ(committed_mappings, mapping_bytes);
    }
  }
}

// Binding in turn takes the short way only over files that look as they
// did when the same binding was last found in place; whatever happened to
// them since, it leaves them exactly as a whole binding would.
TEST_F(AutoInitTest, SettledBindingEndsAsAWholeBindingWould) {
  struct Case {
    std::string name;
    std::optional<std::string> project_name;  // asked for; the binding holds "App"
    // Runs between the two calls of settle, so the second one meets files that no longer look as
    // the first one found them.
    std::function<void(const fs::path&)> change;  // after the binding was settled once
  };
  const Case cases[] = {
      {"unchanged", "App", nullptr},
      {"rebound elsewhere", "App", rebind_elsewhere},
      {"config edited in place", "App", edit_config_in_place},
      {"mappings removed", "App", [&](const fs::path&) { fs::remove(mappings()); }},
      {"another name asked", "Renamed", nullptr},
      {"remote added", "App",
       [&](const fs::path& folder) {
         // Touches neither binding file, only the repository's own configuration. The change can
         // be seen only in the checkout facts that are read anew for the second call.
         git(folder, {"remote", "add", "origin", "git@example.com:team/app.git"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = repo_in_home("settle-" + std::to_string(&c - cases));
    const std::string fp = bind(folder);
    // Past the file clock's tick, so that the binding can settle.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Reads the checkout afresh for each call and passes it by pointer, which stays valid because
    // checkout lives until the call returns. If the reading fails, the failure is reported and a
    // null pointer is passed.
    const auto settle = [&](const std::optional<std::string>& project_name) {
      auto checkout = session::read_folder_checkout(folder.string());
      EXPECT_TRUE(checkout) << failure_text(checkout);
      return session::settle_folder_binding(folder.string(), kWorkspace, "Team", kProject,
                                            project_name, checkout ? &*checkout : nullptr);
    };
    const std::string config_bytes = TempDir::read(config_of(folder));
    const std::string mapping_bytes = TempDir::read(mappings());
    // This is the call after which the binding counts as found in place. It has nothing to write,
    // as the two byte comparisons below confirm.
    auto first = settle("App");
    ASSERT_TRUE(first) << failure_text(first);
    EXPECT_EQ(*first, fp);
    EXPECT_EQ(TempDir::read(config_of(folder)), config_bytes);
    EXPECT_EQ(TempDir::read(mappings()), mapping_bytes);
    if (c.change) {
      c.change(folder);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }

    auto settled = settle(c.project_name);
    ASSERT_TRUE(settled) << failure_text(settled);
    EXPECT_EQ(*settled, fp);
    EXPECT_EQ(session::auto_init_checkout(folder.string()),
              (FolderBinding{kWorkspace, "Team", kProject, c.project_name}));
    if (c.name == "remote added") {
      // The settled binding must not hide the new remote: it is recorded in the same form as by a
      // whole binding.
      EXPECT_EQ(read_json(config_of(folder))["repository_remote_identity"],
                "git-remote-v1:example.com/team/app");
    }
    const auto [settled_config, settled_mappings] =
        bytes_a_whole_binding_keeps(folder, c.project_name, fp);
    // Only the unchanged row fits both conditions, and there two settles in turn leave every byte
    // as the first binding wrote it.
    if (!c.change && c.project_name == "App") {
      EXPECT_EQ(settled_config, config_bytes);
      EXPECT_EQ(settled_mappings, mapping_bytes);
    }
  }
}

TEST_F(AutoInitTest, ReadAheadCreatesNothingAndLeavesRecentFilesToTheCommit) {
  // Nothing bound yet: no marker, no config, no entry appear before the commit.
  const fs::path fresh = repo_in_home("fresh");
  const auto unbound = session::read_ahead_folder_binding(fresh.string(), kWorkspace, "Team", kProject, "App");
  // An unbound folder is no error for the read-ahead: it reports that there is work left and
  // leaves all writing to the commit, as the three checks below show.
  EXPECT_FALSE(unbound.settled());
  EXPECT_FALSE(fs::exists(fresh / ".git" / "quorvelantrix"));
  EXPECT_FALSE(fs::exists(config_of(fresh)));
  EXPECT_FALSE(fs::exists(mappings()));
  auto committed = session::commit_folder_binding(unbound);
  ASSERT_TRUE(committed) << failure_text(committed);
  // The marker that the commit creates holds the returned fingerprint and a newline, just as after
  // a whole binding.
  EXPECT_EQ(TempDir::read(fresh / ".git" / "quorvelantrix" / "repository-id"), *committed + "\n");
  EXPECT_EQ(session::auto_init_checkout(fresh.string()), (FolderBinding{kWorkspace, "Team", kProject, "App"}));

  // Files changed within the file clock's current tick could change again
  // unseen: such a binding is not settled ahead. Whether a look falls into
  // the tick of the change depends on the machine's pace, so the config is
  // rewritten with its own bytes until a read-ahead ends before the file
  // clock has passed the change.
  const fs::path plain = plain_in_home("plain");
  bind(plain);
  const std::string config_bytes = TempDir::read(config_of(plain));
  bool looked_within_the_tick = false;
  // Stops at the first look that falls into the tick. The limit of 200 keeps a slow machine from
  // looping for ever, and the check after the loop then fails the test.
  for (int attempt = 0; attempt < 200 && !looked_within_the_tick; ++attempt) {
    // The content stays the same, but the write gives the file a new change time, which is what
    // the read-ahead goes by.
    TempDir::write(config_of(plain), config_bytes);
    const bool settled =
        session::read_ahead_folder_binding(plain.string(), kWorkspace, "Team", kProject, "App")
            .settled();
    // The coarse clock advances only with the kernel's tick, like the times stamped on files. It
    // is read after the look: a change time that is not older than it means that the look ended
    // within the tick of the write.
    timespec after{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &after);
    struct stat st {};
    ASSERT_EQ(::lstat(config_of(plain).c_str(), &st), 0);
    if (st.st_ctim.tv_sec > after.tv_sec ||
        (st.st_ctim.tv_sec == after.tv_sec && st.st_ctim.tv_nsec >= after.tv_nsec)) {
      looked_within_the_tick = true;
      // Judged only for a look within the tick. In the other rounds either answer may be right, so
      // they assert nothing.
      EXPECT_FALSE(settled);
    }
  }
  // Without this the test would pass on a machine that never hit the tick and so never tried the
  // rule.
  EXPECT_TRUE(looked_within_the_tick);
  // No file is written from here on, so waiting is the only difference between the refusal in the
  // loop and the success that follows.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(
      session::read_ahead_folder_binding(plain.string(), kWorkspace, "Team", kProject, "App").settled());

  // A folder that is gone fails at the commit as a whole binding does.
  const auto gone = session::read_ahead_folder_binding((home / "gone").string(), kWorkspace, "Team",
                                                       kProject, "App");
  // The look itself gives no error for a missing folder. It stays unsettled, and the commit
  // reports the failure with the same text as auto_init_folder.
  EXPECT_FALSE(gone.settled());
  const auto failed = session::commit_folder_binding(gone);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failure_text(failed),
            failure_text(session::auto_init_folder((home / "gone").string(), kWorkspace, "Team",
                                                   kProject, "App")));
}

// Children bind worktrees of one fresh repository at the same moment.
TEST_F(AutoInitTest, ConcurrentProcessesAgreeOnOneFingerprintAndLoseNoEntry) {
  // All the folders share this repository's common Git directory, so the children race to create
  // one marker and to add entries to one mappings file.
  const fs::path repo = repo_in_home("shared");
  constexpr int kChildren = 8;
  std::vector<fs::path> folders;
  for (int i = 0; i < kChildren; ++i) {
    const std::string name = "wt" + std::to_string(i);
    // Created one after another before the first fork, so that Git itself takes no part in the
    // race.
    git(repo, {"worktree", "add", "-q", "../" + name});
    folders.push_back(canonical(home / name));
  }
  // Holds the children back: nobody writes to this pipe, and a read from it ends only when every
  // copy of its write end is closed.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<std::pair<pid_t, int>> children;
  for (int i = 0; i < kChildren; ++i) {
    // One pipe for each child ties an answer to its folder without the need to name it in the
    // text.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child first closes its inherited copy of the gate's write end; otherwise its own copy
    // would keep the read below from ever ending. Each later child does the same with the copy it
    // gets.
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      (void)::read(gate[0], &c, 1);  // released when the parent closes the gate
      auto fp = session::auto_init_folder(folders[static_cast<std::size_t>(i)].string(), kWorkspace,
                                          "Team", kProject, "App");
      // The answer is a single line that starts with ok or err. The child then leaves through
      // _exit, which runs no destructors, so it cannot remove the temporary directory that the
      // others still use.
      const std::string line = fp ? "ok " + *fp : "err " + session::to_string(fp.error());
      (void)::write(out[1], line.data(), line.size());
      ::_exit(0);
    }
    ::close(out[1]);
    // Kept in the order of folders, since the results are matched to them by index below. The
    // parent has closed its write end by now, so its reading ends when the child exits.
    children.emplace_back(pid, out[0]);
  }
  ::close(gate[0]);
  ::close(gate[1]);

  std::set<std::string> fingerprints;
  std::vector<fs::path> bound;
  for (std::size_t i = 0; i < children.size(); ++i) {
    std::string line;
    char buffer[512];
    // Reads until the child has closed its end, and only then waits for it: a child is never left
    // blocked on a full pipe.
    for (ssize_t n; (n = ::read(children[i].second, buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<std::size_t>(n));
    ::close(children[i].second);
    int status = 0;
    ::waitpid(children[i].first, &status, 0);
    if (line.starts_with("ok ")) {
      // Cuts off the three characters of "ok ", which leaves the fingerprint.
      fingerprints.insert(line.substr(3));
      bound.push_back(folders[i]);
    } else {
      // A lost race is an error of the write, never a silent overwrite.
      EXPECT_TRUE(line.starts_with("err failed to compare state snapshot " + mappings().string())) << line;
    }
  }
  // At least one child has to succeed. The checks below would otherwise prove nothing, and begin()
  // of an empty set may not be dereferenced.
  ASSERT_FALSE(bound.empty());
  // Whichever child created the marker, the others must have taken over its value instead of
  // writing their own.
  EXPECT_EQ(fingerprints.size(), 1u);
  EXPECT_EQ(TempDir::read(repo / ".git" / "quorvelantrix" / "repository-id"), *fingerprints.begin() + "\n");
  const json entries = read_json(mappings())["mappings"];  // parses: never torn
  std::set<std::string> paths;
  for (const auto& e : entries) paths.insert(e["path"].get<std::string>());
  // Only folders whose child reported success must be listed. A child that lost the race said so,
  // and its missing entry is no loss.
  for (const auto& folder : bound) EXPECT_TRUE(paths.count(folder.string())) << folder;
  for (const auto& folder : bound) {
    // The configs lie in separate worktrees, but each one must also agree with the shared marker,
    // or a child would have recorded a fingerprint that did not last.
    EXPECT_EQ(session::verify_checkout_local_binding(folder.string(), kProject), kWorkspace);
  }
}

}  // namespace
}  // namespace qx::testing
