/*
 * Settles which workspace a setup run uses and prints the hints for team accounts. The interactive
 * route offers the saved link first and then a menu with creating and skipping, whereas the
 * unattended route takes the saved link or a sole workspace, creates one if the account has none
 * and refuses to pick among several. Both match the saved id against a fresh listing, so a link to
 * a workspace that is not listed is not followed. Neither writes the link itself.
 */
#include "mcp-server/setup/project/workspace_selection.hpp"

#include <system_error>
#include <vector>

#include "mcp-client/calls/workspaces.hpp"
#include "mcp-server/setup/project/project_config.hpp"
#include "mcp-server/setup/prompts/prompts.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;
using client::Workspace;

namespace {

constexpr std::string_view kDefaultWorkspaceName = "My Workspace";
constexpr std::string_view kTeamDocsAddress = "https://quorvelantrix.com/docs/teams";

void workspace_print(const std::string& line) { write_console(line + "\n"); }

SetupWorkspace workspace_of(const Workspace& workspace) {
  return SetupWorkspace{workspace.id.to_string(), workspace.name};
}

// One request: the service's first page at its default size is the whole
// candidate list.
Result<std::vector<Workspace>, std::string> workspace_candidates(const client::McpClient& client) {
  auto page = run_with_wait_spinner("Loading workspaces...", [&] {
    return client::list_workspaces_page(client, std::nullopt, std::nullopt);
  });
  if (!page) return err(types::to_string(page.error()));
  return std::move(page->items);
}

// Compares the saved text exactly with the id's own text form, so a differently written id counts
// as no link. The result points into `candidates` and is valid only as long as that list.
const Workspace* workspace_linked(const std::vector<Workspace>& candidates,
                                  const std::optional<std::string>& linked_id) {
  if (!linked_id) return nullptr;
  for (const auto& candidate : candidates) {
    if (candidate.id.to_string() == *linked_id) return &candidate;
  }
  return nullptr;
}

Result<std::optional<SetupWorkspace>, std::string> workspace_create_interactively(
    const client::McpClient& client, std::optional<std::string_view> default_name) {
  // Checked before the prompts, so a dry run does not collect a name and description it cannot
  // use.
  if (is_dry_run()) {
    return err(std::string(
        "Dry-run refused to create a server-side workspace. Create it first, then re-run the "
        "preview."));
  }
  auto name = prompt_text("Workspace name:", default_name);
  if (!name) return err(std::move(name).error());
  // Declining to describe the workspace is not a failure; the optional value is passed on as it
  // is. An error here means the prompt itself failed, and nothing has been created yet.
  auto description = prompt_optional_description();
  if (!description) return err(std::move(description).error());
  auto made = run_with_wait_spinner("Creating workspace...", [&] {
    return client::create_workspace(client, *name, *description);
  });
  if (!made) return err(types::to_string(made.error()));
  return std::optional<SetupWorkspace>(workspace_of(*made));
}

}  // namespace

// An empty result means the user declined or skipped; errors are kept for failed prompts and
// requests and for creation in a dry run.
Result<std::optional<SetupWorkspace>, std::string> select_or_create_workspace(
    const client::McpClient& client, const std::optional<fs::path>& folder) {
  std::optional<ProjectConfig> config;
  if (folder) {
    // A configuration that cannot be loaded is treated like a missing one, since the user can
    // still choose from the menu. The unattended route returns that failure instead.
    if (auto loaded = load_checkout_config(*folder); loaded) config = std::move(loaded).value();
  }
  auto listed = workspace_candidates(client);
  if (!listed) return err(std::move(listed).error());
  const std::vector<Workspace>& candidates = *listed;

  // With nothing to choose from, a yes or no question replaces the menu, and the name prompt gets
  // a default that the menu's create entry does not supply.
  if (candidates.empty()) {
    auto create = prompt_yes_no("No workspaces found. Create one?");
    if (!create) return err(std::move(create).error());
    if (!*create) return std::optional<SetupWorkspace>();
    return workspace_create_interactively(client, kDefaultWorkspaceName);
  }

  if (config) {
    if (const Workspace* linked = workspace_linked(candidates, config->workspace_id)) {
      // The question shows the name saved in the folder when there is one, but the returned
      // workspace carries the current name from the service. Answering no falls through to the
      // menu, where the same workspace is still listed.
      const std::string shown = config->workspace_name.value_or(linked->name);
      auto reuse =
          prompt_yes_no("Previously configured workspace detected: '" + shown + "'. Use it?");
      if (!reuse) return err(std::move(reuse).error());
      if (*reuse) return std::optional<SetupWorkspace>(workspace_of(*linked));
    }
  }

  // The two fixed entries follow the workspaces, so their positions depend on the count. With
  // three workspaces, 0 to 2 pick one, 3 creates and 4 skips; an entry added between them shifts
  // the tests below.
  std::vector<std::string> labels;
  for (const auto& candidate : candidates) labels.push_back(candidate.name);
  labels.emplace_back("Create new workspace");
  labels.emplace_back("Skip workspace setup");
  auto chosen = prompt_select("Select a workspace:", labels);
  if (!chosen) return err(std::move(chosen).error());
  if (*chosen < candidates.size()) {
    return std::optional<SetupWorkspace>(workspace_of(candidates[*chosen]));
  }
  if (*chosen == candidates.size()) return workspace_create_interactively(client, std::nullopt);
  return std::optional<SetupWorkspace>();
}

Result<std::optional<SetupWorkspace>, std::string> select_workspace_for_current_folder(
    const client::McpClient& client) {
  std::error_code ec;
  fs::path current = fs::current_path(ec);
  // If the current directory cannot be read, the selection still runs, just without a saved link
  // to offer.
  return select_or_create_workspace(client, ec ? std::nullopt : std::optional<fs::path>(current));
}

// Asks nothing, so each outcome is a workspace or an error; there is no skipped state as in the
// interactive route.
Result<SetupWorkspace, std::string> resolve_workspace_non_interactive(
    const fs::path& folder, const client::McpClient& client) {
  auto loaded = load_checkout_config(folder);
  // Stops before any request when the configuration cannot be loaded, rather than choosing a
  // workspace while ignoring a link that may be in it.
  if (!loaded) return err(std::move(loaded).error());
  const std::optional<ProjectConfig> config = std::move(loaded).value();
  auto listed = workspace_candidates(client);
  if (!listed) return err(std::move(listed).error());
  const std::vector<Workspace>& candidates = *listed;

  if (config) {
    if (const Workspace* linked = workspace_linked(candidates, config->workspace_id)) {
      return workspace_of(*linked);
    }
  }
  // The account's only workspace is taken even over a stale link.
  if (candidates.size() == 1) return workspace_of(candidates.front());
  // Reached when no saved link matched, so several candidates leave nothing to decide by. The
  // count goes into the message, and linking the folder once interactively resolves it.
  if (candidates.size() > 1) {
    return err("--yes needs an unambiguous workspace, but your account has " +
               std::to_string(candidates.size()) +
               ". Run `quorvelantrix-mcp setup` interactively once from this folder to link it; "
               "later --yes runs will reuse that link.");
  }
  // Only an account with no workspaces gets this far. The dry-run test has to stay ahead of the
  // creation request below.
  if (is_dry_run()) {
    return err(std::string(
        "Dry-run refused to create the missing server-side workspace. Create or select a "
        "workspace first, then re-run the preview."));
  }
  auto made = run_with_wait_spinner("Creating workspace...", [&] {
    return client::create_workspace(client, std::string(kDefaultWorkspaceName), std::nullopt);
  });
  if (!made) return err(types::to_string(made.error()));
  const ConsoleStyle style = stdout_console_style();
  workspace_print(mark(Mark::Success, style) + " Created workspace " +
                  paint(made->name, sgr::cyan, style.styled));
  return workspace_of(*made);
}

// Prints nothing unless the account snapshot calls for team context, so callers need no test of
// their own. The team name and plan lines depend on optional fields and are left out when those
// are empty.
void print_team_account_banner(const client::AccountContextSnapshot& context) {
  if (!client::wants_team_context(context)) return;
  const ConsoleStyle style = stdout_console_style();
  const bool styled = style.styled;
  const std::string success = mark(Mark::Success, style);
  workspace_print("");
  workspace_print(
      paint("Team account detected", sgr::bold_cyan, styled) + " " +
      paint("(shared workspace memory, skills, tickets, and context surfacing)", sgr::dim, styled));
  // The account type is compared without regard to ASCII case. A dual account gets the mode
  // switching hint in place of the team name, even when a team name is present.
  if (types::ascii_lowercase(context.account_type) == "dual") {
    workspace_print("  " + success +
                    " Dual-context account: switch between team and personal mode in your editor "
                    "via");
    workspace_print(
        "     " +
        paint("session(action=\"set_account_mode\", account_mode=\"team|personal|auto\")",
              sgr::cyan, styled) +
        " or " + paint("QUORVELANTRIX_ACCOUNT_MODE=team|personal|auto", sgr::cyan, styled));
  } else if (context.team_name) {
    workspace_print("  " + success + " Team: " + paint(*context.team_name, sgr::cyan, styled));
  }
  if (context.effective_plan) {
    workspace_print("  " + success + " Plan: " + paint(*context.effective_plan, sgr::dim, styled));
  }
  workspace_print("");
  workspace_print("  " + paint("Team setup tips:", sgr::bold, styled));
  const std::string bullet = "    " + std::string(glyph(Glyph::Bullet)) + " ";
  workspace_print(bullet + "Link this folder to your " + paint("shared team", sgr::cyan, styled) +
                  " workspace (step 3)");
  workspace_print(bullet + "Team skills surface in context via matched skills + governance cues");
  workspace_print(bullet + "Assign tickets, link docs/plans/handoffs with indexed refs (no URLs)");
  workspace_print(bullet + "Docs: " + paint(kTeamDocsAddress, sgr::cyan_underlined, styled));
  workspace_print("");
}

// Unconditional, unlike the banner above: it takes no account data, so the caller decides whether
// the tip applies.
void print_team_workspace_tip() {
  const bool styled = stdout_console_style().styled;
  workspace_print("");
  workspace_print("  " + paint("Team tip:", "33;1", styled) + " " +
                  paint(console_text("Pick the workspace your teammates share \u2014 decisions, "
                                     "skills, and tickets stay in sync."),
                        sgr::dim, styled));
  workspace_print("  " + paint(glyph(Glyph::Arrow), sgr::dim, styled) +
                  " Prefer the project that maps to this repo so everyone gets the same indexed "
                  "context.");
  workspace_print("");
}

}  // namespace qx::server::setup
