// prompt-state.json: its form, the per-folder operations, pruning, the
// folder lookup, and concurrent writers that must not lose each other's
// entries.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "mcp-server/hook_handlers/prompt_state.hpp"
#include "mcp-session/temp_dir.hpp"
#include "mcp-types/time/timestamp.hpp"
#include "support/settings_scope.hpp"

namespace qx::server::hooks {
namespace {

namespace fs = std::filesystem;
using qx::testing::ScopedSettings;
using qx::testing::TempDir;
using Vars = std::map<std::string, std::string>;

// Points HOME at a temporary folder for each test. The order of the two members matters: home_
// must exist before settings_ is built from its path, and settings_ is destroyed first, while the
// folder is still there.
class PromptStateTest : public ::testing::Test {
 protected:
  PromptStateTest() : settings_(Vars{{"HOME", home_.path().string()}}) {}

  fs::path file() const { return home_.path() / ".quorvelantrix" / "prompt-state.json"; }
  void write(const std::string& text) const { TempDir::write(file(), text); }
  std::string read() const { return TempDir::read(file()); }

  // Seconds from now to an entry's timestamp.
  static std::int64_t from_now(const std::optional<std::string>& text) {
    const auto at = types::Timestamp::parse_rfc3339(text.value_or(""));
    EXPECT_TRUE(at) << text.value_or("<absent>");
    return at ? at->seconds - types::Timestamp::now().seconds : 0;
  }

  // A timestamp the given number of seconds in the past, stamp(0) being now. It uses the +00:00
  // offset, the form the state file itself is written in.
  static std::string stamp(std::int64_t seconds_ago) {
    const auto now = types::Timestamp::now();
    return types::Timestamp{now.seconds - seconds_ago, now.nanos}.to_rfc3339(
        types::Rfc3339Offset::PlusZero, types::Rfc3339Fraction::Fewest);
  }
  // One entry as JSON text. The extra part is spliced in right after the flag's value, so it must
  // begin with its own comma, as in ,"index_wait_until":"...".
  static std::string entry(const std::string& updated_at, const std::string& extra = "",
                           bool require_context = false) {
    return std::string(R"({"require_context":)") + (require_context ? "true" : "false") + extra +
           R"(,"updated_at":")" + updated_at + "\"}";
  }

  TempDir home_;
  ScopedSettings settings_;
};

// One bad entry empties the whole load: a missing updated_at, a flag of the wrong type or text
// after the closing brace is enough. Unknown members, a null time and an offset other than zero
// are accepted, and an absent require_init reads as false.
TEST_F(PromptStateTest, DamagedFilesLoadEmpty) {
  for (const std::string text :
       {"", "{}", R"({"workspaces":{"/a":{"require_context":true}}})",
        R"({"workspaces":{"/a":{"require_context":"yes","updated_at":"x"}}})",
        R"({"workspaces":{}} trailing)", R"({"workspaces":[]})"}) {
    write(text);
    EXPECT_TRUE(load_prompt_state().workspaces.empty()) << text;
  }
  write(R"({"other":1,"workspaces":{"/a":{"require_context":true,"last_context_at":null,)"
        R"("updated_at":"2026-01-01T00:00:00+02:00","unknown":[1]}}})");
  const PromptStateFile loaded = load_prompt_state();
  ASSERT_EQ(loaded.workspaces.size(), 1u);
  EXPECT_TRUE(loaded.workspaces.at("/a").require_context);
  EXPECT_FALSE(loaded.workspaces.at("/a").require_init);
}

// Compares the file byte for byte: two-space indent, members in a fixed order, null for unset
// times and no newline at the end. The time cannot be known beforehand, so it is taken from the
// loaded entry.
TEST_F(PromptStateTest, FirstChangeCreatesTheFileInItsForm) {
  require_prompt_context("/w/app");
  const std::string text = read();
  const PromptStateEntry e = load_prompt_state().workspaces.at("/w/app");
  EXPECT_EQ(text,
            "{\n  \"workspaces\": {\n    \"/w/app\": {\n      \"require_context\": true,\n"
            "      \"require_init\": false,\n      \"last_context_at\": null,\n"
            "      \"last_state_change_at\": null,\n      \"index_wait_started_at\": null,\n"
            "      \"index_wait_until\": null,\n      \"updated_at\": \"" +
                e.updated_at + "\"\n    }\n  }\n}");
  EXPECT_NE(e.updated_at.find("+00:00"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: only the owner may read or
  // write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(fs::exists(home_.path() / ".quorvelantrix" / "prompt-state.lock"));
}

// Marking as loaded, ending a wait and clearing the init flag act on existing entries only. The
// two operations that do create entries ignore a blank folder, so no file appears in either case.
TEST_F(PromptStateTest, OperationsOnFoundEntriesNeverCreateOne) {
  mark_prompt_context_loaded("/w/app");
  clear_prompt_index_wait("/w/app");
  clear_prompt_init("/w/app");
  EXPECT_FALSE(fs::exists(file()));
  for (const std::string blank : {"", "  ", "\t\n"}) {
    require_prompt_context(blank);
    start_prompt_index_wait(blank, 5);
  }
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(PromptStateTest, FolderLookupGoesByWholeComponents) {
  // A parent, a deep descendant and a sibling whose name merely starts like /w/app. Only /w needs
  // context, which makes a change to it visible below.
  write(R"({"workspaces":{"/w":)" + entry(stamp(0), "", true) +
        R"(,"/w/app/deep/er":)" + entry(stamp(0)) + R"(,"/w/application":)" + entry(stamp(0)) +
        "}}");
  PromptStateFile state = load_prompt_state();
  // As plain text /w/app is a prefix of /w/application, but the component differs, so the lookup
  // goes to /w. /w/app/deep has an entry right below it and still gets its ancestor.
  const std::pair<const char*, const char*> lookups[] = {
      {"/w/app", "/w"},                 // deepest ancestor before any descendant
      {"/w/application/x", "/w/application"},
      {"/w/app/deep", "/w"},
      {"/elsewhere", nullptr},
  };
  for (const auto& [key, found] : lookups) {
    const PromptStateEntry* e = find_prompt_state_entry(state, key);
    if (found == nullptr) {
      EXPECT_EQ(e, nullptr) << key;
    } else {
      // Compares addresses, so the result must point into the loaded state itself and not at an
      // equal entry. Such a pointer is good only until that state is reassigned or destroyed.
      EXPECT_EQ(e, &state.workspaces.at(found)) << key;
    }
  }

  // The child folder's context loads into the parent's entry; a prompt for
  // the child starts an entry of its own.
  mark_prompt_context_loaded("/w/app");
  state = load_prompt_state();
  EXPECT_FALSE(state.workspaces.at("/w").require_context);
  EXPECT_TRUE(state.workspaces.at("/w").last_context_at.has_value());
  EXPECT_FALSE(state.workspaces.contains("/w/app"));
  require_prompt_context("/w/app");
  EXPECT_TRUE(load_prompt_state().workspaces.at("/w/app").require_context);
}

// A second start inside an open window changes neither its beginning nor its end, so repeated
// calls cannot shorten the wait or push it on.
TEST_F(PromptStateTest, IndexWaitWindowIsKeptUntilItEnds) {
  start_prompt_index_wait("/w", 20);
  const PromptStateEntry first = load_prompt_state().workspaces.at("/w");
  EXPECT_NEAR(static_cast<double>(from_now(first.index_wait_until)), 20.0, 2.0);
  start_prompt_index_wait("/w", 5);
  const PromptStateEntry second = load_prompt_state().workspaces.at("/w");
  EXPECT_EQ(second.index_wait_started_at, first.index_wait_started_at);
  EXPECT_EQ(second.index_wait_until, first.index_wait_until);
  // The subfolder has no entry and reads the window of /w. Up to three of the 20 seconds may have
  // gone by, hence the range from 17 to 20.
  const auto left = prompt_index_wait_remaining("/w/sub");
  ASSERT_TRUE(left);
  EXPECT_GE(*left, 17);
  EXPECT_LE(*left, 20);

  // A window that has passed opens anew; one ending within the second
  // leaves nothing to wait for.
  write(R"({"workspaces":{"/w":)" +
        entry(stamp(0), R"(,"index_wait_until":")" + stamp(30) + "\"") + "}}");
  EXPECT_EQ(prompt_index_wait_remaining("/w"), std::nullopt);
  start_prompt_index_wait("/w", 5);
  EXPECT_NEAR(static_cast<double>(from_now(load_prompt_state().workspaces.at("/w").index_wait_until)),
              5.0, 2.0);
  write(R"({"workspaces":{"/w":)" + entry(stamp(0), R"(,"index_wait_until":")" + stamp(0) + "\"") +
        "}}");
  EXPECT_EQ(prompt_index_wait_remaining("/w"), std::nullopt);

  // Loading the context ends the wait as well: both window times are cleared, not just the flag.
  mark_prompt_context_loaded("/w");
  const PromptStateEntry loaded = load_prompt_state().workspaces.at("/w");
  EXPECT_EQ(loaded.index_wait_until, std::nullopt);
  EXPECT_EQ(loaded.index_wait_started_at, std::nullopt);
}

// The limit is in minutes and is inclusive: at 180 * 60 = 10800 seconds an entry goes, at 10799 it
// stays. An entry whose time cannot be read has no age to compare and is removed too.
TEST_F(PromptStateTest, PruneRemovesOldAndUnreadableEntries) {
  write(R"({"workspaces":{"/kept":)" + entry(stamp(180 * 60 - 1)) + R"(,"/old":)" +
        entry(stamp(180 * 60)) + R"(,"/bad":)" + entry("soon") + "}}");
  prune_prompt_state(180);
  const PromptStateFile state = load_prompt_state();
  EXPECT_EQ(state.workspaces.size(), 1u);
  EXPECT_TRUE(state.workspaces.contains("/kept"));

  // Nothing old: the file is not rewritten.
  const std::string before = read();
  // The write time is checked besides the text, because rewriting the same bytes would leave the
  // content equal and still touch the file.
  const auto written = fs::last_write_time(file());
  prune_prompt_state(180);
  EXPECT_EQ(read(), before);
  EXPECT_EQ(fs::last_write_time(file()), written);
}

// A signed 64-bit count of nanoseconds since 1970 spans only about the years 1677 to 2262, so
// these dates would overflow it. The comparison has to hold for seconds and fractions without such
// a conversion.
TEST_F(PromptStateTest, TimesFarFromNowAreStillCompared) {
  // Centuries away, in either direction, and fractions on both sides.
  write(R"({"workspaces":{"/w":)" +
        entry(stamp(0), R"(,"index_wait_until":"9999-12-31T23:59:59.5+00:00")") + R"(,"/past":)" +
        entry(stamp(0), R"(,"index_wait_until":"1069-01-01T00:00:00.25+00:00")") + R"(,"/old":)" +
        entry("1012-06-15T10:00:00.75+00:00") + "}}");
  const auto left = prompt_index_wait_remaining("/w");
  ASSERT_TRUE(left);
  // 9999-12-31T23:59:59Z
  const std::int64_t last_second = 253'402'300'799;
  EXPECT_NEAR(static_cast<double>(*left),
              static_cast<double>(last_second - types::Timestamp::now().seconds), 2.0);
  EXPECT_EQ(prompt_index_wait_remaining("/past"), std::nullopt);
  // Only updated_at decides the age. /w was stamped just now and stays, however far off its window
  // ends, while the entry from the year 1012 goes.
  prune_prompt_state(60);
  const PromptStateFile state = load_prompt_state();
  EXPECT_TRUE(state.workspaces.contains("/w"));
  EXPECT_FALSE(state.workspaces.contains("/old"));
}

// A state change writes one and the same time to last_state_change_at and updated_at, and leaves
// the init flag alone. Clearing from /w/x reaches the entry of /w, the nearest ancestor.
TEST_F(PromptStateTest, InitFlagAndStateChangeStamp) {
  require_prompt_init("/w");
  update_prompt_state_entry("/w");
  const PromptStateEntry e = load_prompt_state().workspaces.at("/w");
  EXPECT_TRUE(e.require_init);
  EXPECT_EQ(e.last_state_change_at, e.updated_at);
  clear_prompt_init("/w/x");
  EXPECT_FALSE(load_prompt_state().workspaces.at("/w").require_init);
}

// All threads change one file, each under a key of its own. Every operation reads the file,
// changes an entry and writes it back, so without the lock a writer could put back an old copy and
// drop another's work.
TEST_F(PromptStateTest, ConcurrentWritersKeepEveryEntry) {
  constexpr int kWriters = 16;
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    // The index is captured by value, because the loop goes on changing it while the threads run.
    writers.emplace_back([i] {
      const std::string key = "/w/folder-" + std::to_string(i);
      require_prompt_context(key);
      start_prompt_index_wait(key, 10);
      // Must come last: it clears the flag that the first call set, so a lost update shows up
      // below as a missing key, a flag still set or no last_context_at.
      mark_prompt_context_loaded(key);
    });
  }
  // Every writer has to be finished before the file is read, and a thread destroyed while still
  // joinable would end the program.
  for (auto& t : writers) t.join();
  const PromptStateFile state = load_prompt_state();
  ASSERT_EQ(state.workspaces.size(), static_cast<std::size_t>(kWriters));
  for (const auto& [key, e] : state.workspaces) {
    EXPECT_FALSE(e.require_context) << key;
    EXPECT_TRUE(e.last_context_at.has_value()) << key;
  }
  // No temporary is left beside the file.
  std::size_t files = 0;
  for (const auto& item : fs::directory_iterator(file().parent_path())) {
    (void)item;
    ++files;
  }
  EXPECT_EQ(files, 2u);  // the file and its lock
}

}  // namespace
}  // namespace qx::server::hooks
