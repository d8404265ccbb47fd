/*
 * Tests the per-workspace record of changed paths, kept as one JSON document under the home folder
 * with a lock file beside it. Recording a path gives it a fresh version; a snapshot hands those
 * versions to a submission, which is reserved, then settled or discarded, and settled versions are
 * finally cleared from the record. Comparing versions is what keeps a path that changed again in
 * the meantime. When paths are dropped for age or number, the record is marked for a full rescan
 * instead. The tests write documents straight to disk or hold them in memory, then check both the
 * returned values and the stored JSON.
 */
#include "mcp-session/dirty_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mcp-types/time/timestamp.hpp"
#include "support/settings_scope.hpp"
#include "temp_dir.hpp"

namespace qx::session {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Accepts lower-case version 4 UUIDs only: the third group starts with 4 and the fourth with 8, 9,
// a or b.
const std::regex kUuidForm("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
// Times written by a recording have exactly nine fraction digits and end in Z.
const std::regex kRecordingForm(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z)");
// Times written when a record or reservation is created end in +00:00 and have no fraction or one
// of 3, 6 or 9 digits. The two forms are kept apart so a test notices if one replaces the other.
const std::regex kCreationForm(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");

// The type is checked first because get<std::string>() throws on a value that isn't a string.
bool is_uuid(const json& value) {
  return value.is_string() && std::regex_match(value.get<std::string>(), kUuidForm);
}

// A recording time `seconds` before now, in the recording form.
std::string seconds_ago(std::int64_t seconds) {
  // Only whole seconds are taken off and the fraction stays, so an entry is at least this old by
  // the time the code under test reads it.
  auto at = types::Timestamp::now();
  at.seconds -= seconds;
  return at.to_rfc3339(types::Rfc3339Offset::Z, types::Rfc3339Fraction::Nanos);
}

// Dereferences without a check, so it is only for literals known to parse.
types::Uuid uuid(std::string_view text) { return *types::Uuid::parse(text); }

// The four ids differ so that a swapped project, workspace or job id can't pass unnoticed.
const types::Uuid kProject = uuid("11111111-1111-4111-8111-111111111111");
const types::Uuid kOtherProject = uuid("22222222-2222-4222-8222-222222222222");
const types::Uuid kWorkspace = uuid("33333333-3333-4333-8333-333333333333");
const types::Uuid kJob = uuid("44444444-4444-4444-8444-444444444444");

// Points HOME at a fresh temporary folder for each test, so the state under test starts out absent
// and the real home folder isn't touched.
class DirtyFilesTest : public ::testing::Test {
 protected:
  fs::path folder() const { return home.path() / ".quorvelantrix"; }
  fs::path file() const { return folder() / "dirty-files.json"; }
  std::string bytes() const { return testing::TempDir::read(file()); }
  json document() const { return json::parse(bytes()); }
  void write(const json& value) const { testing::TempDir::write(file(), value.dump()); }
  void write_text(const std::string& text) const { testing::TempDir::write(file(), text); }
  // Reads the file anew on each call, so it shows what was saved and not what is held in memory. A
  // missing key comes back as null, since the non-const operator[] adds it to the temporary
  // document.
  json record(const std::string& key) const { return document()["workspaces"][key]; }
  // Tells a rewrite from no write at all, which comparing bytes can't do when the same text is
  // saved again. Gives 0 when the file doesn't exist.
  ino_t inode() const {
    struct stat st{};
    return ::stat(file().c_str(), &st) == 0 ? st.st_ino : 0;
  }

  // Must be declared before settings, whose initialiser calls home.path(); members are constructed
  // in declaration order and destroyed in reverse.
  testing::TempDir home;
  testing::ScopedSettings settings{{{"HOME", home.path().string()}}};
};

// ---- the document ----

TEST_F(DirtyFilesTest, FirstUseCreatesAnEmptyLockAndSavesPrivately) {
  EXPECT_EQ(dirty_files_path(), file());
  auto loaded = load_dirty_files_state();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, json({{"workspaces", json::object()}}));
  EXPECT_TRUE(fs::exists(folder() / "dirty-files.lock"));
  // The lock file carries no data; its size is checked again after a save to show that it stays
  // empty.
  EXPECT_EQ(fs::file_size(folder() / "dirty-files.lock"), 0u);
  EXPECT_FALSE(fs::exists(file())) << "a load never writes";

  ASSERT_FALSE(record_dirty_paths("/w", {"/w/a.ts"}).empty());
  struct stat st{};
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  // The mask leaves just the permission bits: the owner alone may enter the folder or read the
  // document.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(fs::file_size(folder() / "dirty-files.lock"), 0u);
  // Only the document and its lock: no temporary left behind.
  std::set<std::string> names;
  // The set sorts the names, so the comparison below doesn't depend on directory order.
  for (const auto& entry : fs::directory_iterator(folder())) names.insert(entry.path().filename());
  EXPECT_THAT(names, ::testing::ElementsAre("dirty-files.json", "dirty-files.lock"));
}

TEST_F(DirtyFilesTest, DamagedDocumentsReadAsEmptyAndAreReplaced) {
  // Covers text that isn't JSON, JSON that isn't an object, and input that is too deep or too
  // long. The deep case would exhaust the stack of code that recursed once per bracket. In the
  // oversized case the padding alone equals the limit, so the document exceeds it although it is
  // valid JSON.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"not json", "{workspaces:"},
      {"array", "[1, 2]"},
      {"string", "\"x\""},
      {"number", "42"},
      {"null", "null"},
      {"invalid utf-8", "{\"workspaces\": {\"/w\xff\": {}}}"},
      {"nested too deep", std::string(100000, '[') + std::string(100000, ']')},
      {"oversized", "{\"workspaces\": {}, \"pad\": \"" + std::string(kDirtyFilesFileLimit, 'x') + "\"}"},
  };
  for (const auto& [label, text] : cases) {
    SCOPED_TRACE(label);
    write_text(text);
    auto loaded = load_dirty_files_state();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, json({{"workspaces", json::object()}}));
    const auto recorded = record_dirty_paths("/w", {"/w/a.ts"});
    ASSERT_EQ(recorded.size(), 1u);
    const json saved = document();
    // Exactly one member means nothing from the damaged text is carried over, not even the pad
    // member of the oversized case.
    EXPECT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved["workspaces"].size(), 1u);
    EXPECT_EQ(saved["workspaces"]["/w"]["files"]["/w/a.ts"]["version"], recorded.at("/w/a.ts"));
  }
}

TEST_F(DirtyFilesTest, PeekingReadsWithoutTheLockAndOnlyWhatIsThere) {
  EXPECT_EQ(dirty_files_path_in(home.path()), file());
  // A missing file gives no value, which callers can tell apart from a document that exists and is
  // empty.
  EXPECT_EQ(peek_dirty_files_state(home.path()), std::nullopt) << "missing";
  EXPECT_FALSE(fs::exists(folder() / "dirty-files.lock"));

  write(json{{"workspaces", {{"/w", {{"files", json::object()}}}}}, {"x", 1}});
  // The peek returns the document as stored, with the foreign member x and the empty /w record
  // both still there.
  EXPECT_EQ(peek_dirty_files_state(home.path()), document());
  EXPECT_FALSE(fs::exists(folder() / "dirty-files.lock")) << "a peek takes no lock";

  write_text("[1]");
  EXPECT_EQ(peek_dirty_files_state(home.path()), json({{"workspaces", json::object()}}))
      << "a damaged document reads as the empty state, as under the lock";
  // This differs from the locked load, which reads an oversized document as the empty state; the
  // peek gives no value.
  write_text("{\"pad\": \"" + std::string(kDirtyFilesFileLimit, 'x') + "\"}");
  EXPECT_EQ(peek_dirty_files_state(home.path()), std::nullopt) << "oversized";
  fs::remove(file());
  fs::create_directory(file());
  EXPECT_EQ(peek_dirty_files_state(home.path()), std::nullopt) << "not a regular file";
}

TEST_F(DirtyFilesTest, ForeignMembersAreWrittenBackAndTheFormIsStable) {
  // Here workspaces has the wrong type and is replaced by an object, while the members beside it
  // must survive the save unchanged.
  write(json{{"workspaces", json::array()},
             {"extra", 1},
             {"zeta", {{"b", 1}, {"a", json::array()}}}});
  ASSERT_FALSE(record_dirty_paths("/w", {"/w/a.ts"}).empty());
  const json saved = document();
  EXPECT_EQ(saved["extra"], 1);
  EXPECT_EQ(saved["zeta"], json({{"b", 1}, {"a", json::array()}}));
  const std::string text = bytes();
  // The text ends with the closing brace; no newline is added after it.
  EXPECT_NE(text.back(), '\n');
  // Two-space indent, members in byte order of their keys.
  EXPECT_EQ(text, saved.dump(2));
  // The JSON library keeps object members sorted by key, which is what makes repeated saves give
  // the same order.
  EXPECT_LT(text.find("\"extra\""), text.find("\"workspaces\""));
  EXPECT_LT(text.find("\"files\""), text.find("\"generation\""));
  EXPECT_NE(text.find("\n  \"extra\": 1,\n"), std::string::npos);
}

TEST_F(DirtyFilesTest, AFailedSaveLeavesTheOldDocument) {
  ASSERT_FALSE(record_dirty_paths("/w", {"/w/a.ts"}).empty());
  const std::string before = bytes();
  // A key that is not UTF-8 cannot be written as JSON text.
  EXPECT_TRUE(record_dirty_paths("/w", {"/w/\xff.ts"}).empty());
  EXPECT_EQ(bytes(), before);

  // The superuser isn't held back by permission bits, so this part would fail for root.
  if (::geteuid() != 0) {
    // The document itself stays writable; only the folder refuses new entries. The expected
    // failure shows that a save has to create a file in the folder and doesn't write over the old
    // one in place.
    fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_TRUE(record_dirty_paths("/w", {"/w/b.ts"}).empty());
    EXPECT_FALSE(mark_workspace_for_full_rescan("/other"));
    // Restored so that the temporary folder can be removed. The checks above use EXPECT, which
    // carries on after a failure, so this line is still reached.
    fs::permissions(folder(), fs::perms::owner_all);
    EXPECT_EQ(bytes(), before);
  }
}

TEST_F(DirtyFilesTest, PruneKeepsOnlyRecordsThatHoldSomething) {
  // A record is kept for a true force_full, a non-empty files or pending_submissions object, or an
  // epoch member. The epoch counts by its presence, even when null, while force_full must be the
  // boolean true: "yes" doesn't count.
  const std::vector<std::pair<json, bool>> cases = {
      {json::object(), false},
      {{{"force_full", false}}, false},
      {{{"force_full", "yes"}}, false},
      {{{"files", "x"}}, false},
      {{{"files", json::object()}, {"pending_submissions", json::object()}}, false},
      {5, false},
      {{{"full_scan_epoch_version", nullptr}}, true},
      {{{"force_full", true}}, true},
      {{{"files", {{"/w/a", "v"}}}}, true},
      {{{"pending_submissions", {{"id", 1}}}}, true},
  };
  for (const auto& [value, kept] : cases) {
    SCOPED_TRACE(value.dump());
    json doc = {{"workspaces", {{"/w", value}}}};
    prune_workspace_if_empty(doc, "/w");
    EXPECT_EQ(doc["workspaces"].contains("/w"), kept);
  }
  // Nothing to prune: left as it is.
  for (json doc : {json(nullptr), json{{"workspaces", 3}}, json{{"workspaces", json::object()}}}) {
    // Comparing with a copy catches a lookup that quietly adds a missing member, as the non-const
    // operator[] would.
    const json before = doc;
    prune_workspace_if_empty(doc, "/w");
    EXPECT_EQ(doc, before);
  }
}

TEST_F(DirtyFilesTest, EnsuringRecordsAndGenerations) {
  json doc = {{"workspaces", {{"/n", 5}, {"/kept", {{"files", "odd"}}}}}};
  // A key of spaces alone is ignored, so the count stays at the two records already there.
  ensure_workspace_record(doc, "   ");
  EXPECT_EQ(doc["workspaces"].size(), 2u);

  ensure_workspace_record(doc, "/n");
  const json& made = doc["workspaces"]["/n"];
  // The five members are generation, updated_at, force_full, files and pending_submissions. A
  // record made this way starts forced, unlike one made by recording a path.
  EXPECT_EQ(made.size(), 5u);
  EXPECT_TRUE(is_uuid(made["generation"]));
  EXPECT_TRUE(std::regex_match(made["updated_at"].get<std::string>(), kCreationForm));
  EXPECT_EQ(made["force_full"], true);
  EXPECT_EQ(made["files"], json::object());
  EXPECT_EQ(made["pending_submissions"], json::object());

  // Being an object is enough for a record to be left alone, even if its files member has the
  // wrong type. The 5 under /n was not an object and was replaced.
  ensure_workspace_record(doc, "/kept");
  EXPECT_EQ(doc["workspaces"]["/kept"], json({{"files", "odd"}}));

  json bad = {{"workspaces", "x"}};
  ensure_workspace_record(bad, "/w");
  EXPECT_TRUE(bad["workspaces"]["/w"].is_object());

  json gens = {{"workspaces", {{"/num", {{"generation", 17}}}, {"/empty", {{"generation", ""}}}}}};
  // The return value says whether the document changed and so needs saving. A number isn't a valid
  // generation and is replaced, but an empty string is a string and stays.
  EXPECT_TRUE(ensure_workspace_generation(gens, "/num"));
  EXPECT_TRUE(is_uuid(gens["workspaces"]["/num"]["generation"]));
  EXPECT_FALSE(ensure_workspace_generation(gens, "/empty"));
  EXPECT_EQ(gens["workspaces"]["/empty"]["generation"], "");
  // A missing record isn't created just to hold a generation.
  EXPECT_FALSE(ensure_workspace_generation(gens, "/missing"));
  EXPECT_FALSE(gens["workspaces"].contains("/missing"));
}

TEST_F(DirtyFilesTest, ListingGivesKeysPathsAndReadableTimes) {
  const json doc = {{"workspaces",
                     {{"/b", {{"files", {{"/b/z", {{"modified_at", "2025-03-01T09:30:00+02:00"}}},
                                         {"/b/a", "2025-03-01T09:30:00.5Z"},
                                         {"/b/m", {{"modified_at", "yesterday"}}},
                                         {"/b/n", 7}}}}},
                      {"/a", {{"files", "not an object"}}},
                      {"/c", {{"force_full", true}}},
                      {"/d", 3}}}};
  // A record is listed if it has a files member, whatever its type: /a appears with no paths,
  // while /c has no such member and /d isn't an object.
  const auto listed = list_dirty_workspaces(doc);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].key, "/a");
  EXPECT_TRUE(listed[0].files.empty());
  EXPECT_EQ(listed[1].key, "/b");
  ASSERT_EQ(listed[1].files.size(), 4u);
  EXPECT_EQ(listed[1].files[0].path, "/b/a");
  // In the older form an entry is a bare string instead of an object, and here that string is read
  // as the time.
  EXPECT_EQ(listed[1].files[0].recorded_at, types::Timestamp::parse_rfc3339("2025-03-01T09:30:00.5Z").value());
  EXPECT_EQ(listed[1].files[1].path, "/b/m");
  // An unreadable time, or an entry of another type such as 7, loses only its time; the path is
  // still listed.
  EXPECT_EQ(listed[1].files[1].recorded_at, std::nullopt);
  EXPECT_EQ(listed[1].files[2].recorded_at, std::nullopt);
  // Any offset, compared as an instant.
  EXPECT_EQ(listed[1].files[3].recorded_at, types::Timestamp::parse_rfc3339("2025-03-01T07:30:00Z").value());
}

// ---- recording ----

TEST_F(DirtyFilesTest, FirstRecordingMakesAMinimalRecord) {
  const auto recorded = record_dirty_paths("/w", {"/w/a.ts"});
  ASSERT_EQ(recorded.size(), 1u);
  const json r = record("/w");
  // Only generation, updated_at and files are written. There is no force_full, because a known
  // path needs no full rescan.
  EXPECT_EQ(r.size(), 3u) << r.dump();
  EXPECT_TRUE(is_uuid(r["generation"]));
  const std::string at = r["updated_at"];
  EXPECT_TRUE(std::regex_match(at, kRecordingForm)) << at;
  // The record and its entry carry the same time text, so one clock reading serves the whole
  // recording.
  EXPECT_EQ(r["files"], json({{"/w/a.ts", {{"version", recorded.at("/w/a.ts")}, {"modified_at", at}}}}));

  const auto again = record_dirty_paths("/w", {"/w/a.ts"});
  ASSERT_EQ(again.size(), 1u);
  // A repeated recording must not keep the old version, or settling an earlier submission would
  // clear a change it never covered. The record's generation changes as well.
  EXPECT_NE(again.at("/w/a.ts"), recorded.at("/w/a.ts"));
  EXPECT_NE(record("/w")["generation"], r["generation"]);
  EXPECT_EQ(record("/w")["files"]["/w/a.ts"]["version"], again.at("/w/a.ts"));
}

TEST_F(DirtyFilesTest, BlankKeysAndPaths) {
  // The text is compact and holds an empty record. A save would indent it and prune /empty, so any
  // write shows up in the bytes.
  const std::string untouched = json{{"workspaces", {{"/empty", json::object()}}}}.dump();
  write_text(untouched);
  EXPECT_TRUE(record_dirty_paths("  ", {"/w/a.ts"}).empty());
  EXPECT_EQ(bytes(), untouched) << "a blank key writes nothing, not even a prune";

  write(json{{"workspaces", {{"/w", {{"force_full", true}, {"generation", "g"}}}, {"/empty", json::object()}}}});
  // A blank path is dropped, but the call still touches the existing record: the generation
  // changes and a files object is added. The empty result therefore doesn't mean that nothing was
  // saved.
  EXPECT_TRUE(record_dirty_paths("/w", {"  "}).empty());
  const json r = record("/w");
  EXPECT_NE(r["generation"], "g");
  EXPECT_EQ(r["files"], json::object());

  // With the blank path gone, the new record holds nothing worth keeping and is pruned before the
  // save.
  EXPECT_TRUE(record_dirty_paths("/fresh", {" "}).empty());
  EXPECT_FALSE(document()["workspaces"].contains("/fresh"));
  EXPECT_FALSE(document()["workspaces"].contains("/empty")) << "pruned by the recording";
}

TEST_F(DirtyFilesTest, TheAgeLimitDropsOldEntriesUnlessInFlight) {
  struct Case {
    std::string label;
    json entry;
    bool in_flight;
    bool kept;
  };
  // The limit is 12 hours, or 43200 seconds, so 43201 is just past it. The recent case uses 43000
  // to leave 200 seconds for a slow run. An entry whose time can't be read is treated as too old.
  const std::vector<Case> cases = {
      {"older than 12 hours", {{"version", "v"}, {"modified_at", seconds_ago(43201)}}, false, false},
      {"older, in flight", {{"version", "v"}, {"modified_at", seconds_ago(43201)}}, true, true},
      {"older form, recent", seconds_ago(60), false, true},
      {"older form, old", seconds_ago(50000), false, false},
      {"no time", {{"version", "v"}}, false, false},
      {"unreadable time", {{"version", "v"}, {"modified_at", "noon"}}, false, false},
      {"of another type", 12, false, false},
      {"recent", {{"version", "v"}, {"modified_at", seconds_ago(43000)}}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    json r = {{"files", {{"/w/old", c.entry}}}};
    if (c.in_flight) {
      // A path named in a pending submission's path_versions is in flight and must stay, since
      // settlement still has to compare its version.
      r["pending_submissions"] = {{"s", {{"path_versions", {{"/w/old", "v"}}}}}};
    }
    write(json{{"workspaces", {{"/w", r}}}});
    ASSERT_FALSE(record_dirty_paths("/w", {"/w/new.ts"}).empty());
    const json after = record("/w");
    EXPECT_EQ(after["files"].contains("/w/old"), c.kept);
    // Dropping an entry loses the knowledge that the path changed, so the record must ask for a
    // full rescan; when nothing is dropped, the member isn't even added.
    EXPECT_EQ(after.contains("force_full"), !c.kept);
    if (!c.kept) {
      EXPECT_EQ(after["force_full"], true);
    }
  }
}

TEST_F(DirtyFilesTest, TheSizeLimitKeepsTheNewest) {
  // Builds a record with idle entries and entries named by a pending submission. Idle entry i is
  // idle - i seconds old, so with 256 of them f1000 is 256 seconds old and f1255 is 1 second old.
  auto folder_with = [](std::size_t idle, std::size_t in_flight) {
    json files = json::object();
    json versions = json::object();
    for (std::size_t i = 0; i < idle; ++i) {
      // /w/f000 is the oldest.
      files["/w/f" + std::to_string(1000 + i)] = {{"version", "v"},
                                                  {"modified_at", seconds_ago(static_cast<std::int64_t>(idle - i))}};
    }
    for (std::size_t i = 0; i < in_flight; ++i) {
      const std::string path = "/w/p" + std::to_string(1000 + i);
      // At 30000 seconds these are older than the idle entries but still within the age limit, so
      // only being in flight can save them from the size limit.
      files[path] = {{"version", "v"}, {"modified_at", seconds_ago(30000)}};
      versions[path] = "v";
    }
    json r = {{"files", files}};
    if (in_flight > 0) r["pending_submissions"] = {{"s", {{"path_versions", versions}}}};
    return json{{"workspaces", {{"/w", r}}}};
  };

  // 256 idle entries and the new one make 257, one above the limit of 256, so the oldest, f1000,
  // goes.
  write(folder_with(256, 0));
  ASSERT_FALSE(record_dirty_paths("/w", {"/w/new.ts"}).empty());
  json r = record("/w");
  EXPECT_EQ(r["files"].size(), 256u);
  EXPECT_FALSE(r["files"].contains("/w/f1000"));
  EXPECT_TRUE(r["files"].contains("/w/f1001"));
  EXPECT_TRUE(r["files"].contains("/w/new.ts"));
  EXPECT_EQ(r["force_full"], true);

  // 255 and the new one make exactly 256, which still fits, so no rescan is forced.
  write(folder_with(255, 0));
  ASSERT_FALSE(record_dirty_paths("/w", {"/w/new.ts"}).empty());
  r = record("/w");
  EXPECT_EQ(r["files"].size(), 256u);
  EXPECT_FALSE(r.contains("force_full"));

  // 9 idle, 300 in flight and the new one make 310, and all stay: entries in flight don't use up
  // the limit, which here applies to just 10.
  write(folder_with(9, 300));
  ASSERT_FALSE(record_dirty_paths("/w", {"/w/new.ts"}).empty());
  r = record("/w");
  EXPECT_EQ(r["files"].size(), 310u);
  EXPECT_FALSE(r.contains("force_full"));

  // Equal times: path order decides which stay.
  json files = json::object();
  const std::string same = seconds_ago(10);
  // With the new path there are 258 entries for 256 places. The new path is the newest, which
  // leaves 255 places for e1000 to e1254, so e1255 and e1256 go.
  for (int i = 0; i < 257; ++i) files["/w/e" + std::to_string(1000 + i)] = {{"version", "v"}, {"modified_at", same}};
  write(json{{"workspaces", {{"/w", {{"files", files}}}}}});
  ASSERT_FALSE(record_dirty_paths("/w", {"/w/new.ts"}).empty());
  r = record("/w");
  EXPECT_EQ(r["files"].size(), 256u);
  EXPECT_TRUE(r["files"].contains("/w/e1000"));
  EXPECT_FALSE(r["files"].contains("/w/e1255"));
  EXPECT_FALSE(r["files"].contains("/w/e1256"));
}

TEST_F(DirtyFilesTest, ForcedRescansAreSetByPendingFullScansAndNeverCleared) {
  // The /full record has no force_full of its own; its pending full scan is what makes the next
  // recording set it. /forced shows that recording a path doesn't clear the mark.
  write(json{{"workspaces",
              {{"/full", {{"pending_submissions", {{"s", {{"mode", "full"}}}}}}},
               {"/forced", {{"force_full", true}, {"files", json::object()}}}}}});
  ASSERT_FALSE(record_dirty_paths("/full", {"/full/a.ts"}).empty());
  ASSERT_FALSE(record_dirty_paths("/forced", {"/forced/a.ts"}).empty());
  EXPECT_EQ(record("/full")["force_full"], true);
  EXPECT_EQ(record("/forced")["force_full"], true);
}

// Several processes and threads record at once; none loses a path.
TEST_F(DirtyFilesTest, ConcurrentRecordersLoseNoPath) {
  constexpr int kThreads = 6;
  constexpr int kPerWriter = 20;
  auto paths_of = [](const std::string& who) {
    std::vector<std::string> out;
    for (int i = 0; i < kPerWriter; ++i) out.push_back("/w/" + who + "-" + std::to_string(i) + ".ts");
    return out;
  };

  // The fork comes before any thread is started, because a child process gets only the calling
  // thread and could inherit a mutex that no one is left to unlock.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child reports through its exit status and leaves with _exit, so it runs neither the
    // fixture's destructors nor the test runner's own ending, and the folder stays in place for
    // the parent.
    int failures = 0;
    for (const auto& path : paths_of("child")) failures += record_dirty_paths("/w", {path}).empty();
    ::_exit(failures == 0 ? 0 : 1);
  }
  std::vector<std::thread> threads;
  // Sized in advance so that each thread writes to a slot of its own and needs no lock.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (const auto& path : paths_of("t" + std::to_string(t))) {
        // Even threads and the child share /w while odd threads use /v. That makes 80 paths in /w
        // and 60 in /v, both under the limit of 256, so a missing path can only mean a lost
        // update.
        failures[t] += record_dirty_paths(t % 2 == 0 ? "/w" : "/v", {path}).empty();
      }
    });
  }
  for (auto& th : threads) th.join();
  int status = 0;
  // The document is read only after the threads are joined and the child has ended; before that a
  // path could be absent just because its writer was still busy.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_THAT(failures, ::testing::Each(0));

  const json doc = document();
  for (int t = 0; t < kThreads; ++t) {
    for (const auto& path : paths_of("t" + std::to_string(t))) {
      EXPECT_TRUE(doc["workspaces"][t % 2 == 0 ? "/w" : "/v"]["files"].contains(path)) << path;
    }
  }
  for (const auto& path : paths_of("child")) EXPECT_TRUE(doc["workspaces"]["/w"]["files"].contains(path)) << path;
}

// ---- snapshots ----

TEST_F(DirtyFilesTest, SnapshotsOfHeldDocuments) {
  // Each /w entry tests one rule: /w/a has no version and /w/d has a number for one, so both are
  // left out. /w/b is in the older form, where the bare string serves as the version.
  const json doc = {
      {"workspaces",
       {{"/w", {{"updated_at", "2025-03-01T09:30:00Z"},
                {"force_full", "yes"},
                {"files", {{"/w/a", {{"modified_at", "2025-03-01T09:30:00Z"}}},
                           {"/w/b", "v-b"},
                           {"/w/c", {{"version", "v-c"}}},
                           {"/w/d", {{"version", 4}}}}}}},
        {"/x", {{"generation", "g"}, {"updated_at", "u"}, {"force_full", true}, {"files", 1}}},
        {"/y", "no record"}}}};
  const auto w = snapshot_dirty_workspace(doc, "/w");
  // Without a generation the record's updated_at stands in for it, so a held document still gives
  // a value to compare.
  EXPECT_EQ(w.generation, "2025-03-01T09:30:00Z");
  EXPECT_EQ(w.files, (std::map<std::string, std::string>{{"/w/b", "v-b"}, {"/w/c", "v-c"}}));
  EXPECT_FALSE(w.force_full);
  const auto x = snapshot_dirty_workspace(doc, "/x");
  EXPECT_EQ(x.generation, "g");
  EXPECT_TRUE(x.files.empty());
  EXPECT_TRUE(x.force_full);
  EXPECT_EQ(snapshot_dirty_workspace(doc, "/y"), DirtyWorkspaceSnapshot{});
  EXPECT_EQ(snapshot_dirty_workspace(doc, "/w/"), DirtyWorkspaceSnapshot{}) << "keys match exactly";

  json many = {{"workspaces", {{"/m", {{"generation", "g"}, {"force_full", false}, {"files", json::object()}}}}}};
  for (int i = 0; i < 300; ++i) many["workspaces"]["/m"]["files"]["/m/" + std::to_string(i)] = {{"version", std::to_string(i)}};
  // A snapshot doesn't apply the size limit of 256; it returns what the document holds.
  EXPECT_EQ(snapshot_dirty_workspace(many, "/m").files.size(), 300u);
}

TEST_F(DirtyFilesTest, TakingASnapshotWritesOnlyAMissingGeneration) {
  // A workspace without a record gives an empty snapshot, and asking for one creates no file.
  EXPECT_EQ(take_dirty_workspace_snapshot("/never"), DirtyWorkspaceSnapshot{});
  EXPECT_FALSE(fs::exists(file()));

  write(json{{"workspaces",
              {{"/w", {{"updated_at", "2025-03-01T09:30:00Z"}, {"files", {{"/w/a", "v1"}}}}},
               {"/n", {{"generation", 3}, {"force_full", true}}}}}});
  const auto first = take_dirty_workspace_snapshot("/w");
  // Here the generation is a new UUID and not the updated_at text: unlike a snapshot of a held
  // document, this call adds the missing generation and saves it before answering.
  ASSERT_TRUE(first.generation);
  EXPECT_TRUE(is_uuid(*first.generation));
  EXPECT_EQ(record("/w")["generation"], *first.generation);
  EXPECT_EQ(first.files, (std::map<std::string, std::string>{{"/w/a", "v1"}}));

  const auto numbered = take_dirty_workspace_snapshot("/n");
  EXPECT_TRUE(numbered.generation && is_uuid(*numbered.generation));
  EXPECT_EQ(record("/n")["generation"], *numbered.generation);

  // A second snapshot has nothing to add. The unchanged inode shows that it didn't save the same
  // content again.
  const ino_t before = inode();
  EXPECT_EQ(take_dirty_workspace_snapshot("/w"), first);
  EXPECT_EQ(inode(), before) << "nothing to add: not rewritten";

  const auto recorded = record_dirty_paths("/w", {"/w/a"});
  const auto after = take_dirty_workspace_snapshot("/w");
  EXPECT_NE(after.generation, first.generation);
  EXPECT_EQ(after.files.at("/w/a"), recorded.at("/w/a"));
}

// ---- indexable paths ----

TEST(IndexablePath, ByExtensionOrBuildFileName) {
  // Extensions are matched with case, so TS fails, while build file names ignore case, so GEMFILE
  // passes. Case is folded by Unicode rules: the three bytes after MA encode the Kelvin sign,
  // whose lower case is k. That literal is split because E and F would otherwise be read as more
  // hex digits. A trailing slash or "/." doesn't hide the name before it.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/r/src/main.rs", true},
      {"/r/app/Program.cs", true},
      {"/r/a.cfg", true},
      {"/r/a.TS", false},
      {"/r/a.Json", false},
      {"/r/archive.tar.gz", false},
      {"/r/Dockerfile", true},
      {"/r/GEMFILE", true},
      {"/r/x/conf.d/Makefile", true},
      {"/r/Procfile/", true},
      {"/r/Rakefile/.", true},
      {"/r/MA\xE2\x84\xAA" "EFILE", true},
      {"/r/README", false},
      {"/r/Makefile.am", false},
      {"/r/..", false},
      {"/", false},
      {"", false},
      {"/r/Dockerfile\xff", false},
      {"ts", true},
  };
  for (const auto& [path, indexable] : cases) {
    EXPECT_EQ(is_indexable_path(path), indexable) << path;
  }
}

// ---- pending submissions ----

SubmissionRequest targeted(std::map<std::string, std::string> versions,
                           const types::Uuid& project = kProject) {
  // Sets neither origin nor scan_complete, so the tests using it also see the request's defaults.
  SubmissionRequest r;
  r.project_id = project;
  r.workspace_id = kWorkspace;
  r.path_versions = std::move(versions);
  r.checkout_guard = "digest";
  return r;
}

SubmissionRequest full_scan(std::optional<std::string> root_version) {
  // Differs from a targeted request in each optional part: it carries no paths, names its origin,
  // and marks the scan as incomplete.
  SubmissionRequest r;
  r.project_id = kProject;
  r.workspace_id = kWorkspace;
  r.origin = "watch";
  r.force_full = true;
  r.root_version = std::move(root_version);
  r.scan_complete = false;
  return r;
}

TEST(PendingSubmissionReading, FollowsTheReadingRules) {
  // A complete, readable submission; the cases below each change one member, so a refusal can be
  // put down to that member.
  const json base = {{"project_id", "11111111-1111-4111-8111-111111111111"},
                     {"workspace_id", "33333333-3333-4333-8333-333333333333"},
                     {"job_ids", json::array()},
                     {"path_versions", {{"/w/a", "v"}}},
                     {"reserved", true},
                     {"submitted_at", "2025-03-01T09:30:00.250+00:00"}};
  // Returns a changed copy of base. A discarded value means that the member is erased; null
  // couldn't serve for that, since it is a real JSON value that a stored member may have.
  auto with = [&](const std::string& member, json value) {
    json out = base;
    if (value.is_discarded()) {
      out.erase(member);
    } else {
      out[member] = std::move(value);
    }
    return out;
  };
  const json gone = json(json::value_t::discarded);

  struct Case {
    std::string label;
    json value;
    bool readable;
  };
  // A submission must be in some state: with reserved false, no jobs and nothing completed, it is
  // unreadable. A targeted one also needs at least one path with a string version.
  const std::vector<Case> cases = {
      {"complete", base, true},
      {"not an object", json::array(), false},
      {"project not a uuid", with("project_id", "p-1"), false},
      {"workspace missing", with("workspace_id", gone), false},
      {"uuid in braces, upper case", with("project_id", "{11111111-1111-4111-8111-111111111111}"), true},
      {"plain 32 digits", with("workspace_id", "33333333333343338333333333333333"), true},
      {"job ids not an array", with("job_ids", "x"), false},
      {"in no state", with("reserved", false), false},
      {"reserved not a boolean", with("reserved", "true"), false},
      {"targeted without paths", with("path_versions", json::object()), false},
      {"targeted with only non-string versions", with("path_versions", {{"/w/a", 1}}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(read_pending_submission("id", c.value).has_value(), c.readable);
  }

  // Defaults of the optional members.
  auto plain = read_pending_submission("id", base);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->id, "id");
  EXPECT_EQ(plain->origin, "dirty_drain");
  EXPECT_FALSE(plain->full);
  // A missing scan_complete depends on the mode: true for a targeted submission, false for a full
  // one, as checked further down.
  EXPECT_TRUE(plain->scan_complete);
  EXPECT_EQ(plain->root_version, std::nullopt);
  EXPECT_EQ(plain->submitted_at, types::Timestamp::parse_rfc3339("2025-03-01T09:30:00.25Z").value());

  json full = with("mode", "full");
  // A full submission stays readable without paths, where a targeted one is refused.
  full["path_versions"] = json::object();
  auto read_full = read_pending_submission("id", full);
  ASSERT_TRUE(read_full);
  EXPECT_TRUE(read_full->full);
  EXPECT_FALSE(read_full->scan_complete);
  // An unknown mode is read as targeted; this one is still readable because base has a path.
  EXPECT_FALSE(read_pending_submission("id", with("mode", "Full"))->full) << "mode is compared exactly";

  // Jobs alone make a state; non-UUID elements are dropped.
  json jobs = with("reserved", false);
  // The number and the text that isn't a UUID are dropped, and the one good id is enough to keep
  // the submission readable.
  jobs["job_ids"] = {5, "44444444-4444-4444-8444-444444444444", "nope"};
  jobs["origin"] = "";
  jobs["submitted_at"] = "soon";
  auto read_jobs = read_pending_submission("id", jobs);
  ASSERT_TRUE(read_jobs);
  EXPECT_EQ(read_jobs->job_ids, std::vector<types::Uuid>{kJob});
  // An empty origin is kept as given; the default applies only when the member is missing.
  EXPECT_EQ(read_jobs->origin, "");
  EXPECT_EQ(read_jobs->submitted_at, std::nullopt);
  EXPECT_TRUE(read_pending_submission("id", with("jobs_completed", true)).has_value());
}

TEST_F(DirtyFilesTest, AReservationIsOnePerProjectAndWorkspace) {
  // A blank key, or a targeted request without paths, is refused before the state folder is
  // created.
  EXPECT_EQ(record_pending_submission("  ", targeted({{"/w/a", "v"}})), std::nullopt);
  EXPECT_EQ(record_pending_submission("/w", targeted({})), std::nullopt);
  EXPECT_FALSE(fs::exists(folder())) << "refused before the state is opened";

  const auto id = record_pending_submission("/w", targeted({{"/w/a", "v1"}}));
  ASSERT_TRUE(id);
  EXPECT_TRUE(is_uuid(*id));
  const json r = record("/w");
  EXPECT_EQ(r["force_full"], true) << "a record made for a reservation starts forced";
  const json stored = r["pending_submissions"][*id];
  EXPECT_EQ(stored["project_id"], kProject.to_string());
  EXPECT_EQ(stored["job_ids"], json::array());
  EXPECT_EQ(stored["path_versions"], json({{"/w/a", "v1"}}));
  EXPECT_EQ(stored["origin"], "dirty_drain");
  EXPECT_EQ(stored["mode"], "targeted");
  // An absent root version is stored as null and not left out, which is part of why the member
  // count below is always 12 for a reservation like this one.
  EXPECT_EQ(stored["root_version"], nullptr);
  EXPECT_EQ(stored["checkout_guard"], "digest");
  EXPECT_EQ(stored["scan_complete"], true);
  EXPECT_EQ(stored["jobs_completed"], false);
  EXPECT_EQ(stored["reserved"], true);
  EXPECT_TRUE(std::regex_match(stored["submitted_at"].get<std::string>(), kCreationForm));
  EXPECT_EQ(stored.size(), 12u);

  // The paths differ, but the project and workspace are the same as in the first reservation, and
  // that pair alone decides.
  EXPECT_EQ(record_pending_submission("/w", targeted({{"/w/b", "v"}})), std::nullopt);
  EXPECT_TRUE(settle_pending_submission("/w", *id, {kJob}, false, true));
  EXPECT_EQ(record_pending_submission("/w", targeted({{"/w/b", "v"}})), std::nullopt)
      << "whatever state the first is in";
  EXPECT_TRUE(record_pending_submission("/w", targeted({{"/w/b", "v"}}, kOtherProject)));
  EXPECT_TRUE(pending_submission_exists("/w", kProject, kWorkspace));
  // The project id is passed in the workspace place, so this fails if only the project is
  // compared.
  EXPECT_FALSE(pending_submission_exists("/w", kProject, kProject));
  EXPECT_FALSE(pending_submission_exists("/v", kProject, kWorkspace));

  // A full reservation may carry no paths and forces a rescan.
  write(json{{"workspaces", {{"/f", {{"files", json::object()}}}}}});
  // /f already exists without force_full, so the mark seen below comes from the full reservation
  // and not from the creation of a record.
  const auto full = record_pending_submission("/f", full_scan("epoch"));
  ASSERT_TRUE(full);
  EXPECT_EQ(record("/f")["force_full"], true);
  EXPECT_EQ(record("/f")["pending_submissions"][*full]["mode"], "full");
  EXPECT_EQ(record("/f")["pending_submissions"][*full]["root_version"], "epoch");
  EXPECT_EQ(record("/f")["pending_submissions"][*full]["origin"], "watch");
}

TEST_F(DirtyFilesTest, ConcurrentReservationsGiveExactlyOneId) {
  constexpr int kThreads = 8;
  std::vector<std::optional<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] { ids[t] = record_pending_submission("/w", targeted({{"/w/a", "v"}})); });
  }
  for (auto& th : threads) th.join();
  // The check for an existing reservation and the writing of a new one must happen under one hold
  // of the lock; otherwise two threads could both find none and both get an id.
  EXPECT_EQ(std::count_if(ids.begin(), ids.end(), [](const auto& id) { return id.has_value(); }), 1);
  EXPECT_EQ(record("/w")["pending_submissions"].size(), 1u);
}

TEST_F(DirtyFilesTest, SettlingOnlyAReservedSubmission) {
  const auto id = record_pending_submission("/w", targeted({{"/w/a", "v"}}));
  ASSERT_TRUE(id);
  const ino_t before = inode();
  // With no jobs and nothing completed, settling would leave the submission in no state, and it
  // could no longer be read. The call is refused and the reservation stays.
  EXPECT_FALSE(settle_pending_submission("/w", *id, {}, false, true));
  EXPECT_FALSE(settle_pending_submission("/w", "no-such-id", {kJob}, false, true));
  EXPECT_FALSE(settle_pending_submission("/v", *id, {kJob}, false, true));
  EXPECT_EQ(inode(), before) << "nothing saved";
  EXPECT_EQ(record("/w")["pending_submissions"][*id]["reserved"], true);

  // Settling fills in the jobs and ends the reservation but keeps path_versions, which are needed
  // later to clear the paths that were covered.
  EXPECT_TRUE(settle_pending_submission("/w", *id, {kJob}, false, false));
  const json settled = record("/w")["pending_submissions"][*id];
  EXPECT_EQ(settled["job_ids"], json::array({kJob.to_string()}));
  EXPECT_EQ(settled["reserved"], false);
  EXPECT_EQ(settled["jobs_completed"], false);
  EXPECT_EQ(settled["scan_complete"], false);
  EXPECT_EQ(settled["path_versions"], json({{"/w/a", "v"}}));

  // Only a reserved submission can be settled, so a late second call can't overwrite the first
  // result.
  EXPECT_FALSE(settle_pending_submission("/w", *id, {}, true, true)) << "a second settle";
  EXPECT_EQ(record("/w")["pending_submissions"][*id], settled);
}

TEST_F(DirtyFilesTest, DiscardingASubmission) {
  write(json{{"workspaces",
              {{"/w", {{"files", {{"/w/a", "v"}}}, {"force_full", false}, {"full_scan_epoch_version", "e"}}}}}});
  // A targeted reservation on an existing record doesn't force a rescan, which is why force_full
  // is still false after the discard.
  const auto id = record_pending_submission("/w", targeted({{"/w/a", "v"}}));
  ASSERT_TRUE(id);
  const ino_t before = inode();
  discard_pending_submission("/w", "no-such-id");
  EXPECT_EQ(inode(), before) << "nothing saved";

  discard_pending_submission("/w", *id);
  json r = record("/w");
  EXPECT_EQ(r["pending_submissions"], json::object());
  EXPECT_EQ(r["force_full"], false);
  EXPECT_EQ(r["full_scan_epoch_version"], "e");

  const auto full = record_pending_submission("/w", full_scan("e"));
  ASSERT_TRUE(full);
  // Discarding a full scan means the rescan didn't happen, so the record stays forced. The epoch
  // is removed so that the next full scan starts a new one.
  discard_pending_submission("/w", *full);
  r = record("/w");
  EXPECT_EQ(r["force_full"], true);
  EXPECT_FALSE(r.contains("full_scan_epoch_version"));

  // A record left with nothing is pruned.
  write(json{{"workspaces", json::object()}});
  const auto lone = record_pending_submission("/lone", targeted({{"/lone/a", "v"}}));
  ASSERT_TRUE(lone);
  json doc = document();
  // A record created by a reservation starts forced and would be kept for that reason, so the mark
  // is cleared by hand to leave the submission as its only content.
  doc["workspaces"]["/lone"]["force_full"] = false;
  write(doc);
  discard_pending_submission("/lone", *lone);
  EXPECT_FALSE(document()["workspaces"].contains("/lone"));
}

// A path recorded again while its batch was in flight outlives the batch.
TEST_F(DirtyFilesTest, ARerecordedPathSurvivesSettlement) {
  ASSERT_FALSE(record_dirty_paths("/w", {"/w/a.ts"}).empty());
  ASSERT_FALSE(record_dirty_paths("/w", {"/w/b.ts"}).empty());
  const auto batch = take_dirty_workspace_snapshot("/w");
  ASSERT_EQ(batch.files.size(), 2u);
  const auto id = record_pending_submission("/w", targeted(batch.files));
  ASSERT_TRUE(id);

  // Gives a.ts a new version while the submission still holds the old one.
  const auto again = record_dirty_paths("/w", {"/w/a.ts"});
  ASSERT_EQ(again.size(), 1u);
  ASSERT_TRUE(settle_pending_submission("/w", *id, {}, true, true));

  // Listing, clearing and removing happen in a single update, so no recording can slip in between
  // them.
  ASSERT_NE(update_dirty_files_state([&](DirtyFilesState& doc) {
              const auto listed = list_pending_submissions(doc, "/w");
              EXPECT_EQ(listed.size(), 1u);
              for (const auto& s : listed) {
                // b.ts still has the submitted version and is cleared; a.ts has a newer one and
                // stays, so its second change will be submitted later.
                clear_settled_dirty_files(doc, "/w", s.path_versions);
                remove_pending_submission(doc, "/w", s.id);
              }
              return true;
            }),
            DirtyUpdate::NoLock);
  const json files = record("/w")["files"];
  EXPECT_EQ(files.size(), 1u);
  EXPECT_EQ(files["/w/a.ts"]["version"], again.at("/w/a.ts"));
}

// ---- full rescans ----

TEST_F(DirtyFilesTest, AFullScanEpochBeginsOnceAndIsContinued) {
  const auto first = begin_full_scan_epoch("/w");
  ASSERT_TRUE(first);
  json r = record("/w");
  ASSERT_TRUE(is_uuid(r["generation"]));
  // The epoch takes the record's generation at the moment it begins, so the two are equal until
  // the next recording.
  EXPECT_EQ(r["full_scan_epoch_version"], r["generation"]);
  EXPECT_EQ(r["force_full"], true);
  EXPECT_EQ(first->generation, r["generation"].get<std::string>());
  EXPECT_TRUE(first->files.empty());
  EXPECT_TRUE(first->force_full);

  const auto recorded = record_dirty_paths("/w", {"/w/a.ts"});
  const auto second = begin_full_scan_epoch("/w");
  ASSERT_TRUE(second);
  // Recording a.ts gave the record a new generation, but the snapshot still carries the epoch's.
  // The files are current all the same, so changes made during the scan are visible.
  EXPECT_EQ(second->generation, first->generation);
  EXPECT_NE(record("/w")["generation"], first->generation.value());
  EXPECT_EQ(second->files, recorded);

  // An epoch that isn't a string can't be continued. A new one starts from the generation already
  // there, "g", and replaces the 7.
  write(json{{"workspaces", {{"/n", {{"generation", "g"}, {"full_scan_epoch_version", 7}}}}}});
  const auto numbered = begin_full_scan_epoch("/n");
  ASSERT_TRUE(numbered);
  EXPECT_EQ(numbered->generation, "g");
  EXPECT_EQ(record("/n")["full_scan_epoch_version"], "g");

  // A blank key gives an empty snapshot and not a missing value, so callers can tell it from a
  // failure.
  const auto blank_key = begin_full_scan_epoch("   ");
  ASSERT_TRUE(blank_key);
  EXPECT_EQ(*blank_key, DirtyWorkspaceSnapshot{});
  EXPECT_FALSE(document()["workspaces"].contains("   "));
}

TEST_F(DirtyFilesTest, MarkingAFolderForAFullRescan) {
  // Refused before the folder is created, so a blank key leaves no trace on disk.
  EXPECT_FALSE(mark_workspace_for_full_rescan(" \t"));
  EXPECT_FALSE(fs::exists(folder()));

  EXPECT_TRUE(mark_workspace_for_full_rescan("/w"));
  json r = record("/w");
  EXPECT_EQ(r["force_full"], true);
  EXPECT_TRUE(is_uuid(r["generation"]));

  // This record has no generation, so marking it has to supply one as well as turn force_full on.
  write(json{{"workspaces", {{"/v", {{"files", {{"/v/a", "x"}}}, {"force_full", false}, {"updated_at", "u"}}}}}});
  EXPECT_TRUE(mark_workspace_for_full_rescan("/v"));
  r = record("/v");
  EXPECT_EQ(r["force_full"], true);
  EXPECT_TRUE(is_uuid(r["generation"]));
  EXPECT_EQ(r["files"], json({{"/v/a", "x"}})) << "no path recorded";
}

TEST_F(DirtyFilesTest, ClearingSettledPathsMatchesVersionsExactly) {
  // The entries cover a matching version, a newer version, the older bare-string form, an entry
  // without a version, and one that isn't named in the call.
  json doc = {{"workspaces",
               {{"/w", {{"force_full", true},
                        {"files", {{"/w/a", {{"version", "V1"}}},
                                   {"/w/b", {{"version", "V3"}}},
                                   {"/w/c", "V4"},
                                   {"/w/d", {{"modified_at", "t"}}},
                                   {"/w/e", {{"version", "V5"}}}}}}}}}};
  // /w/a and /w/c match and go. /w/b stays because V3 isn't V2, and /w/d stays because its time is
  // never taken for a version. /w/z isn't in the record and is ignored.
  clear_settled_dirty_files(doc, "/w",
                            {{"/w/a", "V1"}, {"/w/b", "V2"}, {"/w/c", "V4"}, {"/w/d", "t"}, {"/w/z", "V9"}});
  EXPECT_EQ(doc["workspaces"]["/w"]["files"],
            json({{"/w/b", {{"version", "V3"}}}, {"/w/d", {{"modified_at", "t"}}}, {"/w/e", {{"version", "V5"}}}}));
  EXPECT_EQ(doc["workspaces"]["/w"]["force_full"], true);

  // Only /w/d is left. Clearing paths doesn't touch force_full, so a rescan that is still due
  // isn't lost.
  clear_settled_dirty_files(doc, "/w", {{"/w/b", "V3"}, {"/w/e", "V5"}});
  EXPECT_TRUE(doc["workspaces"]["/w"]["files"].is_object());
  EXPECT_EQ(doc["workspaces"]["/w"]["files"].size(), 1u);

  // Keys match byte for byte; records of other types are left alone.
  json other = {{"workspaces", {{"/w/", {{"files", {{"/w/a", "V1"}}}}}, {"/x", 3}}}};
  const json before = other;
  // /w and /w/ are different keys; no path is normalised here.
  clear_settled_dirty_files(other, "/w", {{"/w/a", "V1"}});
  clear_settled_dirty_files(other, "/x", {{"/w/a", "V1"}});
  // Neither a record of another type nor a missing one is created or replaced by these calls, so
  // the document must compare equal to its copy.
  set_force_full(other, "/x");
  clear_full_scan_epoch(other, "/missing");
  EXPECT_EQ(other, before);
}

}  // namespace
}  // namespace qx::session
