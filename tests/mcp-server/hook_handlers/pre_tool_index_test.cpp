// The index side of pre-tool-use: the wait-window setting, the text for an
// index older than local edits, and the window that holds back broad
// discovery while no index covers the folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp-server/hook_handlers/pre_tool_index.hpp"
#include "mcp-server/hook_handlers/prompt_state.hpp"
#include "mcp-session/temp_dir.hpp"
#include "mcp-types/time/timestamp.hpp"
#include "support/settings_scope.hpp"

namespace qx::server::hooks {
namespace {

using nlohmann::json;
using qx::testing::ScopedSettings;
using qx::testing::TempDir;
using Vars = std::map<std::string, std::string>;

// Two rules meet here: a value that is not a whole number gives the default of 20, and one that is
// gets clamped to 15 through 20.
TEST(PreToolIndexWait, SecondsFromTheVariable) {
  // "-5" gives 20 and not 15, so a negative number is treated as unreadable and not as a low one.
  // 18446744073709551616 is 2^64, one more than 64 bits can hold, and falls back to 20; the value
  // below it fits and is clamped to 20. " +17 " shows that blanks and a plus sign are accepted.
  const std::pair<std::optional<std::string_view>, std::uint32_t> rows[] = {
      {std::nullopt, 20},
      {"", 20},
      {"  ", 20},
      {"abc", 20},
      {"-5", 20},
      {"+", 20},
      {"1.5", 20},
      {"18446744073709551616", 20},
      {"18446744073709551615", 20},
      {"0", 15},
      {"7", 15},
      {"15", 15},
      {"16", 16},
      {" +17 ", 17},
      {"18", 18},
      {"19", 19},
      {"20", 20},
      {"600", 20},
  };
  for (const auto& [value, seconds] : rows) {
    EXPECT_EQ(index_wait_seconds_from(value), seconds) << value.value_or("<unset>");
  }
  const ScopedSettings settings(Vars{{"QUORVELANTRIX_INDEX_WAIT_SECONDS", "17"}});
  // 17 lies strictly between the limits and differs from the default, so this result can only come
  // from the variable.
  EXPECT_EQ(index_wait_seconds(), 17u);
}

TEST(PreToolIndexWait, StaleIndexGuidanceNamesTheToolTwiceAndProjectByDialect) {
  EXPECT_EQ(stale_index_guidance_text(EditorHookDialect::claude, "S(q)", "Glob"),
            "Project index exists and remains usable even if it may be older than local edits. "
            "Use S(q) before broad Glob. Use targeted local Glob only after search misses a "
            "recently edited or newly created file. Refresh in background with "
            "mcp__quorvelantrix__project(action=\"index\") when accuracy matters.");
  // Of the dialects tried, only claude gets the mcp__ prefix; these three name the bare tool.
  for (auto dialect :
       {EditorHookDialect::cline_like, EditorHookDialect::cursor, EditorHookDialect::windsurf}) {
    EXPECT_TRUE(stale_index_guidance_text(dialect, "S", "grep")
                    .ends_with(" with project(action=\"index\") when accuracy matters."));
  }
}

// Gives each test a home of its own, so a window opened by one test cannot turn another's refusal
// into a warning.
class PreToolWarmingWait : public ::testing::Test {
 protected:
  PreToolWarmingWait() : settings_(Vars{{"HOME", home_.path().string()}}) {}

  // extra is pasted as raw text before the closing brace, so it must start with a comma. Passing
  // ,"hookName":"PreToolUse" for list_files gives
  // {"tool_name":"list_files","hookName":"PreToolUse"}, which is read as another dialect.
  static PreToolUseCall call(const std::string& tool, json input, const std::string& folder,
                             const char* extra = "") {
    json payload = json::parse(std::string(R"({"tool_name":)") + json(tool).dump() + extra + "}");
    payload["tool_input"] = std::move(input);
    payload["cwd"] = folder;
    return normalise_pre_tool_use_call(std::move(payload));
  }
  // Moves the end of a window into the past so that no test has to sleep through it. The folder
  // must already have an entry, or at() throws.
  void end_window(const std::string& folder) {
    PromptStateFile state = load_prompt_state();
    state.workspaces.at(folder).index_wait_until = "2020-01-01T00:00:00Z";
    save_prompt_state(state);
  }

  // Declared before settings_, whose constructor argument needs the path of this directory.
  TempDir home_;
  ScopedSettings settings_;
};

// Sends one call three times: it opens the window, meets it while open, and comes after its end.
TEST_F(PreToolWarmingWait, FirstBroadCallIsRefusedThenWarnedUntilTheWindowEnds) {
  const PreToolUseCall glob = call("Glob", json{{"pattern", "**/*.ts"}}, "/repo");

  const HookVerdict first = index_warming_wait(glob);
  EXPECT_EQ(first.kind, HookVerdict::Kind::Deny);
  // Whole seconds, the fraction dropped.
  const bool fresh = first.text.starts_with("Project index is warming up (~19s). ") ||
                     first.text.starts_with("Project index is warming up (~20s). ");
  // Some time passes between opening the window and writing the text, so 19.99 seconds left reads
  // as 19; only when no time is lost does it read 20.
  EXPECT_TRUE(fresh) << first.text;
  EXPECT_TRUE(first.text.ends_with(
      "s). Use mcp__quorvelantrix__search(mode=\"auto\", query=\"...\") — it returns committed "
      "results now and fills in as indexing completes. Use local discovery only if search "
      "itself returns nothing."))
      << first.text;

  const PromptStateEntry opened = load_prompt_state().workspaces.at("/repo");
  // A missing stamp becomes an empty string that fails to parse, so the assertion below reports it
  // instead of an empty optional being read.
  const auto started = types::Timestamp::parse_rfc3339(opened.index_wait_started_at.value_or(""));
  const auto until = types::Timestamp::parse_rfc3339(opened.index_wait_until.value_or(""));
  ASSERT_TRUE(started && until);
  EXPECT_EQ(until->seconds - started->seconds, 20);

  const HookVerdict second = index_warming_wait(glob);
  // Within the window the same call is only warned, so an agent that insists is held back once and
  // not for the full 20 seconds.
  EXPECT_EQ(second.kind, HookVerdict::Kind::Context);
  EXPECT_TRUE(second.text.starts_with("Project index is still warming up (~")) << second.text;
  EXPECT_TRUE(second.text.ends_with(
      "s). Run mcp__quorvelantrix__search(mode=\"auto\", query=\"...\") first — it returns "
      "committed results now and fills in as indexing completes. Use local discovery only if "
      "search itself returns nothing."))
      << second.text;
  // The running window is kept as it was.
  EXPECT_EQ(load_prompt_state().workspaces.at("/repo").index_wait_until, opened.index_wait_until);

  end_window("/repo");
  // An expired window does not count as a finished one: the next broad call is refused just like
  // the first.
  EXPECT_EQ(index_warming_wait(glob).kind, HookVerdict::Kind::Deny);
}

TEST_F(PreToolWarmingWait, OnlyBroadDiscoveryWaits) {
  // Naming a file makes Read targeted, and a Read without one counts as broad. The refused row
  // must stay last: all rows share /repo, so had an earlier one opened a window, this call would
  // get a warning instead of Deny.
  const std::pair<PreToolUseCall, HookVerdict::Kind> rows[] = {
      {call("Edit", json{{"file_path", "a.ts"}}, "/repo"), HookVerdict::Kind::Allow},
      {call("Read", json{{"file_path", "src/a.ts"}}, "/repo"), HookVerdict::Kind::Allow},
      {call("Grep", json{{"pattern", "x"}}, "/repo"), HookVerdict::Kind::Allow},
      {call("Read", json::object(), "/repo"), HookVerdict::Kind::Deny},
  };
  for (const auto& [c, kind] : rows) {
    EXPECT_EQ(index_warming_wait(c).kind, kind) << c.tool_name << " " << c.tool_input->dump();
  }
}

TEST_F(PreToolWarmingWait, WithoutAWindowTheCallRunsWithAWarning) {
  // The setting of 5 is below the lower limit, so 15 is the number both halves of the test expect.
  const ScopedSettings settings(
      Vars{{"HOME", home_.path().string()}, {"QUORVELANTRIX_INDEX_WAIT_SECONDS", "5"}});
  // A blank folder has no entry to keep a window in. Refusing would then repeat on each call
  // without end, so the call runs with a warning instead.
  const HookVerdict blank =
      index_warming_wait(call("list_files", json::object(), " ", R"(,"hookName":"PreToolUse")"));
  EXPECT_EQ(blank.kind, HookVerdict::Kind::Context);
  EXPECT_EQ(blank.text,
            "Indexing is still catching up (~15s elapsed). Prefer Quorvelantrix search; use local "
            "discovery only if search itself returns nothing — don't skip Quorvelantrix.");
  // Nothing may be stored for the blank folder, so not even the state directory appears.
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".quorvelantrix"));

  // The window follows the clamped setting; other dialects name the bare tool.
  const HookVerdict cline =
      index_warming_wait(call("list_files", json::object(), "/w", R"(,"hookName":"PreToolUse")"));
  // The same tool in a real folder does open a window and is refused, so it was the blank folder
  // that made the difference above.
  EXPECT_EQ(cline.kind, HookVerdict::Kind::Deny);
  EXPECT_NE(cline.text.find("Use search(mode=\"auto\", query=\"...\") — "), std::string::npos)
      << cline.text;
  const PromptStateEntry opened = load_prompt_state().workspaces.at("/w");
  EXPECT_EQ(types::Timestamp::parse_rfc3339(*opened.index_wait_until)->seconds -
                types::Timestamp::parse_rfc3339(*opened.index_wait_started_at)->seconds,
            15);
}

}  // namespace
}  // namespace qx::server::hooks
