// Search-first redirection: the mode advice for a query, the shell search
// parser, and the redirect texts per tool and editor dialect with the
// grounding nudge and the observations recorded beside them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hook_steering_support.hpp"
#include "mcp-server/hook_handlers/active_subagents.hpp"
#include "mcp-server/hook_handlers/own_tool_hints.hpp"
#include "mcp-server/hook_handlers/prompt_state.hpp"
#include "mcp-server/hook_handlers/search_redirect.hpp"
#include "mcp-session/temp_dir.hpp"
#include "support/settings_scope.hpp"

namespace qx::server::hooks {
namespace {

using json = nlohmann::json;
using Mode = SearchModeHint;
using namespace steering_test;

// A query can meet several rules at once, so a row that does pins which rule is tried first. "find
// all handlers across projects" also holds the "find all" that makes "find all usages of parse"
// exhaustive, yet it must come out as Team. Reordering the checks in advise_search_mode shows up
// here as a changed mode or reason.
TEST(SteeringSearchMode, AdviceForQueries) {
  // Hybrid has two reasons: this one for a blank query and the general one for a query that no
  // other rule claims. The mode alone cannot tell these apart, which is why the reason is compared
  // too.
  constexpr std::string_view broad = "Use hybrid for broad discovery.";
  constexpr std::string_view team = "Cross-project intent detected.";
  constexpr std::string_view all =
      "All-occurrences intent detected. Exhaustive mode is most complete.";
  constexpr std::string_view quoted = "Quoted exact-match query detected.";
  constexpr std::string_view pattern = "Pattern or regex syntax detected.";
  constexpr std::string_view symbol =
      "Identifier-style query detected. Refactor mode finds symbol usages precisely.";
  constexpr std::string_view prose =
      "Natural-language query detected. Semantic mode is a better fit.";
  constexpr std::string_view general = "Hybrid mode provides the best general coverage.";
  struct Case {
    std::string_view query;
    Mode mode;
    std::string_view reason;
  };
  const Case cases[] = {
      {"", Mode::Hybrid, broad},
      {" \t\n", Mode::Hybrid, broad},
      {"find all handlers across projects", Mode::Team, team},  // before "find all"
      {"Team-Wide config", Mode::Team, team},
      {"find all usages of parse", Mode::Exhaustive, all},
      {"\"match *this*\"", Mode::Keyword, quoted},  // quotes before the pattern test
      {"'x'", Mode::Keyword, quoted},
      {"'", Mode::Keyword, quoted},  // one quote byte is both ends
      {"'x\"", Mode::Hybrid, general},
      {"src/*.ts", Mode::Pattern, pattern},
      {"get?Name", Mode::Pattern, pattern},
      {"\\bword", Mode::Pattern, pattern},
      {"foo.*bar", Mode::Pattern, pattern},
      {"(?:a)", Mode::Pattern, pattern},
      {"^main", Mode::Pattern, pattern},
      {"end$", Mode::Pattern, pattern},
      {"alpha|beta", Mode::Pattern, pattern},
      {"alpha | beta", Mode::Semantic, prose},  // blanks around the bar: three words
      {"[abc]", Mode::Pattern, pattern},
      {"[a b]", Mode::Hybrid, general},  // white space: no bracket pattern
      {"[[a]", Mode::Hybrid, general},   // unbalanced
      {"x{2}", Mode::Pattern, pattern},
      {"{a}", Mode::Hybrid, general},  // braces without a digit
      {"call(x)", Mode::Pattern, pattern},
      {"call(x", Mode::Hybrid, general},
      {"c++", Mode::Pattern, pattern},
      {"a??", Mode::Pattern, pattern},  // a "?" before the last one
      {"AuthService", Mode::Refactor, symbol},
      {"parse_config", Mode::Refactor, symbol},
      {"howdy", Mode::Semantic, prose},   // begins with "how"
      {"issues", Mode::Semantic, prose},  // begins with "is"
      {"How it loads", Mode::Semantic, prose},
      {"parser config", Mode::Hybrid, general},
      {"parser config loader", Mode::Semantic, prose},
      {"config?", Mode::Semantic, prose},
      {"retry loop?", Mode::Semantic, prose},
  };
  // EXPECT lets the loop go on after a failed row, so one run reports every broken query. The
  // quotes around the query keep blank ones visible in the message.
  for (const auto& c : cases) {
    const SearchModeAdvice advice = advise_search_mode(c.query);
    EXPECT_EQ(advice.mode, c.mode) << "'" << c.query << "'";
    EXPECT_EQ(advice.reason, c.reason) << "'" << c.query << "'";
  }
}

// An empty result means that the command is left alone. Otherwise the parser gives the tool under
// one common name, so egrep and fgrep become "grep" and fdfind becomes "fd", together with the
// text taken as the pattern.
TEST(SteeringShellSearch, ParsesSearchCommands) {
  struct Case {
    std::string_view command;
    std::optional<ShellSearchCommand> parsed;
  };
  const auto found = [](std::string_view tool, std::string pattern) {
    return std::optional<ShellSearchCommand>(ShellSearchCommand{tool, std::move(pattern)});
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"grep -rn 'TODO' .", found("grep", "TODO")},
      {"cd src && grep -rn 'TODO' .", found("grep", "TODO")},
      {"cd src ;  rg \"load config\"", found("rg", "load config")},
      {"cd a && cd b && ag 'x'", found("ag", "x")},
      {"cd", std::nullopt},
      {"cd src", std::nullopt},
      {"cd src &&", std::nullopt},
      {"grep -r 'a|b' .", std::nullopt},  // any bar, quoted or not
      {"rg foo | head", std::nullopt},
      {"ripgrep 'x'", found("rg", "x")},
      {"fdfind 'x'", found("fd", "x")},
      {"fd 'x'", found("fd", "x")},
      {"egrep -r 'x'", found("grep", "x")},
      {"fgrep -r 'x'", found("grep", "x")},
      {"GREP -r 'x'", std::nullopt},
      {"ls -la", std::nullopt},
      {"find . -type f", std::nullopt},
      {"find . -name \"*.ts\"", found("find", "*.ts")},
      {"find src -iregex '.*test.*'", found("find", ".*test.*")},
      {"grep TODO main.cpp", std::nullopt},  // one named file
      {"grep -r TODO main.cpp", found("grep", "main.cpp")},
      {"grep --recursive TODO main.cpp", found("grep", "main.cpp")},
      {"grep -Rin TODO lib/a.c", found("grep", "TODO")},
      {"grep -n TODO src/*.c", found("grep", "TODO")},  // a glob is not a file name
      {"grep \"some phrase\" src/", found("grep", "some phrase")},
      {"grep foo .bashrc", found("grep", ".bashrc")},  // a leading dot is no extension
      {"grep foo notes.", found("grep", "notes.")},
      {"rg foo main.rs", std::nullopt},
      {"fd foo main.rs", found("fd", "main.rs")},  // fd names files anyway
      {"grep -r foo app.LOG", std::nullopt},
      {"rg foo '/var/log/syslog'", std::nullopt},
      {"find . -name 'x' -newer notes.TxT", std::nullopt},
      {"grep 'a' \"b\"", found("grep", "a")},  // single quotes first
      {"grep \"b\" 'a'", found("grep", "a")},
      {"rg -i", found("rg", "rg")},  // only the program and flags
      {"rg -i src/", found("rg", "rg")},
      {"  rg   'x'  ", found("rg", "x")},
  };
  for (const auto& c : cases) {
    // Two optionals are equal when both are empty or both hold equal values, so this one check
    // covers refused and parsed commands alike.
    EXPECT_EQ(parse_shell_search_command(c.command), c.parsed) << "'" << c.command << "'";
  }
}

TEST(SteeringShellSearch, FirstQuotedLiteral) {
  EXPECT_EQ(first_quoted_literal("say 'hi' now", '\''), "hi");
  // The closing quote must leave at least one character between the two. The opening quote is at
  // index 2, the quote at index 3 is too close to end the literal, and the one at index 5 does,
  // which leaves the characters at 3 and 4.
  EXPECT_EQ(first_quoted_literal("a ''x' b", '\''), "'x");  // the adjacent quote is kept
  // The same rule with no third quote: the adjacent one cannot close the literal, so there is no
  // result rather than an empty string.
  EXPECT_EQ(first_quoted_literal("a '' b", '\''), std::nullopt);
  EXPECT_EQ(first_quoted_literal("'open", '\''), std::nullopt);
  EXPECT_EQ(first_quoted_literal("plain", '"'), std::nullopt);
  // The literal stops at the first quote that can close it, so the second quoted word is not drawn
  // in.
  EXPECT_EQ(first_quoted_literal("x \"a b\" \"c\"", '"'), "a b");
}

// Claude payloads expect the prefixed tool name, Cline and Windsurf payloads the bare one below.
// The rows wrap these in std::string because a string literal and a string_view cannot be joined
// with +.
constexpr std::string_view kAuto = R"(mcp__quorvelantrix__search(mode="auto", query="..."))";
constexpr std::string_view kBareAuto = R"(search(mode="auto", query="..."))";

// A redirect depends on how broad the call is. A Grep with no path or with "." is redirected,
// while the same Grep on "src/feature" passes. An Explore agent tightens this: the glob for
// Button.tsx passes for the main agent but is redirected for Explore, with a text that leaves out
// the mode's reason.
TEST(SteeringSearchFirst, RedirectTextsPerToolAndDialect) {
  // The shell rows share this ending. It takes the place of the mode's reason, and these texts do
  // not open with the "Project index is usable." sentence of the other tools.
  const std::string t4_tail =
      " for code discovery \u2014 the project index already has the answer, ranked. Local shell "
      "search is still available for non-code uses (process lists, log filtering, etc.).";
  // The agent is what the fake environment reports as the running sub-agent. The rows spell it
  // "Explore", "explore" and "EXPLORE" to show that letter case does not matter.
  struct Case {
    json payload;
    std::optional<std::string> agent;
    std::optional<std::string> text;  // none: allowed as it is
  };
  const std::string explore = "Explore";
  const Case cases[] = {
      {claude_call("Glob", {{"pattern", "**/*.ts"}}), std::nullopt,
       R"(Project index is usable. Use mcp__quorvelantrix__search(mode="pattern", query="**/*.ts") instead of broad glob "**/*.ts". Pattern or regex syntax detected.)"},
      {claude_call("Glob", {{"pattern", " src/** "}}), std::nullopt,  // a root glob: no query
       R"(Project index is usable. Use mcp__quorvelantrix__search(mode="auto", query="...") instead of broad glob "src/**". Use hybrid for broad discovery.)"},
      {claude_call("Glob", {{"pattern", "src/components/Button.tsx"}}), std::nullopt, std::nullopt},
      {claude_call("Glob", {{"pattern", "src/components/Button.tsx"}}), "explore",
       R"(This project index is usable. Use mcp__quorvelantrix__search(mode="hybrid", query="src/components/Button.tsx") instead of Glob for faster, richer code results.)"},
      {claude_call("Glob", {{"path", "**/*"}}), explore,
       "This project index is usable. Use " + std::string(kAuto) +
           " instead of Glob for faster, richer code results."},
      {cline_call("Grep", {{"pattern", "parseConfig"}, {"path", "."}}), std::nullopt,
       R"(Project index is usable. Use search(mode="refactor", query="parseConfig", output_format="paths") instead of broad Grep on the repo. Identifier-style query detected. Refactor mode finds symbol usages precisely.)"},
      {cline_call("Grep", {{"regex", "load config"}}), std::nullopt,
       R"(Project index is usable. Use search(mode="hybrid", query="load config") instead of broad Grep on the repo. Hybrid mode provides the best general coverage.)"},
      {cline_call("Grep", {{"pattern", "parseConfig"}, {"path", "src/feature"}}), std::nullopt,
       std::nullopt},
      {cline_call("Grep", {{"pattern", " "}, {"path", "."}}), std::nullopt, std::nullopt},
      {windsurf_command("cd app && rg -n 'load config'"), std::nullopt,
       R"(Use search(mode="hybrid", query="load config") instead of shell `rg`)" + t4_tail},
      {claude_call("Bash", {{"command", "grep -rn \"TODO\" ."}}), std::nullopt,
       R"(Use mcp__quorvelantrix__search(mode="refactor", query="TODO", output_format="paths") instead of shell `grep`)" +
           t4_tail},
      {claude_call("Bash", {{"command", "ls -la"}}), std::nullopt, std::nullopt},
      {claude_call("Read", {{"file_path", "src/main.rs"}}), std::nullopt, std::nullopt},
      {claude_call("Read", {{"file_path", "src/main.rs"}}), "EXPLORE",
       "Avoid file-by-file reads in Explore. Use " + std::string(kAuto) +
           " with include_content=true first, then read only targeted file ranges."},
      {claude_call("Read", {{"file_path", "  "}}), std::nullopt,
       "Project index is usable. Use " + std::string(kAuto) +
           " before broad reads over project roots."},
      {claude_call("read_file", {{"path", "src/**"}}), "explore",
       "Project index is usable. Use " + std::string(kAuto) +
           " before broad reads over project roots."},
      {claude_call("Task", {{"subagent_type", "Explore"}}), std::nullopt,
       "Prefer " + std::string(kAuto) +
           " instead of launching Explore for broad code discovery. If Explore is still used, "
           "keep it narrow and avoid file-by-file scans; the SubagentStart hook will enforce "
           "search-first guidance."},
      {cline_call("Task", {{"agent", " plan "}}), std::nullopt,
       "After your plan is ready, save it: " +
           capture_plan_call_text(EditorHookDialect::cline_like)},
      {claude_call("Task", {{"subagent_type", "general-purpose"}}), std::nullopt, std::nullopt},
      {cline_call("list_files", json::object()), std::nullopt,
       "Project index is usable. Use " + std::string(kBareAuto) +
           " instead of list_files for broad discovery. Use hybrid for broad discovery."},
      {cline_call("find_by_name", {{"pattern", "**/*.py"}}), std::nullopt,
       "Project index is usable. Use " + std::string(kBareAuto) +
           " instead of find_by_name for broad discovery. Use hybrid for broad discovery."},
      {cline_call("list_files", {{"path", "src/api"}}), std::nullopt, std::nullopt},
      {cline_call("grep_search", {{"query", "AuthService"}}), std::nullopt,
       R"(Project index is usable. Use search(mode="refactor", query="AuthService", output_format="paths") instead of broad grep_search. Identifier-style query detected. Refactor mode finds symbol usages precisely.)"},
      {claude_call("code_search", {{"text", "AuthService"}, {"path", "./"}}), explore,
       R"(This project index is usable. Use mcp__quorvelantrix__search(mode="refactor", query="AuthService", output_format="paths") instead of code_search for faster, richer code results.)"},
      {claude_call("Search", {{"query", "AuthService"}, {"path", "src/auth"}}), std::nullopt,
       std::nullopt},
      {claude_call("SemanticSearch", {{"query", ""}}), std::nullopt,
       "Project index is usable. Use " + std::string(kAuto) + " instead of SemanticSearch."},
      {claude_call("codebase_search", {{"query", "where is auth handled"}}), std::nullopt,
       R"(Project index is usable. Use mcp__quorvelantrix__search(mode="semantic", query="where is auth handled") instead of SemanticSearch. Quorvelantrix search is faster and returns richer results for indexed projects. Natural-language query detected. Semantic mode is a better fit.)"},
      {claude_call("Write", {{"file_path", "a.txt"}}), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Several checks follow for each row, and the trace adds the payload to the message of
    // whichever one fails.
    SCOPED_TRACE(c.payload.dump());
    // A new fake for each row starts with an empty call list, so the indexes checked below belong
    // to this row alone.
    FakeSteeringEnvironment fake;
    fake.agent = c.agent;
    // The payload is normalised first, so editors with different shapes reach the same redirect
    // code. The false selects the texts for an index that is not old; the next test passes true.
    const SteeringOutcome out =
        search_first_redirection(normalise_pre_tool_use_call(c.payload), false, fake.env());
    if (c.text) {
      EXPECT_EQ(out.verdict.kind, HookVerdict::Kind::Context);
      EXPECT_EQ(out.verdict.text, *c.text);
    } else {
      // The text must be empty as well, so an allowed call carries no stray advice.
      EXPECT_EQ(out.verdict.kind, HookVerdict::Kind::Allow);
      EXPECT_EQ(out.verdict.text, "");
    }
    // The indexing below would be undefined on a shorter list, so this must be an ASSERT. It is a
    // minimum because further calls may follow, such as the "count" entry looked for in the
    // grounding test. The three steps are expected in this order even for rows that are allowed,
    // such as Write.
    ASSERT_GE(fake.calls.size(), 3u);
    EXPECT_EQ(fake.calls[0], "clear /w/app");
    EXPECT_EQ(fake.calls[1], "prune");
    EXPECT_EQ(fake.calls[2], "subagent /w/app");
  }
}

TEST(SteeringSearchFirst, OldIndexGetsTheStaleGuidanceExceptForExploreAndTasks) {
  // Builds the expected text from the parts that vary. The tool name goes in twice, and the mode's
  // reason is not part of this text, though the suggested mode and query still are.
  const auto stale = [](std::string_view search, std::string_view tool, std::string_view project) {
    return "Project index exists and remains usable even if it may be older than local edits. "
           "Use " +
           std::string(search) + " before broad " + std::string(tool) + ". Use targeted local " +
           std::string(tool) +
           " only after search misses a recently edited or newly created file. Refresh in "
           "background with " +
           std::string(project) + "(action=\"index\") when accuracy matters.";
  };
  struct Case {
    json payload;
    std::optional<std::string> agent;
    std::string text;
  };
  // The name put in the text is the tool's, not the shell program's: "rg -n 'load config'" is
  // reported as "Bash". "GREP" keeps the letter case of the payload although it is handled as
  // Grep. The Explore read and the plan task give the same texts here as with a fresh index.
  const Case cases[] = {
      {claude_call("Glob", {{"pattern", "**/*.ts"}}), std::nullopt,
       stale(R"(mcp__quorvelantrix__search(mode="pattern", query="**/*.ts"))", "Glob",
             "mcp__quorvelantrix__project")},
      {windsurf_command("rg -n 'load config'"), std::nullopt,
       stale(R"(search(mode="hybrid", query="load config"))", "Bash", "project")},
      {cline_call("GREP", {{"pattern", "x"}}), std::nullopt,
       stale(R"(search(mode="hybrid", query="x"))", "GREP", "project")},
      // never replaced
      {claude_call("Read", {{"file_path", "a/b.rs"}}), "explore",
       "Avoid file-by-file reads in Explore. Use " + std::string(kAuto) +
           " with include_content=true first, then read only targeted file ranges."},
      {cline_call("Task", {{"subagent_type", "plan"}}), std::nullopt,
       "After your plan is ready, save it: " +
           capture_plan_call_text(EditorHookDialect::cline_like)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    FakeSteeringEnvironment fake;
    fake.agent = c.agent;
    // Passing true marks the index as old, and this argument is what brings in the stale text.
    const SteeringOutcome out =
        search_first_redirection(normalise_pre_tool_use_call(c.payload), true, fake.env());
    EXPECT_EQ(out.verdict.kind, HookVerdict::Kind::Context);
    EXPECT_EQ(out.verdict.text, c.text);
  }
}

TEST(SteeringSearchFirst, GroundingNudgeAndObservations) {
  // One summary serves all rows with pending hits. Its count of 2 must reappear in the nudge as
  // "surfaced 2".
  session::GroundingSummary pending;
  pending.hit_count = 2;
  const std::string nudge_start = "[GROUNDING_AVAILABLE] Your last context() call surfaced 2 ";
  // The 2 after the name is not the hit count: the live test below has 4 hits and expects 2 here
  // as well. In these rows it is 2 when the verdict carries a text and 1 when the call is allowed,
  // where "-" stands in place of the JSON detail.
  const std::string search_first_nudged = R"(search_first 2 101 {"nudged_tool":"Grep"})";
  struct Case {
    std::string label;
    json payload;
    SteeringEnvironment::Grounding grounding;
    std::string text_start;  // empty: allowed
    std::vector<std::string> observations;
    bool counted;
  };
  // The nudge only fills a verdict that would otherwise be allowed. A broad Grep already has its
  // redirect, so that text stays and the observation records the nudge as skipped. Counting needs
  // both an entry for the folder and a suitable tool: the row without an entry and the Glob row
  // record search_first alone, and Edit records nothing.
  const Case cases[] = {
      {"narrow grep, hits pending: the nudge",
       claude_call("Grep", {{"pattern", "x"}, {"path", "src/a"}}),
       {true, pending},
       nudge_start,
       {R"(grounding_first 2 101 {"kind":"grounding_nudge","nudged_tool":"Grep"})",
        search_first_nudged},
       true},
      {"broad grep keeps its redirect",
       claude_call("Grep", {{"pattern", "x"}}),
       {true, pending},
       "Project index is usable.",
       {R"(grounding_first 2 101 {"kind":"grounding_nudge_skipped_existing_context","nudged_tool":"Grep"})",
        search_first_nudged},
       true},
      {"an entry with nothing pending",
       claude_call("Grep", {{"pattern", "x"}, {"path", "src/a"}}),
       {true, std::nullopt},
       "",
       {R"(grounding_first 1 101 {"note":"grounding_unexpected_allow"})", "search_first 1 101 -"},
       true},
      {"no entry: nothing to count or observe",
       claude_call("Grep", {{"pattern", "x"}, {"path", "src/a"}}),
       {false, std::nullopt},
       "",
       {"search_first 1 101 -"},
       false},
      {"glob is no search-like tool",
       claude_call("Glob", {{"pattern", "src/a.ts"}}),
       {true, pending},
       "",
       {"search_first 1 101 -"},
       false},
      {"an edit is neither",
       claude_call("Edit", {{"file_path", "src/a.ts"}}),
       {true, pending},
       "",
       {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeSteeringEnvironment fake;
    fake.grounding = c.grounding;
    const SteeringOutcome out =
        search_first_redirection(normalise_pre_tool_use_call(c.payload), false, fake.env());
    // The empty case needs its own branch, since every string starts with the empty string and the
    // prefix check would pass for any text.
    if (c.text_start.empty()) {
      EXPECT_EQ(out.verdict.kind, HookVerdict::Kind::Allow);
    } else {
      EXPECT_EQ(out.verdict.kind, HookVerdict::Kind::Context);
      EXPECT_TRUE(out.verdict.text.starts_with(c.text_start)) << out.verdict.text;
    }
    // Whole lists are compared, so a missing, extra or reordered observation fails. Where both
    // kinds occur, grounding_first comes before search_first.
    EXPECT_EQ(describe_observations(out.observations), c.observations);
    // The whole call list is searched, because this test cares whether the reminder was counted
    // and not at which position.
    const bool counted =
        std::find(fake.calls.begin(), fake.calls.end(), "count /w/app") != fake.calls.end();
    EXPECT_EQ(counted, c.counted);
  }
}

// The live environment against the real state files of a temp home: the
// Explore sub-agent is found, the wait window cleared, and the grounding
// reminder counted against the folder's entry.
TEST(SteeringSearchFirst, LiveStateFilesOfTheFolder) {
  // Declared before the settings, so it is destroyed after them: the HOME override is gone before
  // the temp home goes away.
  qx::testing::TempDir home;
  const qx::testing::ScopedSettings settings(
      std::map<std::string, std::string>{{"HOME", home.path().string()}});
  const std::string folder = (home.path() / "w" / "app").string();
  start_prompt_index_wait(folder, 20);
  // Proves that the wait window is really open. Without this, the later check that it is closed
  // could pass even if it had never been started.
  ASSERT_TRUE(prompt_index_wait_remaining(folder));
  record_subagent_start(folder, "Explore", std::nullopt);
  session::GroundingSummary summary;
  // Differs from the 2 used in the fake test, so the nudge text at the end can only get its number
  // from this stored summary.
  summary.hit_count = 4;
  session::record_grounding_summary(folder, summary);

  json read = claude_call("Read", {{"file_path", "src/main.rs"}});
  read["cwd"] = folder + "/src";  // a subfolder finds the folder's records
  // The live environment takes the place of the fake one, so what the earlier calls recorded must
  // be read back through the state files.
  const SteeringOutcome out = search_first_redirection(normalise_pre_tool_use_call(read), false,
                                                       live_steering_environment());
  EXPECT_EQ(out.verdict.kind, HookVerdict::Kind::Context);
  EXPECT_EQ(out.verdict.text,
            "Avoid file-by-file reads in Explore. Use " + std::string(kAuto) +
                " with include_content=true first, then read only targeted file ranges.");
  // Read takes part in grounding just as Grep does. The Explore advice already fills the verdict,
  // so the reminder is recorded as skipped.
  EXPECT_EQ(
      describe_observations(out.observations),
      (std::vector<std::string>{
          R"(grounding_first 2 101 {"kind":"grounding_nudge_skipped_existing_context","nudged_tool":"Read"})",
          R"(search_first 2 101 {"nudged_tool":"Read"})"}));
  EXPECT_FALSE(prompt_index_wait_remaining(folder));
  const session::GroundingStateFile state = session::load_grounding_state();
  // at() throws for an absent key, so the entry is confirmed first. The key is the folder itself
  // although the call came from its "src" subfolder.
  ASSERT_EQ(state.workspaces.count(folder), 1u);
  // The reminder is counted even though its text was not shown.
  EXPECT_EQ(state.workspaces.at(folder).skip_counter, 1u);

  // Without a sub-agent a narrow read gets the reminder of the unread hits.
  ASSERT_TRUE(remove_active_subagent(folder));
  // The payload is the same as before, so only the removed sub-agent can turn the Explore advice
  // into the nudge. In the table above, this narrow read without an agent is allowed, which leaves
  // room for it.
  const SteeringOutcome nudged = search_first_redirection(normalise_pre_tool_use_call(read), false,
                                                          live_steering_environment());
  EXPECT_TRUE(nudged.verdict.text.starts_with(
      "[GROUNDING_AVAILABLE] Your last context() call surfaced 4 prior-work hits"))
      << nudged.verdict.text;
  // The state is loaded again because the copy taken earlier still holds the old counter. It goes
  // from 1 to 2, so a shown reminder counts just as a skipped one does.
  EXPECT_EQ(session::load_grounding_state().workspaces.at(folder).skip_counter, 2u);
}

}  // namespace
}  // namespace qx::server::hooks
