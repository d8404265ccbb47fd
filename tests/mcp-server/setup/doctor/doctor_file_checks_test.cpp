// Doctor's checks of crafted MCP configuration, rules and hook files.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <nlohmann/json.hpp>

#include "mcp-client/readiness/activation.hpp"
#include "mcp-server/setup/mcp_config/mcp_config_writer.hpp"
#include "mcp-server/setup/editors/editors.hpp"
#include "mcp-server/setup/doctor/doctor_config_checks.hpp"
#include "mcp-server/setup/doctor/doctor_hook_checks.hpp"
#include "mcp-server/setup/doctor/doctor_text.hpp"
#include "mcp-server/setup/hooks/hook_commands.hpp"
#include "mcp-server/setup/hooks/hook_files.hpp"
#include "mcp-server/setup/mcp_config/entry_settings.hpp"
#include "mcp-server/setup/rules/rules.hpp"
#include "mcp-server/setup/rules/rules_blocks.hpp"
#include "mcp-server/setup/rules/rules_text.hpp"
#include "mcp-server/shared/product_command.hpp"
#include "mcp-types/teaching/rules_hash.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Calls doctor's check functions in process on single configuration, rules and hook files and
// compares the verdict, the detail and the suggested fix. The first fixture offers a folder for
// crafted files. The hook fixture also points HOME at its folder, lets the installer write real
// files there, and its tests then change them and call the check again. Its overrides of the
// settings and of the running executable are taken back after each test, so they do not reach the
// next one. The last tests need no files: they pin how a hook's command line is read.
const std::string kEntryInstallation = "2f3e1c4d-5b6a-4789-8abc-def012345678";
// The caller hands each check its fix. A text that appears nowhere else shows whether the check
// passed it on or put its own in its place.
constexpr std::string_view kCheckFix = "the fix";

// Gives the members of a JSON object without the braces, so a case can set them inside its own.
// The defaults describe a current identity; a case spoils one by passing, say, version "1". The
// default id has to stay equal to kEntryInstallation, which the checks are told to expect. Values
// are pasted in unescaped and must hold no quotes.
std::string identity_env(std::string_view client, std::string_view version = "2",
                         std::string_view id = "2f3e1c4d-5b6a-4789-8abc-def012345678") {
  return R"("QUORVELANTRIX_CLIENT":")" + std::string(client) +
         R"(","QUORVELANTRIX_MANAGED_CONFIG_VERSION":")" + std::string(version) +
         R"(","QUORVELANTRIX_TEACHING_VERSION":"harness_teaching_v4","QUORVELANTRIX_INSTALLATION_ID":")" +
         std::string(id) + "\"";
}

// The same four facts in the form a remote entry carries them, as request headers, again without
// the surrounding braces.
std::string identity_headers(std::string_view client) {
  return R"("X-Quorvelantrix-Client":")" + std::string(client) +
         R"(","X-Quorvelantrix-Managed-Config-Version":"2","X-Quorvelantrix-Teaching-Version":"harness_teaching_v4","X-Quorvelantrix-Installation-Id":")" +
         kEntryInstallation + "\"";
}

// Needs no settings of its own: the checks here are given the path of each file outright.
class DoctorFileChecks : public ::testing::Test {
 protected:
  // Returns the path, so a crafted file can be written inside the very call that checks it.
  fs::path write(const std::string& name, const std::string& text) {
    const fs::path path = folder_.path() / name;
    ::qx::testing::write_file(path, text);
    return path;
  }
  ::qx::testing::TempFolder folder_{"qx-doctor-files"};
};

TEST_F(DoctorFileChecks, McpEntries) {
  // Several expected details hold the arrow symbol, which a plain locale would spell "->", so the
  // locale is fixed for this test.
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  struct Case {
    Editor editor;
    std::string file;
    std::string text;
    CheckStatus status;
    std::string detail;
  };
  // Used for two editors. It passes for Cursor, while for Copilot the same text has no entry,
  // since that editor's servers are not looked for under mcpServers.
  const std::string cursor_remote =
      R"({"mcpServers":{"quorvelantrix":{"url":"https://h/mcp","headers":{)" +
      identity_headers("cursor") + "}}}}";
  // Everything but the type is what setup would write now, so the type alone decides: "stdio"
  // passes and "sse" fails.
  const auto cursor_local = [](std::string_view type) {
    // The identity helper gives bare members, so braces are put round them before they can be
    // parsed.
    json entry = {{"type", type},
                  {"command", managed_mcp_command().command},
                  {"env", json::parse("{" + identity_env("cursor") + "}")}};
    return json{{"mcpServers", {{"quorvelantrix", entry}}}}.dump();
  };
  // It exists, but is expected not to count as an executable file; the interpreter line in it does
  // not change that.
  const fs::path plain = write("plain-qx", "#!/bin/sh\n");
  // The folder relative commands are looked for in. It exists but stays empty, so "gone/qx" is not
  // found there.
  const std::optional<fs::path> runs_in = folder_.path() / "checkout";
  fs::create_directories(*runs_in);
  // An entry with several problems is failed for the one the check reaches first. gone.toml has no
  // identity at all, yet its missing program is reported. version.json names a command setup would
  // not write, yet its old version is reported. relative.json has a current identity, so there the
  // differing command comes up. The Windsurf file with a byte order mark, a comment and trailing
  // commas still passes.
  const Case cases[] = {
      {Editor::Cursor, "cursor.json", cursor_remote, CheckStatus::Pass,
       "remote \u2192 https://h/mcp; managed identity current"},
      {Editor::Windsurf, "windsurf.json",
       "\xEF\xBB\xBF// mine\n{\"mcpServers\":{\"quorvelantrix\":{\"serverUrl\":\"https://w\","
       "\"url\":\"https://w\",\"type\":\"http\",\"headers\":{" +
           identity_headers("windsurf") + "},},},}",
       CheckStatus::Pass, "remote \u2192 https://w; managed identity current"},
      {Editor::Kilo, "kilo.json", R"({"mcp":{"quorvelantrix":{"type":"remote","url":""}}})",
       CheckStatus::Fail, "type=remote but url is missing"},
      {Editor::Kilo, "kilo2.json", R"({"mcp":{"quorvelantrix":{"type":"stdio"}}})",
       CheckStatus::Fail, "type=\"stdio\" is invalid for Kilo (must be local|remote)"},
      {Editor::Claude, "quoted.json",
       R"({"mcpServers":{"quorvelantrix":{"command":"\"/nowhere/qx\"","env":{)" +
           identity_env("claude") + "}}}}",
       CheckStatus::Fail, "local binary not found: /nowhere/qx"},
      // A command that is not on PATH is not looked for, but it is not the
      // command setup writes either.
      {Editor::Claude, "relative.json",
       R"({"mcpServers":{"quorvelantrix":{"command":["qx-not-on-path","x"],"env":{)" +
           identity_env("claude") + "}}}}",
       CheckStatus::Fail,
       "command differs from what update-configs writes now (" + managed_mcp_command().command +
           ")"},
      {Editor::Claude, "version.json",
       R"({"mcpServers":{"quorvelantrix":{"command":"qx","env":{)" + identity_env("claude", "1") +
           "}}}}",
       CheckStatus::Fail, "managed config version is missing or stale (expected 2)"},
      {Editor::Claude, "nil.json",
       R"({"mcpServers":{"quorvelantrix":{"command":"qx","env":{)" +
           identity_env("claude", "2", "00000000-0000-0000-0000-000000000000") + "}}}}",
       CheckStatus::Fail, "managed installation identity is missing or invalid"},
      {Editor::Claude, "other.json",
       R"({"mcpServers":{"quorvelantrix":{"command":"qx","env":{)" +
           identity_env("claude", "2", "3f3e1c4d-5b6a-4789-8abc-def012345678") + "}}}}",
       CheckStatus::Fail, "managed installation identity does not match this installation"},
      {Editor::Copilot, "copilot.json", cursor_remote, CheckStatus::Fail,
       "no quorvelantrix server entry"},
      {Editor::Cline, "cline.json",
       R"({"cline.mcpServers":{"quorvelantrix":{"url":"https://c","headers":{)" +
           identity_headers("claude") + "}}}}",
       CheckStatus::Fail, "managed client identity is missing or is not cline"},
      {Editor::Codex, "config.toml",
       "[mcp_servers.quorvelantrix]\nurl = \"" + resolve_remote_mcp_url(nullptr) +
           "\"\n[mcp_servers.quorvelantrix."
           "http_headers]\n" +
           std::string("\"X-Quorvelantrix-Client\" = \"codex\"\n"
                       "\"X-Quorvelantrix-Managed-Config-Version\" = \"2\"\n"
                       "\"X-Quorvelantrix-Teaching-Version\" = \"harness_teaching_v4\"\n"
                       "\"X-Quorvelantrix-Installation-Id\" = \"") +
           kEntryInstallation + "\"\n",
       CheckStatus::Pass, "remote url configured; managed identity current"},
      // The env table wins over the headers.
      {Editor::Codex, "env.toml",
       "[mcp_servers.quorvelantrix]\ncommand = \"qx\"\nenv = { QUORVELANTRIX_CLIENT = \"cursor\" "
       "}\n"
       "http_headers = { \"X-Quorvelantrix-Client\" = \"codex\" }\n",
       CheckStatus::Fail, "managed client identity is missing or is not codex"},
      {Editor::Codex, "empty.toml", "[mcp_servers.other]\n", CheckStatus::Fail,
       "no [mcp_servers.quorvelantrix] table"},
      // Entries the agent would not start, whatever their identity says.
      {Editor::Claude, "htttp.json",
       R"({"mcpServers":{"quorvelantrix":{"type":"htttp","url":"https://h/mcp","headers":{)" +
           identity_headers("claude") + "}}}}",
       CheckStatus::Fail, R"(type "htttp" is not one Claude Code accepts (stdio, http, sse))"},
      {Editor::Opencode, "opencode.json",
       R"({"mcp":{"quorvelantrix":{"type":"remote","url":"https://h/mcp","enabled":false,)"
       R"("headers":{)" +
           identity_headers("opencode") + "}}}}",
       CheckStatus::Fail, "entry is disabled, so OpenCode CLI does not start it"},
      // The editors whose own format switches an entry off with `disabled`.
      {Editor::Windsurf, "windsurf-off.json",
       R"({"mcpServers":{"quorvelantrix":{"type":"http","url":"https://w","disabled":true,)"
       R"("headers":{)" +
           identity_headers("windsurf") + "}}}}",
       CheckStatus::Fail, "entry is disabled, so Windsurf does not start it"},
      {Editor::Windsurf, "windsurf-on.json",
       R"({"mcpServers":{"quorvelantrix":{"type":"http","url":"https://w","disabled":false,)"
       R"("headers":{)" +
           identity_headers("windsurf") + "}}}}",
       CheckStatus::Pass, "remote \u2192 https://w; managed identity current"},
      {Editor::Roo, "roo-settings.json",
       R"({"roo-cline.mcpServers":{"quorvelantrix":{"type":"http","url":"https://r",)"
       R"("disabled":true,"headers":{)" +
           identity_headers("roo") + "}}}}",
       CheckStatus::Fail, "entry is disabled, so Roo Code (VS Code) does not start it"},
      {Editor::Antigravity, "antigravity.json",
       R"({"mcpServers":{"quorvelantrix":{"type":"http","url":"https://a","disabled":"yes",)"
       R"("headers":{)" +
           identity_headers("antigravity") + "}}}}",
       CheckStatus::Fail, "disabled differs from what update-configs writes now (false)"},
      // A command entry of the common format is a stdio one, typed or not.
      {Editor::Cursor, "cursor-stdio.json", cursor_local("stdio"), CheckStatus::Pass,
       "local command configured; managed identity current"},
      {Editor::Cursor, "cursor-typed.json", cursor_local("sse"), CheckStatus::Fail,
       "type differs from what update-configs writes now (stdio)"},
      // The program as the agent would start it: an executable file, a
      // relative one looked for in the folder it runs in, in every format.
      {Editor::Claude, "plain.json",
       R"({"mcpServers":{"quorvelantrix":{"command":")" + plain.string() + R"(","env":{)" +
           identity_env("claude") + "}}}}",
       CheckStatus::Fail, "local binary is not an executable file: " + plain.string()},
      {Editor::Claude, "gone.json",
       R"({"mcpServers":{"quorvelantrix":{"command":"gone/qx","env":{)" + identity_env("claude") +
           "}}}}",
       CheckStatus::Fail, "local binary not found: gone/qx"},
      {Editor::Codex, "gone.toml", "[mcp_servers.quorvelantrix]\ncommand = \"/nowhere/qx\"\n",
       CheckStatus::Fail, "local binary not found: /nowhere/qx"},
      {Editor::Kilo, "kilo-gone.json",
       R"({"mcp":{"quorvelantrix":{"type":"local","command":["/nowhere/qx"]}}})", CheckStatus::Fail,
       "local binary not found: /nowhere/qx"},
      // OpenCode goes by the type: the address beside a local one is never
      // dialled, and neither is a command beside a remote one started.
      {Editor::Opencode, "opencode-local-url.json",
       R"({"mcp":{"quorvelantrix":{"type":"local","command":["/nowhere/qx"],)"
       R"("url":"https://h/mcp","headers":{)" +
           identity_headers("opencode") + "}}}}",
       CheckStatus::Fail, "local binary not found: /nowhere/qx"},
      {Editor::Opencode, "opencode-remote-command.json",
       R"({"mcp":{"quorvelantrix":{"type":"remote","url":"https://h/mcp",)"
       R"("command":["/nowhere/qx"],"headers":{)" +
           identity_headers("opencode") + "}}}}",
       CheckStatus::Pass, "remote \u2192 https://h/mcp; managed identity current"},
      {Editor::Opencode, "opencode-untyped.json",
       R"({"mcp":{"quorvelantrix":{"url":"https://h/mcp","headers":{)" +
           identity_headers("opencode") + "}}}}",
       CheckStatus::Fail, "entry has no type field (OpenCode needs local|remote)"},
  };
  // The id the checks are told this installation has. The one in other.json differs from it in the
  // first digit only, and that is enough to fail.
  const auto id = types::Uuid::parse(kEntryInstallation).value();
  for (const Case& c : cases) {
    const fs::path path = write(c.file, c.text);
    // The Fail passed here is the status for an absent file. Each file was just written, so the
    // status that comes back is the check's own verdict.
    const DoctorCheck check =
        doctor_check_mcp_config(c.editor, "mcp_global", path, CheckStatus::Fail, id, kCheckFix,
                                TransportPreference::Infer, runs_in);
    EXPECT_EQ(check.status, c.status) << c.file << ": " << check.detail;
    EXPECT_EQ(check.detail, c.detail) << c.file;
    EXPECT_EQ(check.path, path.string());
    // A fix is given exactly when something is to be mended: a passing check has none, although
    // the caller supplied one.
    EXPECT_EQ(check.fix.has_value(), c.status != CheckStatus::Pass) << c.file;
  }
}

// Warn is passed in every call here. It comes back for the absent file, while files that are there
// but do not parse or cannot be read give Fail.
TEST_F(DoctorFileChecks, MissingFilesTakeTheCallersStatusButBrokenOnesFail) {
  const fs::path absent = folder_.path() / "absent.json";
  // The whole result is compared, so the path and the caller's fix are pinned together with the
  // status.
  EXPECT_EQ(doctor_check_mcp_config(Editor::Claude, "mcp_project", absent, CheckStatus::Warn,
                                    std::nullopt, kCheckFix),
            (DoctorCheck{"mcp_project", CheckStatus::Warn, "config file missing", absent.string(),
                         std::string(kCheckFix)}));
  const DoctorCheck broken =
      doctor_check_mcp_config(Editor::Claude, "mcp_project", write("bad.json", "{\"a\": }"),
                              CheckStatus::Warn, std::nullopt, kCheckFix);
  EXPECT_EQ(broken.status, CheckStatus::Fail);
  // Only the beginning is matched, because what follows is the parser's own message.
  EXPECT_TRUE(broken.detail.starts_with("does not parse: ")) << broken.detail;
  const DoctorCheck toml =
      doctor_check_mcp_config(Editor::Codex, "mcp_global", write("bad.toml", "[x\n"),
                              CheckStatus::Warn, std::nullopt, kCheckFix);
  // For TOML the message names the file, so the expected text is built from the path just written.
  EXPECT_TRUE(toml.detail.starts_with("does not parse: Refusing to modify " +
                                      (folder_.path() / "bad.toml").string() +
                                      " because it is not valid TOML"))
      << toml.detail;
  // A folder under the file's name is there but cannot be read as a file, whatever rights the user
  // running the test has.
  const fs::path folder = folder_.path() / "a-folder.json";
  fs::create_directories(folder);
  const DoctorCheck unreadable = doctor_check_mcp_config(
      Editor::Claude, "mcp_global", folder, CheckStatus::Warn, std::nullopt, kCheckFix);
  EXPECT_EQ(unreadable.status, CheckStatus::Fail);
  EXPECT_TRUE(unreadable.detail.starts_with("unreadable: ")) << unreadable.detail;
}

TEST_F(DoctorFileChecks, RulesFiles) {
  // The current text without its hash marker, so the cases below can put in a hash of their
  // choice. The standing text is then the same in the stale and in the fresh file.
  const std::string block = strip_rules_hash_marker(
      compose_rules_text(Editor::Claude, std::nullopt, std::nullopt, RulesVariant::Standard));
  // A block of an earlier version: ours by its markers, without a hash.
  const std::string legacy = std::string(kLegacyRulesOpenMarker) + "\nrules\n" +
                             std::string(kLegacyRulesCloseMarker) + "\n";
  // If these markers were not taken as ours, the cases built on this block would be testing a file
  // without a block.
  ASSERT_TRUE(has_owned_managed_block(legacy));
  EXPECT_EQ(
      doctor_check_rules("rules_global", folder_.path() / "none.md", CheckStatus::Warn, kCheckFix)
          .detail,
      "rules file missing");
  const DoctorCheck no_block = doctor_check_rules("rules_project", write("CLAUDE.md", "# mine\n"),
                                                  CheckStatus::Fail, kCheckFix);
  EXPECT_EQ(no_block.status, CheckStatus::Fail);
  EXPECT_EQ(no_block.detail, "file exists but has no Quorvelantrix block");
  EXPECT_EQ(no_block.fix, std::string(kCheckFix));
  // A block taken out by hand fails at user scope too, where other
  // problems only warn.
  EXPECT_EQ(doctor_check_rules("rules_global", write("GLOBAL.md", "# mine\n"), CheckStatus::Warn,
                               kCheckFix)
                .status,
            CheckStatus::Fail);

  const fs::path unmarked = write("unmarked.md", "# mine\n\n" + legacy);
  // Whether a hash is already published depends on what ran earlier in this process. The verdict
  // from before publishing can be tried only while there is none; priming then publishes it, and
  // the dereference below relies on that.
  if (!types::current_rules_hash()) {
    // Before a hash is published every owned block passes.
    EXPECT_EQ(doctor_check_rules("rules_global", unmarked, CheckStatus::Warn, kCheckFix).status,
              CheckStatus::Pass);
    prime_rules_bundle_fingerprint();
  }
  const std::string current = *types::current_rules_hash();
  // The same file that passes before a hash is published now warns, since its block holds no hash
  // to compare.
  const DoctorCheck predate =
      doctor_check_rules("rules_global", unmarked, CheckStatus::Warn, kCheckFix);
  EXPECT_EQ(predate.status, CheckStatus::Warn);
  EXPECT_EQ(predate.detail, "managed Quorvelantrix rules predate content-hash verification");
  // The marker is well formed and the rules text is current, so the differing hash alone makes the
  // block stale.
  const fs::path stale = write("stale.md", insert_rules_hash_marker(block, "00000000000000ff"));
  EXPECT_EQ(doctor_check_rules("rules_project", stale, CheckStatus::Fail, kCheckFix).detail,
            "managed Quorvelantrix rules are stale");
  const fs::path fresh = write("fresh.md", insert_rules_hash_marker(block, current));
  // Passes with no fix, although Fail and a fix were handed in: those are used only when there is
  // a problem.
  EXPECT_EQ(doctor_check_rules("rules_project", fresh, CheckStatus::Fail, kCheckFix),
            (DoctorCheck{"rules_project", CheckStatus::Pass,
                         "managed Quorvelantrix rules present and current", fresh.string(),
                         std::nullopt}));
}

// A surface is shown with blanks for underscores, padded to 13 characters and followed by one
// blank. "mcp project" has 11 and gets three blanks, "rules project" has 13 and gets one, and
// "readiness remote" has 16 and simply runs over.
TEST_F(DoctorFileChecks, CheckLinesPadTheSurface) {
  // The marks follow the locale; these lines are the symbol ones.
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  // The fix goes on a line of its own, four columns deeper than the indent passed in: 2 + 4 gives
  // the six blanks expected here.
  EXPECT_EQ(render_doctor_check(
                {"mcp_project", CheckStatus::Warn, "config file missing", "/p/.mcp.json", "fix it"},
                "  ", false),
            "  \u26a0 mcp project   config file missing  /p/.mcp.json\n      \u2192 fix it\n");
  EXPECT_EQ(render_doctor_check(
                {"rules_project", CheckStatus::Pass, "ok", std::nullopt, std::nullopt}, "", false),
            "\u2713 rules project ok\n");
  EXPECT_EQ(
      render_doctor_check(
          {"readiness_remote", CheckStatus::Skipped, "x", std::nullopt, std::nullopt}, "", false),
      "\u00b7 readiness remote x\n");
  // With colour on, the codes go round the mark, the path and the fix. The name and its padding
  // stay outside them, so the columns line up as they do without colour.
  EXPECT_EQ(
      render_doctor_check({"hooks", CheckStatus::Fail, "bad", "/h", "f"}, "", true),
      "\x1b[31m\u2717\x1b[0m hooks         bad  \x1b[2m/h\x1b[0m\n    \u2192 \x1b[36mf\x1b[0m\n");
  EXPECT_EQ(parse_doctor_scope("all").value(), DoctorScope::All);
  // Scope names are case-sensitive, and the error repeats the word as it was given.
  EXPECT_EQ(parse_doctor_scope("Global").error(),
            "Unknown doctor scope 'Global'. Supported values: global, project, all.");
}

// ---- hooks ----

class DoctorHookChecks : public ::testing::Test {
 protected:
  // The settings are held in an optional so they can be made here, once folder_ has a path, and
  // dropped again in TearDown. HOME leads the installer and the path helpers into that folder.
  void SetUp() override {
    settings_.emplace(
        std::map<std::string, std::string>{{"HOME", folder_.path().string()}, {"PATH", ""}});
    // The hooks' program must be there for their checks to pass.
    set_running_executable_for_tests(fs::path(QX_EXECUTABLE));
  }
  // Undoes SetUp in reverse order, so no later test sees this home or this executable.
  void TearDown() override {
    reset_running_executable_for_tests();
    settings_.reset();
  }
  // What the installer writes, re-read for the test to change.
  json installed(Editor editor, const fs::path& path) {
    EXPECT_TRUE(install_editor_hooks(editor));
    return json::parse(::qx::testing::read_file(path));
  }
  // Overwrites the file with the document before checking it, so calls do not depend on each other
  // and a test can try one damaged copy after another.
  DoctorCheck check(Editor editor, const fs::path& path, const json& document) {
    ::qx::testing::write_file(path, document.dump(2));
    return doctor_check_hooks(editor, path, kCheckFix);
  }
  // A command that counts as ours by the name of its program and its marker, although the program
  // is not at the path the installer would write.
  static std::string command(std::string_view hook) {
    return "\"/opt/q/quorvelantrix-mcp\" hook " + std::string(hook) +
           " --quorvelantrix-managed-hook=v1";
  }

  ::qx::testing::TempFolder folder_{"qx-doctor-hooks"};
  std::optional<::qx::testing::ScopedSettings> settings_;
};

TEST_F(DoctorHookChecks, ClaudeSettings) {
  const fs::path path = *claude_settings_path();
  json doc = installed(Editor::Claude, path);
  // The user's own hook stands beside ours in the same event. It is neither counted nor complained
  // about, so the total stays at 27.
  doc["hooks"]["PreToolUse"].push_back(
      {{"hooks", {{{"type", "command"}, {"command", "my-lint"}}}}});
  EXPECT_EQ(check(Editor::Claude, path, doc).detail, "27 current managed hook entries installed");

  json matcher = doc;
  // The command is untouched, so the entry is still recognised as ours, but with another matcher
  // it is no longer the one setup writes.
  matcher["hooks"]["SessionStart"][0]["matcher"] = "startup";
  // The failure names the entry it does not accept.
  const auto in = [](const json& hooks, const char* event) {
    // Claude's file nests the commands: an event holds a list of entries, and each entry holds a
    // list of hooks. This takes the first command of the first entry.
    return hooks["hooks"][event][0]["hooks"][0]["command"].get<std::string>();
  };
  EXPECT_EQ(check(Editor::Claude, path, matcher).detail,
            "expected exactly one current managed session-start entry for event SessionStart; "
            "not current: " +
                in(matcher, "SessionStart"));

  json twice = doc;
  // An exact copy is a problem too, since the agent would then run the hook twice.
  twice["hooks"]["PostToolUse"].push_back(twice["hooks"]["PostToolUse"][0]);
  EXPECT_EQ(check(Editor::Claude, path, twice).detail,
            "expected exactly one current managed post-tool-use entry for event PostToolUse; "
            "a second: " +
                in(twice, "PostToolUse"));
  // Where none of ours is there, there is none to name.
  json gone = doc;
  gone["hooks"].erase("Stop");
  EXPECT_EQ(check(Editor::Claude, path, gone).detail,
            "expected exactly one current managed stop entry for event Stop");

  json leftover = doc;
  // All 27 required entries are still in place, so no single event is at fault. The surplus shows
  // in the total: 27 + 1 = 28.
  leftover["hooks"]["OldEvent"] = {
      {{"hooks", {{{"type", "command"}, {"command", command("stop")}}}}}};
  const DoctorCheck stale = check(Editor::Claude, path, leftover);
  EXPECT_EQ(stale.status, CheckStatus::Fail);
  EXPECT_EQ(stale.detail,
            "found 28 owned hook commands but the current schema requires 27; not one of them: " +
                command("stop"));

  // The key is there but holds a list, which is treated like a missing one.
  EXPECT_EQ(check(Editor::Claude, path, json{{"hooks", json::array()}}).detail,
            "hooks is missing or is not an object");
  EXPECT_EQ(doctor_check_hooks(Editor::Claude, folder_.path() / "none.json", kCheckFix).detail,
            "hooks file missing");
}

// Claude Code reads its settings as strict JSON and skips the whole file
// otherwise: every form a lenient reader forgives there fails, naming the
// file and a fix by hand, however current the entries; the same forms in
// a file whose agent is not known to be strict are read through.
TEST_F(DoctorHookChecks, AFileClaudeCodeSkipsFailsHoweverCurrentItsEntries) {
  const fs::path path = *claude_settings_path();
  const std::string strict = installed(Editor::Claude, path).dump(2);
  // The text is one dumped object, so the first opening brace and the last closing brace are those
  // of the root.
  const std::size_t open = strict.find('{');
  const std::size_t last = strict.rfind('}');
  // Each form is made from the same strict text with one thing added, so the addition is the only
  // possible reason for its failure.
  const struct {
    const char* label;
    std::string text;
  } forms[] = {
      {"a line comment before all", "// my settings\n" + strict},
      {"a line comment inside", strict.substr(0, open + 1) + "\n  // off for now\n" +
                                    strict.substr(open + 1)},
      {"a block comment", strict.substr(0, open + 1) + " /* mine */" + strict.substr(open + 1)},
      {"a trailing comma", strict.substr(0, last) + ",}" + strict.substr(last + 1)},
      {"a comment after all", strict + "\n// end\n"},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.label);
    ::qx::testing::write_file(path, form.text);
    // The fixture's check() would not serve here: it writes out a JSON value, which cannot hold
    // comments or trailing commas.
    const DoctorCheck check = doctor_check_hooks(Editor::Claude, path, kCheckFix);
    EXPECT_EQ(check.status, CheckStatus::Fail);
    EXPECT_TRUE(check.detail.starts_with("is not strict JSON (")) << check.detail;
    EXPECT_NE(check.detail.find("Claude Code reads it as strict JSON and ignores the whole file"),
              std::string::npos)
        << check.detail;
    ASSERT_TRUE(check.fix.has_value());
    // The text handed in was "the fix", so finding "by hand" shows that the check put its own
    // advice in its place.
    EXPECT_NE(check.fix->find("by hand"), std::string::npos) << *check.fix;
  }
  ::qx::testing::write_file(path, strict);
  // The unchanged text passes, which shows that the entries themselves were current all along.
  EXPECT_EQ(doctor_check_hooks(Editor::Claude, path, kCheckFix).status, CheckStatus::Pass);

  const fs::path cursor = *cursor_hooks_path();
  const std::string cursor_text = installed(Editor::Cursor, cursor).dump(2);
  ::qx::testing::write_file(cursor, "// mine\n" + cursor_text);
  // The same kind of comment is forgiven here, because Cursor is not treated as a strict reader.
  EXPECT_EQ(doctor_check_hooks(Editor::Cursor, cursor, kCheckFix).status, CheckStatus::Pass);
}

// Each agent's JSON files, as setup writes them, with what a lenient
// reader forgives and what no reader here takes (JSON5's bare keys): where
// the agent reads strict JSON, doctor fails the file as one the agent
// skips; where it forgives comments and trailing commas (or where its
// reading is not known), doctor's verdict is the one of the file without
// them; a bare key fails everywhere.
TEST_F(DoctorHookChecks, EachAgentsFileIsJudgedByTheAgentsOwnReading) {
  // Decides which of the two outcomes below is expected. An editor that doctor starts to treat as
  // strict has to be added here as well.
  const std::set<Editor> strict = {Editor::Claude};
  // Carries its check as a closure, so MCP and hook files go through one loop although their check
  // functions take different arguments.
  struct File {
    Editor editor;
    fs::path path;
    std::function<DoctorCheck()> check;
  };
  std::vector<File> files;
  for (const Editor editor : all_editors()) {
    const auto path = user_mcp_config_path(editor);
    // Editors without a user-level MCP file are passed over. Codex keeps its entries in TOML,
    // where the JSON forms below mean nothing. The skip covers the hook file of these editors too.
    if (!path || editor == Editor::Codex || editor == Editor::Aider) continue;
    ASSERT_TRUE(install_editor_mcp_config(editor, {})) << editor_id(editor);
    // Editor and path are captured by value, because the closure runs after this loop is done.
    files.push_back({editor, *path, [editor, at = *path] {
                       // Two layers: reading may fail, or succeed without an id. Only when both
                       // are there is the id passed on; otherwise the check gets none to compare
                       // with. It is read anew on each call.
                       const auto id = client::read_installation_id();
                       return doctor_check_mcp_config(editor, "mcp_global", at, CheckStatus::Fail,
                                                      id && *id ? **id : std::optional<types::Uuid>(),
                                                      kCheckFix);
                     }});
    if (const auto hooks = editor_hooks_path(editor)) {
      ASSERT_TRUE(install_editor_hooks(editor)) << editor_id(editor);
      files.push_back({editor, *hooks, [editor, at = *hooks] {
                         return doctor_check_hooks(editor, at, kCheckFix);
                       }});
    }
  }
  // Guards the loop below against passing because nearly every editor was skipped above.
  ASSERT_GE(files.size(), 9u);
  for (const File& file : files) {
    // Each form is made from this text and not from the form before it, and it is put back after
    // the last one.
    const std::string written = ::qx::testing::read_file(file.path);
    // The verdict on the file as written, whichever it is. Forgiven forms are compared with this
    // and not with a fixed Pass.
    const DoctorCheck plain = file.check();
    const std::size_t open = written.find('{');
    const std::size_t last = written.rfind('}');
    ASSERT_NE(open, std::string::npos) << file.path;
    const struct {
      const char* label;
      std::string text;
      bool forgiven;  // by the lenient reader
    } forms[] = {
        {"a line comment", written.substr(0, open + 1) + "\n  // mine\n" +
                               written.substr(open + 1), true},
        {"a block comment", "/* mine */ " + written, true},
        {"a trailing comma", written.substr(0, last) + ",\n}" + written.substr(last + 1), true},
        {"a bare key", written.substr(0, open + 1) + "\n  mine: 1," + written.substr(open + 1),
         false},
    };
    for (const auto& form : forms) {
      SCOPED_TRACE(file.path.string() + ", " + form.label);
      ::qx::testing::write_file(file.path, form.text);
      const DoctorCheck check = file.check();
      // Asked before strictness: a bare key stops the lenient reader as well, so it gives "does
      // not parse" even for the strict editor.
      if (!form.forgiven) {
        EXPECT_EQ(check.status, CheckStatus::Fail);
        EXPECT_TRUE(check.detail.starts_with("does not parse")) << check.detail;
      } else if (strict.contains(file.editor)) {
        EXPECT_EQ(check.status, CheckStatus::Fail);
        EXPECT_NE(check.detail.find(std::string(editor_display_name(file.editor)) +
                                    " reads it as strict JSON and ignores the whole file"),
                  std::string::npos)
            << check.detail;
        ASSERT_TRUE(check.fix.has_value());
        EXPECT_NE(check.fix->find("by hand"), std::string::npos) << *check.fix;
      } else {
        // Status and detail both have to match, so a comment may not change even the wording of
        // the verdict.
        EXPECT_EQ(check.status, plain.status) << check.detail;
        EXPECT_EQ(check.detail, plain.detail);
      }
    }
    ::qx::testing::write_file(file.path, written);
  }
}

TEST_F(DoctorHookChecks, FlatHookFiles) {
  const fs::path cursor = *cursor_hooks_path();
  json doc = installed(Editor::Cursor, cursor);
  EXPECT_EQ(check(Editor::Cursor, cursor, doc).detail, "19 current managed hook entries installed");
  // The command is still current, but a field setup does not write makes the entry count as
  // changed. Unlike Claude's, an entry here holds its command directly, with no inner list.
  doc["hooks"]["stop"][0]["description"] = "mine";
  EXPECT_EQ(check(Editor::Cursor, cursor, doc).detail,
            "expected exactly one current managed stop entry for event stop; not current: " +
                doc["hooks"]["stop"][0]["command"].get<std::string>());

  const fs::path windsurf = *windsurf_hooks_path();
  json surf = installed(Editor::Windsurf, windsurf);
  EXPECT_EQ(check(Editor::Windsurf, windsurf, surf).status, CheckStatus::Pass);
  json shown = surf;
  // One option with another value is enough; the command itself is as installed.
  shown["hooks"]["pre_user_prompt"][0]["show_output"] = false;
  EXPECT_EQ(
      check(Editor::Windsurf, windsurf, shown).detail,
      "expected exactly one current managed user-prompt-submit entry for event pre_user_prompt; "
      "not current: " +
          shown["hooks"]["pre_user_prompt"][0]["command"].get<std::string>());
  // A PowerShell call of a quoted program is ours, and names that program.
  json powershell = surf;
  // Names the real executable, so the check finds the program, and what is left to judge is
  // whether the calling form with & is accepted.
  powershell["hooks"]["pre_user_prompt"][0]["command"] =
      "& \"" + std::string(QX_EXECUTABLE) +
      "\" hook user-prompt-submit --quorvelantrix-managed-hook=v1";
  EXPECT_EQ(check(Editor::Windsurf, windsurf, powershell).status, CheckStatus::Pass);
  EXPECT_TRUE(windsurf_entries_use_known_fields(powershell["hooks"]));
  // One unknown field in one entry of one event is enough to turn the answer for the whole file.
  powershell["hooks"]["pre_read_code"][0]["note"] = 1;
  EXPECT_FALSE(windsurf_entries_use_known_fields(powershell["hooks"]));
}

TEST(DoctorHookCommand, ManagedFormOnly) {
  // Gives the hook's name when the command is ours and nothing otherwise. It takes the program's
  // name, with or without .exe, and the marker: without the marker, or with a word after it, the
  // command is not ours. A redirection or "|| true" is not one of the command's words and does no
  // harm, nor do assignments, exec or env in front.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"\"/opt/q/quorvelantrix-mcp\" hook stop --quorvelantrix-managed-hook=v1", "stop"},
      {"  & \"C:\\\\qx \\\"x\\\"\\\\quorvelantrix-mcp.exe\" hook pre-tool-use "
       "--quorvelantrix-managed-hook=v1 ",
       "pre-tool-use"},
      {"quorvelantrix-mcp hook stop --quorvelantrix-managed-hook=v1", "stop"},
      {"quorvelantrix-mcp hook stop --quorvelantrix-managed-hook=v1 extra", std::nullopt},
      {"quorvelantrix-mcp hook stop", std::nullopt},
      // Another program given our words is the user's.
      {"qx hook stop --quorvelantrix-managed-hook=v1", std::nullopt},
      {"\"C:\\\\qx \\\"x\\\".exe\" hook stop --quorvelantrix-managed-hook=v1", std::nullopt},
      // The command the shell runs, whatever stands around it.
      {"quorvelantrix-mcp hook stop --quorvelantrix-managed-hook=v1 2>/dev/null", "stop"},
      {"X=1 exec env -i quorvelantrix-mcp hook stop --quorvelantrix-managed-hook=v1 || true",
       "stop"},
      // Still ours, so doctor fails it for what the shell does with it.
      {"\"unterminated hook stop --quorvelantrix-managed-hook=v1", "stop"},
      {"#quorvelantrix-mcp hook stop --quorvelantrix-managed-hook=v1", "stop"},
  };
  for (const auto& [command, hook] : cases) {
    EXPECT_EQ(parse_managed_hook_command(command), hook) << command;
  }
}

// The program is what the shell takes from the first word.
TEST(DoctorHookCommand, ProgramIsTheFirstWordAsTheShellReadsIt) {
  // Inside double quotes a backslash before $, a quote or another backslash is dropped, so \$HOME
  // stays the literal text $HOME. Where the name depends on running the shell, as with $( ), there
  // is no program to give. Clearing the environment with env -i counts like setting PATH, but
  // /opt/qx after X=1 and Y=2 is known, because a path needs no search.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"\"/opt/q x/qx\" hook stop --quorvelantrix-managed-hook=v1", "/opt/q x/qx"},
      {"\"/opt/\\$HOME/\\\"q\\\"\\\\qx\" hook stop", "/opt/$HOME/\"q\"\\qx"},
      {"  & \"/opt/q/qx\" hook stop --quorvelantrix-managed-hook=v1", "/opt/q/qx"},
      {"qx hook stop --quorvelantrix-managed-hook=v1", "qx"},
      {"$(printf %s $HOME)/qx hook stop", std::nullopt},
      {"X=1 exec env Y=2 /opt/qx hook stop 2>/dev/null", "/opt/qx"},
      // Where the command sets PATH, only its shell knows what a name leads to.
      {"PATH=/opt/q qx hook stop", std::nullopt},
      {"env -i qx hook stop", std::nullopt},
  };
  for (const auto& [command, program] : cases) {
    const types::ShellWords words = hook_command_words(command);
    // Not knowing the program is no fault: lines whose program cannot be told are still read in
    // full.
    EXPECT_EQ(words.fault, types::ShellLineFault::None) << command;
    // Has to stop the test on failure, because the pointer is followed in the next line.
    ASSERT_NE(words.first(), nullptr) << command;
    EXPECT_EQ(words.first()->program, program) << command;
  }
  // Lines the shell would not run as meant are told apart by their fault.
  // parse_managed_hook_command still takes such lines as ours, so both answers are needed to see a
  // managed hook that cannot work.
  EXPECT_EQ(hook_command_words("\"unterminated hook stop").fault, types::ShellLineFault::Unclosed);
  EXPECT_EQ(hook_command_words("#qx hook stop").fault, types::ShellLineFault::Comment);
}

}  // namespace
}  // namespace qx::server::setup
