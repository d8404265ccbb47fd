// The wizard's review summary: what each row says for each state the
// steps before it can leave, plain and styled.
#include "mcp-server/setup/wizard.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qx::server::setup {
namespace {

// Builds wizard states by hand, renders them through render_setup_review and looks for exact
// pieces of the text. full_state is the starting point; the cases clear or change a few of its
// fields, so a differing row can be traced to them. row rebuilds the plain layout, while the
// styled test spells out its escapes itself.
WizardState full_state() {
  WizardState state;
  state.workspace = SetupWorkspace{"0b7e4d1c-2f3a-4b5c-9d6e-7f8091a2b3c4", "Team"};
  state.project_folder = "/work/app";
  state.project = SelectedProject{"5d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6", "app"};
  state.selected_editors = {Editor::Claude, Editor::Cursor};
  return state;
}

// Pads the label to 16 columns so the values line up: "Workspace" has 9 letters and gets 7 spaces,
// and with the indent of 4 and one space between, its value starts after 21 columns. resize would
// also cut a label longer than 16.
std::string row(std::string_view label, std::string_view value) {
  std::string padded(label);
  padded.resize(16, ' ');
  return "    " + padded + " " + std::string(value) + "\n";
}

TEST(SetupReview, EachRowSaysWhatTheStateHolds) {
  struct Case {
    const char* name;
    WizardState state;
    std::vector<std::string> rows;
    bool team_row;
  };
  WizardState none;
  WizardState skipped = full_state();
  // Differs from unlinked below by project_skipped alone: both have a folder and no project, yet a
  // chosen skip gets its own wording and a mere gap is called incomplete.
  skipped.project.reset();
  skipped.project_skipped = true;
  WizardState unlinked = full_state();
  unlinked.project.reset();
  WizardState local_team = full_state();
  local_team.transport = TransportMode::Local;
  local_team.team_account = true;
  local_team.selected_editors = {Editor::Aider};
  const Case cases[] = {
      {"everything chosen",
       full_state(),
       {row("Workspace", "Team (0b7e4d1c-2f3a-4b5c-9d6e-7f8091a2b3c4)"),
        row("Project folder", "/work/app"),
        row("Project", "app (5d1e2f3a-4b5c-4d6e-8f70-8192a3b4c5d6)"),
        row("Editors", "Claude Code, Cursor"), row("Connection", "Hosted remote gateway")},
       false},
      {"nothing chosen",
       none,
       {row("Workspace", "None selected"), row("Project folder", "None selected"),
        row("Project", "None selected (setup will remain incomplete)"),
        row("Editors", "None selected")},
       false},
      {"project skipped", skipped, {row("Project", "Account/editor setup only")}, false},
      {"folder without a project",
       unlinked,
       {row("Project", "None selected (setup will remain incomplete)")},
       false},
      {"local override for a team",
       local_team,
       {row("Editors", "Aider"), row("Connection", "Local binary (recovery override)"),
        row("Team mode", "shared workspace memory + skills enabled")},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = render_setup_review(c.state, false);
    EXPECT_EQ(text.rfind("  Setup summary\n", 0), 0u) << text;
    // The expected row carries its newline, so a value with anything after it fails. Rows a case
    // does not list go unchecked.
    for (const auto& expected : c.rows) EXPECT_NE(text.find(expected), std::string::npos) << text;
    // Compared both ways, so a team row that shows up without a team account fails too.
    EXPECT_EQ(text.find("Team mode") != std::string::npos, c.team_row) << text;
    EXPECT_NE(text.find(
                  "\n\n  Use Back options here to revise any earlier step before setup continues.\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
  }
}

TEST(SetupReview, StyledRowsDimTheLabelAndColourTheChosenValues) {
  const std::string text = render_setup_review(full_state(), true);
  // The 7 padding spaces sit inside the dim sequence, before the reset, so the columns match the
  // plain rows.
  EXPECT_NE(text.find("\x1b[2mWorkspace       \x1b[0m \x1b[36mTeam ("), std::string::npos) << text;
  // The editors and the connection are plain.
  EXPECT_NE(text.find("\x1b[0m Claude Code, Cursor\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\x1b[1mSetup summary\x1b[0m"), std::string::npos) << text;
}

}  // namespace
}  // namespace qx::server::setup
