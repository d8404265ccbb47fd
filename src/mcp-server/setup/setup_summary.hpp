// The closing summary of setup: a headline for the outcome setup decided,
// what was done, and numbered next steps from reloading each editor to a
// first repository-grounded answer. It renders any combination it is given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/agents/client_identity.hpp"

namespace qx::server::setup {

enum class SetupOutcome : std::uint8_t {
  Preview,
  NoHarness,
  RulesOnly,
  Repair,
  AccountOnly,
  ProjectIncomplete,
  IndexRequired,
  Verified,
};

// What came of the first index of the linked project.
enum class FirstIndex : std::uint8_t {
  NotRun,
  Started,   // in the background
  Finished,  // in the foreground
  Failed,    // in the foreground
};

struct SetupCompletion {
  unsigned configured_editor_count = 0;
  unsigned managed_editor_count = 0;
  SetupOutcome outcome = SetupOutcome::Verified;
  bool project_path_present = false;
  bool project_chosen = false;
  bool project_linked = false;
  bool indexing_started = false;
  bool empty_project = false;
  bool checks_passed = false;
  bool account_only = false;
  FirstIndex first_index = FirstIndex::NotRun;
};

struct SetupSummaryInput {
  std::string account_label;
  bool team_account = false;
  std::vector<types::ClientKind> editors;
  std::optional<std::string> workspace_name;
  std::optional<std::filesystem::path> project_path;
  bool credentials_saved = false;  // the credentials file changed
  bool connections_https = false;  // every address setup wrote or sent the key to
  // What this run changed: a run that finds the editors' files, or the
  // folder's binding, as it would write them says so instead of checking
  // them off. `indexed_before`: the index started refreshes an earlier one.
  bool editors_changed = true;
  bool binding_changed = true;
  bool indexed_before = false;
  SetupCompletion completion;
};

struct SummaryStyle {
  bool styled = false;  // ANSI colours and attributes
  bool unicode = true;  // the symbols (glyph); their plain forms without
  bool watch_enabled = true;
};
// Styles when standard output is a terminal, Unicode when the locale says
// UTF-8, the watch switch from the environment.
SummaryStyle terminal_summary_style();

std::string render_setup_summary(const SetupSummaryInput& input, const SummaryStyle& style);
void print_setup_summary(const SetupSummaryInput& input);

}  // namespace qx::server::setup
