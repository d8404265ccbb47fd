// After `uninstall` for an editor, nothing of the agent's turns goes up
// from it: ours is taken out of the user's lines, and a line or script of
// theirs that still starts our hook finds that editor uninstalled and
// sends nothing, until setup installs it again. Run as the agent runs its
// hooks (`sh -c` with the payload on standard input), against the fake
// service, in a home folder of its own.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp-server/executable.hpp"
#include "mcp-server/setup/setup_yes_world.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::read_file;
using qx::testing::write_file;
using server::testing::Outcome;

class UninstalledHooks : public server::testing::SetupYesWorld {
 protected:
  UninstalledHooks() {
    fake.route("POST", "/api/v1/memory/events", qx::testing::replies::json(R"({"id":"m1"})"));
  }

  fs::path managed() const { return home.path() / ".quorvelantrix" / "bin" / "quorvelantrix-mcp"; }
  fs::path claude_settings() const { return home.path() / ".claude" / "settings.json"; }
  std::string ours(const std::string& hook) const {
    return "\"" + managed().string() + "\" hook " + hook + " --quorvelantrix-managed-hook=v1";
  }

  Outcome run(const std::vector<std::string>& args) {
    return server::testing::run_program(QX_EXECUTABLE, args, env, "", repo_.string());
  }
  void set_up(const std::string& editors) {
    const Outcome o = yes({"--editors", editors, "--project-path", repo_.string()}, work.path());
    ASSERT_EQ(o.status, 0) << o.out << o.err;
  }
  // A line as the agent's shell runs it, the payload on its input.
  Outcome agent_runs(const std::string& line, const json& payload) {
    return server::testing::run_program("/bin/sh", {"-c", line}, env, payload.dump(),
                                        repo_.string());
  }
  std::size_t memory_events() const {
    const auto requests = fake.requests();
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [](auto& r) {
      return r.path == "/api/v1/memory/events";
    }));
  }
  std::vector<std::string> stop_commands() const {
    std::vector<std::string> out;
    const json root = json::parse(read_file(claude_settings()));
    if (!root["hooks"].contains("Stop")) return out;
    for (const json& group : root["hooks"]["Stop"]) {
      for (const json& entry : group["hooks"]) out.push_back(entry["command"]);
    }
    return out;
  }
  void add_stop_lines(const std::vector<std::string>& lines) {
    json root = json::parse(read_file(claude_settings()));
    for (const std::string& line : lines) {
      root["hooks"]["Stop"].push_back(
          {{"hooks", {{{"type", "command"}, {"command", line}, {"timeout", 15}}}}});
    }
    write_file(claude_settings(), root.dump(2));
  }

  // Claude Code's payload at the end of a turn, with a 4 KB answer.
  json claude_stop() const {
    return {{"session_id", "s-1"},       {"transcript_path", "/tmp/none.jsonl"},
            {"cwd", repo_.string()},     {"hook_event_name", "Stop"},
            {"stop_hook_active", false}, {"last_assistant_message", std::string(4096, 'a')}};
  }
  json cursor_stop() const {
    return {{"conversation_id", "c-1"},
            {"generation_id", "g-1"},
            {"hook_event_name", "stop"},
            {"status", "completed"},
            {"workspace_roots", {repo_.string()}}};
  }

  const fs::path repo_ = checkout("shop", true);
};

TEST_F(UninstalledHooks, NothingGoesUpAfterUninstallUntilSetupRunsAgain) {
  set_up("claude,cursor");
  const fs::path log = work.path() / "ran";
  write_file(work.path() / "bin" / "user-step",
             "#!/bin/sh\necho \"user $*\" >> '" + log.string() + "'\n", 0755);
  const fs::path script = home.path() / "bin" / "myhook";
  write_file(script, "#!/bin/sh\necho stopping >/dev/null\nexec " + ours("stop") + "\n", 0755);
  const std::string stop = ours("stop");
  const std::vector<std::string> lines = {
      "cd /tmp && " + stop,
      stop + " || true",
      "true && " + stop,
      "user-step 1 && " + stop + " || user-step 0",
      stop + "; user-step 2",
      "\"$HOME/bin/myhook\"",
      "{ user-step 3; " + stop + "; }",
  };
  add_stop_lines(lines);
  const std::vector<std::string> before = stop_commands();

  // Each line sends the turn while Claude Code is set up.
  for (const std::string& line : lines) {
    fake.clear_requests();
    const Outcome o = agent_runs(line, claude_stop());
    EXPECT_EQ(o.status, 0) << line << "\n" << o.err;
    EXPECT_EQ(memory_events(), 1u) << line << "\n" << o.err;
  }

  const Outcome removed = run({"uninstall", "--scope", "global", "--editors", "claude"});
  ASSERT_EQ(removed.status, 0) << removed.out << removed.err;
  const std::string where = "Stop (" + claude_settings().string() + "): ";
  for (std::size_t i : {0u, 1u, 2u}) {
    EXPECT_NE(removed.err.find("    Removed from " + where + lines[i] +
                               " (nothing of the user's but true, : or cd was left in it)\n"),
              std::string::npos)
        << removed.err;
  }
  EXPECT_NE(removed.err.find("    Took ours out of " + where + lines[3] +
                             "; left: user-step 1 || user-step 0\n"),
            std::string::npos)
      << removed.err;
  EXPECT_NE(removed.err.find("    Took ours out of " + where + lines[4] + "; left: user-step 2\n"),
            std::string::npos)
      << removed.err;
  EXPECT_NE(
      removed.err.find("    Left in " + where + lines[5] + " (it runs " + script.string() +
                       ", a script of the user's, whose line 3 runs ours: exec " + stop + ")\n"),
      std::string::npos)
      << removed.err;
  EXPECT_NE(removed.err.find("    Left in " + where + lines[6] +
                             " (the line holds a compound command, which is left whole)\n"),
            std::string::npos)
      << removed.err;
  EXPECT_NE(removed.err.find("Until setup runs for Claude Code again, the hook they start answers "
                             "that it has nothing to do and sends nothing."),
            std::string::npos)
      << removed.err;
  EXPECT_NE(removed.out.find("The managed program in ~/.quorvelantrix/bin was left in place; a "
                             "hook it runs for an editor uninstalled here sends nothing until "
                             "setup installs that editor again."),
            std::string::npos)
      << removed.out;
  EXPECT_TRUE(fs::exists(managed()));
  const std::vector<std::string> left = stop_commands();
  EXPECT_EQ(left, (std::vector<std::string>{"user-step 1 || user-step 0", "user-step 2", lines[5],
                                            lines[6]}));

  // Whatever still starts our hook from Claude Code, the lines left and
  // the ones taken out alike (a copy of the settings elsewhere), answers as
  // having nothing to do, and the user's steps run as before.
  std::vector<std::string> every = left;
  every.insert(every.end(), before.begin(), before.end());
  fake.clear_requests();
  for (const std::string& line : every) {
    fs::remove(log);
    const Outcome o = agent_runs(line, claude_stop());
    EXPECT_EQ(o.status, 0) << line << "\n" << o.err;
    EXPECT_EQ(o.err, "") << line;
    if (line.find("hook stop") != std::string::npos || line == lines[5]) {
      EXPECT_EQ(o.out, "{}\n") << line;
    }
    if (line.find("user-step ") != std::string::npos) {
      EXPECT_TRUE(fs::exists(log)) << line;
    }
  }
  for (const char* hook : {"pre-tool-use", "user-prompt-submit", "session-start", "post-tool-use",
                           "session-end", "pre-compact"}) {
    json payload = claude_stop();
    payload["hook_event_name"] = "PreToolUse";
    payload["tool_name"] = "Bash";
    payload["tool_input"] = {{"command", "ls"}};
    payload["prompt"] = "what is left to do";
    const Outcome o = agent_runs(ours(hook), payload);
    EXPECT_EQ(o.status, 0) << hook << "\n" << o.err;
    EXPECT_EQ(o.out, "{}\n") << hook;
  }
  EXPECT_EQ(memory_events(), 0u);
  EXPECT_EQ(fake.requests().size(), 0u);

  // Cursor is still set up: its own turns still go up, by the same line.
  const Outcome cursor = agent_runs(lines[0], cursor_stop());
  EXPECT_EQ(cursor.status, 0) << cursor.err;
  EXPECT_EQ(memory_events(), 1u) << cursor.err;

  // Set up again, the hook sends again, from the user's script too. The
  // line uninstall left whole still runs ours beside setup's own entry:
  // setup's checks name it, and its status says so, its files kept.
  const Outcome again_set =
      yes({"--editors", "claude", "--project-path", repo_.string()}, work.path());
  EXPECT_EQ(again_set.status, 1) << again_set.out << again_set.err;
  EXPECT_NE((again_set.out + again_set.err).find("a second: " + lines[6]), std::string::npos)
      << again_set.out << again_set.err;
  fake.clear_requests();
  const Outcome again = agent_runs(lines[5], claude_stop());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(memory_events(), 1u) << again.err;
}

// With every editor that runs hooks uninstalled, even a payload that names
// no editor (or none at all) sends nothing; with one of them still set up,
// such a payload may be its own, and runs.
// A no-change `update-hooks` after setup for every editor, its rehearsal
// and its run alike, opens each editor's MCP file once for the stale path
// repair, and the state file the uninstall mark reads as often for one
// editor with hooks as for all of them: a step takes what it read before
// while the file shows the same stamp.
TEST_F(UninstalledHooks, ANoChangeUpdateOpensEachFileTheMarkAndTheRepairReadOnce) {
  set_up(server::testing::every_editor());
  const fs::path state = home.path() / ".quorvelantrix" / "installation.json";
  const std::vector<fs::path> mcp_files = {home.path() / ".claude.json",
                                           home.path() / ".cursor/mcp.json",
                                           home.path() / ".codeium/windsurf/mcp_config.json",
                                           home.path() / ".config/Code/User/mcp.json",
                                           home.path() / ".codex/config.toml",
                                           home.path() / ".config/kilo/kilo.jsonc",
                                           home.path() / ".gemini/antigravity/mcp_config.json",
                                           home.path() / ".config/opencode/opencode.json"};
  // The opens of each file while `args` runs; each close is watched too,
  // or the kernel folds successive opens into one event.
  const auto opens_during = [&](const std::vector<std::string>& args) {
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    std::map<int, fs::path> named;
    for (const fs::path& file : mcp_files) {
      EXPECT_TRUE(fs::exists(file)) << file;
      named[::inotify_add_watch(watch, file.c_str(), IN_OPEN | IN_CLOSE)] = file;
    }
    named[::inotify_add_watch(watch, state.c_str(), IN_OPEN | IN_CLOSE)] = state;
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.err.find("Hooks updated"), std::string::npos) << o.err;
    std::map<fs::path, int> opens;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if ((event->mask & IN_OPEN) != 0) ++opens[named[event->wd]];
        at += sizeof(inotify_event) + event->len;
      }
    }
    ::close(watch);
    return opens;
  };
  std::map<fs::path, int> every =
      opens_during({"update-hooks", "--editors", server::testing::every_editor()});
  for (const fs::path& file : mcp_files) EXPECT_EQ(every[file], 1) << file;
  const std::map<fs::path, int> one = opens_during({"update-hooks", "--editors", "claude"});
  EXPECT_GE(one.count(state), 1u);
  EXPECT_EQ(every[state], one.at(state));
}

TEST_F(UninstalledHooks, APayloadThatNamesNoEditorRunsWhileAnyIsSetUp) {
  set_up("claude,cursor");
  const json unnamed = {
      {"session_id", "s-1"}, {"cwd", repo_.string()}, {"last_assistant_message", "done"}};
  ASSERT_EQ(run({"uninstall", "--scope", "global", "--editors", "claude"}).status, 0);
  fake.clear_requests();
  EXPECT_EQ(agent_runs(ours("stop"), unnamed).status, 0);
  EXPECT_EQ(memory_events(), 1u);

  ASSERT_EQ(run({"uninstall", "--scope", "global", "--editors", "cursor"}).status, 0);
  fake.clear_requests();
  for (const json& payload : {unnamed, json::object(), cursor_stop(), claude_stop()}) {
    const Outcome o = agent_runs(ours("stop"), payload);
    EXPECT_EQ(o.status, 0) << payload.dump() << o.err;
  }
  const Outcome empty =
      server::testing::run_program("/bin/sh", {"-c", ours("stop")}, env, "", repo_.string());
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(memory_events(), 0u);
}

// Each editor's hooks, run with its own payloads once it is uninstalled,
// answer as having nothing to do in its dialect: the tool gate lets the
// tool run, the prompt hook adds nothing, the rest say nothing; and nothing
// is sent.
TEST_F(UninstalledHooks, EachDialectAnswersAsHavingNothingToDo) {
  set_up("claude,cursor,windsurf,cline,roo");
  ASSERT_EQ(run({"uninstall", "--scope", "global", "--editors", "claude,cursor,windsurf,cline,roo"})
                .status,
            0);
  fake.clear_requests();
  const std::string root = repo_.string();
  struct Case {
    std::string hook;
    json payload;
    std::string out;
  };
  const std::string cancel_not = "{\"cancel\":false}\n";
  const std::vector<Case> cases = {
      {"pre-tool-use",
       {{"hook_event_name", "preToolUse"}, {"conversation_id", "c"}, {"workspace_roots", {root}}},
       "{\"permission\":\"allow\"}\n"},
      {"user-prompt-submit",
       {{"hook_event_name", "beforeSubmitPrompt"}, {"prompt", "hi"}, {"workspace_roots", {root}}},
       "{\"continue\":true}\n"},
      {"stop", cursor_stop(), "{}\n"},
      {"pre-tool-use",
       {{"hookName", "PreToolUse"}, {"toolName", "read_file"}, {"workspaceRoots", {root}}},
       cancel_not},
      {"user-prompt-submit",
       {{"hookName", "UserPromptSubmit"}, {"prompt", "hi"}, {"workspaceRoots", {root}}},
       cancel_not},
      {"post-tool-use", {{"hookName", "PostToolUse"}, {"toolName", "write_to_file"}}, cancel_not},
      {"pre-tool-use",
       {{"agent_action_name", "pre_run_command"}, {"tool_info", {{"command_line", "ls"}}}},
       ""},
      {"user-prompt-submit",
       {{"agent_action_name", "pre_user_prompt"}, {"tool_info", {{"user_prompt", "hi"}}}},
       ""},
      {"session-end",
       {{"agent_action_name", "post_cascade_response_with_transcript"}, {"trajectory_id", "t"}},
       ""},
      {"pre-tool-use",
       {{"session_id", "s"},
        {"hook_event_name", "PreToolUse"},
        {"tool_name", "Bash"},
        {"tool_input", {{"command", "ls"}}},
        {"cwd", root}},
       "{}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hook + " " + c.payload.dump());
    const Outcome o = agent_runs(ours(c.hook), c.payload);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, "");
  }
  EXPECT_EQ(fake.requests().size(), 0u);
}

}  // namespace
}  // namespace qx::server::setup
