/*
 * Settles which project to index into, then runs a local ingest against it and hands back the
 * counts read from the reply. A project id from the caller skips identity and creation; otherwise
 * both must succeed before the ingest starts. The first step that fails ends the run, with its
 * error as text.
 */
#include "mcp-server/setup/indexing/first_index.hpp"

#include "mcp-client/calls/account.hpp"
#include "mcp-client/checkout/remote_identity.hpp"
#include "mcp-client/records/project_workspace.hpp"
#include "mcp-server/setup/indexing/index_progress.hpp"
#include "mcp-session/repository_identity.hpp"
#include "mcp-types/text/unicode_text.hpp"

namespace qx::server::setup {

namespace fs = std::filesystem;

Result<IndexRunOutcome, std::string> bind_project_and_index(
    const fs::path& folder, const std::optional<std::string>& workspace_id,
    const client::McpClient& client, const std::optional<types::Uuid>& project_id,
    const tools::RefreshIngest& ingest, const client::IngestProgressObserver& observer) {
  const std::optional<types::Uuid> workspace = types::Uuid::parse_optional(workspace_id);
  std::optional<types::Uuid> target = project_id;
  if (!target) {
    // The address comes from the credential-free identity, never from the
    // remote URL itself, so no user name or password reaches the service.
    auto identity = session::checkout_repository_identity(folder);
    // Stops before anything is created, so a folder whose identity cannot be read leaves no
    // project behind.
    if (!identity) {
      return err("Could not establish a credential-free repository identity for " +
                 folder.string() + ": " + session::to_string(identity.error()));
    }
    client::ProjectCreation creation;
    creation.name = index_display_name(folder);
    creation.workspace_id = workspace;
    // The identity call can succeed and still hold nothing; the project is then created without a
    // repository address.
    if (*identity) creation.repository_url = client::repository_identity_https_url(**identity);
    auto made = client::create_project<client::Project>(client, creation);
    if (!made) return err(types::to_string(made.error()));
    // From here the target is set on both paths, so the ingest request always names a project.
    target = made->id;
  }

  tools::LocalIngestRequest request;
  request.path = types::utf8_lossy(folder.string());
  request.workspace_id = workspace;
  request.project_id = target;
  request.force = false;
  request.include_media = false;
  request.background = true;
  auto reply = ingest.run_ingest_local_observed(request, client, observer);
  if (!reply) return err(types::to_string(reply.error()));
  return read_ingest_reply_counts(*reply);
}

}  // namespace qx::server::setup
