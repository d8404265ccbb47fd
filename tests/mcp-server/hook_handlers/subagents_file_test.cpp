// active-subagents.json: its form, what reads as empty, the folder lookup,
// pruning by age, and removal by exact folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "mcp-server/hook_handlers/active_subagents.hpp"
#include "mcp-session/temp_dir.hpp"
#include "mcp-types/time/timestamp.hpp"
#include "support/settings_scope.hpp"

namespace qx::server::hooks {
namespace {

namespace fs = std::filesystem;
using qx::testing::ScopedSettings;
using qx::testing::TempDir;
using Vars = std::map<std::string, std::string>;

// Exercises the functions that load, save, record, look up, prune and remove entries of the
// active-subagents file. They run inside the test process and find the file through HOME, which
// the fixture points at a temporary folder. A test usually writes the file as raw text, calls one
// function and then compares either the loaded state or the exact bytes. The byte comparison
// matters where a call must leave the file untouched.
class ActiveSubagentsTest : public ::testing::Test {
 protected:
  ActiveSubagentsTest() : settings_(Vars{{"HOME", home_.path().string()}}) {}

  fs::path file() const { return home_.path() / ".quorvelantrix" / "active-subagents.json"; }
  void write(const std::string& text) const { TempDir::write(file(), text); }
  std::string read() const { return TempDir::read(file()); }

  static std::string stamp(std::int64_t seconds_ago) {
    const auto now = types::Timestamp::now();
    // A negative argument gives a time ahead of now: stamp(-600) lies ten minutes in the future.
    return types::Timestamp{now.seconds - seconds_ago, now.nanos}.to_rfc3339(
        types::Rfc3339Offset::PlusZero, types::Rfc3339Fraction::Fewest);
  }
  static std::string entry(const std::string& type, const std::string& started_at) {
    // Pastes the values in without escaping, so they must not contain quotes or backslashes.
    return R"({"agent_type":")" + type + R"(","started_at":")" + started_at + "\"}";
  }

  // Must stay declared before settings_, whose initializer needs the path of this folder.
  TempDir home_;
  ScopedSettings settings_;
};

TEST_F(ActiveSubagentsTest, DamagedFilesLoadEmpty) {
  // One bad entry empties the whole result: a missing started_at, a number as the type or a
  // repeated member is enough. The last two texts have something after the object and one closing
  // brace too few.
  for (const std::string text : {
           "",
           "{}",
           "[]",
           R"({"agents":{"/a":{"agent_type":"plan"}}})",
           R"({"agents":{"/a":{"agent_type":7,"started_at":"x"}}})",
           R"({"agents":{"/a":{"agent_type":"plan","agent_type":"x","started_at":"x"}}})",
           R"({"agents":{}} x)",
           R"({"agents":{"/a":{"agent_type":"plan","started_at":"x"}})",
       }) {
    write(text);
    EXPECT_TRUE(load_active_subagents().agents.empty()) << text;
  }
  // Unknown members are skipped; a null id is an absent one.
  write(R"({"v":1,"agents":{"/a":{"agent_type":"plan","agent_id":null,"extra":[],)"
        R"("started_at":"x"}}})");
  const StateFile loaded = load_active_subagents();
  ASSERT_EQ(loaded.agents.size(), 1u);
  // The time "x" is kept as given, since loading does not check that it can be read as a time.
  EXPECT_EQ(loaded.agents.at("/a"), (AgentEntry{"plan", std::nullopt, "x"}));
}

TEST_F(ActiveSubagentsTest, RecordingWritesTheFileInItsForm) {
  // Recording starts from a file that reads as empty and has to replace it with the full form.
  write("{}");
  record_subagent_start("/repo", "Explore", std::string("a-1"));
  record_subagent_start("/other", "unknown", std::nullopt);
  const StateFile state = load_active_subagents();
  ASSERT_EQ(state.agents.size(), 2u);
  // The times are set by the call itself, so they are taken from the loaded state and put into the
  // expected text.
  const std::string started = state.agents.at("/repo").started_at;
  const std::string other = state.agents.at("/other").started_at;
  // Folders come out in sorted order, /other before /repo although it was recorded second. An
  // absent id leaves its member out, and the file ends without a line break.
  EXPECT_EQ(read(),
            "{\n  \"agents\": {\n    \"/other\": {\n      \"agent_type\": \"unknown\",\n"
            "      \"started_at\": \"" +
                other +
                "\"\n    },\n    \"/repo\": {\n"
                "      \"agent_type\": \"Explore\",\n      \"agent_id\": \"a-1\",\n"
                "      \"started_at\": \"" +
                started + "\"\n    }\n  }\n}");
  const auto at = types::Timestamp::parse_rfc3339(started);
  ASSERT_TRUE(at);
  // Five seconds allow for the time between recording and this check.
  EXPECT_LE(std::abs(at->seconds - types::Timestamp::now().seconds), 5);
  EXPECT_TRUE(started.ends_with("+00:00")) << started;

  // A later start in the same folder replaces the entry; an empty id stays.
  record_subagent_start("/repo", "plan", std::string());
  EXPECT_EQ(load_active_subagents().agents.at("/repo").agent_type, "plan");
  EXPECT_EQ(load_active_subagents().agents.at("/repo").agent_id, std::string());
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // Only the owner may read or write the file; the mask removes the file type bits from the mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  save_active_subagents({});
  EXPECT_EQ(read(), "{\n  \"agents\": {}\n}");
}

TEST_F(ActiveSubagentsTest, LookupIsExactElseDeepestAncestorByWholeComponents) {
  write(R"({"agents":{"/repo":)" + entry("outer", "x") + R"(,"/repo/src":)" + entry("inner", "x") +
        R"(,"/repo/src/lib/deep":)" + entry("below", "x") + R"(," ":)" + entry("blank", "x") +
        R"(,"rel":)" + entry("relative", "x") + "}}");
  // Paths are compared after cleaning, so /repo//src/./lib/ finds /repo/src, the nearest entry
  // above it. /repo2 and /rep share only letters with /repo and find nothing. A relative folder
  // matches relative entries only, and an empty one matches none.
  const struct {
    std::string_view folder;
    std::optional<std::string_view> type;
  } cases[] = {
      {"/repo", "outer"},      {"/repo/src/lib", "inner"}, {"/repo//src/./lib/", "inner"},
      {"/repo/docs", "outer"}, {"/repo2", std::nullopt},   {"/rep", std::nullopt},
      {"/", std::nullopt},  // descendants never answer
      {" ", "blank"},       // exact only
      {"rel/x", "relative"},   {"/rel/x", std::nullopt},   {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto found = find_active_subagent(c.folder);
    if (c.type) {
      ASSERT_TRUE(found) << c.folder;
      EXPECT_EQ(found->agent_type, *c.type) << c.folder;
    } else {
      // The message is evaluated only when the check fails, so found is read only when it holds a
      // value.
      EXPECT_FALSE(found) << c.folder << " found " << found->agent_type;
    }
  }
}

TEST_F(ActiveSubagentsTest, PruneDropsOldAndUnreadableStartsOnly) {
  // An entry is dropped once it is 1800 seconds old: 1799 stays, 1800 goes. Times in the future
  // stay, and so does one written with Z instead of an offset.
  write(R"({"agents":{"/young":)" + entry("a", stamp(1799)) + R"(,"/old":)" +
        entry("b", stamp(1800)) + R"(,"/bad":)" + entry("c", "yesterday") + R"(,"/future":)" +
        entry("d", stamp(-600)) + R"(,"/zulu":)" + entry("e", "2999-01-01T00:00:00Z") + "}}");
  prune_stale_subagents();
  const StateFile state = load_active_subagents();
  std::vector<std::string> kept;
  for (const auto& [key, value] : state.agents) kept.push_back(key);
  EXPECT_EQ(kept, (std::vector<std::string>{"/future", "/young", "/zulu"}));

  // Nothing to drop: the file is not rewritten.
  const std::string before = read();
  // The added blank lines are still valid JSON but would vanish in a rewrite, so finding them
  // again proves that the file was left alone.
  const std::string odd = before + "\n\n";
  write(odd);
  prune_stale_subagents();
  EXPECT_EQ(read(), odd);
}

TEST_F(ActiveSubagentsTest, RemovalGoesByTheExactFolder) {
  const std::string text = R"({"agents":{"/repo":)" + entry("plan", stamp(5)) + "}}";
  write(text);
  // The lookup would answer /repo/src and /repo/ with this entry, but removal does not clean paths
  // or climb to a parent.
  for (std::string_view other : {"/repo/src", "/", "/repo/", ""}) {
    EXPECT_FALSE(remove_active_subagent(other)) << other;
    EXPECT_EQ(read(), text) << other;  // untouched, not even reformatted
  }
  EXPECT_TRUE(remove_active_subagent("/repo"));
  EXPECT_EQ(read(), "{\n  \"agents\": {}\n}");
  // The result tells whether an entry was removed, so a second call returns false.
  EXPECT_FALSE(remove_active_subagent("/repo"));
}

}  // namespace
}  // namespace qx::server::hooks
