/*
 * Decides from the service's own listing whether a project lies in a workspace. The page judge
 * turns each listing page into a verdict and carries the ids seen so far in the caller's set; the
 * ownership check walks the pages with it until the project turns up, the listing ends or the page
 * limit is reached. Errors that open with "Could not confirm" leave the question open, while the
 * others deny the ownership.
 */
#include "mcp-server/setup/project/project_ownership.hpp"

#include <algorithm>

#include "mcp-client/calls/projects.hpp"

namespace qx::server::setup {

namespace {

constexpr std::int64_t kOwnershipPages = 50;
constexpr std::int64_t kOwnershipPageSize = 100;

std::string error_message(const types::ClientError& error) {
  if (auto message = types::client_error_message(error)) return std::string(*message);
  return types::to_string(error);
}

}  // namespace

ProjectPageVerdict judge_project_page(const client::ProjectPage& page, std::int64_t page_size,
                                      std::set<types::Uuid>& seen) {
  bool any_new = false;
  // No early exit on the first new id: the whole page has to enter `seen`, or a later repeat could
  // pass as new.
  for (const client::Project& project : page.items) {
    if (seen.insert(project.id).second) any_new = true;
  }
  // Tested before `has_next`, so a service that keeps sending one page while promising more still
  // ends the walk.
  if (!page.items.empty() && !any_new) return ProjectPageVerdict::Repeated;
  if (page.has_next) return *page.has_next ? ProjectPageVerdict::Fresh : ProjectPageVerdict::Last;
  // The floor of 1 keeps an empty page Short when the service reports a page size of 0. With 50
  // items, a reported size of 50 gives Fresh, while no reported size and 100 asked gives Short.
  const std::int64_t size = std::max<std::int64_t>(page.per_page.value_or(page_size), 1);
  if (page.items.size() < static_cast<std::uint64_t>(size)) return ProjectPageVerdict::Short;
  return ProjectPageVerdict::Fresh;
}

Result<void, std::string> confirm_project_in_workspace(
    const types::Uuid& project_id, const types::Uuid& workspace_id,
    const std::optional<types::Uuid>& known_owner, const client::McpClient& client) {
  const std::string p = project_id.to_string();
  const std::string w = workspace_id.to_string();
  if (known_owner) {
    if (*known_owner == workspace_id) return {};
    return err("Project " + p + " belongs to workspace " + known_owner->to_string() + ", not " + w);
  }
  const std::string unconfirmed =
      "Could not confirm that project " + p + " belongs to workspace " + w + ": ";
  std::set<types::Uuid> seen;
  for (std::int64_t page = 1; page <= kOwnershipPages; ++page) {
    auto listed = client::list_projects_page(client, workspace_id, page, kOwnershipPageSize);
    if (!listed) return err(unconfirmed + error_message(listed.error()));
    const auto& items = listed->items;
    // The search comes before the verdict because the project may sit on the last page.
    if (std::any_of(items.begin(), items.end(),
                    [&](const client::Project& x) { return x.id == project_id; })) {
      return {};
    }
    // A short page alone does not end this search: the service may cap
    // its pages below what was asked.
    const ProjectPageVerdict verdict = judge_project_page(*listed, kOwnershipPageSize, seen);
    if (items.empty() || verdict == ProjectPageVerdict::Last ||
        verdict == ProjectPageVerdict::Repeated) {
      return err("Project " + p + " is not listed in workspace " + w);
    }
  }
  return err(unconfirmed + "Workspace " + w + " lists more than " +
             std::to_string(kOwnershipPages * kOwnershipPageSize) +
             " projects; ownership of project " + p + " could not be confirmed");
}

}  // namespace qx::server::setup
