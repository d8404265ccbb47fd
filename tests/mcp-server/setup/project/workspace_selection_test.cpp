// Choosing the folder's workspace against the fake service's store with a
// scripted terminal: the earlier link, the list with its create and skip
// entries, creation (never in a dry run), the unattended rules, and the
// notices for team accounts.
#include "mcp-server/setup/project/workspace_selection.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <nlohmann/json.hpp>

#include "fake-service/project_store.hpp"
#include "mcp-client/calls/account_context.hpp"
#include "mcp-server/setup/doctor/dry_run_scope.hpp"
#include "mcp-server/setup/prompts/scripted_terminal.hpp"
#include "mcp-server/shared/console.hpp"
#include "support/settings_scope.hpp"
#include "support/temp_folder.hpp"
#include "support/test_client.hpp"

namespace qx::server::setup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qx::testing::ProjectStore;
using qx::testing::StoreRoute;

// The cast to unsigned char is needed because std::toupper is undefined for a negative value other
// than EOF, which a plain char can hold.
std::string workspace_upper(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

// Both interactive routes to creation, the empty account's question and the list's create entry,
// must refuse with this exact text. The unattended refusal is worded differently and is spelled
// out in its own test.
const std::string kWorkspaceDryInteractive =
    "Dry-run refused to create a server-side workspace. Create it first, then re-run the preview.";

// Each test queues its keys first and then calls pick(), which runs the interactive choice against
// them; decide() runs the unattended one on the same folder and account. Google Test builds a new
// fixture per test, so stores, links and request counts never carry over.
class WorkspaceChoice : public ::testing::Test {
 protected:
  // Without a name the key is left out of the file altogether rather than written as null. Calling
  // this again replaces the earlier link.
  void link(const std::string& id, std::optional<std::string> name) {
    json config = {{"workspace_id", id}};
    if (name) config["workspace_name"] = *name;
    qx::testing::write_file(folder / ".quorvelantrix" / "config.json", config.dump());
  }
  // Queues one key per byte, so it suits ASCII text only. An empty line queues just Enter, which
  // takes a default where there is one and otherwise answers with nothing.
  void type(std::string_view line) {
    for (const char ch : line) script.keys.push_back(Key{KeyKind::Text, std::string(1, ch)});
    script.keys.push_back(Key{KeyKind::Enter, {}});
  }
  // The count is the zero-based position of the wanted entry, as the cursor starts on the first
  // one: 0 takes the first entry or Yes, 1 the second or No.
  void choose(std::size_t downs) {
    for (std::size_t i = 0; i < downs; ++i) script.keys.push_back(Key{KeyKind::Down, {}});
    script.keys.push_back(Key{KeyKind::Enter, {}});
  }
  // An error means the choice failed, while a value holding nullopt means the user went on without
  // a workspace. Queue every key beforehand: a leftover one fails the test, which exposes a
  // question that was expected but never asked.
  Result<std::optional<SetupWorkspace>, std::string> pick() {
    // Cleared so that searches of the drawn text, above all those expecting to find nothing, see
    // this call's questions only.
    script.drawn.clear();
    ::testing::internal::CaptureStdout();
    auto chosen = select_or_create_workspace(client, folder);
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(script.keys.empty()) << "unread keys";
    return chosen;
  }
  // Unlike pick(), this leaves the drawn text alone, so a test can check at its end that no
  // unattended call drew anything.
  Result<SetupWorkspace, std::string> decide() {
    ::testing::internal::CaptureStdout();
    auto chosen = resolve_workspace_non_interactive(folder, client);
    out = ::testing::internal::GetCapturedStdout();
    return chosen;
  }
  // Counts over the whole test, as the recorded requests are not reset between picks. The query
  // check runs for each listing found.
  std::size_t workspace_listings() const {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) {
      if (r.method == "GET" && r.path == "/api/v1/workspaces") {
        EXPECT_EQ(r.query, "") << "the listing is one request without paging";
        ++n;
      }
    }
    return n;
  }

  // The order of these members matters. The store and client need the running service, the folder
  // needs its temporary directory, and the terminal needs the script. Destruction runs in reverse,
  // so the terminal goes before the script it refers to.
  qx::testing::FakeService fake;
  std::shared_ptr<ProjectStore> store = ProjectStore::install(fake);
  client::McpClient client =
      qx::testing::fake_client(qx::testing::fake_client_config(fake.base_url()));
  qx::testing::TempFolder dir{"qx-workspace"};
  fs::path folder = dir.path();
  TerminalScript script;
  ScopedScriptedTerminal terminal{script};
  std::string out;
};

TEST_F(WorkspaceChoice, EmptyAccountOffersCreationWithTheDefaultName) {
  choose(1);  // No
  auto declined = pick();
  ASSERT_TRUE(declined) << declined.error();
  EXPECT_EQ(*declined, std::nullopt);
  EXPECT_NE(script.drawn.find("No workspaces found. Create one?"), std::string::npos);

  {
    set_dry_run_mode(true);
    // The block limits the dry run to this one pick; the creation further down succeeds only if
    // the mode is off again by then.
    const DryRunScope dry;
    // Only the Yes is queued, because the refusal comes before any name is asked for.
    choose(0);
    auto refused = pick();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kWorkspaceDryInteractive);
  }
  EXPECT_TRUE(store->created_workspaces().empty());

  choose(0);  // Yes
  type("");   // the default
  type("");   // no description
  auto made = pick();
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(*made);
  EXPECT_NE(script.drawn.find("(My Workspace)"), std::string::npos);
  ASSERT_EQ(store->created_workspaces().size(), 1u);
  // A blank description is sent as an explicit null, not as an empty string or a missing key.
  EXPECT_EQ(store->created_workspaces()[0],
            (json{{"name", "My Workspace"}, {"description", nullptr}}));
  EXPECT_EQ(**made, (SetupWorkspace{store->workspaces().at(0).id, "My Workspace"}));
  // One listing for each of the three picks: declined, refused and created. Creating does not list
  // again, and a dry run still lists.
  EXPECT_EQ(workspace_listings(), 3u);
}

TEST_F(WorkspaceChoice, EarlierLinkIsOfferedOnlyWhenTheAccountStillHasIt) {
  // Added first so that Team is not the top entry; a result of Team then cannot come from simply
  // taking the first workspace.
  store->add_workspace("Personal");
  const std::string team = store->add_workspace("Team");
  link(team, "Old name");
  choose(0);  // Yes
  auto reused = pick();
  ASSERT_TRUE(reused) << reused.error();
  // The question shows the name saved in the folder, but the answer carries the account's current
  // name.
  EXPECT_EQ(*reused, (SetupWorkspace{team, "Team"}));
  EXPECT_NE(script.drawn.find("Previously configured workspace detected: 'Old name'. Use it?"),
            std::string::npos);

  // No: the whole list, where the same one can still be chosen.
  choose(1);
  // The first queued choice answers No to the earlier link; this one moves from Personal at 0 to
  // Team at 1.
  choose(1);
  auto listed = pick();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, (SetupWorkspace{team, "Team"}));
  EXPECT_NE(script.drawn.find("Select a workspace:"), std::string::npos);

  // Without a saved name the candidate's own is shown.
  link(team, std::nullopt);
  choose(0);
  ASSERT_TRUE(pick());
  EXPECT_NE(script.drawn.find("detected: 'Team'. Use it?"), std::string::npos);

  // An upper-case id, an id the account lost and an unreadable file all
  // go straight to the list.
  for (const std::string& stale :
       {workspace_upper(team), std::string("0b5f3c1e-2a4d-4f6b-8c9e-1d2f3a4b5c6d")}) {
    link(stale, "Team");
    // One Enter suits both outcomes: on the list it gives Personal, whereas on a reuse question it
    // would mean Yes. The name and the drawn text below tell them apart.
    choose(0);
    auto chosen = pick();
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ((*chosen)->name, "Personal") << stale;
    EXPECT_EQ(script.drawn.find("Previously configured"), std::string::npos) << stale;
  }
  qx::testing::write_file(folder / ".quorvelantrix" / "config.json", "{broken");
  choose(0);
  auto unreadable = pick();
  ASSERT_TRUE(unreadable) << unreadable.error();
  EXPECT_EQ((*unreadable)->name, "Personal");
}

TEST_F(WorkspaceChoice, ListCreatesWithoutADefaultOrSkips) {
  store->add_workspace("Personal");
  // The entries are Personal at 0, create at 1 and skip at 2.
  choose(1);  // "Create new workspace"
  type("");   // no default: the question stays open
  type("Docs");
  // Surrounding blanks are trimmed before the request is sent, as the stored description shows.
  type("  shared notes ");
  auto made = pick();
  ASSERT_TRUE(made) << made.error();
  ASSERT_EQ(store->created_workspaces().size(), 1u);
  EXPECT_EQ(store->created_workspaces()[0],
            (json{{"name", "Docs"}, {"description", "shared notes"}}));
  EXPECT_EQ((*made)->name, "Docs");
  EXPECT_EQ((*made)->id, store->workspaces().back().id);
  EXPECT_EQ(script.drawn.find("(My Workspace)"), std::string::npos);

  choose(3);  // Personal, Docs, Create, Skip
  auto skipped = pick();
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_EQ(*skipped, std::nullopt);

  {
    set_dry_run_mode(true);
    const DryRunScope dry;
    // With Docs now in the account, the create entry has moved from 1 to 2.
    choose(2);
    auto refused = pick();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kWorkspaceDryInteractive);
  }
  EXPECT_EQ(store->created_workspaces().size(), 1u);
}

TEST_F(WorkspaceChoice, OnlyTheFirstPageIsOffered) {
  for (std::size_t i = 0; i < ProjectStore::kDefaultPageSize + 3; ++i) {
    store->add_workspace("ws-" + std::to_string(i));
  }
  // With a page of 10, for example, positions 0 to 9 are workspaces, 10 creates and 11 skips. Were
  // all 13 listed, position 11 would be ws-11 and the result would not be nullopt.
  choose(ProjectStore::kDefaultPageSize + 1);  // the entry after "Create new workspace"
  auto skipped = pick();
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_EQ(*skipped, std::nullopt);
  // Numbering starts at 0, so this is the first workspace beyond the page.
  EXPECT_EQ(script.drawn.find("ws-" + std::to_string(ProjectStore::kDefaultPageSize)),
            std::string::npos);
  EXPECT_EQ(workspace_listings(), 1u);
}

TEST_F(WorkspaceChoice, ServiceFailuresEndTheChoice) {
  store->add_workspace("Personal");
  store->fail(StoreRoute::ListWorkspaces, 503, "unavailable", "workspaces are resting");
  // No keys are queued, since the listing fails before any question.
  auto listing = pick();
  ASSERT_FALSE(listing);
  EXPECT_NE(listing.error().find("workspaces are resting"), std::string::npos) << listing.error();
  auto unattended = decide();
  ASSERT_FALSE(unattended);
  EXPECT_NE(unattended.error().find("workspaces are resting"), std::string::npos);
  // The listing has to work again, or the creation failure below would never be reached.
  store->heal(StoreRoute::ListWorkspaces);

  store->fail(StoreRoute::CreateWorkspace, 409, "conflict", "name taken");
  choose(1);
  type("Docs");
  type("");
  auto creation = pick();
  ASSERT_FALSE(creation);
  EXPECT_NE(creation.error().find("name taken"), std::string::npos) << creation.error();

  // No terminal: the question's own error.
  set_prompt_terminal_opener([]() -> Result<std::unique_ptr<PromptTerminal>, std::string> {
    return qx::err(std::string("not a terminal"));
  });
  // The listing succeeds here, so the error comes from opening the terminal for the list. This
  // stays last because the replaced opener would affect any later pick.
  auto closed = pick();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "not a terminal");
}

TEST_F(WorkspaceChoice, UnattendedRulesNeverGuess) {
  const std::string only = store->add_workspace("Solo");
  // The only workspace is taken even over a link to another.
  link("0b5f3c1e-2a4d-4f6b-8c9e-1d2f3a4b5c6d", "Gone");
  EXPECT_EQ(decide().value(), (SetupWorkspace{only, "Solo"}));

  const std::string team = store->add_workspace("Team");
  // The link still names an id the account lacks, so it cannot settle the choice between two
  // workspaces.
  auto ambiguous = decide();
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error(),
            "--yes needs an unambiguous workspace, but your account has 2. Run "
            "`quorvelantrix-mcp setup` interactively once from this folder to link it; later "
            "--yes runs will reuse that link.");
  link(team, "Old name");
  EXPECT_EQ(decide().value(), (SetupWorkspace{team, "Team"}));

  // Valid JSON, but an array holds no workspace id, so the two workspaces are ambiguous again.
  qx::testing::write_file(folder / ".quorvelantrix" / "config.json", "[]");
  EXPECT_FALSE(decide());
  EXPECT_TRUE(store->created_workspaces().empty());
  EXPECT_TRUE(script.drawn.empty());
}

TEST(WorkspaceChoiceEmpty, UnattendedCreatesTheDefaultOutsideADryRun) {
  qx::testing::FakeService fake;
  auto store = ProjectStore::install(fake);
  auto client = qx::testing::fake_client(qx::testing::fake_client_config(fake.base_url()));
  qx::testing::TempFolder dir{"qx-workspace-empty"};
  {
    set_dry_run_mode(true);
    const DryRunScope dry;
    // An empty account is the one case here where the unattended path creates, and a dry run stops
    // it with an error instead of a made-up result.
    auto refused = resolve_workspace_non_interactive(dir.path(), client);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Dry-run refused to create the missing server-side workspace. Create or select a "
              "workspace first, then re-run the preview.");
  }
  ::testing::internal::CaptureStdout();
  auto made = resolve_workspace_non_interactive(dir.path(), client);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->name, "My Workspace");
  EXPECT_EQ(out, mark(Mark::Success) + " Created workspace My Workspace\n");
  ASSERT_EQ(store->created_workspaces().size(), 1u);
  EXPECT_EQ(store->created_workspaces()[0],
            (json{{"name", "My Workspace"}, {"description", nullptr}}));
}

// The banner from the snapshot the service gives, as setup reads it.
TEST(WorkspaceChoiceBanner, ServiceSnapshotDecidesTheBanner) {
  qx::testing::FakeService fake;
  auto store = ProjectStore::install(fake);
  store->set_account_context(json{{"account_type", "team"},
                                  {"has_team_membership", true},
                                  {"team_name", "Acme"},
                                  {"effective_plan", "Team"}});
  auto client = qx::testing::fake_client(qx::testing::fake_client_config(fake.base_url()));
  auto snapshot = client::load_account_context_snapshot(client);
  ASSERT_TRUE(snapshot) << types::to_string(snapshot.error());
  // The first check covers the call itself, this one whether it yielded a snapshot; both must hold
  // before the double dereference below.
  ASSERT_TRUE(*snapshot);
  ::testing::internal::CaptureStdout();
  print_team_account_banner(**snapshot);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(mark(Mark::Success) + " Team: Acme\n"), std::string::npos) << out;
  EXPECT_NE(out.find(mark(Mark::Success) + " Plan: Team\n"), std::string::npos) << out;
}

TEST(WorkspaceChoiceBanner, TeamNoticesFollowTheAccountKind) {
  // The success mark and bullets depend on the locale, so it is fixed before any expected text is
  // built.
  const ::qx::testing::EnvironmentChange symbols{"LC_ALL", "C.UTF-8"};
  const std::string tips =
      "\n  Team setup tips:\n"
      "    • Link this folder to your shared team workspace (step 3)\n"
      "    • Team skills surface in context via matched skills + governance cues\n"
      "    • Assign tickets, link docs/plans/handoffs with indexed refs (no URLs)\n"
      "    • Docs: https://quorvelantrix.com/docs/teams\n\n";
  const std::string head =
      "\nTeam account detected (shared workspace memory, skills, tickets, and context "
      "surfacing)\n";
  const std::string ok = "  " + mark(Mark::Success);
  struct Case {
    json context;
    std::string expected;
  };
  // Membership alone brings the banner to a personal account, while a team name alone does not.
  // The account type is matched regardless of case. A dual account gets the switching notice in
  // place of the team line, and a missing name or plan just drops its line.
  const std::vector<Case> cases = {
      {{{"account_type", "personal"}, {"team_name", "Acme"}}, ""},
      {{{"account_type", "DuAl"}, {"team_name", "Acme"}, {"effective_plan", "Team Pro"}},
       head + ok +
           " Dual-context account: switch between team and personal mode in your editor via\n"
           "     session(action=\"set_account_mode\", account_mode=\"team|personal|auto\") or "
           "QUORVELANTRIX_ACCOUNT_MODE=team|personal|auto\n" +
           ok + " Plan: Team Pro\n" + tips},
      {{{"account_type", "team"}, {"team_name", "Acme"}}, head + ok + " Team: Acme\n" + tips},
      {{{"account_type", "Team"}}, head + tips},
      {{{"account_type", "personal"}, {"has_team_membership", true}, {"effective_plan", "free"}},
       head + ok + " Plan: free\n" + tips},
  };
  for (const Case& c : cases) {
    const auto snapshot =
        client::parse_account_context_snapshot(c.context, client::AccountContextSource::Unknown);
    ::testing::internal::CaptureStdout();
    print_team_account_banner(snapshot);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.expected) << c.context.dump();
  }
  ::testing::internal::CaptureStdout();
  print_team_workspace_tip();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\n  Team tip: Pick the workspace your teammates share — decisions, skills, and "
            "tickets stay in sync.\n  → Prefer the project that maps to this repo so everyone "
            "gets the same indexed context.\n\n");
}

}  // namespace
}  // namespace qx::server::setup
