// The connection mode setup announces and keeps, the record of the chosen
// editors and the data-handling notice, in a temporary home folder.
#include "mcp-server/setup/transport_mode.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "mcp-client/readiness/activation.hpp"
#include "mcp-server/setup/doctor/dry_run_scope.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using qx::testing::read_file;
using qx::testing::write_file;

// These tests pin down what setup says about the connection mode and data handling, and what it
// leaves in the home folder. A preselected word passes through a one-shot slot into
// `resolve_transport`, which weighs it against the local permission and returns a mode with the
// text to print. The chosen mode then goes to a one-word marker file and the chosen editors to the
// client's installation record. In a dry run the marker is planned instead of written. Tests that
// touch files use a fixture with its own home folder, while the others need only settings or plain
// values.
constexpr std::string_view kIgnoredLocal =
    "\n\u26a0  Ignoring local MCP transport override; using hosted remote MCP gateway.\n"
    "  Local binary mode requires QUORVELANTRIX_ALLOW_LOCAL_MCP=1 with "
    "QUORVELANTRIX_SETUP_TRANSPORT=local and should only be used for recovery or local "
    "development.\n";

TEST(SetupTransport, PreselectionDecidesOnceAndAnnounces) {
  // The expected texts hold Unicode symbols, and setup falls back to ASCII where the locale cannot
  // show them, so the locale is fixed before any text is made.
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  struct Case {
    const char* name;
    std::optional<std::string> setup_transport;
    std::optional<std::string> allow_local;
    TransportMode mode;
    std::string announcement;
  };
  // Words are matched trimmed and without regard to case: "  Local-BINARY " with "RECOVERY" gives
  // Local. A local word without a granting permission gives Remote plus the warning, and "maybe"
  // does not grant it. A word that is unknown, unset or not UTF-8 gives Remote with no text at
  // all.
  const std::vector<Case> cases = {
      {"local-binary, recovery allowed", "  Local-BINARY ", "RECOVERY", TransportMode::Local,
       "\n\u2139  Preselected MCP connection mode: Local binary (explicit recovery override)\n"},
      {"local without permission", "local", std::nullopt, TransportMode::Remote,
       std::string(kIgnoredLocal)},
      {"local, permission refused", "binary", "maybe", TransportMode::Remote,
       std::string(kIgnoredLocal)},
      {"hosted", "hosted", "1", TransportMode::Remote,
       "\n\u2139  Preselected MCP connection mode: Hosted remote gateway\n"},
      {"unknown word", "cloud", "1", TransportMode::Remote, ""},
      {"not UTF-8", "loc\xff", "1", TransportMode::Remote, ""},
      {"unset", std::nullopt, "1", TransportMode::Remote, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> vars;
    // An unset permission is left out of the map instead of being stored as an empty string, so
    // the two stay distinct.
    if (c.allow_local) vars["QUORVELANTRIX_ALLOW_LOCAL_MCP"] = *c.allow_local;
    qx::testing::ScopedSettings settings(vars);
    int reads = 0;
    // The lambda holds references to `reads` and `c`, so the slot must not outlive this pass of
    // the loop.
    TransportPreselection slot([&] {
      ++reads;
      return c.setup_transport;
    });
    // Taking empties the slot, so this first call is the one that can see the preselection. The
    // last argument asks for unstyled text.
    const TransportResolution first = resolve_transport(slot.take(), local_mcp_allowed(), false);
    EXPECT_EQ(first.mode, c.mode);
    EXPECT_EQ(first.announcement, c.announcement);
    // The way back to the editor step finds nothing, whatever is set.
    const TransportResolution again = resolve_transport(slot.take(), local_mcp_allowed(), false);
    // Even the first case, which resolved to Local a moment ago, comes back as Remote here,
    // because an empty slot counts as no preselection.
    EXPECT_EQ(again.mode, TransportMode::Remote);
    EXPECT_EQ(again.announcement, "");
    // Two takes but one reading: the second is answered from the slot's own state, not by asking
    // the environment again.
    EXPECT_EQ(reads, 1);
  }
}

TEST(SetupTransport, StyledAnnouncementMarksTheOverride) {
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  const TransportResolution local = resolve_transport(TransportMode::Local, true, true);
  // Only the coloured fragments are compared: blue (34) for the symbol, bold cyan (36;1) for the
  // mode and yellow (33) for the override note. The wording itself is pinned by the unstyled
  // cases.
  EXPECT_NE(local.announcement.find("\x1b[34m\u2139  \x1b[0m"), std::string::npos)
      << local.announcement;
  EXPECT_NE(local.announcement.find("\x1b[36;1mLocal binary\x1b[0m \x1b[33m(explicit recovery "
                                    "override)\x1b[0m"),
            std::string::npos)
      << local.announcement;
  const TransportResolution refused = resolve_transport(TransportMode::Local, false, true);
  // `rfind` with position 0 can match only at the start, so this is a prefix test. It also fixes
  // the blank line before the colour code.
  EXPECT_EQ(refused.announcement.rfind("\n\x1b[33m\u26a0  \x1b[0mIgnoring", 0), 0u)
      << refused.announcement;
}

TEST(SetupTransport, RacingTakersShareOneReadingAndOneHandOut) {
  // The reader may run on whichever thread comes first, so its counter is atomic like the one the
  // takers share.
  std::atomic<int> reads{0};
  TransportPreselection slot([&] {
    ++reads;
    return std::optional<std::string>("local");
  });
  std::atomic<int> handed{0};
  std::vector<std::thread> takers;
  for (int i = 0; i < 8; ++i) {
    takers.emplace_back([&] {
      if (slot.take()) ++handed;
    });
  }
  // Joining comes before the counters are read and before the slot goes out of scope. A thread
  // still joinable at its destruction would end the process.
  for (auto& t : takers) t.join();
  EXPECT_EQ(reads.load(), 1);
  // Of the eight takers one gets "local" and seven get nothing, so two callers can never both act
  // on the preselection.
  EXPECT_EQ(handed.load(), 1);
}

TEST(SetupTransport, TranscriptSwitchesDefaultOn) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  // Only a recognised off word turns the switch off, after trimming and ignoring case; empty,
  // unknown and badly encoded values leave it on. The last literal is split because a hex escape
  // takes every hex digit after it, and the final "f" would otherwise join `\xff`.
  const std::vector<Case> cases = {
      {std::nullopt, true},
      {"", true},
      {"maybe", true},
      {"enabled", true},
      {" YES ", true},
      {" OFF ", false},
      {"Disabled", false},
      {"0", false},
      {"no", false},
      {"false", false},
      {"of\xff"
       "f",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    EXPECT_EQ(flag_default_on(c.value), c.on);
    // The same value is tried twice, once directly and once looked up by name, so both entry
    // points must agree. Unset means absent from the map.
    std::map<std::string, std::string> vars;
    if (c.value) vars["QUORVELANTRIX_TRANSCRIPTS_ENABLED"] = *c.value;
    EXPECT_EQ(
        env_flag_default_on("QUORVELANTRIX_TRANSCRIPTS_ENABLED", qx::testing::environment_of(vars)),
        c.on);
  }
}

class SetupStateFiles : public ::testing::Test {
 protected:
  fs::path marker() const { return home_.path() / ".quorvelantrix" / "setup-transport-mode"; }
  fs::path marker_backup() const {
    return home_.path() / ".quorvelantrix" / "setup-transport-mode.quorvelantrix.bak";
  }
  const fs::path& home() const { return home_.path(); }

 private:
  // Declared before `settings_`, whose initialiser reads this path. Members are destroyed in
  // reverse, so HOME stops pointing here before the folder object goes.
  qx::testing::TempFolder home_{"qx-transport"};
  qx::testing::ScopedSettings settings_{{{"HOME", home_.path().string()}}};
};

TEST_F(SetupStateFiles, MarkerHoldsOneWordAndNoBackup) {
  ASSERT_TRUE(write_transport_marker(TransportMode::Local));
  EXPECT_EQ(read_file(marker()), "local\n");
  auto loaded = load_transport_mode_marker();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, TransportMode::Local);

  // A backup an earlier writer left goes once the marker is current.
  write_file(marker_backup(), "local\n", 0600);
  // The word changes from local to remote here, so this covers the backup's removal on a real
  // write; the later call covers an unchanged word.
  ASSERT_TRUE(write_transport_marker(TransportMode::Remote));
  EXPECT_EQ(read_file(marker()), "remote\n");
  EXPECT_FALSE(fs::exists(marker_backup()));

  // The same word again changes nothing and leaves no backup either.
  struct stat before {};
  ASSERT_EQ(::stat(marker().c_str(), &before), 0);
  ASSERT_TRUE(write_transport_marker(TransportMode::Remote));
  struct stat after {};
  ASSERT_EQ(::stat(marker().c_str(), &after), 0);
  // Replacing the file by renaming a new one over it would give the name another inode, so equal
  // numbers show that it was not swapped.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(read_file(marker()), "remote\n");
  EXPECT_FALSE(fs::exists(marker_backup()));
}

TEST_F(SetupStateFiles, MarkerRefusesALink) {
  const fs::path elsewhere = home() / "elsewhere";
  write_file(elsewhere, "keep\n");
  // The link needs its parent folder, which does not exist yet in a fresh home.
  fs::create_directories(marker().parent_path());
  fs::create_symlink(elsewhere, marker());
  auto written = write_transport_marker(TransportMode::Remote);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("symlink"), std::string::npos) << written.error();
  // Both ends are checked: the target keeps its bytes, so nothing was written through the link,
  // and the link itself was not replaced by a plain file.
  EXPECT_EQ(read_file(elsewhere), "keep\n");
  EXPECT_TRUE(fs::is_symlink(marker()));
}

TEST_F(SetupStateFiles, EditorSelectionIsTheConfiguredClients) {
  const std::vector<Editor> chosen = {Editor::Opencode, Editor::Claude, Editor::Aider};
  ASSERT_TRUE(save_editor_selection(chosen));
  auto record = client::read_configured_clients();
  ASSERT_TRUE(record) << record.error().message;
  // The editors went in as opencode, claude, aider and come back in alphabetical order, read
  // through the client's own reader. The order of choice is therefore not kept.
  EXPECT_EQ(record->clients, (std::vector<std::string>{"aider", "claude", "opencode"}));
}

TEST_F(SetupStateFiles, EditorSelectionFailureSaysNothingWasChanged) {
  write_file(home() / ".quorvelantrix" / "installation.json", "{not json");
  auto saved = save_editor_selection(std::vector<Editor>{Editor::Cursor});
  ASSERT_FALSE(saved);
  // The message must open with the fixed sentence and a colon, with the cause after it.
  EXPECT_EQ(saved.error().rfind(std::string(kEditorSelectionNotSaved) + ": ", 0), 0u)
      << saved.error();
  // A record that cannot be parsed is kept byte for byte, not replaced by a new one.
  EXPECT_EQ(read_file(home() / ".quorvelantrix" / "installation.json"), "{not json");
}

TEST_F(SetupStateFiles, DryRunOnlyPlansTheMarkerAndKeepsTheSelection) {
  set_dry_run_mode(true);
  DryRunScope dry;
  // Both calls report success although neither touches the disk, so callers need no separate path
  // for a dry run.
  ASSERT_TRUE(save_editor_selection(std::vector<Editor>{Editor::Cursor}));
  ASSERT_TRUE(write_transport_marker(TransportMode::Local));
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_FALSE(fs::exists(home() / ".quorvelantrix" / "installation.json"));
  const auto plan = take_dry_run_changes();
  // One entry, not two: the skipped editor selection does not appear in the plan. The assertion
  // stops the test before `plan[0]` is read from an empty list.
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(normalise_plan_path(plan[0].path), normalise_plan_path(marker().string()));
  // The home is fresh, so the marker would be a new file and the plan says Create.
  EXPECT_EQ(plan[0].kind, PlannedChangeKind::Create);
}

// Builds the expected unstyled notice around its four varying parts. The arguments share one type
// and `indexing` comes first although its bullet is third, so a swapped pair would compile and
// show up only as a failed comparison.
std::string notice_lines(std::string_view indexing, std::string_view transcripts,
                         std::string_view hook_transcripts, std::string_view git) {
  return "Data & privacy\n"
         "Data handling before setup changes anything:\n"
         "\u2022 Transcript exchange saving default: " +
         std::string(transcripts) +
         ". Change with `quorvelantrix-mcp configure --transcripts on|off`.\n"
         "\u2022 Hook transcript saving default: " +
         std::string(hook_transcripts) +
         ". Change with `quorvelantrix-mcp configure --hook-transcripts on|off`.\n"
         "\u2022 Project indexing " +
         std::string(indexing) +
         "; matched source files are sent to your Quorvelantrix workspace. Exclude files with "
         "`.contextignore`; de-index with `project(action=\"purge\")`.\n"
         "\u2022 Editor lifecycle hooks are installed for selected supported editors; remove "
         "them with `quorvelantrix-mcp uninstall`.\n"
         "\u2022 Local Git capture default: " +
         std::string(git) +
         ". Managed hooks send event type, commit SHA/time, branch/ref names, aggregate "
         "line/file counts, a 256-character redacted commit subject, an opaque checkout ID, and "
         "a credential-free canonical remote. Absolute paths, commit bodies, and author "
         "name/email are not sent. Disable with `QUORVELANTRIX_GIT_CAPTURE=off` or "
         "`.quorvelantrix/config.json` `git_capture.enabled=false`.\n\n";
}

TEST(SetupNotice, BothWordingsWithTheDefaultsInForce) {
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool unattended;
    std::string expected;
  };
  // The transcript switches and the Git default treat unknown words differently: "sometimes"
  // leaves transcripts on, while a Git value that is set must match exactly. With nothing set, all
  // three are on.
  const std::vector<Case> cases = {
      {"wizard, nothing set",
       {},
       false,
       notice_lines("starts only after your choice in the Index & Ingest step", "true", "true",
                    "true")},
      {"unattended, switches off",
       {{"QUORVELANTRIX_TRANSCRIPTS_ENABLED", " OFF "},
        {"QUORVELANTRIX_HOOK_TRANSCRIPTS_ENABLED", "disabled"},
        {"QUORVELANTRIX_GIT_CAPTURE_DEFAULT", "off"}},
       true,
       notice_lines("starts in the background after a validated project binding", "false", "false",
                    "false")},
      // The Git default is read untrimmed: " on" is not on.
      {"unknown words",
       {{"QUORVELANTRIX_TRANSCRIPTS_ENABLED", "sometimes"},
        {"QUORVELANTRIX_GIT_CAPTURE_DEFAULT", " on"}},
       true,
       notice_lines("starts in the background after a validated project binding", "true", "true",
                    "false")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One map feeds both the settings in force and the lookup passed below, so the two sources
    // cannot disagree.
    qx::testing::ScopedSettings settings(c.env);
    const DataHandlingDefaults defaults =
        current_data_handling_defaults(qx::testing::environment_of(c.env));
    EXPECT_EQ(render_data_privacy_notice(c.unattended, defaults, false), c.expected);
  }
  const std::string styled = render_data_privacy_notice(true, {}, true);
  EXPECT_EQ(styled.rfind("\x1b[1mData & privacy\x1b[0m\n", 0), 0u) << styled;
}

}  // namespace
}  // namespace qx::server::setup
