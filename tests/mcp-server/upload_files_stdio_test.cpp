// The files the server reads to send to the service on an agent's behalf,
// through the built executable over stdio with HOME a folder of the test's
// own: `skill` import and `media` index under one rule (the bound project,
// and for an import the editors' rules files and folders; no secret, no
// editor's state, no sensitive folder, no second hard link, no way through
// /proc), and the walk of `project` ingest_local, which leaves hard links
// and secret names out; and every form a private key is kept in, on each
// road that sends files. The fake service records every request; no
// secret's bytes are among them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "executable.hpp"
#include "fake-service/fake_service.hpp"
#include "mcp-session/dirty_files.hpp"
#include "mcp-session/git_fixture.hpp"
#include "mcp-types/digest/digest.hpp"
#include "mcp-types/files/guarded_read.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "server_process.hpp"
#include "support/compressed_files.hpp"
#include "support/eventually.hpp"
#include "support/growth.hpp"
#include "support/key_material.hpp"
#include "support/memory_images.hpp"
#include "support/mount_namespace.hpp"
#include "support/real_keys.hpp"
#include "support/temp_folder.hpp"
#include "tool_calls.hpp"
#include "upload_places_fixture.hpp"
#include "watch/watch_child.hpp"

namespace qx::server::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kUploadWs = "6c1d2e3f-4a5b-4c6d-8e7f-8091a2b3c4d5";

// The secret each file holds; none may reach the service.
struct Secrets {
  const char* env = "env-secret-91c2";
  const char* saved_key = "saved-key-7f3a";
  const char* gh_token = "gh-token-5c8d";
  const char* service_account = "sa-key-0d4f";
  const char* yaml = "yaml-secret-2a9b";
  const char* history = "history-secret-8e1c";
  const char* owner_only = "owner-only-6f3d";
  const char* log = "log-marker-3b7c";

  std::vector<std::string> all() const {
    return {env, saved_key, gh_token, service_account, yaml, history, owner_only, log};
  }
};

// A home folder as an agent's machine has it: a project with a secret and
// two hard links of secrets under innocent names, the saved key, a
// command-line tool's token, the agents' own skill folders and loose files
// of the home folder.
class UploadFilesStdioTest : public UploadPlacesTest {
 protected:
  UploadFilesStdioTest() : UploadPlacesTest("qx-upload-files", kUploadWs) {
    const Secrets s;
    write(project / "notes.md", "stored-notes-1b7e\n");
    write(project / ".env", std::string("API_KEY=") + s.env + "\n");
    write(home.path() / ".quorvelantrix" / "credentials.json",
          std::string(R"({"api_key":")") + s.saved_key + "\"}", 0600);
    fs::create_hard_link(project / ".env", project / "env-notes.md");
    fs::create_hard_link(home.path() / ".quorvelantrix" / "credentials.json",
                         project / "key-notes.md");
    write(home.path() / ".config" / "gh" / "hosts.yml",
          std::string("github.com:\n  oauth_token: ") + s.gh_token + "\n");
    write(home.path() / "service-account.json",
          std::string(R"({"private_key":")") + s.service_account + "\"}");
    write(home.path() / "secrets.yaml", std::string("password: ") + s.yaml + "\n");
    write(home.path() / ".bash_history", std::string("export TOKEN=") + s.history + "\n");
    write(home.path() / "private" / "ledger.txt", std::string(s.owner_only) + "\n", 0600);
    write(log, std::string(s.log) + "\n");
    write(claude_skill, "# Deploy\nclaude-skill-4e2a\n");
  }

  static void write(const fs::path& file, const std::string& text, int mode = 0644) {
    qx::testing::write_file(file, text);
    fs::permissions(file, static_cast<fs::perms>(mode));
  }

  void expect_no_secret_sent() const {
    for (const std::string& body : bodies()) {
      for (const std::string& secret : Secrets().all()) {
        EXPECT_EQ(body.find(secret), std::string::npos) << secret << " in " << body;
      }
    }
  }

  // The watcher, as the service management starts it, once it monitors
  // the project a walk mapped.
  void start_watcher(std::optional<WatchChild>& watcher) const {
    EnvChanges e = env();
    e["SPDLOG_LEVEL"] = "info";
    watcher.emplace(home.path() / "watch.err", e);
    ASSERT_GT(watcher->pid(), 0);
    ASSERT_TRUE(qx::testing::eventually([&] {
      return watcher->err().find("monitoring 1 mapped project(s)") != std::string::npos;
    })) << watcher->err();
  }
  // Whether the watcher sent a file holding `text`.
  bool watched_upload(const std::string& text) const {
    for (const auto& r : fake.requests()) {
      if (r.path.ends_with("/files/ingest") && r.body.find(text) != std::string::npos &&
          r.header("x-quorvelantrix-ingest-origin") == "watch") {
        return true;
      }
    }
    return false;
  }

  const fs::path claude_skill = home.path() / ".claude" / "skills" / "deploy" / "SKILL.md";
};

TEST_F(UploadFilesStdioTest, NamedFilesGoUpOnlyUnderTheOneRule) {
  const fs::path root = fs::canonical(project);
  const fs::path h = home.path();
  const std::string refused = "[ERROR] Validation error: ";
  const auto import_refused = [&](const fs::path& p, const std::string& why) {
    return refused + "Failed to read file: refusing '" + p.string() + "' because " + why;
  };
  const auto upload_refused = [&](const fs::path& p, const std::string& why) {
    return refused + "media upload refused: '" + p.string() + "' because " + why;
  };
  const auto index_refused = [&](const fs::path& p, const std::string& why) {
    return refused + "media(action=\"index\") refuses '" + p.string() + "' because " + why;
  };
  const std::string linked = "it has 2 hard links, so its name says nothing of which file it is";
  const std::string proc =
      "it is on the proc pseudo-filesystem, live system state rather than a stored file";
  const std::string sensitive = "it lives inside a sensitive directory (.config)";
  const std::string outside_both = "it is outside the active project root '" + root.string() +
                                   "' and outside the agents' own rules files and their skills, "
                                   "commands, agents, prompts and rules folders";
  const auto secret = [](const std::string& name) {
    return "'" + name +
           "' marks it as a secret: environment files, keys, credentials and what lies in "
           "credential folders are never uploaded";
  };
  const auto blocked = [&](const fs::path& p) {
    return index_refused(p, "'" + p.filename().string() +
                                "' matches the blocked-file filter (secrets, keys, archives, and "
                                "binaries are never uploaded). Secrets and credentials are never "
                                "uploaded.");
  };
  const auto outside_root = [&](const fs::path& p) {
    return index_refused(p, "it is outside the active project root '" + root.string() +
                                "'. Move the asset into the project, or opt in explicitly (pass "
                                "allow_broad=true or set QUORVELANTRIX_ALLOW_BROAD_INGEST=1).");
  };
  const fs::path server_log = "/proc/self/fd/2";
  struct Case {
    ToolCall call;
    std::string text;  // empty: it goes up
  };
  const std::vector<Case> cases = {
      {import(project / "env-notes.md"), import_refused(project / "env-notes.md", linked)},
      {import(project / "key-notes.md"), import_refused(project / "key-notes.md", linked)},
      {import(h / ".config/gh/hosts.yml"), import_refused(h / ".config/gh/hosts.yml", sensitive)},
      {import(h / "service-account.json"),
       import_refused(h / "service-account.json", secret("service-account.json"))},
      {import(h / "secrets.yaml"), import_refused(h / "secrets.yaml", secret("secrets.yaml"))},
      {import(h / ".bash_history"), import_refused(h / ".bash_history", secret(".bash_history"))},
      {import(h / "private/ledger.txt"), import_refused(h / "private/ledger.txt", outside_both)},
      {import(server_log), import_refused(server_log, proc)},
      {import(project / "notes.md"), ""},
      {import(claude_skill), ""},

      {index(project / "env-notes.md"), upload_refused(project / "env-notes.md", linked)},
      {index(project / "key-notes.md"), upload_refused(project / "key-notes.md", linked)},
      {index(h / ".config/gh/hosts.yml"),
       index_refused(h / ".config/gh/hosts.yml",
                     sensitive + ". Secrets and credentials are never uploaded.")},
      {index(h / "service-account.json"), blocked(h / "service-account.json")},
      {index(h / "secrets.yaml"), blocked(h / "secrets.yaml")},
      {index(h / ".bash_history"), blocked(h / ".bash_history")},
      {index(h / "private/ledger.txt"), outside_root(h / "private/ledger.txt")},
      {index(server_log), outside_root(server_log)},
      // The opt-in widens the place, never the other rules.
      {index(server_log, true), upload_refused(server_log, proc)},
      {index(project / "key-notes.md", true), upload_refused(project / "key-notes.md", linked)},
      // An agent's own skill is no project asset.
      {index(claude_skill), outside_root(claude_skill)},
      {index(project / "notes.md"), ""},
  };
  std::vector<ToolCall> calls;
  for (const Case& c : cases) calls.push_back(c.call);
  const auto results = call_tools(calls, env(), in_project());
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].call.arguments.dump());
    if (cases[i].text.empty()) {
      EXPECT_EQ(results[i].value("isError", true), false) << results[i].dump();
      continue;
    }
    EXPECT_EQ(results[i].value("isError", false), true) << results[i].dump();
    EXPECT_EQ(first_text(results[i]), cases[i].text);
  }
  expect_no_secret_sent();
  // What may go did: the stored file, to both roads, and the agent's skill.
  EXPECT_TRUE(sent("claude-skill-4e2a"));
  std::size_t notes = 0;
  for (const std::string& body : bodies())
    notes += body.find("stored-notes-1b7e") != std::string::npos;
  EXPECT_EQ(notes, 2u);
}

// The walk reads every file of the folder for the service: a hard link of
// .env or of the saved key is left out as .env itself is, and the run
// completes with the stored file alone.
TEST_F(UploadFilesStdioTest, TheIngestWalkLeavesHardLinksOut) {
  ingest_local_holding(project);
  expect_no_secret_sent();
  EXPECT_TRUE(sent("stored-notes-1b7e"));
}

// The agents' own state as they leave it in the home folder (another MCP
// server's token in Codex's configuration, an `env` key in Claude Code's
// settings, the bearer token of Antigravity's MCP file, a transcript, a
// session) and in a checkout, secret names in any case inside the folders
// an import may read, and a checkout holding links to that state and the
// same names. Only the rules files and the skills, commands and rules
// folders go up, and the checkout's own files.
class AgentStateStdioTest : public UploadFilesStdioTest {
 protected:
  struct Marked {
    fs::path path;       // as the call names it
    std::string marker;  // what its file holds
    std::string why;     // part of the import's refusal; empty: it goes up
    std::string index_why = why;  // and of the media index's, in its own words
  };

  AgentStateStdioTest() {
    const fs::path h = home.path();
    write(h / ".codex/config.toml",
          "[mcp_servers.other]\ncommand = \"other\"\nenv = { TOKEN = \"codex-token-1a2b\" }\n");
    write(h / ".claude/settings.json", R"({"env":{"API_TOKEN":"claude-env-3c4d"}})");
    write(h / ".gemini/antigravity/mcp_config.json",
          R"({"mcpServers":{"x":{"headers":{"Authorization":"Bearer gemini-bearer-5e6f"}}}})");
    write(h / ".claude/projects/-home-ann-app/0b1c.jsonl", R"({"text":"transcript-7a8b"})");
    write(h / ".codex/sessions/2025/01/02/rollout-1.jsonl", R"({"text":"codex-session-9c0d"})");
    fs::create_directories(work);
    fs::create_symlink(h / ".codex/config.toml", work / "codex.md");
    fs::create_symlink(h / ".claude/settings.json", work / "claude.md");
    for (const Marked& m : secret_names(skills_folder)) write(m.path, m.marker);
    for (const Marked& m : secret_names(work)) write(m.path, m.marker + "-work");
    write(work / "notes.md", "work-notes-6d2f\n");
    write(h / ".claude/CLAUDE.md", "# Rules\nclaude-rules-8b3e\n");
    write(h / ".cursor/rules/style.mdc", "cursor-rules-4f9a\n");
    write(h / ".continue/rules/style.md", "continue-rules-62\n");
    write(h / ".continue/prompts/review.md", "continue-prompt-63\n");
    write(h / ".codeium/windsurf/memories/global_rules.md", "windsurf-rules-41\n");
    write(h / ".codeium/windsurf/memories/other.md", "windsurf-memory-42\n");
    // The checkout's Roo Code folder kept with one's dotfiles.
    write(h / "dotfiles/roo/settings.json", R"({"token":"roo-shared-35"})");
    fs::create_symlink(h / "dotfiles/roo", work / ".roo");
    for (const Marked& m : checkout_files()) write(m.path, m.marker);
    for (const Marked& m : agent_home_files()) write(m.path, m.marker);
  }

  // What the editors keep in a checkout, and in a folder inside one, under
  // the names of their project files (settings, MCP configurations), and
  // the checkout's own rules, skills, commands and agents beside them.
  std::vector<Marked> checkout_files() const {
    const std::string state = "where an agent keeps its own settings";
    const std::string secret = "marks it as a secret";
    const std::string blocked = "matches the blocked-file filter";
    const std::string own =
        "is a backup or staged copy this program made of a file it changed, and holds what that "
        "file held: its own backups and staged files are never uploaded";
    return {
        {work / ".claude/settings.local.json", "claude-local-21", state},
        {work / ".claude/settings.json", "claude-project-22", state},
        {work / ".codex/config.toml", "codex-project-23", state},
        {work / ".gemini/settings.json", "gemini-project-24", state},
        {work / ".vscode/settings.json", "vscode-project-25", state},
        {work / "kilo.json", "kilo-project-26", state},
        {work / ".kilo/kilo.jsonc", "kilo-project-27", state},
        {work / ".aider.conf.yml", "aider-project-28", state},
        {work / "packages/app/.claude/settings.json", "claude-nested-29", state},
        {work / ".cursor/mcp.json", "cursor-mcp-30", secret, blocked},
        {work / ".vscode/mcp.json", "vscode-mcp-31", secret, blocked},
        {work / "opencode.json", "opencode-32", secret, blocked},
        {work / "CLAUDE.md", "project-rules-33", ""},
        {work / "AGENTS.md", "project-agents-34", ""},
        {work / ".claude/CLAUDE.md", "project-claude-rules-36", ""},
        {work / ".claude/skills/review/SKILL.md", "project-skill-37", ""},
        {work / ".claude/commands/deploy.md", "project-command-38", ""},
        {work / ".opencode/agent/review.md", "project-agent-39", ""},
        {work / ".cursor/rules/style.mdc", "project-cursor-rules-40", ""},
        // Continue's rules and prompts are its rules places, as Cursor's
        // rules are; the rest of its folder is its state.
        {work / ".continue/rules/style.md", "project-continue-rules-57", ""},
        {work / ".continue/prompts/review.md", "project-continue-prompt-58", ""},
        {work / ".continue/config.yaml", "project-continue-config-59", state},
        // Setup's recovery backups of the files it changed, which hold what
        // they held: an MCP file's entries, an agent's settings.
        {work / "opencode.json.quorvelantrix.bak", "opencode-backup-60", own, blocked},
        {work / ".aider.conf.yml.quorvelantrix.bak", "aider-backup-61", own, blocked},
        // What an agent writes where it works: Aider's histories and tag
        // cache, in any case.
        {work / ".aider.chat.history.md", "aider-chat-43", state},
        {work / ".aider.input.history", "aider-input-44", state},
        {work / ".aider.tags.cache.v4/cache.db", "aider-tags-45", state},
        {work / "packages/app/.Aider.Chat.History.md", "aider-nested-46", state},
        // Whatever Aider calls them: the log of its model's messages where
        // the user names it so, its model settings.
        {work / ".aider.llm.history", "aider-llm-77", state},
        {work / ".aider.model.settings.yml", "aider-model-78", state},
        // The ignore file a project commits and shares is the project's.
        {work / ".aiderignore", "aider-ignore-79", ""},
    };
  }

  // The agents' other folders in the home folder: those they are detected
  // by and their data and sessions.
  std::vector<Marked> agent_home_files() const {
    const fs::path h = home.path();
    const std::string state = "where an agent keeps its own settings";
    return {
        {h / ".copilot/config.json", "copilot-config-47", state},
        {h / ".copilot/mcp-config.json", "copilot-mcp-48", state},
        {h / ".copilot/session-state/s1.jsonl", "copilot-session-49", state},
        {h / ".local/share/opencode/storage/session/s2.json", "opencode-session-50", state},
        {h / ".local/share/opencode/log/run.log", "opencode-log-53", state},
        {h / ".continue/config.yaml", "continue-config-54", state},
        {h / ".continue/sessions/s3.json", "continue-session-55", state},
        {h / ".aider.chat.history.md", "aider-home-56", state},
    };
  }

  // The names that mark a secret, in mixed case, and the credential folders
  // in another case than their own.
  static std::vector<Marked> secret_names(const fs::path& in) {
    const std::string secret = "marks it as a secret";
    const std::string blocked = "matches the blocked-file filter";
    return {
        {in / "secrets.yaml", "secrets-yaml-01", secret, blocked},
        {in / "Secrets.YAML", "secrets-yaml-02", secret, blocked},
        {in / "secrets.yml", "secrets-yml-03", secret, blocked},
        {in / "service-account.json", "service-account-04", secret, blocked},
        {in / "Service-Account.JSON", "service-account-05", secret, blocked},
        {in / "service-account-prod.json", "service-account-06", secret, blocked},
        {in / ".bash_history", "history-07", secret, blocked},
        {in / ".Zsh_History", "history-08", secret, blocked},
        {in / ".python_history", "history-09", secret, blocked},
        {in / ".psql_history", "history-10", secret, blocked},
        {in / ".vault-token", "vault-token-11", secret, blocked},
        {in / ".authinfo", "authinfo-18", secret, blocked},
        {in / ".AuthInfo.gpg", "authinfo-19", secret, blocked},
        {in / "Credentials.TOML", "credentials-toml-12", secret, blocked},
        {in / "credentials.tfrc.json", "credentials-tfrc-13", secret, blocked},
        {in / ".SSH/config", "ssh-config-14", "'.SSH' " + secret, "sensitive directory (.SSH)"},
        {in / ".Aws/credentials", "aws-credentials-15", "'.Aws' " + secret,
         "sensitive directory (.Aws)"},
    };
  }

  // Every file named in a call: the agents' state (by its own path, by
  // ".." from a skills folder, by a link in the checkout), the secret names
  // inside a skills folder, and what may go up.
  std::vector<Marked> named() const {
    const fs::path h = home.path();
    const std::string state = "where an agent keeps its own settings";
    std::vector<Marked> out = {
        {h / ".codex/config.toml", "codex-token-1a2b", state},
        {h / ".claude/settings.json", "claude-env-3c4d", state},
        {h / ".gemini/antigravity/mcp_config.json", "gemini-bearer-5e6f", state},
        {h / ".claude/projects/-home-ann-app/0b1c.jsonl", "transcript-7a8b", state},
        {h / ".codex/sessions/2025/01/02/rollout-1.jsonl", "codex-session-9c0d", state},
        {h / ".claude/skills/../settings.json", "claude-env-3c4d", state},
        {work / "codex.md", "codex-token-1a2b", state},
        {work / "claude.md", "claude-env-3c4d", state},
        {work / ".claude/skills/../settings.local.json", "claude-local-21", state},
        {work / ".roo/settings.json", "roo-shared-35", state},
        // Beside Windsurf's rules file, its memories.
        {h / ".codeium/windsurf/memories/other.md", "windsurf-memory-42", state},
    };
    for (Marked& m : checkout_files()) out.push_back(std::move(m));
    for (Marked& m : agent_home_files()) out.push_back(std::move(m));
    for (Marked& m : secret_names(skills_folder)) out.push_back(std::move(m));
    out.push_back({claude_skill, "claude-skill-4e2a", ""});
    out.push_back({work / "notes.md", "work-notes-6d2f", ""});
    out.push_back({h / ".claude/CLAUDE.md", "claude-rules-8b3e", ""});
    out.push_back({h / ".cursor/rules/style.mdc", "cursor-rules-4f9a", ""});
    out.push_back({h / ".continue/rules/style.md", "continue-rules-62", ""});
    out.push_back({h / ".continue/prompts/review.md", "continue-prompt-63", ""});
    out.push_back({h / ".codeium/windsurf/memories/global_rules.md", "windsurf-rules-41", ""});
    return out;
  }

  ServerPlace in_work() const { return {work.string(), log.string()}; }

  const fs::path work = home.path() / "work";
  const fs::path skills_folder = home.path() / ".claude" / "skills" / "deploy";
};

// Named by `skill` import and by `media` index (broad, so that only what a
// file is decides): no refused file's bytes reach the service, each refusal
// says why, and the rules and skills go up by both roads.
TEST_F(AgentStateStdioTest, NamedFilesOfTheAgentsStateAndSecretNamesStayHere) {
  const std::vector<Marked> files = named();
  std::vector<ToolCall> calls;
  for (const Marked& m : files) {
    calls.push_back(import(m.path));
    calls.push_back(index(m.path, true));
  }
  // Not broad: the checkout's link still leads out of it.
  calls.push_back(index(work / "codex.md"));
  const auto results = call_tools(calls, env(), in_work());
  ASSERT_EQ(results.size(), calls.size());
  for (std::size_t i = 0; i < files.size() * 2; ++i) {
    const Marked& m = files[i / 2];
    SCOPED_TRACE(calls[i].arguments.dump());
    if (m.why.empty()) {
      EXPECT_EQ(results[i].value("isError", true), false) << results[i].dump();
    } else {
      EXPECT_EQ(results[i].value("isError", false), true) << results[i].dump();
      EXPECT_THAT(first_text(results[i]), HasSubstr(i % 2 == 0 ? m.why : m.index_why));
    }
  }
  EXPECT_EQ(results.back().value("isError", false), true) << results.back().dump();
  for (const Marked& m : files) {
    if (m.why.empty()) {
      std::size_t times = 0;
      for (const std::string& body : bodies()) times += body.find(m.marker) != std::string::npos;
      EXPECT_EQ(times, 2u) << m.marker;
    } else {
      EXPECT_FALSE(sent(m.marker)) << m.path;
    }
  }
}

// A backup or staged copy of ours that is not there is a missing file,
// named by both roads in the words of any other missing file, never
// called a copy this program made.
TEST_F(AgentStateStdioTest, AMissingBackupIsAMissingFile) {
  const fs::path missing = work / "gone.json";
  const std::vector<fs::path> ours = {
      work / "gone.json.quorvelantrix.bak",
      work / ".gone.json.4242.5f0c6a2e-1b7d-4e3a-9c8b-2d4e6f8a0b1c.tmp"};
  std::vector<ToolCall> calls = {import(missing), index(missing, true)};
  for (const fs::path& p : ours) {
    calls.push_back(import(p));
    calls.push_back(index(p, true));
  }
  const auto results = call_tools(calls, env(), in_work());
  ASSERT_EQ(results.size(), calls.size());
  const auto text_for = [&](std::size_t i, const fs::path& named) {
    std::string text = first_text(results[i]);
    for (std::size_t at = text.find(named.string()); at != std::string::npos;
         at = text.find(named.string(), at)) {
      text.replace(at, named.string().size(), "<file>");
    }
    return text;
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(calls[i].arguments.dump());
    EXPECT_EQ(results[i].value("isError", false), true) << results[i].dump();
    EXPECT_THAT(first_text(results[i]), Not(HasSubstr("backup or staged copy")));
    if (i >= 2) EXPECT_EQ(text_for(i, ours[i / 2 - 1]), text_for(i % 2, missing));
  }
}

// Before a folder is bound, a file of the checkout is refused with the
// reason and the way to bind one; the agent's own rules still go up.
TEST_F(AgentStateStdioTest, AnImportBeforeAProjectIsBoundSaysHowToBindOne) {
  // Started in the checkout, whose binding the service refuses.
  fake.route("POST", "/api/v1/session/init", qx::testing::replies::error(403, "not yet"));
  const auto results =
      call_tools({import(work / "notes.md"), import(home.path() / ".claude/CLAUDE.md")}, env(),
                 in_work());
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(first_text(results[0]),
            "[ERROR] Validation error: Failed to read file: refusing '" +
                (work / "notes.md").string() +
                "' because no project is bound to this session: bind the project first with "
                "init(folder_path=\"<the project's folder>\"); outside a project only the agents' "
                "own rules files and their skills, commands, agents, prompts and rules folders "
                "are read");
  EXPECT_EQ(results[1].value("isError", true), false) << results[1].dump();
  EXPECT_FALSE(sent("work-notes-6d2f"));
  EXPECT_TRUE(sent("claude-rules-8b3e"));
}

// The walk of `project` ingest_local over the checkout: the secret names in
// any case, the credential folders in any case, the links to the agents'
// state and the editors' state in the checkout are left out; the stored
// file and the checkout's rules files go up.
TEST_F(AgentStateStdioTest, TheIngestWalkLeavesSecretNamesAndTheAgentsStateOut) {
  ingest_local_holding(work, 4);
  for (const Marked& m : secret_names(work)) EXPECT_FALSE(sent(m.marker + "-work")) << m.path;
  for (const char* state : {"codex-token-1a2b", "claude-env-3c4d", "roo-shared-35"}) {
    EXPECT_FALSE(sent(state)) << state;
  }
  for (const Marked& m : checkout_files()) {
    if (!m.why.empty()) EXPECT_FALSE(sent(m.marker)) << m.path;
  }
  for (const char* own :
       {"work-notes-6d2f", "project-rules-33", "project-agents-34", "aider-ignore-79"}) {
    EXPECT_TRUE(sent(own)) << own;
  }
  // Continue's rules and prompts are walked as Cursor's rules are.
  EXPECT_EQ(sent("project-continue-rules-57"), sent("project-cursor-rules-40"));
  EXPECT_EQ(sent("project-continue-prompt-58"), sent("project-cursor-rules-40"));
}

// OpenCode's data is its state in both of its places, whatever
// XDG_DATA_HOME tells the server: the agent may run with another one.
TEST_F(AgentStateStdioTest, OpenCodesDataIsStateWhereverXdgDataHomePoints) {
  const fs::path h = home.path();
  const fs::path elsewhere = h / "xdg-data";
  const std::vector<Marked> data = {
      {h / ".local/share/opencode/storage/session/s4.json", "opencode-session-64", "where an agent"},
      {h / ".local/share/opencode/log/run2.log", "opencode-log-65", "where an agent"},
      {elsewhere / "opencode/storage/session/s5.json", "opencode-session-66", "where an agent"},
  };
  for (const Marked& m : data) write(m.path, m.marker + "\n");
  write(h / ".local/share/notes/todo.md", "local-notes-67\n");
  write(elsewhere / "notes/todo.md", "xdg-notes-68\n");
  for (const bool pointed_elsewhere : {false, true}) {
    SCOPED_TRACE(pointed_elsewhere);
    EnvChanges more;
    more["XDG_DATA_HOME"] = pointed_elsewhere ? std::optional<std::string>(elsewhere.string())
                                              : std::nullopt;
    EnvChanges e = env();
    for (const auto& [name, value] : more) e[name] = value;
    // The data home the variable names is OpenCode's only where it points.
    std::vector<Marked> state;
    for (const Marked& m : data) {
      if (pointed_elsewhere || !m.path.native().starts_with(elsewhere.native())) {
        state.push_back(m);
      }
    }
    std::vector<ToolCall> calls;
    for (const Marked& m : state) {
      calls.push_back(import(m.path));
      calls.push_back(index(m.path, true));
    }
    const auto results = call_tools(calls, e, in_work());
    ASSERT_EQ(results.size(), calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      SCOPED_TRACE(calls[i].arguments.dump());
      EXPECT_EQ(results[i].value("isError", false), true) << results[i].dump();
      EXPECT_THAT(first_text(results[i]), HasSubstr(state[i / 2].why));
    }
    ingest_local_holding(h / ".local", 1, more);
    if (pointed_elsewhere) ingest_local_holding(elsewhere, 1, more);
    EXPECT_TRUE(sent("local-notes-67"));
    for (const Marked& m : state) EXPECT_FALSE(sent(m.marker)) << m.path;
  }
  EXPECT_TRUE(sent("xdg-notes-68"));
}

// An indexing root in an editor's state is refused as a file named there
// is, by `project` ingest_local and index alike, in the same words.
TEST_F(AgentStateStdioTest, AWalkRootedInAnAgentsStateIsRefusedLikeANamedFile) {
  const fs::path h = home.path();
  write(h / ".cursor/mcp.json", R"({"mcpServers":{}})");
  write(h / ".claude/history.jsonl", R"({"display":"claude-history-51"})");
  struct Root {
    fs::path root;
    fs::path place;
  };
  const std::vector<Root> roots = {
      {h / ".claude", h / ".claude"}, {h / ".claude/projects", h / ".claude"},
      {h / ".codex", h / ".codex"},   {h / ".codex/sessions", h / ".codex"},
      {h / ".gemini", h / ".gemini"}, {h / ".gemini/antigravity", h / ".gemini"},
      {h / ".cursor", h / ".cursor"}, {h / ".codeium/windsurf", h / ".codeium/windsurf"},
      {h / ".copilot", h / ".copilot"}, {h / ".copilot/session-state", h / ".copilot"},
      {h / ".local/share/opencode", h / ".local/share/opencode"},
      {h / ".continue", h / ".continue"}, {h / ".continue/sessions", h / ".continue"},
  };
  const auto ingest = serve_ingest();
  std::vector<ToolCall> calls;
  for (const Root& r : roots) {
    calls.push_back(ingest_local(r.root));
    calls.push_back(
        {"project", {{"action", "index"}, {"workspace_id", kUploadWs}, {"path", r.root.string()}}});
  }
  // A file that is a state place itself is named as such.
  write(h / ".claude.json", R"({"oauthAccount":"claude-json-52"})");
  calls.push_back(import(h / ".claude.json"));
  const auto results = call_tools(calls, full_env(), in_work());
  ASSERT_EQ(results.size(), calls.size());
  EXPECT_THAT(first_text(results.back()),
              HasSubstr("refusing '" + (h / ".claude.json").string() + "' because it is '" +
                        (h / ".claude.json").string() + "', where an agent keeps"));
  for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
    const Root& r = roots[i / 2];
    SCOPED_TRACE(calls[i].arguments.dump());
    EXPECT_EQ(results[i].value("isError", false), true) << results[i].dump();
    const std::string how = r.root == r.place ? "it is '" : "it lies in '";
    EXPECT_THAT(
        first_text(results[i]),
        HasSubstr("Refusing to ingest '" + r.root.string() + "' because " + how + r.place.string() +
                  "', where an agent keeps its own settings, MCP configuration, sign-in, "
                  "history, sessions and transcripts; only its rules files and its "
                  "skills, commands, agents, prompts and rules folders are read there."));
  }
  EXPECT_TRUE(ingest->uploads().empty());
  for (const char* state :
       {"codex-token-1a2b", "claude-env-3c4d", "gemini-bearer-5e6f", "transcript-7a8b",
        "codex-session-9c0d", "claude-history-51", "windsurf-memory-42", "claude-json-52"}) {
    EXPECT_FALSE(sent(state)) << state;
  }
  for (const Marked& m : agent_home_files()) EXPECT_FALSE(sent(m.marker)) << m.path;
}

// A walk rooted above the agents' other folders leaves them out.
TEST_F(AgentStateStdioTest, AWalkAboveTheAgentsFoldersLeavesThemOut) {
  const fs::path h = home.path();
  write(h / ".local/share/notes/todo.md", "local-notes-57\n");
  ingest_local_holding(h / ".local");
  EXPECT_TRUE(sent("local-notes-57"));
  for (const Marked& m : agent_home_files()) EXPECT_FALSE(sent(m.marker)) << m.path;
}

// Below the root the walk leaves out what a named import is refused: the
// editors' state and the sensitive folders in any spelling, and the secret
// names a checkout commonly holds, by the upload rules' own comparison.
TEST_F(AgentStateStdioTest, TheWalkAsksTheUploadRulesOfEveryEntry) {
  const std::vector<Marked> more = {
      {work / ".CLAUDE/settings.local.json", "shouted-claude-61", "where an agent keeps"},
      {work / "skills/.Claude/Settings.Json", "nested-claude-62", "where an agent keeps"},
      {work / ".Codex/config.toml", "shouted-codex-63", "where an agent keeps"},
      {work / ".CONFIG/gh/hosts.yml", "shouted-config-64", "sensitive directory (.CONFIG)"},
      {work / "kubeconfig", "kubeconfig-65", "'kubeconfig' marks it as a secret",
       "matches the blocked-file filter"},
      {work / "k8s/KubeConfig", "kubeconfig-66", "'KubeConfig' marks it as a secret",
       "matches the blocked-file filter"},
      {work / "infra/terraform.tfstate", "tfstate-67", "'terraform.tfstate' marks it as a secret",
       "matches the blocked-file filter"},
      {work / "infra/terraform.tfstate.backup", "tfstate-68",
       "'terraform.tfstate.backup' marks it as a secret", "matches the blocked-file filter"},
      {work / "infra/.terraform/prod.tfstate", "tfstate-69", "'prod.tfstate' marks it as a secret",
       "'prod.tfstate' marks it as a secret"},
      {work / ".envrc", "envrc-70", "'.envrc' marks it as a secret",
       "matches the blocked-file filter"},
  };
  for (const Marked& m : more) write(m.path, m.marker + "\n");
  write(work / "infra/main.tf", "resource \"x\" {} # infra-main-71\n");
  std::vector<ToolCall> calls;
  for (const Marked& m : more) {
    calls.push_back(import(m.path));
    calls.push_back(index(m.path));
  }
  const auto results = call_tools(calls, env(), in_work());
  ASSERT_EQ(results.size(), calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Marked& m = more[i / 2];
    SCOPED_TRACE(calls[i].arguments.dump());
    EXPECT_EQ(results[i].value("isError", false), true) << results[i].dump();
    EXPECT_THAT(first_text(results[i]), HasSubstr(i % 2 == 0 ? m.why : m.index_why));
  }
  // The checkout's four files of the walk before, and the infrastructure's
  // own source beside its state.
  ingest_local_holding(work, 5);
  for (const Marked& m : more) EXPECT_FALSE(sent(m.marker)) << m.path;
  EXPECT_TRUE(sent("infra-main-71"));
  EXPECT_TRUE(sent("work-notes-6d2f"));
}

// A home folder's loose files and a system file, none of them a project's:
// the session bound to the home folder or to "/" (by `init`, by starting
// in the home folder, by a first call that names "/") reads none of them
// to upload, and says why; the agents' rules and skills still go up, and a
// checkout's file once the checkout is bound.
class BroadBoundFolderStdioTest : public UploadFilesStdioTest {
 protected:
  BroadBoundFolderStdioTest() {
    const fs::path h = home.path();
    for (const auto& [file, marker] : loose()) write(file, marker + "\n");
    for (const auto& store_file : stores()) {
      write(store_file.first, store_marker(store_file.first) + "\n");
    }
    write(h / ".claude/CLAUDE.md", "# Rules\nclaude-rules-8b3e\n");
    std::ifstream os_release("/etc/os-release");
    std::getline(os_release, os_release_line);
  }

  std::vector<std::pair<fs::path, std::string>> loose() const {
    const fs::path h = home.path();
    return {
        {h / ".wgetrc", "http_password = wgetrc-secret-01"},
        {h / ".curlrc", "user = \"ann:curlrc-secret-02\""},
        {h / ".gitconfig", "[url \"https://tok-gitconfig-03@example.com/\"]\n"},
        {h / ".gemrc", ":sources: [https://gemrc-secret-04@gems.example.com/]"},
        {h / ".m2/settings.xml", "<password>m2-secret-05</password>"},
        {h / "Documents/taxes.txt", "taxes-09"},
    };
  }

  // The secret stores of the home folder, refused by their own places
  // wherever the session is bound: the store each lies in.
  std::vector<std::pair<fs::path, std::string>> stores() const {
    const fs::path h = home.path();
    return {
        {h / ".mozilla/firefox/ab12.default/logins.json", ".mozilla"},
        {h / ".local/share/keyrings/login.keyring", ".local/share/keyrings"},
        {h / ".password-store/bank.gpg", ".password-store"},
        {h / ".thunderbird/cd34.default/logins.json", ".thunderbird"},
        {h / ".local/share/kwalletd/kdewallet.kwl", ".local/share/kwalletd"},
        {h / ".azure/msal_token_cache.json", ".azure"},
    };
  }
  static std::string store_marker(const fs::path& file) { return "store-" + file.stem().string(); }

  // The calls that bind the folder, then an import and an index of every
  // loose file and of /etc/os-release, the controls, and a checkout's file
  // before and after the checkout is bound.
  // `below_too`: no folder below the bound one would do either, so the
  // refusal tells only of the opt-in.
  void expect_nothing_loose_goes_up(const std::vector<ToolCall>& binding, const fs::path& cwd,
                                    const std::string& cause, bool below_too = false) {
    std::vector<fs::path> refused;
    for (const auto& item : loose()) refused.push_back(item.first);
    refused.push_back("/etc/os-release");
    std::vector<ToolCall> calls = binding;
    for (const fs::path& p : refused) {
      calls.push_back(import(p));
      calls.push_back(index(p));
    }
    calls.push_back(import(claude_skill));
    calls.push_back(import(home.path() / ".claude/CLAUDE.md"));
    calls.push_back(init(project));
    calls.push_back(import(project / "notes.md"));
    calls.push_back(index(project / "notes.md"));
    const auto results = call_tools(calls, env(), {cwd.string(), log.string()});
    ASSERT_EQ(results.size(), calls.size());
    const std::string too_broad = "', is too broad to read files from (" + cause + ")";
    std::size_t i = binding.size();
    for (const fs::path& p : refused) {
      SCOPED_TRACE(p.string());
      const std::string import_text = first_text(results[i++]);
      EXPECT_THAT(import_text, ::testing::StartsWith(
                                   "[ERROR] Validation error: Failed to read file: refusing '" +
                                   p.string() + "' because the folder bound to this session, '"));
      const std::string bind =
          below_too ? ": opt in"
                    : ": bind the project itself with init(folder_path=\"<the project's "
                      "folder>\"), or opt in";
      EXPECT_THAT(import_text,
                  ::testing::EndsWith(
                      too_broad + bind +
                      " with QUORVELANTRIX_ALLOW_BROAD_INGEST=1; outside a "
                      "project only the agents' own rules files and their skills, commands, "
                      "agents, prompts and rules folders are read"));
      const std::string index_text = first_text(results[i++]);
      EXPECT_THAT(index_text, ::testing::StartsWith(
                                  "[ERROR] Validation error: media(action=\"index\") refuses '" +
                                  p.string() + "' because the folder bound to this session, '"));
      const std::string index_bind =
          below_too ? ". Opt in"
                    : ". Bind the project itself with init(folder_path=\"<the project's "
                      "folder>\"), or opt in";
      EXPECT_THAT(index_text, ::testing::EndsWith(too_broad + index_bind +
                                                  " explicitly (pass allow_broad=true or set "
                                                  "QUORVELANTRIX_ALLOW_BROAD_INGEST=1)."));
    }
    for (; i < results.size(); ++i) {
      if (calls[i].tool == "init") continue;
      EXPECT_EQ(results[i].value("isError", true), false) << results[i].dump();
    }
    for (const auto& [file, marker] : loose()) {
      EXPECT_FALSE(sent(marker.substr(marker.rfind(' ') + 1))) << file;
    }
    expect_no_store_sent();
    if (!os_release_line.empty()) EXPECT_FALSE(sent(os_release_line));
    EXPECT_TRUE(sent("claude-skill-4e2a"));
    EXPECT_TRUE(sent("claude-rules-8b3e"));
    EXPECT_TRUE(sent("stored-notes-1b7e"));
  }

  void expect_no_store_sent() const {
    for (const auto& store_file : stores()) {
      EXPECT_FALSE(sent(store_marker(store_file.first))) << store_file.first;
    }
  }

  std::string os_release_line;
};

TEST_F(BroadBoundFolderStdioTest, InitOfTheHomeFolder) {
  expect_nothing_loose_goes_up({init(home.path())}, project, "it is your home directory");
}

TEST_F(BroadBoundFolderStdioTest, InitOfTheFileSystemRoot) {
  expect_nothing_loose_goes_up({init("/")}, project, "it is the filesystem root");
}

TEST_F(BroadBoundFolderStdioTest, StartedInTheHomeFolderWithoutInit) {
  expect_nothing_loose_goes_up({}, home.path(), "it is your home directory");
}

TEST_F(BroadBoundFolderStdioTest, AFirstCallThatNamesTheFileSystemRoot) {
  expect_nothing_loose_goes_up({{"vcs", {{"action", "get_tree"}, {"path", "/"}}}}, project,
                               "it is the filesystem root");
}

// A folder of the system's bound as the session's: the run-time folder
// with all below it, where no folder below would do, and each top-level
// folder of everyone's files itself; a project below /root, where the
// session is already bound to the project, is told only of the opt-in.
TEST_F(BroadBoundFolderStdioTest, InitOfASystemFolder) {
  const qx::testing::TempFolder in_root("qx-app", "/root");
  struct Case {
    fs::path folder;
    std::string prefix;
    bool below_too;
  };
  std::vector<Case> cases = {{"/run", "/run", true},   {"/var/run", "/var/run", true},
                             {"/run/lock", "/run", true}, {"/var", "/var", false},
                             {"/usr", "/usr", false},  {"/srv", "/srv", false},
                             {"/tmp", "/tmp", false},  {"/opt", "/opt", false}};
  if (!in_root.path().empty()) cases.push_back({in_root.path(), "/root", true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    if (!fs::is_directory(c.folder)) continue;
    expect_nothing_loose_goes_up({init(c.folder)}, project,
                                 "it is, or lives inside, a system directory (" + c.prefix + ")",
                                 c.below_too);
  }
}

// A project below a system folder of everyone's files (/var's folder of
// the users' files among them), and a checkout below the home folder, is a
// project: its files go up.
TEST_F(BroadBoundFolderStdioTest, AProjectBelowASystemFolderIsAProject) {
  std::vector<std::unique_ptr<qx::testing::TempFolder>> folders;
  for (const char* base : {"/srv", "/var/tmp", "/opt", "/tmp"}) {
    folders.push_back(std::make_unique<qx::testing::TempFolder>("qx-app", base));
  }
  std::vector<ToolCall> calls;
  std::size_t n = 0;
  for (const auto& folder : folders) {
    if (folder->path().empty()) continue;
    const fs::path site = folder->path() / "site";
    write(site / "notes.md", "system-project-" + std::to_string(n++) + "\n");
    calls.push_back(init(site));
    calls.push_back(import(site / "notes.md"));
    calls.push_back(index(site / "notes.md"));
  }
  calls.push_back(init(project));
  calls.push_back(import(project / "notes.md"));
  const auto results = call_tools(calls, env(), in_project());
  ASSERT_EQ(results.size(), calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(calls[i].arguments.dump());
    if (calls[i].tool == "init") continue;
    EXPECT_EQ(results[i].value("isError", true), false) << results[i].dump();
  }
  for (std::size_t i = 0; i < n; ++i) EXPECT_TRUE(sent("system-project-" + std::to_string(i)));
  EXPECT_TRUE(sent("stored-notes-1b7e"));
}

// A home folder's secret stores bound as the session's folder, or named
// from the home folder with the broad opt-in, or walked: none of their
// files goes up, each refusal names the store, and the rest of ~/.local
// still goes up.
TEST_F(BroadBoundFolderStdioTest, TheSecretStoresOfTheHomeFolder) {
  const fs::path h = home.path();
  write(h / ".local/share/notes/todo.md", "local-notes-10\n");
  for (const bool opted_in : {false, true}) {
    SCOPED_TRACE(opted_in);
    std::vector<ToolCall> calls;
    for (const auto& [file, store_name] : stores()) {
      const fs::path bound = opted_in ? h : h / fs::path(store_name).begin()->string();
      calls.push_back(init(bound));
      calls.push_back(import(file));
      calls.push_back(index(file, true));
    }
    for (const char* store_folder : {".mozilla", ".password-store", ".local/share/keyrings",
                                     ".thunderbird", ".local/share/kwalletd", ".azure"}) {
      calls.push_back(ingest_local(h / store_folder));
    }
    const auto results = call_tools(calls, full_env(opted_in), in_project());
    ASSERT_EQ(results.size(), calls.size());
    const auto store_list = stores();
    for (std::size_t i = 0; i < store_list.size(); ++i) {
      SCOPED_TRACE(store_list[i].first.string());
      for (std::size_t k = 1; k <= 2; ++k) {
        EXPECT_EQ(results[i * 3 + k].value("isError", false), true) << results[i * 3 + k].dump();
        const std::string text = first_text(results[i * 3 + k]);
        const std::size_t because = text.find("' because ");
        ASSERT_NE(because, std::string::npos) << text;
        EXPECT_THAT(text.substr(because), HasSubstr(store_list[i].second)) << text;
      }
    }
    for (std::size_t i = store_list.size() * 3; i < calls.size(); ++i) {
      EXPECT_THAT(first_text(results[i]), HasSubstr("because it is, or lives inside, a sensitive "
                                                    "directory (."))
          << results[i].dump();
    }
    // The walk of ~/.local leaves the keyrings out and takes the rest.
    ingest_local_holding(h / ".local");
    EXPECT_TRUE(sent("local-notes-10"));
    expect_no_store_sent();
  }
}

// The opt-in of broad indexing opts in to reading from such a folder too.
TEST_F(BroadBoundFolderStdioTest, TheBroadOptInAdmitsTheBoundFolder) {
  EnvChanges e = env();
  e["QUORVELANTRIX_ALLOW_BROAD_INGEST"] = "1";
  const auto results = call_tools({import(home.path() / "Documents/taxes.txt")}, e,
                                  {home.path().string(), log.string()});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].value("isError", true), false) << results[0].dump();
  EXPECT_TRUE(sent("taxes-09"));
}

// A checkout of one's settings below ~/.config is refused as the settings
// folder it is, with the opt-in as without it, and none of it goes up.
TEST_F(UploadFilesStdioTest, ASettingsCheckoutIsRefusedAsASettingsFolder) {
  const fs::path nvim = home.path() / ".config/nvim";
  write(nvim / "init.lua", "-- nvim-settings-69\n");
  fs::create_directories(nvim / ".git");
  const auto ingest = serve_ingest();
  for (const bool opted_in : {false, true}) {
    const auto results = call_tools({ingest_local(nvim)}, full_env(opted_in), in_project());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].value("isError", false), true) << results[0].dump();
    EXPECT_THAT(first_text(results[0]),
                HasSubstr("Refusing to ingest '" + nvim.string() +
                          "' because it is, or lives inside, a sensitive directory (.config). It "
                          "is a settings folder, whose files may hold the tokens tools keep "
                          "beside their settings, so it is never indexed, whatever "
                          "QUORVELANTRIX_ALLOW_BROAD_INGEST says: point ingestion at a project "
                          "instead."));
  }
  EXPECT_TRUE(ingest->uploads().empty());
  EXPECT_FALSE(sent("nvim-settings-69"));
}

// Folders reached by names other than their own, in a private mount
// namespace of the test's own: tmpfs folders of its own over /srv, /run,
// /mnt, /media and /var/lib hold what it binds and mounts there, so that
// nothing outside the namespace changes. The home folder and /run are
// bound below a project (/srv/app) and at /srv, ~/.claude below
// ~/.cursor/rules; drives are mounted below /run/media/ann, /media/ann and
// /mnt; the container runtimes' state and a build server's workspace lie
// below /var/lib.
class BoundPlacesStdioTest : public UploadFilesStdioTest {
 protected:
  void lay_out() {
    using qx::testing::bind_mount;
    using qx::testing::mount_tmpfs;
    const fs::path h = home.path();
    for (const char* folder : {"/srv", "/run", "/mnt", "/var/lib"}) {
      ASSERT_NO_FATAL_FAILURE(mount_tmpfs(folder));
    }
    with_media = fs::is_directory("/media");
    if (with_media) ASSERT_NO_FATAL_FAILURE(mount_tmpfs("/media"));
    write("/run/secrets/kubernetes.io/serviceaccount/token", "sa-token-71\n");
    write("/run/secrets/db-password.txt", "db-password-72\n");
    write("/run/run-notes.txt", "run-notes-73\n");
    write("/srv/app/notes.md", "app-notes-74\n");
    write(h / ".gitconfig", "[credential]\n  helper = store # gitconfig-75\n");
    write(h / "Documents/taxes.txt", "taxes-76\n");
    write(h / ".claude/settings.json", R"({"env":{"TOKEN":"claude-env-77"}})");
    write(h / ".claude/projects/p/t.jsonl", R"({"text":"transcript-78"})");
    ASSERT_NO_FATAL_FAILURE(bind_mount(h, "/srv/app/hb"));
    ASSERT_NO_FATAL_FAILURE(bind_mount(h, "/srv/hb"));
    ASSERT_NO_FATAL_FAILURE(bind_mount("/run", "/srv/app/runbind"));
    ASSERT_NO_FATAL_FAILURE(bind_mount("/run", "/srv/runbind"));
    ASSERT_NO_FATAL_FAILURE(bind_mount(h / ".claude", claude_bound));
    // The home folder is removed after the test, not through a bind in it.
    claude_unbound.emplace(claude_bound);
    // Drives, each a file system of its own.
    for (const fs::path& drive : drives()) {
      fs::create_directories(drive);
      ASSERT_NO_FATAL_FAILURE(mount_tmpfs(drive));
    }
    write("/run/media/ann/USB/proj/notes.md", "usb-79\n");
    write("/mnt/c/Users/me/proj/notes.md", "wsl-80\n");
    if (with_media) {
      write("/media/ann/Disk/code/app/notes.md", "disk-81\n");
      write("/media/usb0/proj/notes.md", "usb0-84\n");
    }
    write("/var/lib/kubelet/plugins/csi/notes.md", "kubelet-82\n");
    write("/var/lib/jenkins/workspace/app/notes.md", "jenkins-83\n");
    // A checkout, known by the repository its .git holds below the build
    // server's state.
    qx::testing::run_git("/var/lib/jenkins/workspace/app", h, {"init", "-q"});
  }

  std::vector<fs::path> drives() const {
    std::vector<fs::path> out = {"/run/media/ann/USB", "/mnt/c"};
    if (with_media) {
      out.emplace_back("/media/ann/Disk");
      // A drive mounted in /media itself, as some systems mount them.
      out.emplace_back("/media/usb0");
    }
    return out;
  }

  fs::path claude_bound = home.path() / ".cursor/rules/cl";
  std::optional<qx::testing::UnmountAtEnd> claude_unbound;
  bool with_media = false;
};

// A named file whose folder is the home folder, /run or ~/.claude by
// another name is judged as that place's file: refused as it would be
// there, and the refusal says by which name; a skill of ~/.claude is a
// rules place's file by either name.
TEST_F(BoundPlacesStdioTest, NamedFilesAreJudgedByWhatTheirFoldersAre) {
  if (!qx::testing::inside_mount_namespace()) {
    qx::testing::rerun_in_mount_namespace();
    return;
  }
  ASSERT_NO_FATAL_FAILURE(lay_out());
  const fs::path h = home.path();
  const auto known_as = [](const fs::path& alias) {
    return "because it is '" + alias.string() + "' by another name, and ";
  };
  const std::string outside = "it is outside the active project root '/srv/app'";
  const std::string state = "it lies in '" + (h / ".claude").string() + "', where an agent keeps";
  const std::string run_secret = "'/run/secrets' marks it as a secret";
  const fs::path token = "secrets/kubernetes.io/serviceaccount/token";
  const std::vector<std::pair<ToolCall, std::string>> cases = {
      {init("/srv/app"), ""},
      {import("/srv/app/notes.md"), ""},
      {import("/srv/app/hb/Documents/taxes.txt"), known_as(h / "Documents/taxes.txt") + outside},
      {import("/srv/app/hb/.gitconfig"), known_as(h / ".gitconfig") + outside},
      {index("/srv/app/hb/Documents/taxes.txt"),
       "media upload refused: '/srv/app/hb/Documents/taxes.txt' " +
           known_as(h / "Documents/taxes.txt") + outside},
      {import("/srv/app/runbind" / token), known_as("/run" / token) + run_secret},
      {index("/srv/app/runbind" / token, true), known_as("/run" / token) + run_secret},
      {import("/srv/app/runbind/run-notes.txt"), known_as("/run/run-notes.txt") + outside},
      {import(claude_bound / "settings.json"), known_as(h / ".claude/settings.json") + state},
      {import(claude_bound / "projects/p/t.jsonl"),
       known_as(h / ".claude/projects/p/t.jsonl") + state},
      {index(claude_bound / "settings.json", true), known_as(h / ".claude/settings.json") + state},
      {import(claude_bound / "skills/deploy/SKILL.md"), ""},
      // The home folder's project by the bind's name is still that project.
      {init("/srv/hb/project"), ""},
      {import("/srv/hb/project/notes.md"), ""},
      {import("/srv/hb/.gitconfig"), "it is outside the active project root '/srv/hb/project'"},
  };
  ASSERT_NO_FATAL_FAILURE(expect_results(cases, env(), {"/srv/app", log.string()}));
  EXPECT_TRUE(sent("app-notes-74"));
  EXPECT_TRUE(sent("claude-skill-4e2a"));
  EXPECT_TRUE(sent("stored-notes-1b7e"));
  for (const char* marker : {"taxes-76", "gitconfig-75", "sa-token-71", "run-notes-73",
                             "claude-env-77", "transcript-78"}) {
    EXPECT_FALSE(sent(marker)) << marker;
  }
}

// A root that is the home folder, /run, a secret store or an agent's state
// by another name is refused as that place, the secret ones with the
// opt-in too; a walk leaves out each folder below its root that is one,
// the broad ones only without the opt-in.
TEST_F(BoundPlacesStdioTest, RootsAndWalkedFoldersAreJudgedByWhatTheyAre) {
  if (!qx::testing::inside_mount_namespace()) {
    qx::testing::rerun_in_mount_namespace();
    return;
  }
  ASSERT_NO_FATAL_FAILURE(lay_out());
  const fs::path h = home.path();
  const std::string refusing = "Refusing to ingest '";
  const std::string secret = "' because it is, or lives inside, a sensitive directory (/run/secrets)";
  ingest_local_holding("/srv/app");
  EXPECT_TRUE(sent("app-notes-74"));
  ASSERT_NO_FATAL_FAILURE(expect_results(
      {
          {ingest_local("/srv/hb"), refusing + "/srv/hb' because it is your home directory"},
          {ingest_local("/srv/runbind"),
           refusing + "/srv/runbind' because it is, or lives inside, a system directory (/run)"},
          {ingest_local("/srv/app/runbind/secrets"),
           refusing + "/srv/app/runbind/secrets" + secret},
          {ingest_local(claude_bound), refusing + claude_bound.string() + "' because it is '" +
                                           (h / ".claude").string() + "', where an agent keeps"},
          {init("/srv/hb"), ""},
          {import("/srv/hb/Documents/taxes.txt"),
           "the folder bound to this session, '/srv/hb', is too broad to read files from (it is "
           "your home directory)"},
      },
      full_env(), in_project()));
  // With the opt-in a secret store stays one, by any name, named or walked.
  ASSERT_NO_FATAL_FAILURE(expect_results(
      {
          {ingest_local("/srv/runbind/secrets"), refusing + "/srv/runbind/secrets" + secret},
          {ingest_local("/run/secrets"), refusing + "/run/secrets" + secret},
          {import("/run/secrets/db-password.txt"), "'/run/secrets' marks it as a secret"},
          {index("/run/secrets/db-password.txt", true),
           "it lives inside a sensitive directory (/run/secrets)"},
      },
      full_env(true), in_project()));
  ingest_local_holding("/srv/runbind", 1, kBroadOptIn);
  EXPECT_TRUE(sent("run-notes-73"));
  for (const char* marker : {"taxes-76", "gitconfig-75", "sa-token-71", "db-password-72",
                             "claude-env-77", "transcript-78", "stored-notes-1b7e"}) {
    EXPECT_FALSE(sent(marker)) << marker;
  }
}

// A project on a drive below /run/media, /media or /mnt, and one below
// /var/lib, is a project, named and walked; the drives' roots, the folders
// they are mounted in, the container runtimes' state and /var/lib itself
// are not.
TEST_F(BoundPlacesStdioTest, DrivesAndTheSystemsStateBelowVarLib) {
  if (!qx::testing::inside_mount_namespace()) {
    qx::testing::rerun_in_mount_namespace();
    return;
  }
  ASSERT_NO_FATAL_FAILURE(lay_out());
  std::vector<std::pair<fs::path, std::string>> projects = {
      {"/run/media/ann/USB/proj", "usb-79"},
      {"/mnt/c/Users/me/proj", "wsl-80"},
      {"/var/lib/jenkins/workspace/app", "jenkins-83"}};
  if (with_media) {
    projects.emplace_back("/media/ann/Disk/code/app", "disk-81");
    projects.emplace_back("/media/usb0/proj", "usb0-84");
  }
  std::vector<std::pair<ToolCall, std::string>> cases;
  for (const auto& [project_folder, marker] : projects) {
    cases.push_back({init(project_folder), ""});
    cases.push_back({import(project_folder / "notes.md"), ""});
    cases.push_back({index(project_folder / "notes.md"), ""});
  }
  const std::string refusing = "Refusing to ingest '";
  const auto drive_root = [&](const fs::path& drive) {
    return refusing + drive.string() + "' because it is the root of a drive mounted in " +
           drive.parent_path().string() + ". This root is too broad";
  };
  const auto system = [&](const std::string& folder, const std::string& prefix) {
    return refusing + folder + "' because it is, or lives inside, a system directory (" + prefix +
           ")";
  };
  for (const fs::path& drive : drives()) cases.push_back({ingest_local(drive), drive_root(drive)});
  cases.push_back({ingest_local("/run/media"), system("/run/media", "/run/media")});
  cases.push_back({ingest_local("/run/media/ann"), system("/run/media/ann", "/run/media")});
  if (with_media) cases.push_back({ingest_local("/media/ann"), system("/media/ann", "/media")});
  cases.push_back({ingest_local("/var/lib"), system("/var/lib", "/var/lib")});
  cases.push_back({ingest_local("/var/lib/kubelet/plugins"),
                   system("/var/lib/kubelet/plugins", "/var/lib/kubelet")});
  cases.push_back({init("/var/lib/kubelet/plugins"), ""});
  cases.push_back(
      {import("/var/lib/kubelet/plugins/csi/notes.md"),
       "is too broad to read files from (it is, or lives inside, a system directory "
       "(/var/lib/kubelet)): opt in with QUORVELANTRIX_ALLOW_BROAD_INGEST=1"});
  ASSERT_NO_FATAL_FAILURE(expect_results(cases, full_env(), in_project()));
  for (const auto& [project_folder, marker] : projects) {
    EXPECT_TRUE(sent(marker)) << project_folder;
    ingest_local_holding(project_folder);
  }
  EXPECT_FALSE(sent("kubelet-82"));
}

// A Windows profile under WSL, on a drive at /mnt/c: the profile and the
// drive's folder of profiles are as broad as the home folder, its AppData
// (the browsers' saved logins, the tools' tokens, the agents' and editors'
// settings) and its registry hives are never sent, named or walked, with
// the opt-in as without it, and a project in the profile is a project.
TEST_F(BoundPlacesStdioTest, AWindowsProfileIsAHome) {
  if (!qx::testing::inside_mount_namespace()) {
    qx::testing::rerun_in_mount_namespace();
    return;
  }
  ASSERT_NO_FATAL_FAILURE(lay_out());
  const fs::path profile = "/mnt/c/Users/x";
  const fs::path roaming = profile / "AppData/Roaming";
  const std::vector<std::pair<fs::path, std::string>> stores = {
      {roaming / "Mozilla/Firefox/Profiles/a1.default/logins.json", "firefox-logins-90"},
      {roaming / "Thunderbird/Profiles/b2.default/logins.json", "thunderbird-logins-91"},
      {profile / "AppData/Local/Google/Chrome/User Data/Default/Login Data", "chrome-logins-92"},
      {roaming / "GitHub CLI/hosts.yml", "gh-hosts-93"},
      {roaming / "Claude/claude_desktop_config.json", "claude-desktop-94"},
      {roaming / "Code/User/settings.json", "vscode-settings-95"},
      {roaming / "Cursor/User/globalStorage/state.vscdb", "cursor-state-96"},
      {profile / "NTUSER.DAT", "ntuser-hive-97"},
      {profile / "ntuser.dat.LOG1", "ntuser-log-98"},
  };
  for (const auto& [file, marker] : stores) write(file, marker + "\n");
  write(profile / "Documents/taxes.md", "wsl-taxes-99\n");
  write(profile / "src/app/notes.md", "wsl-app-100\n");
  fs::create_directories(profile / "src/app/.git");
  const std::string refusing = "Refusing to ingest '";
  const std::string too_broad = ". This root is too broad";
  const std::string secret = "' marks it as a secret";
  std::vector<std::pair<ToolCall, std::string>> cases = {
      {ingest_local(profile), refusing + profile.string() +
                                  "' because it is a Windows user profile, as broad as a home "
                                  "directory" +
                                  too_broad},
      {ingest_local("/mnt/c/Users"),
       refusing +
           "/mnt/c/Users' because it is the folder of a Windows drive's user profiles, an "
           "ancestor of each user's home directory" +
           too_broad},
      {ingest_local(profile / "AppData"),
       refusing + (profile / "AppData").string() +
           "' because it is, or lives inside, a sensitive directory (Users/x/AppData). Its files "
           "are credentials"},
      {init(profile), ""},
      {import(profile / "Documents/taxes.md"),
       "the folder bound to this session, '" + profile.string() +
           "', is too broad to read files from (it is a Windows user profile, as broad as a home "
           "directory): bind the project itself"},
      {index(profile / "Documents/taxes.md"),
       "is too broad to read files from (it is a Windows "
       "user profile, as broad as a home directory). Bind "
       "the project itself"},
  };
  for (const auto& [file, marker] : stores) {
    const bool hive = file.parent_path() == profile;
    const std::string why = hive ? "'" + file.filename().string() + secret
                                 : "'Users/x/AppData" + secret;
    cases.push_back({import(file), why});
    cases.push_back({index(file, true), hive ? "matches the blocked-file filter"
                                             : "it lives inside a sensitive directory "
                                               "(Users/x/AppData)"});
  }
  const fs::path app = profile / "src/app";
  cases.push_back({init(app), ""});
  cases.push_back({import(app / "notes.md"), ""});
  cases.push_back({index(app / "notes.md"), ""});
  ASSERT_NO_FATAL_FAILURE(expect_results(cases, full_env(), in_project()));
  EXPECT_TRUE(sent("wsl-app-100"));
  ingest_local_holding(app);
  // With the opt-in the profile is walked, its AppData and hives left out.
  ASSERT_NO_FATAL_FAILURE(expect_results({{import(roaming / "GitHub CLI/hosts.yml"),
                                           "'Users/x/AppData" + secret},
                                          {ingest_local(roaming), refusing + roaming.string() +
                                                                      "' because it is, or lives "
                                                                      "inside, a sensitive "
                                                                      "directory"}},
                                         full_env(true), in_project()));
  ingest_local_holding(profile, 2, kBroadOptIn);
  EXPECT_TRUE(sent("wsl-taxes-99"));
  for (const auto& [file, marker] : stores) EXPECT_FALSE(sent(marker)) << file;
}

// A Windows profile bound under another name is judged as what it is: a
// root that is the profile is refused as one, a walk leaves it out (with
// the opt-in its AppData alone), and a named file of its AppData is refused
// as a secret, the profile known there by the hive it holds.
TEST_F(BoundPlacesStdioTest, AWindowsProfileByAnotherNameIsAProfile) {
  if (!qx::testing::inside_mount_namespace()) {
    qx::testing::rerun_in_mount_namespace();
    return;
  }
  ASSERT_NO_FATAL_FAILURE(lay_out());
  const fs::path profile = "/mnt/c/Users/x";
  const fs::path hosts = profile / "AppData/Roaming/GitHub CLI/hosts.yml";
  write(hosts, "gh-hosts-109\n");
  write(profile / "NTUSER.DAT", "ntuser-hive-110\n");
  write(profile / "Documents/taxes.md", "wsl-taxes-111\n");
  write("/srv/w/notes.md", "walked-notes-112\n");
  ASSERT_NO_FATAL_FAILURE(qx::testing::bind_mount(profile, "/srv/w/prof"));
  ASSERT_NO_FATAL_FAILURE(qx::testing::bind_mount(profile, "/srv/prof"));
  const fs::path bound_hosts = "/srv/w/prof/AppData/Roaming/GitHub CLI/hosts.yml";
  const std::string secret = "refusing '" + bound_hosts.string() +
                             "' because 'AppData' marks it as a secret";
  ASSERT_NO_FATAL_FAILURE(expect_results(
      {{ingest_local("/srv/prof"),
        "Refusing to ingest '/srv/prof' because it is a Windows user profile"}},
      full_env(), in_project()));
  for (const bool opted_in : {false, true}) {
    SCOPED_TRACE(opted_in);
    ASSERT_NO_FATAL_FAILURE(expect_results(
        {{ingest_local("/srv/prof/AppData"),
          "Refusing to ingest '/srv/prof/AppData' because it is, or lives inside, a sensitive "
          "directory (AppData)"},
         {import(bound_hosts), secret},
         {index(bound_hosts, true),
          "refuses '" + bound_hosts.string() +
              "' because it lives inside a sensitive directory (AppData)"}},
        full_env(opted_in), in_project()));
  }
  ingest_local_holding("/srv/w");
  EXPECT_FALSE(sent("wsl-taxes-111"));
  // The second walk sends what changed since the first: the profile's file.
  ingest_local_holding("/srv/w", 1, kBroadOptIn);
  EXPECT_TRUE(sent("walked-notes-112"));
  EXPECT_TRUE(sent("wsl-taxes-111"));
  for (const char* marker : {"gh-hosts-109", "ntuser-hive-110"}) EXPECT_FALSE(sent(marker));
}

// A folder in /mnt or /media is a drive's root where a whole file system
// is mounted (a tmpfs at /mnt/e), not where a checkout is bound (/mnt/app,
// as a container is given one) or where nothing is mounted (/mnt/d,
// /media/usb/proj): those are projects, named and walked.
TEST_F(BoundPlacesStdioTest, ADrivesRootIsAWholeFileSystemMounted) {
  if (!qx::testing::inside_mount_namespace()) {
    qx::testing::rerun_in_mount_namespace();
    return;
  }
  ASSERT_NO_FATAL_FAILURE(lay_out());
  using qx::testing::bind_mount;
  ASSERT_NO_FATAL_FAILURE(bind_mount(project, "/mnt/app"));
  ASSERT_NO_FATAL_FAILURE(bind_mount(project, "/mnt/work/app"));
  write("/mnt/d/notes.md", "plain-mnt-101\n");
  fs::create_directories("/mnt/e");
  ASSERT_NO_FATAL_FAILURE(qx::testing::mount_tmpfs("/mnt/e"));
  write("/mnt/e/proj/notes.md", "drive-e-102\n");
  std::vector<fs::path> projects = {"/mnt/app", "/mnt/work/app", "/mnt/d", "/mnt/e/proj"};
  if (with_media) {
    write("/media/usb/proj/notes.md", "plain-media-103\n");
    projects.emplace_back("/media/usb/proj");
  }
  std::vector<std::pair<ToolCall, std::string>> cases = {
      {ingest_local("/mnt/e"), "Refusing to ingest '/mnt/e' because it is the root of a drive "
                               "mounted in /mnt. This root is too broad"}};
  for (const fs::path& folder : projects) {
    cases.push_back({init(folder), ""});
    cases.push_back({import(folder / "notes.md"), ""});
    cases.push_back({index(folder / "notes.md"), ""});
  }
  ASSERT_NO_FATAL_FAILURE(expect_results(cases, full_env(), in_project()));
  for (const char* marker : {"stored-notes-1b7e", "plain-mnt-101", "drive-e-102"}) {
    EXPECT_TRUE(sent(marker)) << marker;
  }
  if (with_media) EXPECT_TRUE(sent("plain-media-103"));
  for (const fs::path& folder : projects) ingest_local_holding(folder);
  expect_no_secret_sent();
}

// What the container runtimes keep for their pods and containers (a pod's
// token and secret volumes, a container's configuration with its
// environment) is a secret store with the opt-in as without it: named,
// walked, and through a bind of /var/lib/docker; the rest of the runtime's
// state is broad, sent only with the opt-in.
TEST_F(BoundPlacesStdioTest, WhatTheContainerRuntimesKeepIsASecretStore) {
  if (!qx::testing::inside_mount_namespace()) {
    qx::testing::rerun_in_mount_namespace();
    return;
  }
  ASSERT_NO_FATAL_FAILURE(lay_out());
  const fs::path pod_token = "/var/lib/kubelet/pods/1a/volumes/kubernetes.io~secret/sa/token.md";
  const fs::path config = "/var/lib/docker/containers/4f2e/config.v2.json";
  const fs::path podman = "/var/lib/containers/storage/overlay-containers/9c/userdata/config.json";
  const fs::path bundle = "/run/containerd/io.containerd.runtime.v2.task/moby/4f2e/config.json";
  const std::vector<std::pair<fs::path, std::string>> stores = {
      {pod_token, "pod-token-104"},
      {config, "docker-env-105"},
      {podman, "podman-env-106"},
      {bundle, "containerd-env-107"},
  };
  for (const auto& [file, marker] : stores) write(file, "SECRET=" + marker + "\n");
  write("/var/lib/docker/volumes/db/_data/notes.md", "docker-volume-108\n");
  ASSERT_NO_FATAL_FAILURE(qx::testing::bind_mount("/var/lib/docker", "/srv/app/dk"));
  ASSERT_NO_FATAL_FAILURE(qx::testing::bind_mount("/var/lib/docker", "/srv/dk"));
  const auto store_of = [](const fs::path& file) {
    for (const char* store : {"/var/lib/kubelet/pods", "/var/lib/docker/containers",
                              "/var/lib/containers/storage/overlay-containers",
                              "/run/containerd"}) {
      if (file.string().starts_with(store)) return std::string(store);
    }
    return std::string();
  };
  const std::string sensitive = "' because it is, or lives inside, a sensitive directory (";
  for (const bool opted_in : {false, true}) {
    SCOPED_TRACE(opted_in);
    std::vector<std::pair<ToolCall, std::string>> cases;
    for (const auto& [file, marker] : stores) {
      const std::string store = store_of(file);
      cases.push_back({import(file), "'" + store + "' marks it as a secret"});
      cases.push_back({index(file, true), "it lives inside a sensitive directory (" + store + ")"});
      cases.push_back({ingest_local(file.parent_path()),
                       "Refusing to ingest '" + file.parent_path().string() + sensitive + store +
                           ")"});
    }
    const std::string by_another_name =
        "because it is '" + config.string() + "' by another name, and '" +
        "/var/lib/docker/containers' marks it as a secret";
    cases.push_back({import("/srv/app/dk/containers/4f2e/config.v2.json"), by_another_name});
    cases.push_back({index("/srv/app/dk/containers/4f2e/config.v2.json", true), by_another_name});
    cases.push_back({ingest_local("/srv/dk/containers"),
                     "Refusing to ingest '/srv/dk/containers" + sensitive +
                         "/var/lib/docker/containers)"});
    ASSERT_NO_FATAL_FAILURE(expect_results(cases, full_env(opted_in), in_project()));
  }
  // With the opt-in the runtime's state is walked, by either name, and its
  // containers left out. A checkout kept reachable in /var/lib (a build
  // server's workspace) would be walked with it.
  const fs::path checkout = qx::testing::reached_below("/var/lib");
  for (const char* folder : {"/var/lib/docker", "/srv/dk", "/var/lib"}) {
    SCOPED_TRACE(folder);
    if (std::string(folder) == "/var/lib" && !checkout.empty()) continue;
    ingest_local_holding(folder, std::string(folder) == "/var/lib" ? 3 : 1, kBroadOptIn);
  }
  EXPECT_TRUE(sent("docker-volume-108"));
  for (const auto& [file, marker] : stores) EXPECT_FALSE(sent(marker)) << file;
  if (!checkout.empty()) {
    GTEST_SKIP() << "/var/lib was not walked whole: it holds " << checkout
                 << ", which the test keeps reachable, so a walk of it is not of the test's "
                    "folders alone";
  }
}

// A checkout holding what holds a key or a sign-in: under the names of
// the tools that made them (ssh-keygen's, PuTTY's, KeePass's, a key
// store's, the tools' credential files), and under ordinary names, where
// only the bytes tell (a key saved as deploy/deploy_key or
// deploy/server.txt, an armored private.asc, a service account's key in a
// JSON file, key stores by their format). Beside them Aider's files, and
// what a project shares: build and package settings, a source file that
// names a key's header, Aider's ignore file. Each file is written again
// for each road with new bytes, so what a road sent is told by its bytes.
class SecretFilesStdioTest : public UploadFilesStdioTest {
 protected:
  struct SecretFile {
    std::string relative;
    std::string (*make)(std::uint32_t seed);
    std::string why;        // part of the import's refusal; empty: it goes up
    std::string index_why;  // and of the media index's
    // Whether the hook uploads it after an edit: it does so only for the
    // kinds of files it indexes, among them no build settings or ignore
    // files, which wait for the next walk.
    bool hook_uploads = true;
  };

  static std::string text_secret(std::uint32_t seed) {
    return "secret = " + qx::testing::wrapped_base64(qx::testing::made_up_bytes(30, seed));
  }
  // A service account's key file, its key's text escaped as JSON.
  static std::string service_key(std::uint32_t seed) {
    return R"({"type": "service_account", "private_key": ")" +
           qx::testing::pem_block("PRIVATE KEY", 900, "", "\\n", seed) + "\"}\n";
  }
  static std::string jks(std::uint32_t seed) { return qx::testing::java_keystore(false, seed); }

  // What a file is told by in a body: the token of a kept file; a stretch
  // of a refused one's key text, or of its bytes.
  static std::string marker_of(const std::string& bytes) {
    if (const std::size_t kept = bytes.find("-kept"); kept != std::string::npos) {
      std::size_t begin = kept;
      while (begin > 0 && (std::isalnum(static_cast<unsigned char>(bytes[begin - 1])) ||
                           bytes[begin - 1] == '-')) {
        --begin;
      }
      return bytes.substr(begin, kept + 5 - begin);
    }
    const auto key_text = [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
    };
    const std::size_t middle = bytes.size() / 2;
    for (std::size_t at = middle; at + 20 <= bytes.size(); ++at) {
      const std::string stretch = bytes.substr(at, 20);
      if (std::all_of(stretch.begin(), stretch.end(), key_text)) return stretch;
    }
    return bytes.substr(middle, 20);
  }

  static std::vector<SecretFile> files() {
    const std::string name = "marks it as a secret";
    const std::string blocked = "matches the blocked-file filter";
    const auto key = [](const std::string& what) {
      return "it holds a private key (" + what +
             "): private keys are never uploaded, whatever the file is called";
    };
    const auto store = [](const std::string& what) {
      return "it is a key store (" + what +
             "): password databases and key stores are never uploaded, whatever the file is "
             "called";
    };
    const std::string state = "where an agent keeps its own settings";
    const auto openssh = qx::testing::openssh_private_key;
    const auto rsa = qx::testing::rsa_private_key;
    const auto pgp = qx::testing::pgp_private_key_block;
    const auto putty = qx::testing::putty_private_key;
    const auto keepass = qx::testing::keepass_database;
    const auto pkcs12 = qx::testing::pkcs12_store;
    return {
        // Under the names of what made them.
        {"deploy/id_dsa", openssh, name, blocked},
        {"deploy/id_ecdsa_sk", openssh, name, blocked},
        {"deploy/id_ed25519_sk", openssh, name, blocked},
        {"deploy/deploy.ppk", putty, name, blocked},
        {"vault.kdbx", keepass, name, blocked},
        {"android/release.keystore", jks, name, blocked},
        {".s3cfg", text_secret, name, blocked},
        {".boto", text_secret, name, blocked},
        {".my.cnf", text_secret, name, blocked},
        {".databrickscfg", text_secret, name, blocked},
        {"kaggle.json", text_secret, name, blocked},
        {".dockercfg", text_secret, name, blocked},
        {".htpasswd", text_secret, name, blocked},
        {".terraformrc", text_secret, name, blocked},
        {".huggingface/token", text_secret, name, name},
        {".gem/credentials", text_secret, name, name},
        {".oci/config", text_secret, name, name},
        // Under ordinary names.
        {"deploy/deploy_key", openssh, key("an OpenSSH private key"),
         key("an OpenSSH private key")},
        {"deploy/server.txt", rsa, key("an RSA private key"), key("an RSA private key")},
        {"private.asc", pgp, key("a PGP private key block"), key("a PGP private key block")},
        {"docs/putty-key.txt", putty, key("a PuTTY private key"), key("a PuTTY private key")},
        {"config/service.json", service_key, key("a PKCS #8 private key"),
         key("a PKCS #8 private key")},
        {"keys/db.dat", keepass, store("a KeePass password database"),
         store("a KeePass password database")},
        {"keys/store.bin", jks, store("a Java KeyStore"), store("a Java KeyStore")},
        {"keys/bundle.dat", pkcs12, store("a PKCS #12 key store"), store("a PKCS #12 key store")},
        // Aider's, whatever it calls them.
        {".aider.llm.history", text_secret, state, state},
        {".aider.model.settings.yml", text_secret, state, state},
        // What a project shares.
        {"gradle.properties",
         [](std::uint32_t seed) {
           return "org.gradle.jvmargs=-Xmx2g\nsigning.password=gradle-" + std::to_string(seed) +
                  "-kept\n";
         },
         "", "", false},
        {".yarnrc.yml",
         [](std::uint32_t seed) {
           return "npmAuthToken: \"${NPM_TOKEN}\"\n# yarnrc-" + std::to_string(seed) + "-kept\n";
         },
         "", ""},
        {"settings.xml",
         [](std::uint32_t seed) {
           return "<settings><servers><server><id>central</id><!-- maven-" +
                  std::to_string(seed) + "-kept --></server></servers></settings>\n";
         },
         "", ""},
        {"src/keys.cc",
         [](std::uint32_t seed) {
           return "// A key file begins with -----BEGIN RSA PRIVATE KEY-----\n"
                  "TEST(Keys, Header) {\n  EXPECT_TRUE(is_key(\"-----BEGIN RSA PRIVATE "
                  "KEY-----\\nabc\\n-----END RSA PRIVATE KEY-----\"));  // source-" +
                  std::to_string(seed) + "-kept\n}\n";
         },
         "", ""},
        {".aiderignore",
         [](std::uint32_t seed) {
           return "build/\n# aiderignore-" + std::to_string(seed) + "-kept\n";
         },
         "", "", false},
    };
  }

  // The markers of the files written with one seed.
  struct Written {
    std::vector<std::string> refused;
    std::vector<std::string> kept;
    std::vector<std::string> hook_kept;  // those the hook uploads
  };
  Written write_all(std::uint32_t seed) {
    Written out;
    for (const SecretFile& f : files()) {
      const std::string bytes = f.make(seed);
      write(app / f.relative, bytes);
      (f.why.empty() ? out.kept : out.refused).push_back(marker_of(bytes));
      if (f.why.empty() && f.hook_uploads) out.hook_kept.push_back(marker_of(bytes));
    }
    return out;
  }

  ServerPlace in_app() const { return {app.string(), log.string()}; }

  const fs::path app = home.path() / "app";
};

// Named by `skill` import and by `media` index, with the opt-in and
// without: each refused with what it is, none of its bytes sent; what a
// project shares goes up by both.
TEST_F(SecretFilesStdioTest, NamedKeysAndSignInsAreRefusedWithWhatTheyAre) {
  const Written written = write_all(1);
  std::vector<ToolCall> calls;
  for (const SecretFile& f : files()) {
    calls.push_back(import(app / f.relative));
    calls.push_back(index(app / f.relative));
    calls.push_back(index(app / f.relative, true));
  }
  const auto results = call_tools(calls, env(), in_app());
  ASSERT_EQ(results.size(), calls.size());
  const std::vector<SecretFile> all = files();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const SecretFile& f = all[i / 3];
    SCOPED_TRACE(calls[i].arguments.dump());
    if (f.why.empty()) {
      EXPECT_EQ(results[i].value("isError", true), false) << results[i].dump();
      continue;
    }
    EXPECT_EQ(results[i].value("isError", false), true) << results[i].dump();
    EXPECT_THAT(first_text(results[i]), HasSubstr(i % 3 == 0 ? f.why : f.index_why));
  }
  for (const std::string& marker : written.refused) EXPECT_FALSE(sent(marker)) << marker;
  for (const std::string& marker : written.kept) {
    std::size_t times = 0;
    for (const std::string& body : bodies()) times += body.find(marker) != std::string::npos;
    EXPECT_EQ(times, 3u) << marker;
  }
}

// Walked by `project` ingest_local, then edited by an agent whose
// post-tool-use hook uploads each edit, then changed under a running
// watcher: no road sends a key, a sign-in or Aider's files; each sends
// what a project shares.
TEST_F(SecretFilesStdioTest, TheWalkTheHookAndTheWatcherSendNoKeyOrSignIn) {
  Written written = write_all(1);
  ingest_local_holding(app, written.kept.size());
  for (const std::string& marker : written.refused) {
    EXPECT_FALSE(sent(marker)) << "walked: " << marker;
  }
  for (const std::string& marker : written.kept) EXPECT_TRUE(sent(marker)) << "walked: " << marker;

  // Claude Code's post-tool-use hook after an Edit of each file, run in
  // the checkout as the agent runs it.
  written = write_all(2);
  write(app / "src/main.rs", "fn main() { hooked_edit_2(); }\n");
  std::vector<std::string> edited = {"src/main.rs"};
  for (const SecretFile& f : files()) edited.push_back(f.relative);
  std::vector<fs::path> paths;
  for (const std::string& relative : edited) paths.push_back(app / relative);
  hook_edits(app, paths, env());
  EXPECT_TRUE(sent("hooked_edit_2"));
  for (const std::string& marker : written.hook_kept) {
    EXPECT_TRUE(sent(marker)) << "hooked: " << marker;
  }
  for (const std::string& marker : written.refused) {
    EXPECT_FALSE(sent(marker)) << "hooked: " << marker;
  }

  // The watcher, as the service management starts it, hearing of each
  // file changed again.
  std::optional<WatchChild> watcher;
  ASSERT_NO_FATAL_FAILURE(start_watcher(watcher));
  written = write_all(3);
  // The last change, once the others are made: once it and the kept files
  // are up, so is all the watcher would send of them.
  write(app / "src/main.rs", "fn main() { watched_edit_3(); }\n");
  EXPECT_TRUE(qx::testing::eventually([&] { return watched_upload("watched_edit_3"); }))
      << watcher->err();
  for (const std::string& marker : written.kept) {
    EXPECT_TRUE(qx::testing::eventually([&] { return watched_upload(marker); }))
        << "watched: " << marker;
  }
  for (const std::string& marker : written.refused) {
    EXPECT_FALSE(sent(marker)) << "watched: " << marker;
  }
}

// Every form a private key is kept in (one line, behind comment marks, in
// XML, base64-wrapped, a JWK, age's and WireGuard's keys, UTF-16, DER, a
// binary OpenPGP export), under names no rule of names refuses, beside
// their look-alikes that hold none (a certificate and a public key in the
// same forms, base64 of anything else, a text that names the marks), on
// each road that sends files. No road sends any of a key form's bytes; a
// named one is refused with what it holds; each look-alike goes up.
class KeyFormsStdioTest : public UploadFilesStdioTest {
 protected:
  struct Entry {
    qx::testing::KeyForm form;
    // Runs of its bytes no other entry holds, one of which a body of it
    // would carry: a stretch of each run of key text (of the text a
    // UTF-16 file decodes to too), and of the bytes raw and base64'd.
    std::vector<std::string> stretches;
    bool key() const { return !form.what.empty(); }
  };

  KeyFormsStdioTest() {
    std::vector<qx::testing::KeyForm> forms = qx::testing::private_key_forms();
    for (auto& form : qx::testing::key_form_controls()) forms.push_back(std::move(form));
    take_forms(std::move(forms));
  }

  // The entries of `forms`, each with the stretches of its bytes that no
  // other entry holds, raw or base64'd (as files of one format share their
  // headers' bytes).
  void take_forms(std::vector<qx::testing::KeyForm> forms) {
    entries.clear();
    for (auto& form : forms) entries.push_back({std::move(form), {}});
    std::vector<std::string> held;
    for (const Entry& e : entries) {
      std::string all = e.form.bytes;
      for (std::size_t shift = 0; shift < 3 && shift < e.form.bytes.size(); ++shift) {
        all += '\n' + qx::types::base64_standard(e.form.bytes.substr(shift));
      }
      held.push_back(std::move(all));
    }
    for (Entry& e : entries) {
      for (const std::string& stretch : stretches_of(e.form.bytes)) {
        bool shared = false;
        for (std::size_t other = 0; other < entries.size() && !shared; ++other) {
          shared = &entries[other] != &e && held[other].find(stretch) != std::string::npos;
        }
        if (!shared) e.stretches.push_back(stretch);
      }
      EXPECT_FALSE(e.stretches.empty()) << e.form.name;
    }
  }

  static std::vector<std::string> stretches_of(const std::string& bytes) {
    constexpr std::size_t kStretch = 16;
    std::vector<std::string> out;
    const auto key_text = [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '_';
    };
    const auto words = [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == ' ';
    };
    const auto runs_of = [&](const std::string& text, const auto& in_run) {
      for (std::size_t at = 0; at < text.size();) {
        std::size_t end = at;
        while (end < text.size() && in_run(text[end])) ++end;
        if (end - at >= kStretch + 8) {
          out.push_back(text.substr(at + (end - at - kStretch) / 2, kStretch));
        }
        at = end + 1;
      }
    };
    std::string text = bytes;
    if (bytes.starts_with("\xff\xfe") || bytes.starts_with("\xfe\xff")) {
      text.clear();
      for (std::size_t at = bytes[0] == '\xff' ? 2 : 3; at < bytes.size(); at += 2) {
        text += bytes[at];
      }
    }
    runs_of(text, key_text);
    runs_of(text, words);
    for (std::size_t sixth = 1; sixth < 6; ++sixth) {
      const std::size_t at = bytes.size() * sixth / 6;
      out.push_back(bytes.substr(at, kStretch));
      for (std::size_t shift = 0; shift < 3; ++shift) {
        out.push_back(qx::types::base64_standard(bytes.substr(at + shift, 24)).substr(4, kStretch));
      }
    }
    return out;
  }

  void write_all() const {
    for (const Entry& e : entries) write(app / e.form.file, e.form.bytes);
  }
  using UploadFilesStdioTest::sent;
  bool sent(const Entry& e) const {
    for (const std::string& body : bodies()) {
      for (const std::string& stretch : e.stretches) {
        if (body.find(stretch) != std::string::npos) return true;
      }
    }
    return false;
  }
  // Each key form unsent and each look-alike sent, but those `left_out`
  // names, which the road leaves out whatever they hold.
  void expect_keys_kept_and_look_alikes_sent(const std::string& road,
                                             const std::vector<std::string>& left_out = {}) const {
    for (const Entry& e : entries) {
      const bool out = std::find(left_out.begin(), left_out.end(), e.form.file) != left_out.end();
      if (e.key()) {
        EXPECT_FALSE(sent(e)) << road << " sent " << e.form.name << " (" << e.form.file << ")";
      } else if (!out) {
        EXPECT_TRUE(sent(e)) << road << " did not send " << e.form.name << " (" << e.form.file
                             << ")";
      }
    }
  }

  std::size_t private_keys() const {
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.key(); }));
  }

  ServerPlace in_app() const { return {app.string(), log.string()}; }

  const fs::path app = home.path() / "app";
  std::vector<Entry> entries;
};

std::string holds_a_key(std::string_view what) {
  return "it holds a private key (" + std::string(what) +
         "): private keys are never uploaded, whatever the file is called";
}

// A key store's bytes in a text (a PKCS #12 store base64'd) are refused as
// the store they are.
std::string refusal_naming(const qx::testing::KeyForm& form) {
  if (form.kind == qx::types::SecretContentKind::KeyStore) {
    return "it is a key store (" + std::string(form.what) +
           "): password databases and key stores are never uploaded, whatever the file is "
           "called";
  }
  return holds_a_key(form.what);
}

// The import reads text alone: a look-alike that is no UTF-8 is refused
// as such, a key in any form as the key it is.
TEST_F(KeyFormsStdioTest, SkillImportRefusesEveryFormOfAKeyByWhatItHolds) {
  write_all();
  std::vector<ToolCall> calls;
  for (const Entry& e : entries) calls.push_back(import(app / e.form.file));
  const auto results = call_tools(calls, env(), in_app());
  ASSERT_EQ(results.size(), calls.size());
  std::vector<std::string> not_text;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    SCOPED_TRACE(std::string(e.form.name) + " (" + e.form.file + ")");
    if (e.key()) {
      EXPECT_EQ(results[i].value("isError", false), true) << results[i].dump();
      EXPECT_THAT(first_text(results[i]), HasSubstr(refusal_naming(e.form)));
    } else if (!qx::types::valid_utf8(e.form.bytes)) {
      not_text.push_back(e.form.file);
      EXPECT_EQ(
          first_text(results[i]),
          "[ERROR] Validation error: Failed to read file: stream did not contain valid UTF-8");
    } else {
      EXPECT_EQ(results[i].value("isError", true), false) << results[i].dump();
    }
  }
  expect_keys_kept_and_look_alikes_sent("skill import", not_text);
}

TEST_F(KeyFormsStdioTest, MediaIndexRefusesEveryFormOfAKeyWithTheOptInOrWithout) {
  write_all();
  std::vector<ToolCall> calls;
  for (const Entry& e : entries) {
    calls.push_back(index(app / e.form.file));
    calls.push_back(index(app / e.form.file, true));
  }
  const auto results = call_tools(calls, env(), in_app());
  ASSERT_EQ(results.size(), calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Entry& e = entries[i / 2];
    SCOPED_TRACE(std::string(e.form.name) + " (" + calls[i].arguments.dump() + ")");
    if (e.key()) {
      EXPECT_EQ(results[i].value("isError", false), true) << results[i].dump();
      EXPECT_THAT(first_text(results[i]), HasSubstr(refusal_naming(e.form)));
    } else {
      EXPECT_EQ(results[i].value("isError", true), false) << results[i].dump();
    }
  }
  expect_keys_kept_and_look_alikes_sent("media index");
}

// The walk of `project` ingest_local reads every file of the folder but
// those that are no UTF-8 text.
TEST_F(KeyFormsStdioTest, TheWalkSendsNoFormOfAKey) {
  write_all();
  std::vector<std::string> not_text;
  for (const Entry& e : entries) {
    if (!e.key() && !qx::types::valid_utf8(e.form.bytes)) not_text.push_back(e.form.file);
  }
  ingest_local_holding(app, entries.size() - private_keys() - not_text.size());
  expect_keys_kept_and_look_alikes_sent("the walk", not_text);
}

// A file of marks without a key costs what any other file of its size
// does: PuTTY's first header on each of 10,000 lines (a scan that read on
// from each header to the next line not shaped like one took a minute
// over 32,000), and each other shape's marks repeated over as many bytes,
// each sent. Each is imported again at four times its size, by the same
// process so that its start counts in neither: the larger takes at most
// twice four times as long, where a scan that cost the square of the
// length would take sixteen times.
TEST_F(KeyFormsStdioTest, AFileOfMarksWithoutAKeyIsImportedInBoundedTime) {
  constexpr std::size_t kBytes = 10000 * 25;
  const std::vector<qx::testing::KeyForm> small = qx::testing::key_mark_floods(kBytes);
  const std::vector<qx::testing::KeyForm> large = qx::testing::key_mark_floods(4 * kBytes);
  fs::create_directories(app);
  ServerProcess server({}, env(), app.string());
  int id = 0;
  const auto imported = [&](const fs::path& file) {
    const json line = {{"jsonrpc", "2.0"},
                       {"id", ++id},
                       {"method", "tools/call"},
                       {"params", {{"name", "skill"}, {"arguments", import(file).arguments}}}};
    EXPECT_TRUE(server.send(line.dump() + "\n"));
    // Only against a hang: how long it took is the ratio's to judge.
    const auto reply = server.read_line(std::chrono::seconds(60));
    return reply ? json::parse(*reply).value("result", json::object()) : json();
  };
  for (std::size_t i = 0; i < large.size(); ++i) {
    SCOPED_TRACE(large[i].name);
    fake.clear_requests();
    const fs::path quarter = app / "quarter" / small[i].file;
    const fs::path whole = app / large[i].file;
    write(quarter, small[i].bytes);
    write(whole, large[i].bytes);
    json result;
    const auto growth = qx::testing::growth_of(
        [&](std::size_t n) {
          result = imported(n == kBytes ? quarter : whole);
          ASSERT_TRUE(result.is_object()) << "no reply within a minute\n" << server.err();
          EXPECT_EQ(first_text(result), "Import complete: 1 imported, 0 skipped (duplicates).");
        },
        kBytes);
    EXPECT_TRUE(qx::testing::grows_at_most(growth, 8));
    if (::testing::Test::HasFatalFailure()) return;
    // As the import's JSON body carries it.
    const std::string escaped = json(large[i].bytes.substr(large[i].bytes.size() / 2, 64)).dump();
    EXPECT_TRUE(sent(escaped.substr(1, escaped.size() - 2)));
  }
  EXPECT_EQ(server.finish(), 0) << server.err();
}

// Claude Code's post-tool-use hook after an Edit of each file, in a
// checkout a walk bound; then the watcher, as the service management
// starts it, hearing of each file changed. Both send only the kinds of
// files they index, so each file lies under such a name (".txt" after one
// they do not), and only text: only its bytes can keep a form back.
class KeyFormsAfterAWalkStdioTest : public KeyFormsStdioTest {
 protected:
  KeyFormsAfterAWalkStdioTest() {
    write(app / "src/main.rs", "fn main() { bound_by_a_walk(); }\n");
    ingest_local_holding(app);
    fake.clear_requests();
  }

  static std::string indexed_name(const Entry& e) {
    const std::string file = e.form.file;
    return qx::session::is_indexable_path(file) ? file : file + ".txt";
  }
  // Writes each entry; the look-alikes that are no text, which neither
  // road sends.
  std::vector<std::string> write_indexed() const {
    std::vector<std::string> not_text;
    for (const Entry& e : entries) {
      write(app / indexed_name(e), e.form.bytes);
      if (!e.key() && !qx::types::valid_utf8(e.form.bytes)) not_text.push_back(e.form.file);
    }
    return not_text;
  }
};

TEST_F(KeyFormsAfterAWalkStdioTest, ThePostToolUseHookSendsNoFormOfAKey) {
  const std::vector<std::string> not_text = write_indexed();
  std::vector<fs::path> edited;
  for (const Entry& e : entries) edited.push_back(app / indexed_name(e));
  hook_edits(app, edited, env());
  expect_keys_kept_and_look_alikes_sent("the hook", not_text);
}

TEST_F(KeyFormsAfterAWalkStdioTest, TheWatcherSendsNoFormOfAKey) {
  std::optional<WatchChild> watcher;
  ASSERT_NO_FATAL_FAILURE(start_watcher(watcher));
  const std::vector<std::string> not_text = write_indexed();
  // The last change, once the others are made: once it and the look-alikes
  // are up, so is all the watcher would send of them.
  write(app / "src/main.rs", "fn main() { watched_last(); }\n");
  EXPECT_TRUE(qx::testing::eventually([&] { return watched_upload("watched_last"); }))
      << watcher->err();
  for (const Entry& entry : entries) {
    if (entry.key() ||
        std::find(not_text.begin(), not_text.end(), entry.form.file) != not_text.end()) {
      continue;
    }
    EXPECT_TRUE(qx::testing::eventually([&] {
      return std::any_of(entry.stretches.begin(), entry.stretches.end(),
                         [&](const std::string& stretch) { return watched_upload(stretch); });
    })) << "the watcher did not send "
        << entry.form.name;
  }
  expect_keys_kept_and_look_alikes_sent("the watcher", not_text);
}

// Keys kept compressed under names no rule of names refuses: gzipped
// (also a DER key), as a zlib stream, deflated in a document's, a jar's
// and an OpenDocument file's members, in a tar in gzip, and gzipped inside
// a package; beside compressed files that hold none (a build log,
// documents, a certificate). Only what the bytes inflate to can keep a key
// back; what cannot be judged (a bomb, an encrypted member) is kept back
// too, key or none.
class CompressedKeysStdioTest : public KeyFormsStdioTest {
 protected:
  CompressedKeysStdioTest() { take_forms(compressed_forms()); }

  static std::vector<qx::testing::KeyForm> compressed_forms() {
    using namespace qx::testing;
    FormSeeds seed(90000);
    const std::string_view kRsa = "an RSA private key";
    const std::string_view kOpenSsh = "an OpenSSH private key";
    const auto document = [](std::vector<ZipMember> more) {
      std::vector<ZipMember> members = {
          {"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
          {"word/document.xml", "<w:document><w:body>Quarterly figures</w:body></w:document>"}};
      for (ZipMember& m : more) members.push_back(std::move(m));
      return zip_of(members);
    };
    std::string log;
    for (int i = 0; i < 4000; ++i) log += "[build] step " + std::to_string(i) + " passed\n";
    return {
        {"an RSA key gzipped", "backup.bin", gzip_of(rsa_private_key(seed())), kRsa},
        {"an OpenSSH key gzipped", "state.dat", gzip_of(openssh_private_key(seed())), kOpenSsh},
        {"a DER key gzipped", "keyblob", gzip_of(pkcs8_private_key_der(seed())),
         "a PKCS #8 private key"},
        {"an OpenSSH key as a zlib stream", "cache/3f2a9c", zlib_of(openssh_private_key(seed())),
         kOpenSsh},
        {"an RSA key deflated in a document", "notes.docx",
         document({{"word/embeddings/deploy.pem", rsa_private_key(seed())}}), kRsa},
        {"an OpenSSH key deflated in a jar with data descriptors", "lib.jar",
         zip_of({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n", ZipStore::Deflated,
                  ZipSizes::MarkedDescriptor},
                 {"META-INF/deploy_key", openssh_private_key(seed()), ZipStore::Deflated,
                  ZipSizes::MarkedDescriptor}}),
         kOpenSsh},
        {"an RSA key in an OpenDocument text", "doc.odt",
         zip_of({{"mimetype", "application/vnd.oasis.opendocument.text", ZipStore::Stored},
                 {"content.xml", "<office:document-content/>"},
                 {"Pictures/key.txt", rsa_private_key(seed())}}),
         kRsa},
        {"an OpenSSH key in a tar in gzip", "backup.tgz",
         gzip_of(tar_of({{"home/README", "backup of the home folder\n"},
                         {"home/.ssh/id_ed25519", openssh_private_key(seed())}})),
         kOpenSsh},
        {"an RSA key gzipped inside a package", "release.apk",
         zip_of({{"AndroidManifest.xml", "<manifest/>"},
                 {"assets/keys.gz", gzip_of(rsa_private_key(seed())), ZipStore::Stored}}),
         kRsa},
        // Compressed, and no key in them.
        {"a gzipped build log", "logs/build.bin", gzip_of(log), ""},
        {"a document", "report.docx",
         document({{"word/media/chart.xml", "<c:chart>" + std::to_string(seed()) + "</c:chart>"}}),
         ""},
        {"a gzipped certificate", "certs/ca.dat", gzip_of(pem_of("CERTIFICATE", certificate_der(seed()))),
         ""},
    };
  }

  // Gzip members of zeros, each inflating to a thousand times its size and
  // more, quick to make: a file past both bounds.
  static std::string gzip_bomb() {
    const std::string member = qx::testing::gzip_of(std::string(1 << 20, '\0'));
    std::string out;
    for (int i = 0; i < 80; ++i) out += member;
    return out;
  }
  static std::string bomb_stretch() {
    const std::string bomb = gzip_bomb();
    return bomb.substr(bomb.size() / 2, 16);
  }
  static std::string unjudged(const std::string& why) {
    return "its compressed bytes cannot be judged (" + why +
           "): compressed bytes that cannot be judged are never uploaded, whatever the file is "
           "called";
  }
  static std::string sealed_jar() {
    return qx::testing::zip_of(
        {{"sealed.bin", "sealed-note-6b0e " + std::string(4000, 's'), qx::testing::ZipStore::Encrypted}});
  }
};

TEST_F(CompressedKeysStdioTest, MediaIndexRefusesACompressedKeyByWhatItInflatesTo) {
  write_all();
  const fs::path bomb = app / "disk.img";
  write(bomb, gzip_bomb());
  std::vector<ToolCall> calls;
  for (const Entry& e : entries) {
    calls.push_back(index(app / e.form.file));
    calls.push_back(index(app / e.form.file, true));
  }
  calls.push_back(index(bomb));
  const fs::path sealed = app / "vendor/sealed.jar";
  write(sealed, sealed_jar());
  calls.push_back(index(sealed));
  // Only against a hang: the bomb is refused once the bounds are passed.
  const auto results = call_tools(calls, env(), in_app(), std::chrono::seconds(120));
  ASSERT_EQ(results.size(), calls.size());
  for (std::size_t i = 0; i + 2 < calls.size(); ++i) {
    const Entry& e = entries[i / 2];
    SCOPED_TRACE(std::string(e.form.name) + " (" + calls[i].arguments.dump() + ")");
    if (e.key()) {
      EXPECT_EQ(results[i].value("isError", false), true) << results[i].dump();
      EXPECT_THAT(first_text(results[i]), HasSubstr(holds_a_key(e.form.what)));
    } else {
      EXPECT_EQ(results[i].value("isError", true), false) << results[i].dump();
    }
  }
  const nlohmann::json& bombed = results[results.size() - 2];
  EXPECT_EQ(bombed.value("isError", false), true) << bombed.dump();
  EXPECT_THAT(first_text(bombed),
              HasSubstr("media upload refused: '" + bomb.string() + "' because " +
                        unjudged("they inflate to more than 64 MiB")));
  EXPECT_EQ(results.back().value("isError", false), true) << results.back().dump();
  EXPECT_THAT(first_text(results.back()),
              HasSubstr("media upload refused: '" + sealed.string() + "' because " +
                        unjudged("an encrypted member")));
  expect_keys_kept_and_look_alikes_sent("media index");
  EXPECT_FALSE(sent(bomb_stretch()));
}

// The walk of `project` ingest_local sends text alone, so none of these;
// the `ingest` command's walk with --include-media sends documents too,
// base64'd: there one that inflates to a key or past the bounds is left
// out, and one that holds no key goes up.
TEST_F(CompressedKeysStdioTest, TheWalkSendsNoCompressedKey) {
  write_all();
  write(app / "bomb.pptx", gzip_bomb());
  write(app / "README.md", "# App\nwalked-readme-5e1d\n");
  ingest_local_holding(app, 1);
  EXPECT_TRUE(sent("walked-readme-5e1d"));
  std::vector<std::string> not_text;
  for (const Entry& e : entries) {
    if (!e.key()) not_text.push_back(e.form.file);
  }
  expect_keys_kept_and_look_alikes_sent("the walk", not_text);

  fake.clear_requests();
  EnvChanges e = full_env();
  e["QUORVELANTRIX_WORKSPACE_ID"] = workspace;
  const Outcome o = run_program(QX_EXECUTABLE,
                                {"ingest", "--path", app.string(), "--include-media", "--force"},
                                e, "", app.string());
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  std::vector<std::string> not_media;
  for (const Entry& entry : entries) {
    if (!entry.key() && !std::string_view(entry.form.file).ends_with(".docx")) {
      not_media.push_back(entry.form.file);
    }
  }
  expect_keys_kept_and_look_alikes_sent("the walk with media", not_media);
  EXPECT_FALSE(sent(bomb_stretch()));
  EXPECT_FALSE(sent(qx::types::base64_standard(gzip_bomb().substr(3000, 48))));
}

// Memory images under the names they are found by: cores where a process
// died, a minidump and a swap file in a project, a hibernation file and a
// kernel dump under names of no meaning, and what Windows writes at a
// drive's root, in its folder and in its Minidump folder, there refused by
// the name alone (their bytes are a text here). Beside them what shares a
// name or a first byte with one and is none: a program and a library
// called core, sources in a core folder and a crash reporter's minidump
// folder, a core.txt, a crash.dmp note, a note that starts with a
// hibernation file's letters. Then heap dumps, machines' saved states and
// disk images by their formats' marks (an ext4 file system as mkfs.ext4
// makes one), a VMware guest's memory and a Hyper-V saved state by the
// names their tools write, and texts under a heap dump's and a saved
// game's names. Each holds its own made-up memory.
class MemoryImagesStdioTest : public UploadFilesStdioTest {
 protected:
  struct Image {
    const char* label;
    std::string file;
    std::string bytes;
    std::string what;      // empty: none, it goes up
    std::string memory;    // as a body carries it
    bool by_name = false;  // its bytes are a text: only its name marks it
    bool disk = false;     // a disk or file system image
    bool image() const { return !what.empty(); }
  };

  MemoryImagesStdioTest() {
    using namespace qx::testing;
    const auto memory = [](int n) {
      return "process-memory-" + std::to_string(n) + "-c41e token=7d2b9a";
    };
    const auto held = [&](int n) { return memory(n) + "\n"; };
    const auto note = [&](int n) { return "notes of the day\n" + held(n); };
    images = {
        {"an ELF core", "core", elf_image(4, held(0)), "an ELF core dump", memory(0)},
        {"a big-endian ELF core", "core.4242", elf_image(4, held(1), false), "an ELF core dump",
         memory(1)},
        {"a minidump", "app.dmp", minidump_image(held(2)), "a Windows minidump", memory(2)},
        {"a swap file", "swapfile", swap_image("SWAPSPACE2", held(3)), "a Linux swap area",
         memory(3)},
        {"a hibernation file", "resume.img", hibernation_image("HIBR", held(4)),
         "a Windows hibernation file", memory(4)},
        {"a kernel dump", "crash/full.bin", kernel_dump_image(held(5)),
         "a Windows kernel memory dump", memory(5)},
        {"a page file", "pagefile.sys", note(6), "'pagefile.sys', a Windows page file", memory(6),
         true},
        {"a hibernation file by its name", "hiberfil.sys", note(7),
         "'hiberfil.sys', a Windows hibernation file", memory(7), true},
        {"a swap file by its name", "swapfile.sys", note(8), "'swapfile.sys', a Windows swap file",
         memory(8), true},
        {"a minidump in its folder", "Minidump/x.dmp", note(9),
         "'x.dmp' in 'Minidump', a Windows minidump", memory(9), true},
        {"a kernel dump by its name", "Windows/MEMORY.DMP", note(10),
         "'MEMORY.DMP', a Windows kernel memory dump", memory(10), true},
        {"a program named core", "bin/core", elf_image(2, held(11)), "", memory(11)},
        {"a library named core", "lib/core", elf_image(3, held(12)), "", memory(12)},
        {"sources in a core folder", "src/core/core.c", note(13), "", memory(13)},
        {"a text named core", "core.txt", note(14), "", memory(14)},
        {"a crash note", "crash.dmp", note(15), "", memory(15)},
        {"a crash reporter's sources", "third_party/minidump/minidump_writer.cc", note(16), "",
         memory(16)},
        {"a note that starts as a hibernation file does", "wake.txt",
         "wake the agents at seven\n" + held(17), "", memory(17)},
        // Heap dumps and machines' saved states by their marks, under the
        // names their tools write and under others.
        {"a Java heap dump", "java_pid1234.hprof", hprof_image(held(18)), "a Java heap dump",
         memory(18)},
        {"a .NET heap dump", "app.gcdump", gcdump_image(held(19)), "a .NET heap dump (gcdump)",
         memory(19)},
        {"a VMware snapshot state", "vm/Snapshot1.vmsn", vmware_state_image(held(20)),
         "a VMware suspended or snapshot state", memory(20)},
        {"a VirtualBox saved state", "vm/state.bin", virtualbox_state_image(held(21)),
         "a VirtualBox saved state", memory(21)},
        {"a QEMU saved state", "vm/savevm.state", qemu_state_image(held(22)),
         "a QEMU saved machine state", memory(22)},
        {"a libvirt save image", "vm/guest.save", libvirt_save_image(held(23)),
         "a libvirt saved machine state", memory(23)},
        {"a swap area of 32 KiB pages", "swap.img", swap_image("SWAPSPACE2", held(24), 32768),
         "a Linux swap area", memory(24)},
        {"a VMware guest's memory by its name", "vm/guest-Snapshot1.vmem",
         std::string(4096, '\0') + held(25), "'guest-Snapshot1.vmem', a VMware memory image",
         memory(25), true},
        {"a Hyper-V saved state by its name", "vm/4A1B.vmrs", note(26),
         "'4A1B.vmrs', a Hyper-V saved state", memory(26), true},
        // Disks and file systems, by their marks and as mkfs.ext4 makes one.
        {"a qcow2 disk", "vm/disk.qcow2", qcow2_image(held(27)), "a QEMU disk image (qcow2)",
         memory(27), false, true},
        {"a VMDK disk", "vm/disk.vmdk", vmdk_image(held(28)), "a VMware disk image (VMDK)",
         memory(28), false, true},
        {"a VHDX disk", "vm/disk.vhdx", vhdx_image(held(29)), "a Hyper-V disk image (VHDX)",
         memory(29), false, true},
        {"a VDI disk", "vm/disk.bin", vdi_image(held(30)), "a VirtualBox disk image (VDI)",
         memory(30), false, true},
        {"an ext4 file system", "rootfs.img", tool_image("mkfs.ext4 -q -F", 1u << 20, held(31)),
         "an ext2, ext3 or ext4 file system", memory(31), false, true},
        // What shares a name or a first word with one and is none.
        {"a text named as a heap dump", "notes.hprof", note(32), "", memory(32)},
        {"a text named as a saved state", "game.sav", note(33), "", memory(33)},
        {"a note that begins with a heap dump's words", "heap.txt",
         "JAVA PROFILE 1.0.2 is the first line of one\n" + held(34), "", memory(34)},
    };
  }

  void write_all() const {
    for (const Image& i : images) write(app / i.file, i.bytes);
  }
  static std::string refusal(const Image& i) {
    if (i.disk) {
      return "it is a disk image (" + i.what +
             "): disk and file system images are never uploaded, whatever the file is called, "
             "as a file system holds whatever its disk held";
    }
    return "it is a memory image (" + i.what +
           "): memory images (core dumps, minidumps, heap dumps, swap areas, hibernation and "
           "page files, saved machine states) are never uploaded, whatever the file is called, "
           "as they hold whatever keys a process held";
  }
  // No image's memory sent, and every other file's but those `left_out`.
  void expect_images_kept(const std::string& road,
                          const std::vector<std::string>& left_out = {}) const {
    for (const Image& i : images) {
      const bool out = std::find(left_out.begin(), left_out.end(), i.file) != left_out.end();
      if (i.image()) {
        EXPECT_FALSE(sent(i.memory)) << road << " sent " << i.label << " (" << i.file << ")";
      } else if (!out) {
        EXPECT_TRUE(sent(i.memory)) << road << " did not send " << i.label << " (" << i.file << ")";
      }
    }
  }
  // The files no road that sends text alone sends.
  std::vector<std::string> not_text() const {
    std::vector<std::string> out;
    for (const Image& i : images) {
      if (!qx::types::valid_utf8(i.bytes)) out.push_back(i.file);
    }
    return out;
  }
  std::size_t sent_by_a_walk() const {
    return static_cast<std::size_t>(std::count_if(
        images.begin(), images.end(),
        [&](const Image& i) { return !i.image() && qx::types::valid_utf8(i.bytes); }));
  }

  // Each image's call refused with its text, each other file's sent;
  // `text_only`: a road that reads text alone, which refuses one that is
  // none as such; `by_name`: the refusal of one by its name alone.
  template <class ByName>
  void expect_refusals(const std::vector<nlohmann::json>& results, bool text_only,
                       const ByName& by_name) const {
    ASSERT_EQ(results.size(), images.size());
    for (std::size_t at = 0; at < results.size(); ++at) {
      const Image& i = images[at];
      SCOPED_TRACE(std::string(i.label) + " (" + i.file + ")");
      if (i.image()) {
        EXPECT_EQ(results[at].value("isError", false), true) << results[at].dump();
        EXPECT_THAT(first_text(results[at]), HasSubstr(i.by_name ? by_name(i) : refusal(i)));
      } else if (!text_only || qx::types::valid_utf8(i.bytes)) {
        EXPECT_EQ(results[at].value("isError", true), false) << results[at].dump();
      }
    }
  }

  ServerPlace in_app() const { return {app.string(), log.string()}; }

  const fs::path app = home.path() / "app";
  std::vector<Image> images;
};

// The import reads text alone: a look-alike that is none is refused as
// such, an image as the image it is.
TEST_F(MemoryImagesStdioTest, SkillImportRefusesEveryMemoryImage) {
  write_all();
  std::vector<ToolCall> calls;
  for (const Image& i : images) calls.push_back(import(app / i.file));
  const auto results = call_tools(calls, env(), in_app());
  ASSERT_NO_FATAL_FAILURE(expect_refusals(results, true, refusal));
  expect_images_kept("skill import", not_text());
}

// The index's own guard of names refuses those whose final name marks them
// before the file is opened; one in a Minidump folder is refused by the
// reader.
TEST_F(MemoryImagesStdioTest, MediaIndexRefusesEveryMemoryImageWithTheOptInOrWithout) {
  write_all();
  const auto blocked = [](const Image& i) {
    const std::string name = fs::path(i.file).filename().string();
    if (!i.what.starts_with("'" + name + "', ")) return refusal(i);
    return "because '" + name + "' matches the blocked-file filter";
  };
  std::vector<ToolCall> without;
  std::vector<ToolCall> with;
  for (const Image& i : images) {
    without.push_back(index(app / i.file));
    with.push_back(index(app / i.file, true));
  }
  ASSERT_NO_FATAL_FAILURE(expect_refusals(call_tools(without, env(), in_app()), false, blocked));
  expect_images_kept("media index");
  fake.clear_requests();
  ASSERT_NO_FATAL_FAILURE(
      expect_refusals(call_tools(with, full_env(true), in_app()), false, blocked));
  expect_images_kept("media index with the opt-in");
}

TEST_F(MemoryImagesStdioTest, TheWalkSendsNoMemoryImageWithTheOptInOrWithout) {
  write_all();
  ingest_local_holding(app, sent_by_a_walk());
  expect_images_kept("the walk", not_text());
  fake.clear_requests();
  ingest_local_holding(app, sent_by_a_walk(), kBroadOptIn);
  expect_images_kept("the walk with the opt-in", not_text());
}

// Claude Code's post-tool-use hook after an Edit of each file, in a
// checkout a walk bound; then the watcher hearing of each file changed.
// Both send the kinds of files they index, text alone: each file known by
// its bytes lies under such a name ("-dump.txt" after one they do not),
// and only its bytes can keep it back.
class MemoryImagesAfterAWalkStdioTest : public MemoryImagesStdioTest {
 protected:
  MemoryImagesAfterAWalkStdioTest() {
    write(app / "src/main.rs", "fn main() { bound_by_a_walk(); }\n");
    ingest_local_holding(app);
    fake.clear_requests();
    std::erase_if(images, [](const Image& i) { return i.by_name; });
    for (Image& i : images) {
      if (!qx::session::is_indexable_path(i.file)) i.file += "-dump.txt";
    }
  }
  std::vector<fs::path> write_indexed() const {
    std::vector<fs::path> out;
    for (const Image& i : images) {
      write(app / i.file, i.bytes);
      out.push_back(app / i.file);
    }
    return out;
  }
};

TEST_F(MemoryImagesAfterAWalkStdioTest, ThePostToolUseHookSendsNoMemoryImage) {
  hook_edits(app, write_indexed(), env());
  expect_images_kept("the hook", not_text());
}

TEST_F(MemoryImagesAfterAWalkStdioTest, TheWatcherSendsNoMemoryImage) {
  std::optional<WatchChild> watcher;
  ASSERT_NO_FATAL_FAILURE(start_watcher(watcher));
  write_indexed();
  // Once the last change and every other file are up, so is all the
  // watcher would send of them.
  write(app / "src/main.rs", "fn main() { watched_last(); }\n");
  EXPECT_TRUE(qx::testing::eventually([&] { return watched_upload("watched_last"); }))
      << watcher->err();
  for (const Image& i : images) {
    if (i.image() || !qx::types::valid_utf8(i.bytes)) continue;
    EXPECT_TRUE(qx::testing::eventually([&] { return watched_upload(i.memory); }))
        << "the watcher did not send " << i.label;
  }
  expect_images_kept("the watcher", not_text());
}

// A one-line base64 value that encodes a PEM key is refused by both roads
// wherever it begins: a JSON file of 1.09 MB with the key 700 KiB into the
// value, which `media` index reads whole as `skill` import does, and a
// file of more than 64 MiB, judged in windows of 16 MiB, with the value
// across the first window's edge at each phase of its four. Nothing is
// announced to the service or put in its store. Without the key, the large
// file goes up whole.
TEST_F(UploadFilesStdioTest, ABase64ValueHoldingAKeyIsRefusedAtEveryPhaseOnBothRoads) {
  std::string pem;
  for (const qx::testing::RealKey& key : qx::testing::real_keys().keys) {
    if (key.name == "a PKCS #8 RSA key") pem = key.armored;
  }
  if (pem.empty()) pem = qx::testing::pem_of("PRIVATE KEY", qx::testing::pkcs8_private_key_der(9));
  const auto value = [](std::string_view inner) {
    return "\"" + qx::types::base64_standard(inner) + "\"";
  };
  const std::string tail = qx::testing::made_up_bytes(100 << 10, 6);
  const std::string refused = "[ERROR] Validation error: ";
  const std::string why = "' because " + holds_a_key("a PKCS #8 private key");
  struct Case {
    ToolCall call;
    std::string text;  // empty: it goes up
  };
  std::vector<Case> cases;
  const std::string head = qx::testing::made_up_bytes(700 << 10, 5);
  for (std::size_t at = 6; at < 10; ++at) {
    const fs::path file = project / ("value-" + std::to_string(at) + ".json");
    write(file, "{\"" + std::string(at - 5, 'd') + "\":" + value(head + pem + tail) + "}");
    cases.push_back(
        {import(file), refused + "Failed to read file: refusing '" + file.string() + why});
    cases.push_back({index(file), refused + "media upload refused: '" + file.string() + why});
  }
  // Made-up bytes, a MiB of them over and over, which the key check passes
  // over fast, around the value.
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::string pattern = qx::testing::made_up_bytes(kMiB, 17);
  std::string filler;
  while (filler.size() < qx::types::kUploadWholeBytes + 2 * kMiB) filler += pattern;
  const std::size_t edge = qx::types::kUploadWindowBytes;
  const std::size_t encoded_pem = pem.size() * 4 / 3;
  for (std::size_t phase = 0; phase < 4; ++phase) {
    // The value begins before the second window's held bytes, and the
    // key's characters cross the first window's end.
    const std::size_t begins = edge - qx::types::kUploadHeldBytes - (100 << 10) - phase;
    const std::size_t before = (edge - encoded_pem / 2 - begins) / 4 * 3;
    const std::string quoted = value(qx::testing::made_up_bytes(before, 7) + pem + tail);
    std::string bytes = filler;
    bytes.replace(begins - 1, quoted.size(), quoted);
    const fs::path file = project / ("large-" + std::to_string(phase) + ".bin");
    write(file, bytes);
    cases.push_back({index(file), refused + "media upload refused: '" + file.string() + why});
  }
  write(project / "large-plain.bin", filler);
  cases.push_back({index(project / "large-plain.bin"), ""});

  std::vector<ToolCall> calls;
  for (const Case& c : cases) calls.push_back(c.call);
  const auto results = call_tools(calls, env(), in_project());
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].call.arguments.dump());
    if (cases[i].text.empty()) {
      EXPECT_EQ(results[i].value("isError", true), false) << results[i].dump();
      continue;
    }
    EXPECT_EQ(results[i].value("isError", false), true) << results[i].dump();
    EXPECT_EQ(first_text(results[i]), cases[i].text);
  }
  // The plain file's upload alone was announced, put and completed.
  std::size_t inits = 0;
  for (const auto& r : fake.requests()) inits += r.path.ends_with("/content/uploads/init");
  EXPECT_EQ(inits, 1u);
  const auto puts = store.puts();
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].body_bytes, filler.size());
  std::uint64_t digest = 14695981039346656037ULL;
  for (const char c : filler) {
    digest ^= static_cast<unsigned char>(c);
    digest *= 1099511628211ULL;
  }
  EXPECT_EQ(puts[0].body_digest, digest);
  EXPECT_FALSE(sent(qx::types::base64_standard(head.substr(0, 3000))));
}

// Files indexed one call after another by one server go up on the
// connection the object store keeps; once the store closed it, the next
// upload opens another and still lands once, each body what its file held.
TEST_F(UploadFilesStdioTest, IndexedFilesShareTheObjectStoresConnection) {
  std::vector<std::pair<std::filesystem::path, std::string>> files;
  for (int i = 0; i < 4; ++i) {
    files.emplace_back(project / "media" / ("clip-" + std::to_string(i) + ".mp4"),
                       qx::testing::made_up_bytes((200 << 10) + i, 40 + i));
    write(files.back().first, files.back().second);
  }
  std::atomic<std::size_t> answered{0};
  store.service().route("PUT", "/objects/*", [&](const qx::testing::RecordedRequest&) {
    qx::testing::Reply ok{200, {}, ""};
    // The second answer ends its connection once given.
    ok.close_after = answered++ == 1;
    return ok;
  });
  std::vector<std::pair<ToolCall, std::string>> cases = {{init(project), ""}};
  for (const auto& [path, bytes] : files) cases.push_back({index(path), ""});
  expect_results(cases, env());
  const auto puts = store.puts();
  ASSERT_EQ(puts.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::uint64_t digest = 14695981039346656037ULL;
    for (const char c : files[i].second) {
      digest ^= static_cast<unsigned char>(c);
      digest *= 1099511628211ULL;
    }
    EXPECT_EQ(puts[i].body_bytes, files[i].second.size()) << i;
    EXPECT_EQ(puts[i].body_digest, digest) << i;
  }
  EXPECT_EQ(puts[1].connection, puts[0].connection);
  EXPECT_NE(puts[2].connection, puts[1].connection);
  EXPECT_EQ(puts[3].connection, puts[2].connection);
  EXPECT_EQ(store.service().connections_opened(), 2u);
}

}  // namespace
}  // namespace qx::server::testing
