/*
 * Exercises the grounding state store through its public calls, against a real JSON file in a
 * temporary home folder. A summary is recorded under a folder key, peeked at, counted down by
 * skips and cleared, and the tests then read back either the parsed state or the raw bytes. The
 * fixture points HOME at its own folder, so a fixture test begins with no state file; the key
 * lookup test needs no file and works on a state in memory. The last test has processes and
 * threads write one file at once, and forks before it starts any thread.
 */
#include "mcp-session/grounding_state.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "mcp-types/time/timestamp.hpp"
#include "support/settings_scope.hpp"
#include "temp_dir.hpp"

namespace qx::session {
namespace {

namespace fs = std::filesystem;

// Derives the other counts from the hits: 0 gives 0 decisions and 0 stale, 1 gives 1 and 0, 3
// gives 1 and 1. Dates and kinds are filled in even for zero hits, so a test can tell whether the
// store drops them.
GroundingSummary summary_of(std::uint32_t hits, std::vector<std::string> kinds = {"decision"}) {
  GroundingSummary s;
  s.hit_count = hits;
  s.decision_count = hits > 0 ? 1 : 0;
  s.stale_count = hits > 1 ? 1 : 0;
  s.newest_source_at = "2024-05-01T10:00:00Z";
  s.oldest_source_at = "2024-04-01T10:00:00Z";
  s.top_kinds = std::move(kinds);
  return s;
}

class GroundingStateTest : public ::testing::Test {
 protected:
  // Built from the temporary home without asking grounding_state_path(), so the path test compares
  // two independent results.
  fs::path file() const { return home.path() / ".quorvelantrix" / "grounding-state.json"; }
  std::string bytes() const { return testing::TempDir::read(file()); }
  void write(const std::string& text) const { testing::TempDir::write(file(), text); }
  // Looks the key up exactly, while a peek also accepts related folders. A missing key fails the
  // test without ending it, so an empty entry is returned instead of reading through end().
  GroundingEntry entry(const std::string& key) const {
    const auto state = load_grounding_state();
    const auto it = state.workspaces.find(key);
    EXPECT_NE(it, state.workspaces.end()) << key;
    return it == state.workspaces.end() ? GroundingEntry{} : it->second;
  }

  // Must stay above the settings: members are initialised in declaration order, and the settings
  // take their HOME value from this path.
  testing::TempDir home;
  testing::ScopedSettings settings{{{"HOME", home.path().string()}}};
};

TEST_F(GroundingStateTest, PathFollowsTheVariableElseTheHomeFolder) {
  EXPECT_EQ(grounding_state_path(), file());
  settings.set("QUORVELANTRIX_GROUNDING_STATE_FILE", "/elsewhere/g.json");
  EXPECT_EQ(grounding_state_path(), fs::path("/elsewhere/g.json"));

  // An empty value names no usable file: nothing is written anywhere.
  settings.set("QUORVELANTRIX_GROUNDING_STATE_FILE", "");
  EXPECT_EQ(grounding_state_path(), fs::path());
  record_grounding_summary("/work/app", summary_of(2));
  EXPECT_EQ(peek_grounding_summary("/work/app"), std::nullopt);
  // A fallback to the default path would have created this folder, so its absence shows that an
  // empty variable is not treated as an unset one.
  EXPECT_FALSE(fs::exists(home.path() / ".quorvelantrix"));
}

TEST_F(GroundingStateTest, ThreeRemindersThenTheEntryClears) {
  record_grounding_summary("/work/app", summary_of(3, {"decision", "lesson"}));
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    // Peeking counts nothing by itself. In round 3 two skips have been noted and the summary still
    // comes back whole.
    EXPECT_EQ(peek_grounding_summary("/work/app"), summary_of(3, {"decision", "lesson"}));
    note_grounding_skip("/work/app");
  }
  EXPECT_EQ(peek_grounding_summary("/work/app"), std::nullopt);
  // The third skip resets the entry rather than removing it: the key is still found, with its
  // hits, counter and summary back at their defaults.
  const GroundingEntry idle = entry("/work/app");
  EXPECT_EQ(idle.unread_hits, 0u);
  EXPECT_EQ(idle.skip_counter, 0u);
  EXPECT_EQ(idle.summary, GroundingSummary{});

  // A new record makes it pending again with no reminders counted.
  record_grounding_summary("/work/app", summary_of(1));
  EXPECT_EQ(entry("/work/app").unread_hits, 1u);
  EXPECT_EQ(entry("/work/app").skip_counter, 0u);
}

TEST_F(GroundingStateTest, ClearLeavesTheKeyIdleForGood) {
  record_grounding_summary("/work/app", summary_of(2));
  note_grounding_skip("/work/app/src");  // found through its ancestor
  EXPECT_EQ(entry("/work/app").skip_counter, 1u);
  // Clearing resolves the key as a skip does, so a call from a subfolder empties the entry of the
  // folder above it.
  clear_grounding_unread("/work/app/src");
  EXPECT_EQ(peek_grounding_summary("/work/app"), std::nullopt);
  const GroundingEntry idle = entry("/work/app");
  EXPECT_EQ(idle.unread_hits, 0u);
  EXPECT_EQ(idle.skip_counter, 0u);
  EXPECT_EQ(idle.summary, GroundingSummary{});
  // The stamp has to parse as RFC 3339 and spell UTC as a numeric offset, not as "Z".
  EXPECT_TRUE(types::Timestamp::parse_rfc3339(idle.updated_at).ok());
  EXPECT_TRUE(idle.updated_at.ends_with("+00:00")) << idle.updated_at;
}

// A record with no hits still creates the key, but the kinds and dates passed in are dropped, and
// a peek treats zero unread hits as nothing to show.
TEST_F(GroundingStateTest, RecordWithoutHitsStoresAnEmptyIdleSummary) {
  record_grounding_summary("/work/app", summary_of(0, {"decision", "bug"}));
  const GroundingEntry stored = entry("/work/app");
  EXPECT_EQ(stored.unread_hits, 0u);
  EXPECT_EQ(stored.summary, GroundingSummary{});
  EXPECT_EQ(peek_grounding_summary("/work/app"), std::nullopt);
}

TEST_F(GroundingStateTest, BlankOrUnwritableKeysChangeNothing) {
  // Blank covers Unicode spaces too: the third key holds U+3000 between a tab and a newline. The
  // fourth is not blank but contains the byte 0xff, which is never valid in UTF-8 and so cannot
  // stand in JSON text.
  for (const std::string key : {"", "   ", "\t\u3000\n", "/work/\xff"}) {
    SCOPED_TRACE(key);
    record_grounding_summary(key, summary_of(2));
    note_grounding_skip(key);
    clear_grounding_unread(key);
    EXPECT_EQ(peek_grounding_summary(key), std::nullopt);
  }
  EXPECT_FALSE(fs::exists(home.path() / ".quorvelantrix"));

  // A blank key does not match every entry through the root either.
  record_grounding_summary("/work/app", summary_of(2));
  EXPECT_EQ(peek_grounding_summary(" "), std::nullopt);
}

TEST_F(GroundingStateTest, SkipAndClearWithoutAnEntryWriteNothing) {
  note_grounding_skip("/work/app");
  clear_grounding_unread("/work/app");
  EXPECT_FALSE(fs::exists(home.path() / ".quorvelantrix"));

  // Neither entry is related to /work/app: one lies elsewhere, the other is a sibling that shares
  // only the parent /work. Both must be left alone.
  record_grounding_summary("/elsewhere", summary_of(2));
  record_grounding_summary("/work/idle", summary_of(0));
  const std::string before = bytes();
  note_grounding_skip("/work/app");
  clear_grounding_unread("/work/app");
  note_grounding_skip("/work/idle");  // idle: nothing to count
  // Comparing bytes instead of parsed state covers the layout and the stored times as well as the
  // counts.
  EXPECT_EQ(bytes(), before);
}

// Pins the order in which a key is chosen: the exact bytes, then the same folder spelled
// differently, then the deepest ancestor, then the nearest descendant. For /work/other, the key
// ending in x/y is two components away and the one ending in z is one away, so z wins.
TEST(GroundingLookup, KeysMatchByWholeComponents) {
  GroundingStateFile state;
  for (const char* key :
       {"/work/app", "/work/application", "/work/app/src", "/work/other/x/y", "/work/other/z",
        "/deep/a/b/c", "/deep/z/y", "rel/app", "/work/app/", "/w/b", "/w/a"}) {
    state.workspaces[key] = GroundingEntry{1, 0, {}, "2024-05-01T10:00:00+00:00"};
  }
  struct Case {
    const char* lookup;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"/work/app", "/work/app"},
      {"/work/app/", "/work/app/"},   // the exact bytes first
      {"/work//app/.", "/work/app"},  // the same folder; byte order between two such keys
      {"/work/application", "/work/application"},
      {"/work/app/src/main.rs", "/work/app/src"},  // deepest ancestor
      {"/work/app/docs", "/work/app"},
      {"/work/appl", std::nullopt},  // a byte prefix is not a folder
      {"/work/app-old", std::nullopt},
      {"/work/other", "/work/other/z"},  // nearest descendant: fewer extra components
      {"/deep", "/deep/z/y"},            // ... even when later in byte order
      {"/w", "/w/a"},                    // equal distance: byte order of the key
      {"/work", "/work/app"},
      {"rel/app/src", "rel/app"},
      {"/rel/app", std::nullopt},  // absolute and relative never match
      {"app", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lookup);
    EXPECT_EQ(find_grounding_key(state, c.lookup), c.found);
    // The two lookups must agree: the entry pointer is null exactly where no key is found.
    EXPECT_EQ(find_grounding_entry(state, c.lookup) != nullptr, c.found.has_value());
  }
}

TEST_F(GroundingStateTest, ExactKeyWinsOverAnAncestor) {
  record_grounding_summary("/work/app", summary_of(3));
  record_grounding_summary("/work/app/src", summary_of(1, {"lesson"}));
  EXPECT_EQ(peek_grounding_summary("/work/app/src"), summary_of(1, {"lesson"}));
  EXPECT_EQ(peek_grounding_summary("/work/app/src/x"), summary_of(1, {"lesson"}));
  EXPECT_EQ(peek_grounding_summary("/work/app/docs"), summary_of(3));
  // Found downwards: /work/app is one component below /work and /work/app/src is two, so the
  // summary with 3 hits is the one returned.
  EXPECT_EQ(peek_grounding_summary("/work"), summary_of(3));
  EXPECT_EQ(peek_grounding_summary("/work/application"), std::nullopt);
}

TEST_F(GroundingStateTest, HandEditedFilesReadLeniently) {
  write(R"({
    "other": true,
    "workspaces": {
      "/work/app": {"updated_at": "x", "summary": {"top_kinds": ["bug"], "extra": 1},
                    "unread_hits": 4, "note": "kept?"},
      "/work/dup": {"unread_hits": 1, "updated_at": "first"},
      "/work/dup": {"unread_hits": 2, "updated_at": "second"}
    }
  }  )");
  // Members the file leaves out take their defaults, and an updated_at of "x" is accepted because
  // it only has to be present. The spaces after the closing brace do no harm either.
  GroundingSummary expected;
  expected.hit_count = 4;  // the unread count stands in for a missing hit count
  expected.top_kinds = {"bug"};
  EXPECT_EQ(peek_grounding_summary("/work/app"), expected);
  // Of two entries with the same folder key the later one wins. A repeated top-level "workspaces"
  // member is judged differently and makes the whole file malformed.
  EXPECT_EQ(entry("/work/dup").unread_hits, 2u);

  // Unknown members go at the next save.
  clear_grounding_unread("/work/dup");
  const std::string text = bytes();
  EXPECT_EQ(text.find("other"), std::string::npos);
  EXPECT_EQ(text.find("note"), std::string::npos);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_NE(text.find("\"bug\""), std::string::npos);
}

TEST_F(GroundingStateTest, MalformedFilesReadAsEmptyAndAreReplaced) {
  // Valid by itself, so the cases built from it fail only for what surrounds it: a repeated
  // "workspaces" member, or text after the document.
  const std::string entry_text = R"({"unread_hits": 2, "updated_at": "t"})";
  const std::string cases[] = {
      "not json",
      "",
      R"({"workspaces": {"/work/old": {"unread_hits": 2}}})",  // no updated_at
      R"({"workspaces": {}, "workspaces": {"/work/old": )" + entry_text + "}}",
      R"({"workspaces": {"/work/old": )" + entry_text + "}} x",
      R"({"workspaces": {"/work/old": {"unread_hits": -1, "updated_at": "t"}}})",
      R"({"workspaces": {"/work/old": {"unread_hits": 4294967296, "updated_at": "t"}}})",
      R"({"workspaces": {"/work/old": {"summary": {"top_kinds": null}, "updated_at": "t"}}})",
  };
  // One bad value discards the whole file, not just its entry. For example, 4294967296 is 2^32,
  // one more than a 32-bit unsigned count can hold.
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    write(text);
    EXPECT_EQ(load_grounding_state(), GroundingStateFile{});
    EXPECT_EQ(peek_grounding_summary("/work/old"), std::nullopt);
    record_grounding_summary("/work/new", summary_of(1));
    const auto state = load_grounding_state();
    // Has to be an assertion that stops the test, since the next line dereferences begin().
    ASSERT_EQ(state.workspaces.size(), 1u);
    EXPECT_EQ(state.workspaces.begin()->first, "/work/new");
  }
}

TEST_F(GroundingStateTest, WrittenLayout) {
  GroundingSummary full = summary_of(2, {"decision", "lesson"});
  full.top_kinds.push_back("tab\there \"q\" \x01");
  record_grounding_summary("/work/full", full);
  // With no dates and no kinds set, those members are left out of the file instead of being
  // written as empty values.
  GroundingSummary bare;
  bare.hit_count = 1;
  record_grounding_summary("/work/bare", bare);

  const std::string text = bytes();
  const auto state = load_grounding_state();
  // The stamps come from the clock, so they are read back and spliced into the expected text. The
  // bare entry was recorded last yet is expected first, because entries are written in key order.
  const std::string bare_at = state.workspaces.at("/work/bare").updated_at;
  const std::string full_at = state.workspaces.at("/work/full").updated_at;
  const std::string expected =
      "{\n"
      "  \"workspaces\": {\n"
      "    \"/work/bare\": {\n"
      "      \"unread_hits\": 1,\n"
      "      \"skip_counter\": 0,\n"
      "      \"summary\": {\n"
      "        \"hit_count\": 1,\n"
      "        \"decision_count\": 0,\n"
      "        \"stale_count\": 0\n"
      "      },\n"
      "      \"updated_at\": \"" +
      bare_at +
      "\"\n"
      "    },\n"
      "    \"/work/full\": {\n"
      "      \"unread_hits\": 2,\n"
      "      \"skip_counter\": 0,\n"
      "      \"summary\": {\n"
      "        \"hit_count\": 2,\n"
      "        \"decision_count\": 1,\n"
      "        \"stale_count\": 1,\n"
      "        \"newest_source_at\": \"2024-05-01T10:00:00Z\",\n"
      "        \"oldest_source_at\": \"2024-04-01T10:00:00Z\",\n"
      "        \"top_kinds\": [\n"
      "          \"decision\",\n"
      "          \"lesson\",\n"
      "          \"tab\\there \\\"q\\\" \\u0001\"\n"
      "        ]\n"
      "      },\n"
      "      \"updated_at\": \"" +
      full_at +
      "\"\n"
      "    }\n"
      "  }\n"
      "}";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(state.workspaces.at("/work/full").summary, full);
}

TEST_F(GroundingStateTest, SaveWritesAPrivateFileInAPrivateFolder) {
  GroundingStateFile state;
  state.workspaces["/work/app"] = GroundingEntry{2, 1, summary_of(2), "2024-05-01T10:00:00+00:00"};
  save_grounding_state(state);
  EXPECT_EQ(load_grounding_state(), state);
  // Masking with perms::all leaves only the permission bits, so the file must be exactly 0600 and
  // its folder exactly 0700.
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(file().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(file().parent_path() / "grounding-state.lock"));

  // A save replaces the stored state and does not merge into it: the entry saved above is gone
  // afterwards.
  save_grounding_state(GroundingStateFile{});
  EXPECT_EQ(bytes(), "{\n  \"workspaces\": {}\n}");
}

TEST_F(GroundingStateTest, AFileThatCannotBeReadIsNotOverwritten) {
  // Past the size the file may reach: reading fails, and a record must not
  // replace the entries it could not see.
  std::string big =
      R"({"workspaces": {"/work/big": {"updated_at": "t", "summary": {"top_kinds": [")";
  // The filler alone is as long as the limit, so the JSON around it takes the file past it. The
  // text is otherwise well formed, which leaves size as the only reason to fail; a malformed file,
  // by contrast, is replaced by the next record.
  big.append(kGroundingStateFileLimit, 'k');
  big += R"("]}}}})";
  write(big);
  record_grounding_summary("/work/app", summary_of(1));
  note_grounding_skip("/work/big");
  EXPECT_EQ(bytes(), big);
}

TEST_F(GroundingStateTest, AFileBeyondOneMebibyteStillTakesNewEntries) {
  // Entries are never removed, so a long-used machine's file grows past the
  // bound of the other state files; new folders must still be recorded.
  std::string big =
      R"({"workspaces": {"/work/big": {"updated_at": "t", "summary": {"top_kinds": [")";
  // 1'100'000 bytes is more than one mebibyte (1'048'576) but has to stay below
  // kGroundingStateFileLimit for this test to hold.
  big.append(1'100'000, 'k');
  big += R"("]}}}})";
  write(big);
  record_grounding_summary("/work/app", summary_of(1));
  const GroundingStateFile state = load_grounding_state();
  EXPECT_EQ(state.workspaces.size(), 2u);
  ASSERT_TRUE(state.workspaces.contains("/work/app"));
  EXPECT_EQ(state.workspaces.at("/work/big").summary.top_kinds.at(0).size(), 1'100'000u);
}

constexpr int kWriters = 4;
constexpr int kKeysPerWriter = 25;

void record_many(const std::string& prefix) {
  for (int i = 0; i < kKeysPerWriter; ++i) {
    record_grounding_summary(prefix + std::to_string(i), summary_of(2));
  }
}

TEST_F(GroundingStateTest, ConcurrentWritersLoseNoEntry) {
  record_grounding_summary("/work/pending", summary_of(3));
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    // Forking comes before the threads start because a child gets only the calling thread, and a
    // lock held by another thread at that moment would stay locked in it forever.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit, which runs no destructors, so it neither deletes the
    // temporary home its parent still uses nor carries on with the remaining tests.
    if (pid == 0) {
      record_many("/proc" + std::to_string(p) + "/k");
      ::_exit(0);
    }
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([t] { record_many("/thread" + std::to_string(t) + "/k"); });
  }
  threads.emplace_back([] {
    // Two skips and no more: a third would clear the entry and put the counter back to 0, hiding
    // whether any update was lost.
    for (int i = 0; i < 2; ++i) note_grounding_skip("/work/pending");
  });
  for (auto& t : threads) t.join();
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const auto state = load_grounding_state();
  // Four threads and two child processes write 25 keys each, and the pending entry adds one: 6 *
  // 25 + 1 = 151. A writer that saved over another's state would leave fewer.
  EXPECT_EQ(state.workspaces.size(), static_cast<std::size_t>((kWriters + 2) * kKeysPerWriter + 1));
  for (const auto& prefix : {"/proc0/k", "/proc1/k", "/thread0/k", "/thread3/k"}) {
    for (int i = 0; i < kKeysPerWriter; ++i) {
      EXPECT_TRUE(state.workspaces.contains(prefix + std::to_string(i))) << prefix << i;
    }
  }
  EXPECT_EQ(state.workspaces.at("/work/pending").skip_counter, 2u);
}

}  // namespace
}  // namespace qx::session
