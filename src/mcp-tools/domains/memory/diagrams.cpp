/*
 * Turns a diagram request into a POST to `/diagrams` and produces the text and the team query for
 * diagram listings. On the create path `create_diagram_body` settles the workspace and project
 * ids, copies the request into a private body record, and `memory_create_diagram_action` posts the
 * result. The content check is a separate step that neither of these two calls, so a caller
 * holding an optional content runs it first. No state is kept between calls; defaults are read
 * from the client's configuration each time they are needed.
 */
#include "mcp-tools/domains/memory/diagrams.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/domains/memory/listing.hpp"

namespace qx::tools {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kDiagramExamples =
    "memory(action=\"create_diagram\", diagram_type=\"sequence\", title=\"Auth handoff\", "
    "content=\"...\") | memory(action=\"create_diagram\", diagram_type=\"er\", "
    "title=\"Billing schema\", content=\"...\")";

namespace j = types::json;

// The metadata is free JSON, sent as the caller gave it.
struct DiagramCreateBody {
  // Member order matters: `create_diagram_body` fills this struct by position. Title and content
  // are both strings, and the two ids share one type, so swapping either pair would still compile
  // and send the values under each other's key.
  std::string title;
  std::string content;
  std::optional<std::string> diagram_type;
  std::optional<types::JsonValue> metadata;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
  std::optional<bool> is_personal;
};

// The pointer is unnamed and never read; its type alone selects this overload.
const j::Record& describe(const DiagramCreateBody*) {
  using R = DiagramCreateBody;
  // Static because `record` refers to this array and the function returns a reference to `record`;
  // both must outlive the call.
  static constexpr j::Field fields[] = {
      j::field<&R::title>("title"),
      j::field<&R::content>("content"),
      j::field<&R::diagram_type>("diagram_type"),
      j::field<&R::metadata>("metadata"),
      j::field<&R::workspace_id>("workspace_id"),
      j::field<&R::project_id>("project_id"),
      j::field<&R::is_personal>("is_personal"),
  };
  static constexpr j::Record record{
      .name = "DiagramCreateBody", .fields = fields, .absent_written_as_null = true};
  return record;
}

}  // namespace

// A const at namespace scope would be local to this file; the extern declaration in the header is
// what lets other files link to it.
const std::string_view DIAGRAM_TYPE_GUIDE =
    "Diagram types: flowchart (process or decision flow), sequence (service/API interactions), "
    "class (object model), er (database entities and relationships), gantt (timeline), mindmap "
    "(ideas and taxonomy), pie (distribution), other. Examples: flowchart for ingest pipelines, "
    "sequence for MCP/API request handoffs, class for domain models, er for Postgres schemas, "
    "gantt for release plans, mindmap for discovery notes, pie for usage mix.";

// Returns a copy of the content, so the result does not depend on the argument's lifetime.
Result<std::string, types::ClientError> require_mermaid_content(
    const std::optional<std::string>& content) {
  if (!content) return qx::err(types::ClientError::Validation{"content (mermaid code) is required"});
  return *content;
}

client::OutgoingBody create_diagram_body(const client::McpClient& client,
                                         const CreateDiagramRequest& request) {
  std::optional<types::Uuid> workspace = request.workspace_id;
  std::optional<types::Uuid> project = request.project_id;
  // The default project is considered only when the default workspace is used too. A request
  // naming workspace W and no project is sent with project null, so the configured project is
  // never paired with a workspace the caller chose. A request with project P alone gets the
  // default workspace and keeps P.
  if (!workspace) {
    const types::ClientConfig config = client.effective_config();
    // A configured id that is missing or not a UUID leaves the member absent, and the body then
    // carries null.
    workspace = types::Uuid::parse_optional(config.default_workspace_id);
    if (!project) project = types::Uuid::parse_optional(config.default_project_id);
  }
  const DiagramCreateBody body{request.title,      request.content, request.diagram_type,
                               request.metadata,   workspace,       project,
                               request.is_personal};
  return client::OutgoingBody::from_record(body, client::BodyText::by_name);
}

Result<types::JsonValue, types::ClientError> memory_create_diagram_action(
    const client::McpClient& client, const CreateDiagramRequest& request) {
  const auto out = create_diagram_body(client, request);
  return client.post<types::JsonValue>("/diagrams", out);
}

// The guide and examples follow whatever the listing renders, each starting on its own line; the
// text ends without a line feed.
std::string render_diagram_listing(const Json& listing) {
  std::string out = render_item_listing("diagrams", listing);
  out += '\n';
  out += DIAGRAM_TYPE_GUIDE;
  out += "\nExamples: ";
  out += kDiagramExamples;
  return out;
}

Result<types::JsonValue, types::ClientError> team_list_diagrams_in_workspace(
    const client::McpClient& client, const types::Uuid& workspace_id,
    std::optional<std::int64_t> limit) {
  // Other filter members keep their defaults, so the result is not narrowed by anything else here.
  client::DiagramListFilter filter;
  filter.workspace_id = workspace_id;
  filter.limit = limit;
  return client::client_list_diagrams(client, filter);
}

}  // namespace qx::tools
