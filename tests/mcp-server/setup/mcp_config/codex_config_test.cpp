// Our server table in ~/.codex/config.toml: written from nothing and into
// a file written by hand, read back by python3's tomllib, with the user's
// bytes around it kept, and refused whenever the file is not ours to edit.
#include "mcp-server/setup/mcp_config/codex_config.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "mcp-server/setup/doctor/dry_run_scope.hpp"
#include "mcp-server/setup/mcp_config/codex_home.hpp"
#include "mcp-server/setup/mcp_config/codex_removal.hpp"
#include "mcp-server/shared/dry_run.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;

// Splits at line feeds without adding an empty entry at the end: "a\n\nb\n" gives "a", "" and "b",
// and a last line without a line feed still counts. A carriage return would stay at the end of its
// line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The search moves on by one character, not by the length of the part, so overlapping matches
// count: "aa" is in "aaa" twice. The parts counted in these tests cannot overlap themselves.
std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Builds the text of a local entry already in the file. The header comment is enough for it to
// count as ours, so install replaces it instead of refusing. The env lines must bring their own
// line feeds, and the path goes in unescaped, which suits a home without quotes or backslashes.
std::string managed_stdio_entry(std::string_view env_lines) {
  return "# Quorvelantrix MCP Server Configuration\n[mcp_servers.quorvelantrix]\ncommand = \"" +
         managed_binary_path().string() + "\"\nargs = []\n\n[mcp_servers.quorvelantrix.env]\n" +
         std::string(env_lines);
}

using CodexConfig = CodexHome;

// With no file there, Infer picks the remote form, which takes four lines: the comment, the table
// head, the url and all headers in one inline table. No backup appears, as there was nothing to
// keep.
TEST_F(CodexConfig, FromNothingTheDefaultAddressGetsTheRemoteForm) {
  ASSERT_TRUE(install(TransportPreference::Infer, "ws-1").ok());
  const std::string text = read();
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_EQ(lines.size(), 4U) << text;
  EXPECT_EQ(lines[0], "# Quorvelantrix MCP Server Configuration");
  EXPECT_EQ(lines[1], "[mcp_servers.quorvelantrix]");
  EXPECT_EQ(lines[2], "url = \"https://mcp.test/mcp\"");
  EXPECT_TRUE(
      lines[3].starts_with("http_headers = { \"X-Quorvelantrix-Auto-Hide-Integrations\" ="));
  EXPECT_TRUE(text.ends_with("}\n"));
  // This secret must not land in the file; the local form and the hand-written files below are
  // held to the same rule.
  EXPECT_EQ(text.find("qx_live_secret"), std::string::npos);
  EXPECT_FALSE(fs::exists(backup()));

  // Compared as whole objects, so one header too many fails the test as well as one absent or
  // changed.
  const nlohmann::json entry = reread()["mcp_servers"]["quorvelantrix"];
  const nlohmann::json expected_headers = {
      {"X-Quorvelantrix-Auto-Hide-Integrations", "true"},
      {"X-Quorvelantrix-Client", "codex"},
      {"X-Quorvelantrix-Consolidated", "true"},
      {"X-Quorvelantrix-Context-Pack-Enabled", "true"},
      {"X-Quorvelantrix-Hook-Transcripts-Enabled", "true"},
      {"X-Quorvelantrix-Installation-Id", "inst-1"},
      {"X-Quorvelantrix-Managed-Config-Version", "2"},
      {"X-Quorvelantrix-Output-Format", "compact"},
      {"X-Quorvelantrix-Progressive-Mode", "false"},
      {"X-Quorvelantrix-Router-Mode", "false"},
      {"X-Quorvelantrix-Search-Limit", "15"},
      {"X-Quorvelantrix-Search-Max-Chars", "2400"},
      {"X-Quorvelantrix-Teaching-Version", "harness_teaching_v4"},
      {"X-Quorvelantrix-Toolset", "complete"},
      {"X-Quorvelantrix-Transcripts-Enabled", "true"},
      {"X-Quorvelantrix-Workspace-Id", "ws-1"},
  };
  EXPECT_EQ(entry,
            (nlohmann::json{{"url", "https://mcp.test/mcp"}, {"http_headers", expected_headers}}));
}

// The false passed here shows up in QUORVELANTRIX_TRANSCRIPTS_ENABLED; the setting for hook
// transcripts keeps its own "true".
TEST_F(CodexConfig, FromNothingTheLocalFormListsItsEnvironmentInKeyOrder) {
  ASSERT_TRUE(install(TransportPreference::Local, "ws-1", false).ok());
  const std::string text = read();
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_GT(lines.size(), 6U);
  EXPECT_EQ(lines[2], "command = \"" + managed_binary_path().string() + "\"");
  EXPECT_EQ(lines[3], "args = []");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "[mcp_servers.quorvelantrix.env]");
  // The first six lines are fixed, so the pairs start at index 6, and a name ends at the first
  // blank of `KEY = "value"`. A fixed order matters because a second install has to yield the same
  // bytes.
  std::vector<std::string> keys;
  for (std::size_t i = 6; i < lines.size(); ++i)
    keys.push_back(lines[i].substr(0, lines[i].find(' ')));
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(text.find("qx_live_secret"), std::string::npos);

  const nlohmann::json entry = reread()["mcp_servers"]["quorvelantrix"];
  EXPECT_EQ(entry["command"], managed_binary_path().string());
  EXPECT_EQ(entry["args"], nlohmann::json::array());
  const nlohmann::json& env = entry["env"];
  EXPECT_FALSE(env.contains("QUORVELANTRIX_API_KEY"));
  EXPECT_EQ(env["QUORVELANTRIX_CLIENT"], "codex");
  EXPECT_EQ(env["QUORVELANTRIX_WORKSPACE_ID"], "ws-1");
  // An empty value is still written as a pair, not left out.
  EXPECT_EQ(env["QUORVELANTRIX_PROJECT_ID"], "");
  EXPECT_EQ(env["QUORVELANTRIX_TRANSCRIPTS_ENABLED"], "false");
  EXPECT_EQ(env["QUORVELANTRIX_HOOK_TRANSCRIPTS_ENABLED"], "true");
  EXPECT_EQ(env["QUORVELANTRIX_MANAGED_CONFIG_VERSION"], "2");
  EXPECT_EQ(env["QUORVELANTRIX_INSTALLATION_ID"], "inst-1");
  EXPECT_EQ(env.size(), 24U);  // the standard 21 and the identity stamp
}

// Four passes, LF and CRLF by local and remote, each take one file through an install, a second
// install and a removal.
TEST_F(CodexConfig, AHandWrittenFileKeepsItsBytesAndTheRemovalGivesThemBack) {
  for (const bool crlf : {false, true}) {
    for (const TransportPreference transport :
         {TransportPreference::Local, TransportPreference::Remote}) {
      SCOPED_TRACE(std::string(crlf ? "crlf " : "lf ") +
                   (transport == TransportPreference::Local ? "local" : "remote"));
      // A backup left by the pass before could be taken for this one's, so it goes first and each
      // pass has to make its own.
      fs::remove(backup());
      const std::string original = codex_testing::documented_codex_config(crlf);
      write(original);
      ASSERT_TRUE(install(transport).ok());
      const std::string after = read();
      // The entry is appended, so the user's text must be an exact prefix of the result.
      EXPECT_EQ(after.substr(0, original.size()), original);
      if (crlf) {
        // Equal counts mean that no line feed stands without its carriage return, so the added
        // lines took over the file's own endings.
        EXPECT_EQ(count_of(after, "\n"), count_of(after, "\r\n"));
      } else {
        EXPECT_EQ(count_of(after, "\r"), 0U);
      }
      EXPECT_EQ(after.find("qx_live_secret"), std::string::npos);
      EXPECT_EQ(::qx::testing::read_file(backup()), original);

      const nlohmann::json parsed = reread();
      EXPECT_EQ(parsed["model"], "gpt-5-codex");
      EXPECT_EQ(parsed["profiles"]["deep"]["model_reasoning_effort"], "high");
      EXPECT_EQ(parsed["mcp_servers"]["docs"]["env"]["DOCS_TOKEN"], "t0k");
      EXPECT_EQ(parsed["projects"]["/home/dev/old"]["trust_level"], "trusted");
      EXPECT_EQ(parsed["mcp_servers"]["quorvelantrix"].contains("url"),
                transport == TransportPreference::Remote);

      // Installing over our own entry must change nothing, down to the byte; otherwise blank lines
      // or comments could pile up with repeated runs.
      ASSERT_TRUE(install(transport).ok());
      EXPECT_EQ(read(), after);

      // The removal works on text in memory, with the parsed backup showing what stood there
      // before. Getting the original back means that the line breaks added for the entry are gone
      // as well.
      auto backup_document = parse_codex_document(original, backup());
      ASSERT_TRUE(backup_document.ok());
      auto removed = remove_codex_entries(after, config_, &*backup_document);
      ASSERT_TRUE(removed.ok()) << removed.error();
      EXPECT_TRUE(removed->changed);
      EXPECT_EQ(removed->text, original);
    }
  }
}

TEST_F(CodexConfig, SettingsMoveBetweenTheFormsAndTheUsersChoicesWin) {
  // Each check: a JSON pointer into the entry and the value there (null:
  // the member is absent).
  using Checks = std::vector<std::pair<std::string, nlohmann::json>>;
  // `earlier` is the whole file before the install, and `checks` says what the entry must hold
  // after it. Members that are not named are not looked at, so a case can keep to its own point.
  struct Case {
    std::string name;
    std::string earlier;
    TransportPreference transport;
    Checks checks;
  };
  const std::string remote_head =
      "# Quorvelantrix MCP Server Configuration\n[mcp_servers.quorvelantrix]\n"
      "url = \"https://mcp.test/mcp\"\n";
  // 40 differs from the default 15 and from the 30 in the env tables, so the number found
  // afterwards tells which source it came from.
  const std::string remote_with_40 =
      remote_head +
      "http_headers = { \"X-Quorvelantrix-Search-Limit\" = \"40\", \"X-Custom\" = \"a, b\" }\n";
  // Going from local to remote, an env pair moves into its header: QUORVELANTRIX_SEARCH_LIMIT "30"
  // becomes X-Quorvelantrix-Search-Limit "30". A header that is already there wins, 40 over 30.
  // Going the other way nothing is carried: the header's 40 is dropped and the env gets 15. The
  // user's own pairs and headers, such as MY_VAR and X-Custom, live on when the form stays the
  // same.
  const std::vector<Case> cases = {
      {"legacy local becomes remote",
       managed_stdio_entry("QUORVELANTRIX_MANAGED_CONFIG_VERSION = \"1\"\n"
                           "QUORVELANTRIX_SEARCH_LIMIT = \"30\"\nQUORVELANTRIX_WORKSPACE_ID = "
                           "\"ws-old\"\nQUORVELANTRIX_API_KEY = \"old-key\"\n"),
       TransportPreference::Remote,
       {{"/env", nullptr},
        {"/command", nullptr},
        {"/http_headers/X-Quorvelantrix-Search-Limit", "30"},
        {"/http_headers/X-Quorvelantrix-Workspace-Id", "ws-old"}}},
      {"an earlier header beats a left-over env",
       remote_with_40 + "\n[mcp_servers.quorvelantrix.env]\nQUORVELANTRIX_SEARCH_LIMIT = \"30\"\n",
       TransportPreference::Remote,
       {{"/http_headers/X-Quorvelantrix-Search-Limit", "40"}, {"/env", nullptr}}},
      {"the user's headers and authentication stay",
       remote_head +
           "bearer_token_env_var = \"QX_TOKEN\"\n"
           "http_headers = { \"X-Custom\" = \"a, b\", \"X-Quote\" = \"say \\\"hi\\\" now\" }\n"
           "env_http_headers = { \"X-Env\" = \"QX_ENV\" }\n",
       TransportPreference::Infer,
       {{"/http_headers/X-Custom", "a, b"},
        {"/http_headers/X-Quote", "say \"hi\" now"},
        {"/bearer_token_env_var", "QX_TOKEN"},
        {"/env_http_headers/X-Env", "QX_ENV"},
        {"/http_headers/Authorization", nullptr}}},
      {"remote made local takes nothing from the headers",
       remote_with_40,
       TransportPreference::Local,
       {{"/env/QUORVELANTRIX_SEARCH_LIMIT", "15"}, {"/http_headers", nullptr}}},
      {"local keeps the user's env pair and drops any key",
       managed_stdio_entry("MY_VAR = \"kept\"\nQUORVELANTRIX_API_KEY = \"old-key\"\n"),
       TransportPreference::Infer,
       {{"/env/MY_VAR", "kept"}, {"/env/QUORVELANTRIX_API_KEY", nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.earlier);
    ASSERT_TRUE(install(c.transport).ok());
    const nlohmann::json entry = reread()["mcp_servers"]["quorvelantrix"];
    // A key from an earlier entry must not survive anywhere in the file, neither under its old
    // name nor moved into a header.
    EXPECT_EQ(read().find("old-key"), std::string::npos);
    for (const auto& [pointer, expected] : c.checks) {
      const nlohmann::json::json_pointer at(pointer);
      if (expected.is_null()) {
        EXPECT_FALSE(entry.contains(at)) << pointer;
      } else {
        // A pointer that leads nowhere yields null here instead of throwing, so it is reported as
        // a mismatch and the remaining checks still run.
        EXPECT_EQ(entry.value(at, nlohmann::json()), expected) << pointer;
      }
    }
  }
}

// An entry with both keys could be either form, and their order in the file settles it: command
// first keeps it local, url first remote. The form written drops the other key, so one contains()
// tells them apart.
TEST_F(CodexConfig, TheKeyThatComesFirstDecidesAnInferredTransport) {
  const std::string head =
      "# Quorvelantrix MCP Server Configuration\n[mcp_servers.quorvelantrix]\n";
  write(head + "command = \"quorvelantrix-mcp\"\nurl = \"https://mcp.test/mcp\"\n");
  ASSERT_TRUE(install(TransportPreference::Infer).ok());
  EXPECT_TRUE(reread()["mcp_servers"]["quorvelantrix"].contains("command"));
  write(head + "url = \"https://mcp.test/mcp\"\ncommand = \"quorvelantrix-mcp\"\n");
  ASSERT_TRUE(install(TransportPreference::Infer).ok());
  EXPECT_TRUE(reread()["mcp_servers"]["quorvelantrix"].contains("url"));
}

TEST_F(CodexConfig, AnotherApiAddressMakesANewEntryLocal) {
  // The outer blanks and the three slashes at the end are stripped before the address goes into
  // the env. Being other than the default, it also turns Infer to the local form, where a new
  // entry would otherwise be remote.
  settings_->set("QUORVELANTRIX_API_URL", " http://127.0.0.1:9/// ");
  ASSERT_TRUE(install(TransportPreference::Infer).ok());
  const nlohmann::json entry = reread()["mcp_servers"]["quorvelantrix"];
  EXPECT_EQ(entry["command"], managed_binary_path().string());
  EXPECT_EQ(entry["env"]["QUORVELANTRIX_API_URL"], "http://127.0.0.1:9");
}

// The entry sits between two tables of the user's, so a rewrite that cut it out and appended a new
// one at the end would fail here. The blank lines on both sides have to stay as they were.
TEST_F(CodexConfig, AReplacedEntryStaysWhereItWasAndItsEnvTableGoesWithIt) {
  const std::string before = "[a]\nx = 1\n\n";
  const std::string after = "\n[z]\ny = 2\n";
  write(before + managed_stdio_entry("OLD = \"1\"\n") + after);
  ASSERT_TRUE(install(TransportPreference::Remote).ok());
  const std::string text = read();
  EXPECT_TRUE(text.starts_with(before + "# Quorvelantrix MCP Server Configuration\n"
                                        "[mcp_servers.quorvelantrix]\nurl = "))
      << text;
  EXPECT_TRUE(text.ends_with("}\n" + after)) << text;
  // A sub-table left behind would still be part of our entry, and its old pairs would mix local
  // settings into the remote form.
  EXPECT_EQ(text.find("[mcp_servers.quorvelantrix.env]"), std::string::npos);
  EXPECT_EQ(reread()["z"]["y"], 2);
}

TEST_F(CodexConfig, ADryRunOnlyPlansTheWrite) {
  const std::string original = codex_testing::documented_codex_config();
  write(original);
  set_dry_run_mode(true);
  DryRunScope scope;
  ASSERT_TRUE(install(TransportPreference::Local).ok());
  // Taken before the disk is looked at: the plan lists the change to the config first and the new
  // backup second, while the checks on the real files show that neither was carried out.
  const std::vector<PlannedFileChange> plan = take_dry_run_changes();
  // The write and the recovery backup a run would keep beside it.
  ASSERT_EQ(plan.size(), 2U);
  EXPECT_EQ(plan[0].kind, PlannedChangeKind::Modify);
  EXPECT_EQ(plan[1].kind, PlannedChangeKind::Create);
  EXPECT_EQ(plan[1].path, backup().string());
  EXPECT_EQ(read(), original);
  EXPECT_FALSE(fs::exists(backup()));
}

TEST_F(CodexConfig, CommentsAboveTheEntryStayAndTheHeaderCommentDoesNotPileUp) {
  const std::string body =
      "[mcp_servers.quorvelantrix]\nurl = \"https://mcp.test/mcp\"\n"
      "startup_timeout_sec = 30\n";
  // A header comment directly above the table belongs to the entry and is replaced with it, so one
  // stands there afterwards. The user's line above it is left alone.
  write("model = \"x\"\n\n# mine\n# Quorvelantrix MCP Server Configuration\n" + body);
  ASSERT_TRUE(install(TransportPreference::Infer).ok());
  std::string text = read();
  EXPECT_TRUE(
      text.starts_with("model = \"x\"\n\n# mine\n# Quorvelantrix MCP Server Configuration\n"
                       "[mcp_servers.quorvelantrix]\nurl = "))
      << text;
  EXPECT_EQ(count_of(text, "# Quorvelantrix MCP Server Configuration"), 1U);
  // A key of the user's inside our table goes with the table.
  EXPECT_FALSE(reread()["mcp_servers"]["quorvelantrix"].contains("startup_timeout_sec"));

  // Here a comment of the user's stands between our header and the table, so the old header no
  // longer touches the entry and is kept like any other comment. The new entry brings its own,
  // which makes two.
  write("# Quorvelantrix MCP Server Configuration\n# mine after\n" + body);
  ASSERT_TRUE(install(TransportPreference::Infer).ok());
  text = read();
  EXPECT_EQ(count_of(text, "# Quorvelantrix MCP Server Configuration"), 2U);
  EXPECT_TRUE(
      text.starts_with("# Quorvelantrix MCP Server Configuration\n# mine after\n"
                       "# Quorvelantrix MCP Server Configuration\n"));
}

// Each refusal has to come before anything is written, so the file keeps its text and no backup is
// made. The reasons are a table with none of our signs, mcp_servers being a number or an array of
// tables, mixed line endings, and text that does not parse.
TEST_F(CodexConfig, FilesThatAreNotOursToEditStayUntouched) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string path = config_.string();
  const std::vector<Case> cases = {
      {"[mcp_servers.quorvelantrix]\ncommand = \"/opt/other/server\"\n",
       "Refusing to replace " + path +
           " because mcp_servers.quorvelantrix is not recognizably managed by Quorvelantrix. "
           "Rename or remove that table explicitly before installing."},
      {"mcp_servers = 5\n", "Refusing to modify Codex config: 'mcp_servers' is not a TOML table"},
      {"[[mcp_servers]]\nname = \"x\"\n",
       "Refusing to modify Codex config: 'mcp_servers' is not a TOML table"},
      {"model = \"x\"\r\nother = 1\n",
       "Refusing to modify Codex config with mixed LF and CRLF line endings"},
      {"[mcp_servers\ncommand = 1\n",
       "Refusing to modify " + path + " because it is not valid TOML: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write(c.text);
    auto refused = install(TransportPreference::Local);
    ASSERT_FALSE(refused.ok());
    // Compared as a prefix, because the message for invalid TOML goes on with the parser's own
    // detail.
    EXPECT_TRUE(refused.error().starts_with(c.error)) << refused.error();
    EXPECT_EQ(read(), c.text);
    EXPECT_FALSE(fs::exists(backup()));
  }
}

// A basic TOML string cannot hold a raw line feed, so this workspace id makes the generated text
// unreadable. Install has to notice that before it writes, or the user would be left with a config
// that no longer parses.
TEST_F(CodexConfig, AValueThatBreaksTheGeneratedTextWritesNothing) {
  const std::string invalid = " because it is not valid TOML: ";
  auto fresh = install(TransportPreference::Local, "ws\nbroken");
  ASSERT_FALSE(fresh.ok());
  EXPECT_TRUE(
      fresh.error().starts_with("Internal error: generated Codex configuration is "
                                "invalid: Refusing to modify " +
                                config_.string() + invalid))
      << fresh.error();
  EXPECT_FALSE(fs::exists(config_));

  // With a file already there the failure carries a different message, and the user's text has to
  // be left exactly as it was.
  write("model = \"x\"\n");
  auto existing = install(TransportPreference::Remote, "ws\nbroken");
  ASSERT_FALSE(existing.ok());
  EXPECT_TRUE(existing.error().starts_with(
      "Internal error: generated Quorvelantrix configuration is not valid TOML: Refusing to "
      "modify " +
      config_.string() + invalid))
      << existing.error();
  EXPECT_EQ(read(), "model = \"x\"\n");
}

// Neither an empty file nor one without a final line feed gains one, unlike a file made from
// nothing, which ends in one. After `model = "x"` the entry must still begin on a new line, or the
// result would not parse.
TEST_F(CodexConfig, TheFinalLineFeedFollowsTheFile) {
  for (const std::string& text : {std::string(), std::string("model = \"x\"")}) {
    write(text);
    ASSERT_TRUE(install(TransportPreference::Remote).ok());
    const std::string after = read();
    EXPECT_FALSE(after.ends_with('\n'));
    EXPECT_EQ(after.substr(0, text.size()), text);
    // Python's reader holds to TOML 1.0, so the entry is read back by ours.
    auto written = parse_codex_document(after, config_);
    ASSERT_TRUE(written.ok()) << written.error();
    const TomlItem* servers = written->root.get("mcp_servers");
    ASSERT_NE(servers, nullptr);
    ASSERT_NE(servers->get("quorvelantrix"), nullptr);
    EXPECT_NE(servers->get("quorvelantrix")->get("url"), nullptr);
  }
}

// TOML forbids adding to an inline table from outside its braces, so a table head for our server
// would make this file invalid. The entry goes inside them instead, env included, and the file
// stays one line long.
TEST_F(CodexConfig, AnInlineServerTableGetsTheEntryInline) {
  write("mcp_servers = { docs = { command = \"npx\" } }\n");
  ASSERT_TRUE(install(TransportPreference::Local).ok());
  const nlohmann::json parsed = reread();
  EXPECT_EQ(parsed["mcp_servers"]["docs"]["command"], "npx");
  EXPECT_EQ(parsed["mcp_servers"]["quorvelantrix"]["env"]["QUORVELANTRIX_CLIENT"], "codex");
  EXPECT_EQ(lines_of(read()).size(), 1U);
}

// The base SetUp has to run first, since root_ and settings_ are used here. HOME is changed before
// managed_binary_path() is asked, as that path follows it, and config_ is set anew because it
// would otherwise still point into the former home.
class CodexOddHome : public CodexHome {
 protected:
  void SetUp() override {
    CodexHome::SetUp();
    home_ = root_ / "we\"ird\\home";
    fs::create_directories(home_);
    settings_->set("HOME", home_.string());
    ::qx::testing::write_file(managed_binary_path(), "#!/bin/sh\n", 0755);
    config_ = home_ / ".codex" / "config.toml";
  }
};

TEST_F(CodexOddHome, ACommandWithQuotesAndBackslashesReadsBackTheSame) {
  ASSERT_TRUE(install(TransportPreference::Local).ok());
  // Each special character gets one escape in the file: the folder we"ird\home is written as
  // we\"ird\\home.
  EXPECT_NE(read().find("we\\\"ird\\\\home"), std::string::npos);
  EXPECT_EQ(reread()["mcp_servers"]["quorvelantrix"]["command"], managed_binary_path().string());
}

// These readers go by lines and not by a full parse, so the text may hold what a TOML parser
// refuses: a key given twice, or an item `broken` without a value. The env table of another server
// before ours and the url in a later table must not be picked up.
TEST(CodexLineScanners, ReadValuesOfTheEarlierEntryFromItsLines) {
  const std::string text =
      "[mcp_servers.other.env]\nQUORVELANTRIX_WORKSPACE_ID = \"not-this\"\n"
      "[mcp_servers.quorvelantrix]\n# url = \"commented\"\n  url = \"https://a.test/\"  \n"
      "http_headers = { \"A\" = \"1\", \"B\" = \"x, y\", broken, \"C\" = \"say \\\"hi\\\"!\", "
      "\"A\" = \"2\" }\n"
      "[mcp_servers.quorvelantrix.env]\nQUORVELANTRIX_WORKSPACE_ID = \"ws\"\n"
      "RAW = 12\nQUORVELANTRIX_WORKSPACE_ID = \"later\"\nPATH_LIKE = \"C:\\\\x \\\"q\\\"\"\n"
      "[profiles.deep]\nurl = \"after\"\n";
  EXPECT_EQ(read_codex_server_value(text, "url"), "https://a.test/");
  EXPECT_EQ(read_codex_server_value(text, "QUORVELANTRIX_WORKSPACE_ID"), "ws");
  // The env table has this key twice and the first one counts, "ws" and not "later". In an inline
  // table the last one does, so A is "2" below.
  EXPECT_EQ(read_codex_env_value(text, "QUORVELANTRIX_WORKSPACE_ID"), "ws");
  // A value without quotes comes back as its raw text and a quoted one with its escapes undone; an
  // absent key gives nullopt, which keeps it apart from an empty value.
  EXPECT_EQ(read_codex_env_value(text, "RAW"), "12");
  EXPECT_EQ(read_codex_env_value(text, "PATH_LIKE"), "C:\\x \"q\"");
  EXPECT_EQ(read_codex_env_value(text, "missing"), std::nullopt);
  EXPECT_EQ(read_codex_inline_table(text, "http_headers"),
            (CodexStringTable{{"A", "2"}, {"B", "x, y"}, {"C", "say \"hi\"!"}}));
  EXPECT_EQ(read_codex_header_value(text, "A"), "2");
  // Asking for a table where a plain string stands gives an empty table, not an error.
  EXPECT_TRUE(read_codex_inline_table(text, "url").empty());
  // Another table between ours and its env ends what counts as ours.
  EXPECT_EQ(read_codex_server_value("[mcp_servers.quorvelantrix]\n[x]\n"
                                    "[mcp_servers.quorvelantrix.env]\nA = \"1\"\n",
                                    "A"),
            std::nullopt);
  // Names come out sorted whatever order they went in, and names and values are both escaped, so
  // one backslash in the value is written as two.
  EXPECT_EQ(render_inline_string_table({{"b\"", "2"}, {"a", "1\\"}}),
            "{ \"a\" = \"1\\\\\", \"b\\\"\" = \"2\" }");
}

TEST(CodexRecognition, OnlyEntriesWithOneOfOurSignsAreManaged) {
  struct Case {
    std::string text;
    bool managed;
  };
  // A sign is our header comment, a managed version in env or headers, our package among the
  // arguments of npx, or our binary together with a telling env setting. The version must be a
  // string we know: "1" and "2" count, "3" and the bare number 2 do not. Beside the binary,
  // QUORVELANTRIX_LOG_LEVEL is not enough, while QUORVELANTRIX_TOOLSET is.
  const std::vector<Case> cases = {
      {"# Quorvelantrix MCP Server Configuration\n[mcp_servers.quorvelantrix]\n", true},
      {"[mcp_servers.quorvelantrix]\nenv = { QUORVELANTRIX_MANAGED_CONFIG_VERSION = \"1\" }\n",
       true},
      {"[mcp_servers.quorvelantrix.env]\nQUORVELANTRIX_MANAGED_CONFIG_VERSION = \"3\"\n", false},
      {"[mcp_servers.quorvelantrix.env]\nQUORVELANTRIX_MANAGED_CONFIG_VERSION = 2\n", false},
      {"[mcp_servers.quorvelantrix]\nheaders = { \"X-Quorvelantrix-Managed-Config-Version\" = "
       "\"2\" }\n",
       true},
      {"[mcp_servers.quorvelantrix]\ncommand = \"npx\"\nargs = [\"-y\", "
       "\"@quorvelantrix/mcp-server\"]\n",
       true},
      {"[mcp_servers.quorvelantrix]\ncommand = \"/opt/x/quorvelantrix-mcp\"\nargs = []\n"
       "env = { QUORVELANTRIX_LOG_LEVEL = \"quiet\" }\n",
       false},
      {"[mcp_servers.quorvelantrix]\ncommand = \"/opt/x/quorvelantrix-mcp\"\nargs = []\n"
       "env = { QUORVELANTRIX_TOOLSET = \"x\" }\n",
       true},
      {"[mcp_servers.quorvelantrix]\ncommand = \"/opt/other\"\n", false},
      {"mcp_servers = { quorvelantrix = 1 }\n", false},
  };
  for (const Case& c : cases) {
    auto document = parse_codex_document(c.text, "config.toml");
    ASSERT_TRUE(document.ok()) << c.text;
    const TomlItem* entry = codex_server_entry(*document);
    // An entry is found even in the last case, where it is the number 1 and not a table, so the
    // recognition has to cope with that too.
    ASSERT_NE(entry, nullptr) << c.text;
    EXPECT_EQ(is_managed_codex_entry(*entry), c.managed) << c.text;
  }
}

}  // namespace
}  // namespace qx::server::setup

namespace qx::server::setup {
namespace {

TEST(CodexRemoval, TheUsersOwnServerComesBackFromTheBackupAndIsNeverRemoved) {
  // This table bears the same name as ours but none of our signs. It therefore serves twice: as
  // the backup to restore from, and as a live file that the removal must leave alone.
  const std::string users =
      "model = 1\n\n# my server\n[mcp_servers.quorvelantrix]\ncommand = \"/opt/mine\"\n\n"
      "[other]\nx = 1\n";
  const std::string ours =
      "model = 1\n\n# Quorvelantrix MCP Server Configuration\n[mcp_servers.quorvelantrix]\n"
      "url = \"https://mcp.test/mcp\"\n\n[other]\nx = 1\n";
  auto backup = parse_codex_document(users, "config.toml.quorvelantrix.bak");
  ASSERT_TRUE(backup.ok());
  // Our entry is taken out and the table of that name from the backup put in its place, together
  // with the comment above it.
  auto restored = remove_codex_entries(ours, "config.toml", &*backup);
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_TRUE(restored->changed);
  EXPECT_EQ(restored->text, users);

  // Without a backup the entry goes with its header comment and one of the two blank lines around
  // it, so a single one still parts model from [other].
  auto without_backup = remove_codex_entries(ours, "config.toml", nullptr);
  ASSERT_TRUE(without_backup.ok());
  EXPECT_EQ(without_backup->text, "model = 1\n\n[other]\nx = 1\n");

  // Nothing here is ours, so the call succeeds with `changed` false and hands back the same text;
  // finding nothing to remove is no error.
  auto untouched = remove_codex_entries(users, "config.toml", nullptr);
  ASSERT_TRUE(untouched.ok());
  EXPECT_FALSE(untouched->changed);
  EXPECT_EQ(untouched->text, users);

  auto refused = remove_codex_entries("a = \"open\n", "config.toml", nullptr);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(
      refused.error().starts_with("Refusing to modify config.toml because it is not valid TOML: "));
}

}  // namespace
}  // namespace qx::server::setup

namespace qx::server::setup {
namespace {

// The forms Codex's own reader takes and a TOML 1.0 parser refuses: a comma
// after an inline table's last entry, at any depth, with blanks, inside
// arrays (whose own trailing commas TOML allows) and beside comments; and
// the look-alikes inside strings and comments, which are no commas at all.
std::vector<std::string> codex_taken_forms() {
  // Each form is a whole file, because one test validates and renders it and another installs our
  // entry after it. A new form must therefore leave mcp_servers open to a further table and must
  // not hold a server named quorvelantrix.
  std::vector<std::string> forms = {
      "[mcp_servers]\nuser-own = { command = \"node\", args = [\"srv.js\"], }\n",
      "[mcp_servers.docs]\ncommand = \"x\"\nenv = { A = \"1\",}\n",
      "[mcp_servers.docs]\nurl = \"https://d.test\"\nhttp_headers = { X = { Y = 1, }, }\n",
      "list = [ { a = 1, }, { b = [1, 2,], }, ]\n",
      "list = [\n  1, # one, }\n  { c = '}', },\n]\n",
      "s = \"a, }\" # a comma, } in a comment\nt = { u = \"\"\"x, }\"\"\", }\n",
      "lit = '''{ a = 1, }'''\nm = { n = 'x,}', }\n",
  };
  // Every blank run Codex takes between the comma and the brace.
  for (const std::string_view blanks : {"", " ", "\t", "  \t "}) {
    forms.push_back("[mcp_servers]\nx = { command = \"c\"," + std::string(blanks) + "}\n");
  }
  return forms;
}

TEST(CodexTakenForms, ValidateAndReadBackByteForByteWithStringsUntouched) {
  for (const std::string& form : codex_taken_forms()) {
    SCOPED_TRACE(form);
    EXPECT_TRUE(validate_toml(form).ok()) << validate_toml(form).error();
    auto document = read_toml_document(form);
    ASSERT_TRUE(document.ok()) << document.error();
    // The document is rendered with the commas it came with: the tolerance applies to reading and
    // must not tidy the user's text.
    EXPECT_EQ(render_toml_document(*document), form);
    // Only a comma before a brace changes, to a blank, so positions hold.
    const std::string read_as = toml_as_codex_reads(form);
    // Has to hold before the loop, which uses one index for both texts.
    ASSERT_EQ(read_as.size(), form.size());
    for (std::size_t i = 0; i < form.size(); ++i) {
      if (read_as[i] != form[i]) EXPECT_TRUE(form[i] == ',' && read_as[i] == ' ') << i;
    }
  }
  // The commas inside the quoted and the triple-quoted string stay. The one before the closing
  // brace turns into a blank beside the blank already there, hence the two in the expected text.
  EXPECT_EQ(toml_as_codex_reads("s = \"a, }\"\nt = { u = \"\"\"x, }\"\"\", }\n"),
            "s = \"a, }\"\nt = { u = \"\"\"x, }\"\"\"  }\n");
  // What Codex refuses is still refused.
  for (const char* refused :
       {"a = { b = 1,, }\n", "a = { , }\n", "a = [1,,]\n", "a = { b = 1 \n}\n"}) {
    // The tolerance covers one comma after an entry. Two in a row, one with no entry before it,
    // and a line feed inside an inline table remain errors.
    EXPECT_FALSE(validate_toml(refused).ok()) << refused;
  }
}

TEST_F(CodexConfig, AFileWithCodexsTrailingCommasIsEditedKeepingItsBytes) {
  for (const std::string& form : codex_taken_forms()) {
    SCOPED_TRACE(form);
    fs::remove(backup());
    write(form);
    auto installed = install(TransportPreference::Remote);
    ASSERT_TRUE(installed.ok()) << installed.error();
    const std::string after = read();
    // The copy with blanked commas is good for reading only: written back, it would cost the user
    // those commas, and this comparison would fail.
    EXPECT_EQ(after.substr(0, form.size()), form);
    // Python's reader holds to TOML 1.0, so the entry is read back by ours.
    auto written = parse_codex_document(after, config_);
    ASSERT_TRUE(written.ok()) << written.error();
    const TomlItem* servers = written->root.get("mcp_servers");
    ASSERT_NE(servers, nullptr);
    ASSERT_NE(servers->get("quorvelantrix"), nullptr);
    EXPECT_NE(servers->get("quorvelantrix")->get("url"), nullptr);
    // Parsed from the form itself, as the backup of this install would be, so the backup has to go
    // through the same tolerant reader as the file.
    auto backup_document = parse_codex_document(form, backup());
    ASSERT_TRUE(backup_document.ok()) << backup_document.error();
    auto removed = remove_codex_entries(after, config_, &*backup_document);
    ASSERT_TRUE(removed.ok()) << removed.error();
    // The full way there and back, in which the trailing commas and the blanks around them have to
    // survive both edits.
    EXPECT_EQ(removed->text, form);
  }
}

}  // namespace
}  // namespace qx::server::setup
