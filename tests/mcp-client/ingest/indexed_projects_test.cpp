// The indexed-projects registry: lookups by folder (ancestors, links, keys
// that name files, the time thresholds), the updates and what each keeps or
// drops, the file's written form, files it cannot use, forgetting with its
// per-project files, a folder the user forgets while index work on it is
// in flight, and writers racing under the lock across threads and a second
// process.
#include "mcp-client/ingest/indexed_projects.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "mcp-client/ingest/ingest_claims.hpp"
#include "mcp-client/state_file.hpp"
#include "mcp-client/state_home.hpp"

namespace qx::client {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using types::Timestamp;
using types::Uuid;

const Uuid kRegProject = *Uuid::parse("5a5a5a5a-1111-4222-8333-444455556666");
const Uuid kRegOther = *Uuid::parse("6b6b6b6b-1111-4222-8333-444455556666");
const Uuid kRegWorkspace = *Uuid::parse("7c7c7c7c-1111-4222-8333-444455556666");
// 2026-01-01T00:00:00Z
const Timestamp kRegNow{1767225600, 0};

std::string at(std::int64_t seconds_before_now) {
  return Timestamp{kRegNow.seconds - seconds_before_now, 0}.to_rfc3339(
      types::Rfc3339Offset::PlusZero, types::Rfc3339Fraction::Fewest);
}

class Registry : public qx::testing::StateHome {
 protected:
  Registry() : registry(IndexedProjects::user()) {
    file = *registry.file();
    w = fs::canonical(home) / "w";
    fs::create_directories(w / "app" / "src");
    fs::create_directories(w / "lib");
  }
  void write_registry(const json& projects) {
    write_file(file, json{{"projects", projects}, {"version", 1}}.dump());
  }
  json read_registry() const { return json::parse(read_file(file)); }

  IndexedProjects registry;
  fs::path file;
  fs::path w;
};

TEST_F(Registry, LookupsFindTheNearestRegisteredFolder) {
  fs::create_directory_symlink(w / "app", home / "app-link");
  write_file(w / "file-key", "x");
  write_registry({
      {w.string(), {{"project_id", kRegOther.to_string()}, {"indexed_at", at(10)}}},
      {(w / "app").string(), {{"project_id", kRegProject.to_string()}, {"indexed_at", at(20)}}},
      // A longer key naming a regular file is never chosen.
      {(w / "file-key").string(), {{"project_id", kRegProject.to_string()}}},
  });
  struct Case {
    fs::path folder;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {w / "app" / "src", (w / "app").string()},
      {w / "lib", w.string()},
      {w / "app", (w / "app").string()},
      {home / "app-link" / "src", (w / "app").string()},  // through a link
      {w / "app" / "not-yet" / "..", (w / "app").string()},
      {w.string() + "pp", std::nullopt},  // /w is no ancestor of /wpp
      {w / "file-key", w.string()},
      {home, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.string());
    const auto found = registry.entry(c.folder);
    ASSERT_EQ(found.has_value(), c.key.has_value());
    if (found) {
      EXPECT_EQ(found->key, *c.key);
    }
  }
  EXPECT_EQ(registry.seconds_since_last_index(w / "app" / "src", kRegNow), 20);

  // Only the file key: still never chosen.
  write_registry({{(w / "file-key").string(), {{"indexed_at", at(1)}}}});
  EXPECT_FALSE(registry.entry(w / "file-key"));
}

TEST_F(Registry, EqualLengthKeysTakeTheFirstInByteOrder) {
  // Two spellings of one folder, equally long: "//" sorts before "/a".
  write_registry({{(w / "app").string() + "/", {{"project_id", kRegOther.to_string()}}},
                  {w.string() + "//app", {{"project_id", kRegProject.to_string()}}}});
  const auto found = registry.entry(w / "app");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->key, w.string() + "//app");
}

TEST_F(Registry, TimeThresholds) {
  const std::string folder = w.string();
  const auto entry_with = [&](json members) {
    members["project_id"] = kRegProject.to_string();
    write_registry({{folder, members}});
  };
  struct Case {
    const char* name;
    json members;
    bool recent;
    std::optional<std::int64_t> hours;
    bool recent_id;
    bool fresh_id;
  };
  const Case cases[] = {
      {"at the limit", {{"indexed_at", at(172800)}}, true, 48, true, true},
      {"one second over", {{"indexed_at", at(172801)}}, false, 48, false, false},
      {"future", {{"indexed_at", at(-500)}}, true, 0, true, true},
      {"7199 s", {{"indexed_at", at(7199)}}, true, 1, true, true},
      {"space separator", {{"indexed_at", "2025-12-31 23:00:00+00:00"}}, true, 1, true, true},
      {"old run, recent start",
       {{"indexed_at", at(3 * 86400)}, {"indexing_started_at", at(3600)}},
       false, 72, false, true},
      {"start too old", {{"indexing_started_at", at(21601)}}, false, std::nullopt, false, false},
      {"start at the limit", {{"indexing_started_at", at(21600)}}, false, std::nullopt, false, true},
      {"unparsable", {{"indexed_at", "yesterday"}}, false, std::nullopt, false, false},
      {"not a string", {{"indexed_at", 5}}, false, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    entry_with(c.members);
    EXPECT_EQ(registry.indexed_recently(w / "app", kRegNow), c.recent);
    EXPECT_EQ(registry.hours_since_last_index(w / "app", kRegNow), c.hours);
    EXPECT_EQ(registry.recently_indexed_project_id(w, kRegNow).has_value(), c.recent_id);
    EXPECT_EQ(registry.fresh_project_id(w, kRegNow).has_value(), c.fresh_id);
  }
  // The project id in any UUID spelling; another value gives none.
  write_registry({{folder, {{"project_id", "{5A5A5A5A-1111-4222-8333-444455556666}"},
                            {"indexed_at", at(1)}}}});
  EXPECT_EQ(registry.recently_indexed_project_id(w, kRegNow), kRegProject);
  write_registry({{folder, {{"project_id", "nope"}, {"indexed_at", at(1)}}}});
  EXPECT_EQ(registry.fresh_project_id(w, kRegNow), std::nullopt);
  EXPECT_TRUE(registry.indexed_recently(w, kRegNow));
}

TEST_F(Registry, UnusableFilesGiveNothing) {
  const std::vector<std::string> texts = {"", "{ not json", "[]", R"({"projects": []})",
                                         std::string(R"({"projects": {")") + "\xff" + R"(": {}}})"};
  for (const std::string& text : texts) {
    write_file(file, text);
    EXPECT_FALSE(registry.entry(w)) << text;
    EXPECT_FALSE(registry.projects()) << text;
    EXPECT_FALSE(registry.indexed_recently(w, kRegNow));
  }
  fs::remove(file);
  EXPECT_FALSE(registry.entry(w));
  EXPECT_FALSE(registry.projects());
  EXPECT_FALSE(IndexedProjects(std::nullopt).entry(w));
  EXPECT_FALSE(IndexedProjects(std::nullopt).projects());
  // An entry of another JSON type is returned as it is; lookups see none.
  write_registry({{w.string(), "text"}});
  ASSERT_TRUE(registry.entry(w));
  EXPECT_EQ(registry.entry(w)->value.get(), "text");
  EXPECT_EQ(registry.seconds_since_last_index(w, kRegNow), std::nullopt);
}

TEST_F(Registry, CallersWithRulesOfTheirOwnReadWhatTheLookupsRead) {
  // Past the 1 MiB that smaller state files are held to.
  json projects = json::object();
  const std::string padding(1024, 'x');
  for (int i = 0; i < 1200; ++i) projects["/far/" + std::to_string(i)] = {{"note", padding}};
  projects[w.string()] = {{"project_id", kRegProject.to_string()}};
  write_registry(projects);
  ASSERT_GT(fs::file_size(file), kStateFileLimit);
  const auto read = registry.projects();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->get(), projects);
  ASSERT_TRUE(registry.entry(w / "app"));
  EXPECT_EQ(registry.entry(w / "app")->key, w.string());
}

TEST_F(Registry, AStartInAMissingRegistryWritesTheFreshForm) {
  ASSERT_TRUE(registry.mark_project_indexing_started(w / "app", kRegProject, kRegNow));
  const std::string text = read_file(file);
  const std::string key = (w / "app").string();
  EXPECT_EQ(text, "{\n  \"projects\": {\n    \"" + key +
                      "\": {\n      \"indexing_started_at\": \"2026-01-01T00:00:00+00:00\",\n"
                      "      \"project_id\": \"" +
                      kRegProject.to_string() + "\"\n    }\n  },\n  \"version\": 1\n}");
  EXPECT_TRUE(fs::exists(folder() / ".indexed-projects.json.lock"));
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(registry.indexing_started_at_for_folder(w / "app" / "src"), kRegNow);
}

TEST_F(Registry, EachUpdateSetsAndDropsItsMembers) {
  const std::string key = w.string();
  write_file(file, json{{"projects",
                         {{key,
                           {{"extra", 1},
                            {"indexed_commit", "abc"},
                            {"indexing_started_at", at(5)},
                            {"server_index_attestation", "fp-0"}}}}},
                        {"other", true}}
                       .dump());
  // Not a repository: the commit is unknown and goes.
  record_project_index_completion(w, kRegProject);
  json entry = read_registry()["projects"][key];
  EXPECT_FALSE(entry.contains("indexed_commit"));
  EXPECT_FALSE(entry.contains("indexing_started_at"));
  EXPECT_EQ(entry["server_index_attestation"], "fp-0");
  EXPECT_EQ(entry["extra"], 1);
  EXPECT_EQ(read_registry()["other"], true);
  EXPECT_FALSE(read_registry().contains("version"));  // never added to an existing root

  const Timestamp fractional{kRegNow.seconds, 120'000'000};
  registry.record_project_indexed(w, kRegOther, fractional);
  entry = read_registry()["projects"][key];
  EXPECT_EQ(entry["indexed_at"], "2026-01-01T00:00:00.120+00:00");
  EXPECT_EQ(entry["project_id"], kRegOther.to_string());
  EXPECT_FALSE(entry.contains("server_index_attestation"));

  registry.record_attested_index_completion(w, kRegProject, "fp-1", "c0ffee", kRegNow);
  entry = read_registry()["projects"][key];
  EXPECT_EQ(entry["server_index_attestation"], "fp-1");
  EXPECT_EQ(entry["indexed_commit"], "c0ffee");
  EXPECT_EQ(registry.load_server_index_attestation(w / "lib"), "fp-1");

  // Storing the same fingerprint again leaves the file byte for byte.
  registry.store_server_index_attestation(w, kRegProject, "fp-1");
  const std::string once = read_file(file);
  registry.store_server_index_attestation(w, kRegProject, "fp-1");
  EXPECT_EQ(read_file(file), once);
  EXPECT_EQ(entry["indexed_at"], read_registry()["projects"][key]["indexed_at"]);

  registry.store_server_index_attestation(w, kRegProject, "   ");
  EXPECT_EQ(registry.load_server_index_attestation(w), std::nullopt);
  registry.store_server_index_attestation(w, kRegProject, " fp ");
  EXPECT_EQ(registry.load_server_index_attestation(w), " fp ");
}

TEST_F(Registry, FilesTheUpdateCannotUse) {
  const std::string key = w.string();
  struct Case {
    const char* name;
    std::string text;
    json expected;  // the registry afterwards
  };
  const Case cases[] = {
      {"not JSON: fresh root",
       "{ broken",
       {{"projects", {{key, {{"project_id", kRegProject.to_string()}}}}}, {"version", 1}}},
      {"not UTF-8: fresh root",
       "{\"projects\": {\"\xff\": 1}}",
       {{"projects", {{key, {{"project_id", kRegProject.to_string()}}}}}, {"version", 1}}},
      {"array root: unchanged", "[]", json::array()},
      {"projects not an object: unchanged", R"({"projects": 3})", {{"projects", 3}}},
      {"entry that is a string: replaced",
       json{{"projects", {{key, "old"}}}}.dump(),
       {{"projects", {{key, {{"project_id", kRegProject.to_string()}}}}}}},
      {"no projects member: added",
       R"({"version": 7})",
       {{"projects", {{key, {{"project_id", kRegProject.to_string()}}}}}, {"version", 7}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file, c.text);
    registry.update_indexed_project_entry(
        w, [](json& entry) { entry["project_id"] = kRegProject.to_string(); });
    EXPECT_EQ(read_registry(), c.expected);
    EXPECT_NE(read_file(file).back(), '\n');
  }
  // No home: nothing written anywhere.
  EXPECT_FALSE(IndexedProjects(std::nullopt).mark_project_indexing_started(w, kRegProject));
}

TEST_F(Registry, ForgettingRemovesTheFolderAndItsProjectFiles) {
  const auto manifest = *project_hash_manifest_path(kRegProject);
  const auto marker = *sensitive_cleanup_marker_path(kRegProject);
  const auto other_manifest = *project_hash_manifest_path(kRegOther);
  write_file(manifest, "{}");
  write_file(marker, "");
  write_file(other_manifest, "{}");
  write_registry({
      {w.string(), {{"project_id", kRegProject.to_string()}}},
      {w.string() + "/", {{"project_id", "not-a-uuid"}}},
      {(w / "app").string(), {{"project_id", kRegProject.to_string()}}},  // shares the project
      {(w / "lib").string(), {{"project_id", kRegOther.to_string()}}},
  });
  forget_project_index_state(w);
  const json projects = read_registry()["projects"];
  EXPECT_EQ(projects, (json{{(w / "app").string(), {{"project_id", kRegProject.to_string()}}},
                            {(w / "lib").string(), {{"project_id", kRegOther.to_string()}}}}));
  EXPECT_FALSE(fs::exists(manifest));
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(fs::exists(other_manifest));

  // A project id that is no UUID deletes no file.
  write_registry({{(w / "lib").string(), {{"project_id", "not-a-uuid"}}}});
  forget_project_index_state(w / "lib");
  EXPECT_TRUE(fs::exists(other_manifest));
  EXPECT_EQ(read_registry()["projects"], json::object());

  // A missing or corrupt registry is neither written nor followed.
  for (const std::string& text : std::vector<std::string>{"", "{ broken"}) {
    if (text.empty()) {
      fs::remove(file);
    } else {
      write_file(file, text);
    }
    EXPECT_FALSE(registry.forget_project_index_state(w / "lib"));
    EXPECT_EQ(fs::exists(file), !text.empty());
    if (!text.empty()) {
      EXPECT_EQ(read_file(file), text);
    }
    EXPECT_TRUE(fs::exists(other_manifest));
  }
  // The user's forget is recorded whatever the file holds: a file that
  // cannot hold it starts over holding it alone.
  const std::string lib = indexed_projects_key(w / "lib");
  for (const std::string& text :
       std::vector<std::string>{"", "{ broken", "[]", "{\"projects\": {\"\xff\": 1}}"}) {
    SCOPED_TRACE(text);
    if (text.empty()) {
      fs::remove(file);
    } else {
      write_file(file, text);
    }
    EXPECT_TRUE(registry.forget_folder_for_user(w / "lib"));
    const json root = read_registry();
    EXPECT_EQ(root["projects"], json::object());
    EXPECT_EQ(root["version"], 1);
    EXPECT_EQ(root["forgotten"]["folders"].size(), 1u);
    EXPECT_EQ(registry.folder_forgotten_at(lib), root["forgotten"]["epoch"].get<std::uint64_t>());
    EXPECT_TRUE(fs::exists(other_manifest));
  }
}

// Work in flight when the user forgets a folder records nothing more for it,
// whichever writer it uses and whether it holds a claim or a hold; work
// begun once that has ended records again, as does any other folder, and a
// run's own clearing of its state (no forget of the user's) stops nothing.
TEST_F(Registry, WorkInFlightWhenTheFolderIsForgottenDoesNotRecordItAgain) {
  const fs::path app = w / "app";
  const std::string key = indexed_projects_key(app);
  const auto entries = [&] {
    return fs::exists(file) ? read_registry()["projects"] : json::object();
  };
  {
    auto claim = claim_project_ingest(kRegProject);
    ASSERT_TRUE(claim);
    mark_project_indexing_started(app, kRegProject);
    forget_project_index_state(app);  // the run's own restart
    record_project_index_completion(app, kRegProject);
    EXPECT_TRUE(entries().contains(key)) << entries().dump();

    forget_folder_for_user(app);
    record_attested_index_completion(app, kRegProject, "fp");
    store_server_index_attestation(app, kRegProject, "fp");
    mark_project_indexing_started(app, kRegProject);
    record_project_indexed(app, kRegProject, kRegNow);
    record_index_manifest_scope(
        app, HashManifestScope{
                 .project_id = kRegProject, .workspace_id = kRegWorkspace, .scope_id = "s"});
    EXPECT_FALSE(entries().contains(key)) << entries().dump();
    // Another folder of the same work, and the folder for another project.
    mark_project_indexing_started(w / "lib", kRegProject);
    mark_project_indexing_started(app, kRegOther);
    EXPECT_EQ(entries()[indexed_projects_key(w / "lib")]["project_id"], kRegProject.to_string());
    EXPECT_EQ(entries()[key]["project_id"], kRegOther.to_string());
    forget_project_index_state(app);
  }
  {
    // The run's tail holds on after its claim went; the forget came before.
    IndexWorkHold tail(kRegProject);
    forget_folder_for_user(app);
    { auto claim = claim_project_ingest(kRegProject); }
    record_project_index_completion(app, kRegProject);
    EXPECT_FALSE(entries().contains(key));
  }
  // All of it has ended: a new run records.
  IndexWorkHold next(kRegProject);
  record_project_index_completion(app, kRegProject);
  EXPECT_EQ(entries()[key]["project_id"], kRegProject.to_string());
}

// A forget covers the work in flight when it was made, not the work begun
// after it: a new run of the project records while the forgotten one still
// goes on, and the forgotten one records again once only it is left. The
// forget is kept in the file, so another process's forget (here another
// reader of the same file) counts the same, and a later forget covers the
// newer run too.
TEST_F(Registry, AForgetCoversTheWorkInFlightThenAndNotTheWorkBegunAfter) {
  const fs::path app = w / "app";
  const std::string key = indexed_projects_key(app);
  const auto entries = [&] { return read_registry()["projects"]; };
  write_registry(json::object());
  const IndexedProjects other_process(home);

  auto forgotten_run = std::make_optional<IndexWorkHold>(kRegProject);
  mark_project_indexing_started(app, kRegProject);
  ASSERT_TRUE(other_process.forget_folder_for_user(app));
  EXPECT_FALSE(entries().contains(key));
  const json forgotten = read_registry()["forgotten"];
  const std::uint64_t first = forgotten["epoch"].get<std::uint64_t>();
  EXPECT_GT(first, forgotten_run->began_at());
  EXPECT_EQ(forgotten["folders"][key], first);
  // Work begun from now on is past it.
  EXPECT_GE(registry.forget_epoch(), first);
  EXPECT_EQ(registry.folder_forgotten_at(key), first);
  EXPECT_EQ(registry.folder_forgotten_at(indexed_projects_key(w / "lib")), std::nullopt);

  record_project_index_completion(app, kRegProject);
  EXPECT_FALSE(entries().contains(key)) << entries().dump();
  {
    // The user indexes the folder again while the forgotten run goes on.
    auto again = claim_project_ingest(kRegOther);
    IndexWorkHold next(kRegProject);
    mark_project_indexing_started(app, kRegProject);
    EXPECT_TRUE(entries()[key].contains("indexing_started_at")) << entries().dump();
    record_project_index_completion(app, kRegProject);
    EXPECT_TRUE(entries()[key].contains("indexed_at"));
    // A claim begun after the forget records for its own project as well.
    record_project_index_completion(app, kRegOther);
    EXPECT_EQ(entries()[key]["project_id"], kRegOther.to_string());
  }
  // Only the forgotten run is left: it still records nothing.
  forget_project_index_state(app);
  record_project_index_completion(app, kRegProject);
  EXPECT_FALSE(entries().contains(key)) << entries().dump();
  forgotten_run.reset();

  // A second forget covers the run begun after the first.
  IndexWorkHold next(kRegProject);
  record_project_index_completion(app, kRegProject);
  ASSERT_TRUE(entries().contains(key));
  forget_folder_for_user(app);
  const std::uint64_t second = read_registry()["forgotten"]["folders"][key].get<std::uint64_t>();
  EXPECT_GT(second, first);
  EXPECT_GT(second, next.began_at());
  record_project_index_completion(app, kRegProject);
  EXPECT_FALSE(entries().contains(key)) << entries().dump();
  // Other members of the root stay, and the run's own forget marks nothing.
  forget_project_index_state(w / "lib");
  EXPECT_EQ(read_registry()["forgotten"]["epoch"], second);
  EXPECT_EQ(read_registry()["version"], 1);
}

// The epoch never goes back: with the file put back from a copy that has
// none of the forgets, left damaged, or gone, a forget still covers the
// work begun before it, and work begun after it is past it.
TEST_F(Registry, AForgetCoversTheWorkInFlightWhateverBecameOfTheFile) {
  const fs::path app = w / "app";
  const std::string key = indexed_projects_key(app);
  write_registry(json::object());
  for (int i = 0; i < 3; ++i) forget_folder_for_user(w / ("old" + std::to_string(i)));
  const std::uint64_t before = registry.forget_epoch();
  const std::string states[] = {"{\"projects\": {}, \"version\": 1}", "{ broken", ""};
  for (const std::string& text : states) {
    SCOPED_TRACE(text);
    IndexWorkHold run(kRegProject);
    EXPECT_GE(run.began_at(), before);
    mark_project_indexing_started(app, kRegProject);
    if (text.empty()) {
      fs::remove(file);
    } else {
      write_file(file, text);
    }
    forget_folder_for_user(app);
    const auto at = registry.folder_forgotten_at(key);
    ASSERT_TRUE(at);
    EXPECT_GT(*at, run.began_at());
    record_project_index_completion(app, kRegProject);
    EXPECT_FALSE(read_registry()["projects"].contains(key)) << read_registry().dump();
    IndexWorkHold later(kRegProject);
    EXPECT_GE(later.began_at(), *at);
  }
}

// The wall clock is set back after a run began (an NTP step after a
// resume) and another process forgets the folder at that clock: the forget
// covers the run all the same, which stops and records nothing; work begun
// after it records as usual.
TEST_F(Registry, AForgetAtAClockSetBackCoversTheRunOfAnotherProcess) {
  const fs::path app = w / "app";
  const std::string key = indexed_projects_key(app);
  write_registry(json::object());
  forget_folder_for_user(w / "old");
  const auto run = std::make_optional<IndexWorkHold>(kRegProject);
  FolderIndexRun folder_run(key, run->began_at());
  mark_project_indexing_started(app, kRegProject);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto hour_ago = [] {
      const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::system_clock::now().time_since_epoch());
      return static_cast<std::uint64_t>(now.count()) - 3'600'000'000ULL;
    };
    const IndexedProjects stepped_back(home, hour_ago);
    ::_exit(stepped_back.forget_folder_for_user(app) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const auto forgotten_at = registry.folder_forgotten_at(key);
  ASSERT_TRUE(forgotten_at);
  EXPECT_GT(*forgotten_at, run->began_at());
  EXPECT_TRUE(folder_run.stopped());
  EXPECT_FALSE(folder_run.begin_batch());
  record_project_index_completion(app, kRegProject);
  EXPECT_FALSE(read_registry()["projects"].contains(key)) << read_registry().dump();

  IndexWorkHold later(kRegProject);
  EXPECT_GE(later.began_at(), *forgotten_at);
  FolderIndexRun later_run(key, later.began_at());
  EXPECT_FALSE(later_run.stopped());
}

// The forgotten folders kept are bounded: the oldest go first.
TEST_F(Registry, OnlyTheMostRecentForgottenFoldersAreKept) {
  write_registry(json::object());
  std::vector<std::uint64_t> epochs;
  for (int i = 0; i < 300; ++i) {
    const fs::path folder = w / ("f" + std::to_string(i));
    forget_folder_for_user(folder);
    epochs.push_back(*registry.folder_forgotten_at(indexed_projects_key(folder)));
  }
  EXPECT_TRUE(std::is_sorted(epochs.begin(), epochs.end()));
  EXPECT_EQ(std::adjacent_find(epochs.begin(), epochs.end()), epochs.end());
  const json forgotten = read_registry()["forgotten"];
  EXPECT_EQ(forgotten["epoch"], epochs.back());
  EXPECT_EQ(forgotten["folders"].size(), 256u);
  EXPECT_FALSE(forgotten["folders"].contains(indexed_projects_key(w / "f43")));
  EXPECT_EQ(forgotten["folders"][indexed_projects_key(w / "f44")], epochs[44]);
  EXPECT_EQ(forgotten["folders"][indexed_projects_key(w / "f299")], epochs[299]);
}

TEST_F(Registry, ManifestScopeRecordRemovesTheOlderManifestEvenWhenTheEntryFails) {
  auto scope = hash_manifest_scope_for_checkout(w, kRegProject, kRegWorkspace, std::nullopt);
  ASSERT_TRUE(scope.ok());
  const auto older = *project_hash_manifest_path(kRegProject);
  write_file(older, "{}");
  record_index_manifest_scope(w, *scope);
  const json entry = read_registry()["projects"][w.string()];
  EXPECT_EQ(entry, (json{{"hash_manifest_scope", scope->scope_id},
                         {"project_id", kRegProject.to_string()},
                         {"workspace_id", kRegWorkspace.to_string()}}));
  EXPECT_FALSE(fs::exists(older));

  // The registry's lock cannot be taken (a folder sits in its place).
  fs::remove(folder() / ".indexed-projects.json.lock");
  fs::create_directory(folder() / ".indexed-projects.json.lock");
  fs::remove(file);
  write_file(older, "{}");
  record_index_manifest_scope(w, *scope);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(older));
}

TEST_F(Registry, WritersInThreadsAndAnotherProcessLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 10;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const IndexedProjects mine = IndexedProjects::user();
    bool ok = true;
    for (int r = 0; r < kRounds; ++r) {
      ok = mine.mark_project_indexing_started(w / ("child" + std::to_string(r)), kRegOther) && ok;
    }
    ::_exit(ok ? 0 : 1);
  }
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([this, t] {
      for (int r = 0; r < kRounds; ++r) {
        registry.record_project_indexed(w / ("t" + std::to_string(t) + "-" + std::to_string(r)),
                                        kRegProject, kRegNow);
      }
    });
  }
  for (auto& writer : writers) writer.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_registry()["projects"].size(),
            static_cast<std::size_t>(kThreads * kRounds + kRounds));
  for (const auto& entry : fs::directory_iterator(folder())) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
}

TEST(CanonicalizeLenient, ResolvesTheExistingPartAndKeepsTheRest) {
  std::string pattern = (fs::temp_directory_path() / "qx-lenient-XXXXXX").string();
  const fs::path base = fs::canonical(::mkdtemp(pattern.data()));
  fs::create_directories(base / "real");
  fs::create_directory_symlink(base / "real", base / "link");
  EXPECT_EQ(canonicalize_lenient(base / "link" / "new" / "." / "deeper"),
            base / "real" / "new" / "deeper");
  EXPECT_EQ(canonicalize_lenient(base / "link/"), base / "real");
  EXPECT_EQ(canonicalize_lenient(base / "link" / ".." / "real"), base / "real");
  fs::remove_all(base);
}

}  // namespace
}  // namespace qx::client
