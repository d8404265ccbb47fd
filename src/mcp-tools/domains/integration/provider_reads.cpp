// The single GET reads: what the service derived from any provider's data
// (the provider text is the agent's, one encoded segment), and the reads
// tied to one provider, whose path names that provider itself. The one
// POST here asks the service to refresh its copy of the Slack users.
#include <functional>
#include <nlohmann/json.hpp>

#include "mcp-client/calls/integrations.hpp"
#include "mcp-tools/domains/integration/call.hpp"
#include "mcp-tools/domains/integration/checks.hpp"

namespace qx::tools {
namespace {

// Where a read goes: "/integrations/workspaces/{ws}/{tail}" with a
// workspace; without one `bare` when it has one, else the call fails with
// `needs_workspace`.
struct IntegReadRoute {
  // Joined behind "/integrations/workspaces/{ws}/" by `integ_read`, which supplies the slash, so a
  // tail starts without one.
  std::string tail;
  // A complete path from the root, used as it stands. A route that leaves it empty must set
  // `needs_workspace`, or a call without a workspace would ask for an empty path.
  std::string bare;
  std::string_view needs_workspace{};
};

using IntegReadText = std::function<std::string(const nlohmann::json& reply)>;

// Shared path of the GET reads here: settle the workspace, pick the path, fetch, word the result.
// `text` gets the parsed reply and returns the sentence for the agent; it runs only after a
// successful fetch. A refusal for a missing workspace returns before any request is made.
ToolOutcome integ_read(const IntegrationCall& call, const IntegReadRoute& route,
                       const IntegrationQuery& query, const IntegReadText& text) {
  const auto workspace = settle_integration_workspace(call);
  std::string path;
  if (workspace) {
    path = "/integrations/workspaces/" + workspace->to_string() + "/" + route.tail;
  } else if (route.needs_workspace.empty()) {
    path = route.bare;
  } else {
    return qx::err(integration_refusal(std::string(route.needs_workspace)));
  }
  auto reply = integration_get(call, query.after(path));
  if (!reply) return qx::err(std::move(reply).error());
  // The sentence is built before the next line moves the reply out; the callback reads the JSON in
  // place, so the two lines can't be merged or swapped.
  std::string said = text(reply->get());
  return integration_reply(std::move(said), std::move(reply).value());
}

// "{provider}/{what}" and "/integrations/{provider}/{what}", the provider
// one segment.
IntegrationChecked<IntegReadRoute> integ_provider_route(const IntegrationCall& call,
                                                        std::string_view what) {
  // A provider text that can't be a path segment fails here, before a route exists and before
  // anything is sent.
  auto segment = client::integration_path_segment(call.provider, "provider");
  if (!segment) return qx::err(std::move(segment).error());
  // For the segment "github" and `what` "stats" the tail is "github/stats" and the bare path
  // "/integrations/github/stats". `needs_workspace` stays empty, so these reads work with or
  // without a workspace.
  return IntegReadRoute{*segment + "/" + std::string(what),
                        "/integrations/" + *segment + "/" + std::string(what)};
}

// The returned function keeps views, not copies, of `before` and `after`. Callers must pass text
// that outlives it, as the string literals in this file do.
IntegReadText integ_count_text(std::string_view before, std::string_view after) {
  return [before, after](const nlohmann::json& reply) {
    return std::string(before) + std::to_string(reply_array_length(reply)) + std::string(after);
  };
}

// Takes the provider from the call, unlike the reads that go straight to `integ_read` with a fixed
// provider in the route.
ToolOutcome integ_provider_read(const IntegrationCall& call, std::string_view what,
                                const IntegrationQuery& query, const IntegReadText& text) {
  auto route = integ_provider_route(call, what);
  if (!route) return qx::err(std::move(route).error());
  return integ_read(call, *route, query, text);
}

// The provider is copied into the function, while `after` stays a view and needs a literal. The
// reply is ignored: these reads return one summary object's worth of text, so "slack" gives "slack
// stats retrieved." whatever came back.
IntegReadText integ_named_text(const IntegrationCall& call, std::string_view after) {
  return [provider = call.provider, after](const nlohmann::json&) {
    return provider + std::string(after);
  };
}

}  // namespace

ToolOutcome integration_stats(const IntegrationCall& call) {
  return integ_provider_read(call, "stats", IntegrationQuery{}.integer("days", call.input.days),
                             integ_named_text(call, " stats retrieved."));
}

ToolOutcome integration_contributors(const IntegrationCall& call) {
  return integ_provider_read(call, "contributors",
                             IntegrationQuery{}.integer("limit", call.input.limit),
                             integ_count_text("Found ", " contributors."));
}

ToolOutcome integration_knowledge(const IntegrationCall& call) {
  return integ_provider_read(
      call, "knowledge",
      IntegrationQuery{}.text("node_type", call.input.node_type).integer("limit", call.input.limit),
      integ_count_text("Found ", " knowledge items."));
}

ToolOutcome integration_summary(const IntegrationCall& call) {
  return integ_provider_read(
      call, "summary",
      IntegrationQuery{}.integer("days", call.input.days).integer("max_tokens", call.input.max_tokens),
      integ_named_text(call, " summary retrieved."));
}

// The path names Slack itself, so `call.provider` plays no part in the route; the same holds for
// the discussions, repos and files reads.
ToolOutcome integration_channels(const IntegrationCall& call) {
  return integ_read(call, {"slack/channels", "/integrations/slack/channels"},
                    IntegrationQuery{}.integer("limit", call.input.limit),
                    integ_count_text("Found ", " Slack channels."));
}

ToolOutcome integration_discussions(const IntegrationCall& call) {
  return integ_read(call, {"slack/discussions", "/integrations/slack/discussions"},
                    IntegrationQuery{}.integer("limit", call.input.limit),
                    integ_count_text("Found ", " Slack discussions."));
}

namespace {

// Body of the one POST. The workspace is optional because the call is also made when none could be
// settled.
struct IntegrationSyncUsersBody {
  std::optional<types::Uuid> workspace_id;
};

// The pointer only selects this overload by type and is never read. Both tables are static since
// the function returns a reference that must outlive the call.
const types::json::Record& describe(const IntegrationSyncUsersBody*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&IntegrationSyncUsersBody::workspace_id>("workspace_id").written_as_null(),
  };
  static constexpr types::json::Record record{"IntegrationSyncUsersBody", fields};
  return record;
}

}  // namespace

ToolOutcome integration_sync_users(const IntegrationCall& call) {
  // The workspace travels in the body here, so there is one path for both cases and no refusal
  // when it is absent.
  const IntegrationSyncUsersBody body{.workspace_id = settle_integration_workspace(call)};
  auto reply = integration_send(call, "POST", "/integrations/slack/sync_users",
                                client::OutgoingBody::from_record(body, client::BodyText::by_name));
  if (!reply) return qx::err(std::move(reply).error());
  return integration_reply("Slack users synced.", std::move(reply).value());
}

ToolOutcome integration_repos(const IntegrationCall& call) {
  // The workspace-less form keeps its "workspaces" segment: that is the
  // path the service answers it at.
  return integ_read(call, {"github/repos", "/integrations/workspaces/github/repos"},
                    IntegrationQuery{}.integer("limit", call.input.limit),
                    integ_count_text("Found ", " GitHub repos."));
}

// The provider picks the path and the filters. Texts are compared exactly, and whatever is neither
// "linear" nor "jira" ends at the GitHub read, so another issue source needs its own branch above
// the last return.
ToolOutcome integration_issues(const IntegrationCall& call) {
  const IntegrationInput& in = call.input;
  if (call.provider == "linear") {
    // The bare path can be empty because the message is set: without a workspace `integ_read`
    // refuses with that message and never looks at `bare`. With workspace W the path is
    // "/integrations/workspaces/W/linear/issues".
    return integ_read(call, {"linear/issues", "", "workspace_id is required for Linear issues"},
                      IntegrationQuery{}
                          .text("team_id", in.team_id)
                          .text("status", in.status)
                          .text("priority", in.priority)
                          .text("assignee", in.assignee)
                          .integer("limit", in.limit),
                      integ_count_text("Found ", " Linear issues."));
  }
  if (call.provider == "jira") {
    return integ_read(call, {"jira/issues", "", "workspace_id is required for Jira issues"},
                      IntegrationQuery{}
                          .text("project_key", in.project_key)
                          .text("status", in.status)
                          .text("priority", in.priority)
                          .text("issue_type", in.issue_type)
                          .text("assignee", in.assignee)
                          .integer("limit", in.limit),
                      integ_count_text("Found ", " Jira issues."));
  }
  // GitHub issues have a path without a workspace too, and `limit` is the only input passed on;
  // the other filters of the input are not sent.
  return integ_read(call, {"github/issues", "/integrations/github/issues"},
                    IntegrationQuery{}.integer("limit", in.limit),
                    integ_count_text("Found ", " GitHub issues."));
}

// The agent's `figma_project_id` goes out under the query name `project_id`. Like Linear and Jira
// issues, the read is refused without a workspace.
ToolOutcome integration_files(const IntegrationCall& call) {
  return integ_read(call, {"figma/files", "", "workspace_id is required for Figma files"},
                    IntegrationQuery{}
                        .text("project_id", call.input.figma_project_id)
                        .integer("limit", call.input.limit),
                    integ_count_text("Found ", " Figma files."));
}

}  // namespace qx::tools
