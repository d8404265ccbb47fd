/*
 * Picks or creates the project for a folder inside a chosen workspace. It first gathers evidence:
 * the full project listing, the checkout's repository identity, the saved binding and the name
 * matches. The interactive path ranks that evidence into a menu, while the unattended path applies
 * fixed rules from the strongest evidence to the weakest and returns an error where they leave a
 * doubt. Both can end in the same creation helper, which is reached after the dry-run checks.
 */
#include "mcp-server/setup/project/project_selection.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "mcp-client/calls/account.hpp"
#include "mcp-client/calls/projects.hpp"
#include "mcp-client/checkout/remote_identity.hpp"
#include "mcp-client/checkout/repository_identity.hpp"
#include "mcp-server/setup/indexing/index_progress.hpp"
#include "mcp-server/setup/project/project_config.hpp"
#include "mcp-server/setup/project/project_ownership.hpp"
#include "mcp-server/setup/prompts/prompts.hpp"
#include "mcp-server/shared/console.hpp"
#include "mcp-server/shared/dry_run.hpp"
#include "mcp-session/repository_identity.hpp"
#include "mcp-types/files/fd_io.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;
using client::Project;

namespace {

constexpr std::int64_t kSelectionPageSize = 200;
constexpr std::int64_t kSelectionLastPage = 500;

// Pending stdio output is flushed first because the line goes straight to the descriptor;
// otherwise text printed earlier could appear after it.
void selection_print(const std::string& line) {
  std::fflush(stdout);
  (void)types::write_fully(STDOUT_FILENO, line + "\n");
}

// Folds ASCII letters alone: "API" equals "api", but names that differ in the case of an accented
// letter do not match. The length test spares the lowercase copies.
bool selection_ascii_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && types::ascii_lowercase(a) == types::ascii_lowercase(b);
}

std::string selection_join_ids(const std::vector<const Project*>& projects) {
  std::string out;
  for (const Project* p : projects) {
    if (!out.empty()) out += ", ";
    out += p->id.to_string();
  }
  return out;
}

SelectedProject selection_of(const Project& project) {
  return SelectedProject{project.id.to_string(), project.name};
}

// Collects the listing page by page and returns either the whole walk or an error; a request that
// fails midway discards what was gathered, so callers do not decide on a partial list.
Result<std::vector<Project>, std::string> selection_list_projects(
    const client::McpClient& client, const std::optional<types::Uuid>& workspace) {
  std::vector<Project> all;
  std::set<types::Uuid> seen;
  for (std::int64_t page = 1; page <= kSelectionLastPage; ++page) {
    auto listed = client::list_projects_page(client, workspace, page, kSelectionPageSize);
    if (!listed) return err(types::to_string(listed.error()));
    if (listed->items.empty()) break;
    // A non-empty page at the limit is an error rather than a cut-off list, since a missing
    // project could lead to a duplicate being created.
    if (page == kSelectionLastPage) {
      return err(std::string(
          "Project selection exceeded 100,000 projects; narrow the workspace or pass an explicit "
          "project binding."));
    }
    const ProjectPageVerdict verdict = judge_project_page(*listed, kSelectionPageSize, seen);
    // A repeated page is dropped before its items are appended, which keeps its projects from
    // being listed twice.
    if (verdict == ProjectPageVerdict::Repeated) break;
    for (auto& p : listed->items) all.push_back(std::move(p));
    // Short and Last pages still contribute their items above. Unlike the ownership check, this
    // walk also stops at a Short page.
    if (verdict != ProjectPageVerdict::Fresh) break;
  }
  return all;
}

// The saved binding still fits this checkout: its root, the project's name
// (or the saved name together with a matching root) and, when both are
// known, the repository.
bool selection_binding_fits(const ProjectConfig& binding, const Project& project,
                            const fs::path& folder, const std::string& folder_name,
                            const std::optional<std::string>& checkout_identity) {
  const bool has_root = binding.checkout_root.has_value();
  const bool root_matches = project_config_matches_folder(binding.checkout_root, folder);
  // A recorded root that points elsewhere rules the binding out at once, for instance when the
  // configuration was copied into another folder. A missing root is tolerated as long as the names
  // agree.
  if (has_root && !root_matches) return false;
  const std::string_view project_name = types::trim_white_space(project.name);
  // When project and folder names differ, the saved name must equal the project's and a recorded
  // root must match. A project "api-v2" in folder "api" fits with saved name "API-V2" and a
  // matching root, but not without a recorded root.
  if (!selection_ascii_equal(project_name, types::trim_white_space(folder_name))) {
    if (!binding.project_name) return false;
    const std::string_view saved = types::trim_white_space(*binding.project_name);
    if (saved.empty() || !selection_ascii_equal(saved, project_name)) return false;
    if (!has_root || !root_matches) return false;
  }
  if (checkout_identity) {
    // A conflict needs two known identities; a project that claims no repository passes.
    if (auto claimed = client::project_repository_identity(project);
        claimed && *claimed != *checkout_identity) {
      return false;
    }
  }
  return true;
}

Result<std::optional<SelectedProject>, std::string> selection_create(
    const client::McpClient& client, const std::string& folder_name,
    const std::optional<types::Uuid>& workspace, const std::optional<std::string>& repository_url) {
  client::ProjectCreation creation;
  creation.name = folder_name;
  creation.workspace_id = workspace;
  creation.repository_url = repository_url;
  auto made = client::create_project<Project>(client, creation);
  if (!made) return err(types::to_string(made.error()));
  return std::optional<SelectedProject>(selection_of(*made));
}

enum class SelectionEntryKind : unsigned char { Existing, Create, Skip };

// `project` is set for Existing entries and stays null for Create and Skip. It borrows from the
// project list, which must outlive the menu.
struct SelectionEntry {
  std::string label;
  SelectionEntryKind kind;
  const Project* project = nullptr;
};

}  // namespace

std::optional<SetupWorkspace> workspace_binding_from_config(
    const std::optional<std::string>& workspace_id,
    const std::optional<std::string>& workspace_name) {
  if (!workspace_id) return std::nullopt;
  return SetupWorkspace{*workspace_id, workspace_name.value_or("Current workspace")};
}

// Runs in three stages: list and sort the projects, collect the evidence, then branch on
// `flags.interactive`. The first two stages are shared, so a failed listing or an unreadable
// repository identity stops both modes before anything is offered or created.
Result<std::optional<SelectedProject>, std::string> select_project_for_folder(
    const fs::path& folder, const std::optional<SetupWorkspace>& workspace,
    const client::McpClient& client, const ProjectSelectionFlags& flags) {
  const bool styled = types::styled_output(STDOUT_FILENO);
  if (!workspace) {
    if (flags.interactive) {
      selection_print(styled_info_prefix(styled) +
                      "Select a workspace first before linking a project.");
    }
    return std::optional<SelectedProject>();
  }
  const std::string folder_name = index_display_name(folder);
  const std::optional<types::Uuid> workspace_uuid = types::Uuid::parse_optional(workspace->id);

  auto listed = selection_list_projects(client, workspace_uuid);
  if (!listed) return err(std::move(listed).error());
  std::vector<Project> projects = std::move(listed).value();
  // Lowercase keys are computed once and indices are sorted instead of projects. For "beta",
  // "Alpha" the order becomes 1, 0. The keys follow the original positions, so the projects may be
  // moved only after the sort; equal keys keep the service's order.
  std::vector<std::string> sort_keys;
  std::vector<std::size_t> order(projects.size());
  for (std::size_t i = 0; i < projects.size(); ++i) {
    sort_keys.push_back(types::unicode_lowercase(projects[i].name));
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return sort_keys[a] < sort_keys[b]; });
  std::vector<Project> sorted;
  sorted.reserve(projects.size());
  for (std::size_t i : order) sorted.push_back(std::move(projects[i]));
  projects = std::move(sorted);

  auto identity = session::checkout_repository_identity(folder);
  // A failure to work out the identity is an error, whereas a checkout without one carries on with
  // an empty value. Treating the two alike would skip the repository checks below.
  if (!identity) {
    return err("Could not establish a credential-free repository identity for " + folder.string() +
               ": " + session::to_string(identity.error()));
  }
  const std::optional<std::string> checkout_identity = std::move(identity).value();
  std::optional<std::string> repository_url;
  if (checkout_identity) repository_url = client::repository_identity_https_url(*checkout_identity);

  // From here on pointers into `projects` are kept, so the vector must not grow, shrink or be
  // reordered until the function returns.
  std::vector<const Project*> repository_matches;
  std::vector<std::optional<std::string>> claimed(projects.size());
  for (std::size_t i = 0; i < projects.size(); ++i) {
    claimed[i] = client::project_repository_identity(projects[i]);
    // The first test matters: two empty optionals compare equal, so without it a checkout with no
    // identity would match each project that claims none.
    if (checkout_identity && claimed[i] == checkout_identity) {
      repository_matches.push_back(&projects[i]);
    }
  }

  // An unreadable binding is no binding: the checks below keep a bad one
  // from being trusted either way.
  std::optional<ProjectConfig> binding;
  if (auto loaded = load_checkout_config(folder); loaded) binding = std::move(loaded).value();
  const std::optional<std::string> saved_id = binding ? binding->project_id : std::nullopt;

  // Stays null both when the saved id is not in the listing and when the project is found but the
  // binding no longer fits.
  const Project* linked = nullptr;
  if (saved_id) {
    for (const auto& p : projects) {
      if (p.id.to_string() != *saved_id) continue;
      if (selection_binding_fits(*binding, p, folder, folder_name, checkout_identity)) linked = &p;
      break;
    }
  }

  std::vector<const Project*> name_matches;
  std::vector<const Project*> unbound_name_matches;
  for (std::size_t i = 0; i < projects.size(); ++i) {
    if (!selection_ascii_equal(projects[i].name, folder_name)) continue;
    name_matches.push_back(&projects[i]);
    // Same-name projects that claim no repository are kept apart because they might be this
    // checkout's project. The unattended rules use this list; the menu uses the single name match.
    if (!claimed[i]) unbound_name_matches.push_back(&projects[i]);
  }
  const Project* single_name_match = name_matches.size() == 1 ? name_matches.front() : nullptr;

  // The warning is shown in both modes, and the selection then goes on as if nothing had been
  // saved.
  if (saved_id && linked == nullptr) {
    print_warning_line(
        "The project UUID saved in this directory is unavailable or does not match this "
        "checkout. Ignoring the stale binding to prevent cross-project indexing.");
  }

  if (flags.interactive) {
    if (flags.show_header) {
      selection_print("");
      const std::string_view folder_mark = glyph(Glyph::Folder);
      selection_print((folder_mark.empty() ? std::string() : std::string(folder_mark) + " ") +
                      paint("Project Selection", "1", styled));
      selection_print("  Current directory: " + paint(folder.string(), "2", styled));
      selection_print("  Workspace: " + paint(workspace->name, "36", styled));
    }

    std::vector<SelectionEntry> entries;
    std::set<std::string> offered;
    // One project can qualify on several grounds, so its id is offered once, under the first label
    // that reaches it. A linked project that also matches the repository appears just as the
    // linked one, which makes the order of the calls below the ranking.
    const auto offer = [&](const std::string& prefix, const Project* p) {
      const std::string id = p->id.to_string();
      if (!offered.insert(id).second) return;
      entries.push_back({prefix + p->name + " (" + id + ")", SelectionEntryKind::Existing, p});
    };
    if (linked != nullptr) offer("Use currently linked project: ", linked);
    for (const Project* p : repository_matches) {
      offer("Use project matching this Git repository: ", p);
    }
    if (single_name_match != nullptr) {
      offer("Use project matching this folder name: ", single_name_match);
    }
    for (const auto& p : projects) offer("Use existing project: ", &p);
    if (flags.allow_create) {
      entries.push_back({"Create new project: " + folder_name, SelectionEntryKind::Create});
    }
    if (flags.allow_skip) entries.push_back({"Skip project selection", SelectionEntryKind::Skip});
    // Reached with no projects and with both creating and skipping disallowed; a menu without
    // entries would have nothing to return.
    if (entries.empty()) return std::optional<SelectedProject>();

    std::vector<std::string> labels;
    for (const auto& e : entries) labels.push_back(e.label);
    auto chosen = prompt_select("Select a project for this directory:", labels);
    if (!chosen) return err(std::move(chosen).error());
    // Labels were copied in entry order, so the chosen index applies to both lists.
    const SelectionEntry& entry = entries[*chosen];
    switch (entry.kind) {
      case SelectionEntryKind::Existing:
        return std::optional<SelectedProject>(selection_of(*entry.project));
      case SelectionEntryKind::Skip:
        return std::optional<SelectedProject>();
      // Leaves the switch for the creation code below, so the dry-run check stands between the
      // choice and the request.
      case SelectionEntryKind::Create:
        break;
    }
    // Choosing creation from the menu in a dry run is an error, while the unattended path below
    // returns a placeholder and lets the preview go on.
    if (is_dry_run()) {
      return err(std::string(
          "Dry-run refused to create a server-side project. Create or select it first, then "
          "re-run the preview."));
    }
    return selection_create(client, folder_name, workspace_uuid, repository_url);
  }

  // A binding that passed the fit test wins even when several projects claim the repository, which
  // is how an earlier explicit choice settles that ambiguity for unattended runs.
  if (linked != nullptr) return std::optional<SelectedProject>(selection_of(*linked));
  if (repository_matches.size() == 1) {
    return std::optional<SelectedProject>(selection_of(*repository_matches.front()));
  }
  if (repository_matches.size() > 1) {
    return err("Multiple projects in workspace " + workspace->id + " claim repository " +
               *checkout_identity + " (" + selection_join_ids(repository_matches) +
               "). Refusing to create or choose another duplicate during unattended setup; "
               "select or merge the canonical project explicitly.");
  }
  // One same-name project without a claim is enough to stop. One that claims a different
  // repository does not count: for folder "api", a project "api" bound elsewhere lets the run go
  // on to creation.
  if (checkout_identity && !unbound_name_matches.empty()) {
    return err("Same-name legacy project(s) " + selection_join_ids(unbound_name_matches) +
               " in workspace " + workspace->id +
               " have no trustworthy repository identity. Refusing to create another project "
               "during unattended setup; select the canonical project explicitly once so it can "
               "be bound and backfilled.");
  }
  if (!flags.allow_create) return std::optional<SelectedProject>();
  if (is_dry_run()) {
    // The rest of the preview plans what the run does with the new project.
    selection_print(styled_info_prefix(styled) + " Would create the project " + folder_name +
                    " in workspace " + workspace->name + " for this folder");
    // The id is empty because nothing was created, so callers must test `to_create` before using
    // it.
    return std::optional<SelectedProject>(SelectedProject{"", folder_name, true});
  }
  return selection_create(client, folder_name, workspace_uuid, repository_url);
}

}  // namespace qx::server::setup
