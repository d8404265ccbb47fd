// The one outcome classifier of setup and the evidence the service receives.
#include "mcp-server/setup/setup_outcome.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qx::server::setup {
namespace {

// A run that bound a project with files and started its index.
InstallerEvidence complete_run() {
  // Facts not set here keep their defaults. Two editors are configured but only one through MCP,
  // and each test changes just the facts it is about.
  InstallerEvidence e;
  e.configured_editor_count = 2;
  e.mcp_editor_count = 1;
  e.project_path_selected = true;
  e.project_selected = true;
  e.binding_established = true;
  e.index_started = true;
  return e;
}

TEST(SetupOutcomeClassifier, FirstMatchingRuleWins) {
  struct Case {
    const char* name;
    void (*change)(InstallerEvidence&);
    const char* word;
  };
  // Several rows make more than one rule apply at once, so the expected word shows which rule is
  // tried first.
  const Case cases[] = {
      {"complete run", [](InstallerEvidence&) {}, "restart_required"},
      {"dry run beats everything",
       [](InstallerEvidence& e) {
         e.dry_run = true;
         e.doctor_has_failures = true;
         e.configured_editor_count = 0;
       },
       "dry_run_preview"},
      {"no editor beats a failing doctor",
       [](InstallerEvidence& e) {
         e.configured_editor_count = 0;
         // No MCP editor alone would read as rules only; with no configured editor at all, that
         // rule must not be reached.
         e.mcp_editor_count = 0;
         e.doctor_has_failures = true;
       },
       "no_client_configured"},
      {"failing doctor", [](InstallerEvidence& e) { e.doctor_has_failures = true; },
       "repair_required"},
      {"failing doctor beats rules only",
       [](InstallerEvidence& e) {
         e.mcp_editor_count = 0;
         e.doctor_has_failures = true;
       },
       "repair_required"},
      {"only aider, account only",
       [](InstallerEvidence& e) {
         // One configured editor without MCP is reported as rules only, even though account only
         // was asked for.
         e.configured_editor_count = 1;
         e.mcp_editor_count = 0;
         e.account_only_requested = true;
       },
       "rules_only_ready"},
      {"account only", [](InstallerEvidence& e) { e.account_only_requested = true; },
       "account_only"},
      {"not bound", [](InstallerEvidence& e) { e.binding_established = false; },
       "project_required"},
      {"no project", [](InstallerEvidence& e) { e.project_selected = false; }, "project_required"},
      {"no project folder", [](InstallerEvidence& e) { e.project_path_selected = false; },
       "project_required"},
      {"empty folder waits for files",
       [](InstallerEvidence& e) {
         // An index that did not start normally gives "index_required"; waiting for first files
         // lifts that, as there is nothing to index yet.
         e.index_started = false;
         e.awaiting_first_files = true;
       },
       "restart_required"},
      {"bound but no index", [](InstallerEvidence& e) { e.index_started = false; },
       "index_required"},
  };
  for (const Case& c : cases) {
    // Each row starts from a fresh record, so no change carries over to the next.
    InstallerEvidence e = complete_run();
    c.change(e);
    EXPECT_EQ(installer_state_word(classify_installer_state(e)), c.word) << c.name;
  }
}

TEST(SetupOutcomeClassifier, WireWordsFollowTheEnumeratorOrder) {
  // This order is not the order of precedence: "rules_only_ready" stands before "repair_required"
  // here, yet a failing doctor wins over rules only. Inserting or moving an enumerator shifts the
  // words and fails the test.
  const char* words[] = {"dry_run_preview", "no_client_configured", "rules_only_ready",
                         "repair_required", "account_only",         "project_required",
                         "index_required",  "restart_required"};
  for (std::uint8_t i = 0; i < 8; ++i) {
    // The index is widened to int for the message, since a std::uint8_t would print as a
    // character.
    EXPECT_EQ(installer_state_word(static_cast<InstallerState>(i)), words[i]) << int{i};
  }
}

TEST(SetupOutcomeClassifier, EvidenceCarriesEveryFactAndNoConnection) {
  // The two counts differ and the flags are mixed, so that many swapped members would show.
  // Account only is requested too, but the failing doctor decides the state.
  InstallerEvidence e;
  e.configured_editor_count = 3;
  e.mcp_editor_count = 2;
  e.project_path_selected = true;
  e.project_selected = false;
  e.binding_established = false;
  e.index_started = false;
  e.awaiting_first_files = true;
  e.doctor_has_failures = true;
  e.account_only_requested = true;
  const nlohmann::json got = installer_evidence_json(e, classify_installer_state(e));
  // Two members are not plain copies: "doctor_healthy" is the inverse of doctor_has_failures, and
  // "runtime_connected" is false with no fact set for it.
  const nlohmann::json want = {
      {"state", "repair_required"}, {"configured_editor_count", 3},
      {"mcp_editor_count", 2},      {"project_path_selected", true},
      {"project_selected", false},  {"binding_established", false},
      {"index_started", false},     {"awaiting_first_files", true},
      {"doctor_healthy", false},    {"account_only_requested", true},
      {"runtime_connected", false},
  };
  // Whole objects are compared, so an added member fails as surely as a missing one.
  EXPECT_EQ(got, want);
  // Written with the keys in ascending byte order.
  EXPECT_EQ(got.dump().rfind("{\"account_only_requested\":", 0), 0u) << got.dump();
}

TEST(SetupOutcomeClassifier, SummaryRecordCarriesTheClassifiedOutcome) {
  InstallerEvidence e = complete_run();
  // No index but waiting for files classifies as "restart_required", which the summary must carry
  // as Verified, not as a missing index.
  e.index_started = false;
  e.awaiting_first_files = true;
  const SetupCompletion c = setup_completion_for(e);
  EXPECT_EQ(c.outcome, SetupOutcome::Verified);
  EXPECT_EQ(c.configured_editor_count, 2u);
  // The managed count follows mcp_editor_count, here 1, and not the 2 configured editors.
  EXPECT_EQ(c.managed_editor_count, 1u);
  EXPECT_TRUE(c.project_linked);
  EXPECT_TRUE(c.empty_project);
  EXPECT_FALSE(c.indexing_started);
  EXPECT_TRUE(c.checks_passed);
}

}  // namespace
}  // namespace qx::server::setup
