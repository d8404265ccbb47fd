/*
 * Reads, lists, creates, updates, deletes and supersedes memory nodes. The update and delete
 * helpers take a ready path instead of a node id, which lets memory events use them too, and they
 * clear the memory caches after a success, as creation does. Superseding chains three requests: it
 * reads the old node, creates a successor that inherits its workspace, project, type and summary,
 * then links the old node to the new id. That order matters because the link needs the id from the
 * creation reply. A failure at one step ends the chain, and a failed link reports the successor
 * that already exists.
 */
#include "mcp-client/calls/memory_nodes.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "mcp-client/calls/memory_decisions.hpp"
#include "mcp-client/percent_encoding.hpp"
#include "mcp-types/text/unicode_text.hpp"
#include "mcp-types/time/timestamp.hpp"

namespace qx::client {

using types::ClientError;
using types::JsonValue;
using types::Uuid;

namespace {

// Limits a summary taken from the content; a title given by the caller is not cut.
constexpr std::size_t kNodeSummaryChars = 120;

std::string nodes_node_path(const Uuid& id) {
  return "/memory/nodes/" + percent_encode_component(id.to_string());
}

// Unset and unparsable text both give nullopt, so a malformed default id counts as no default
// instead of raising an error of its own.
std::optional<Uuid> nodes_configured_uuid(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = Uuid::parse(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// A reply's record: its "data" member when it has one, else itself.
const nlohmann::json& nodes_record_of(const nlohmann::json& reply) {
  // The result is a reference into the reply, so the reply must outlive it. Both {"data": {"id":
  // "x"}} and {"id": "x"} lead to the object that holds the id.
  if (const auto* data = types::json_member(reply, "data")) return *data;
  return reply;
}

// The same kind (and status) with `suffix` added to the text it carries;
// kinds without a text of their own stay as they are.
ClientError nodes_with_message_suffix(const ClientError& error, std::string_view suffix) {
  // Works on a copy, so the caller's error keeps its text.
  ClientError::Value value = error.value();
  std::visit(
      [&](auto& kind) {
        // The member test is made at compile time for each kind of error. A kind with a message
        // gets the suffix there, and text is tried only when there is no message.
        if constexpr (requires { kind.message; }) {
          kind.message += suffix;
        } else if constexpr (requires { kind.text; }) {
          kind.text += suffix;
        }
      },
      value);
  // Rebuilds the error from the concrete kind held in the variant, which preserves its type and
  // its other members.
  return std::visit([](auto&& kind) { return ClientError(std::move(kind)); }, std::move(value));
}

// `valid_from` is the moment of the call in the service's own form; the
// details only when there is content.
struct NodeCreateBody {
  std::string node_type;
  std::string summary;
  std::optional<Uuid> workspace_id;
  std::optional<Uuid> project_id;
  std::string valid_from;
  std::optional<std::string> details;
};

const types::json::Record& describe(const NodeCreateBody*) {
  namespace json = types::json;
  // An unset workspace or project is still written, as null, whereas unset details are left out of
  // the body.
  static constexpr json::Field fields[] = {
      json::field<&NodeCreateBody::node_type>("node_type"),
      json::field<&NodeCreateBody::summary>("summary"),
      json::field<&NodeCreateBody::workspace_id>("workspace_id").written_as_null(),
      json::field<&NodeCreateBody::project_id>("project_id").written_as_null(),
      json::field<&NodeCreateBody::valid_from>("valid_from"),
      json::field<&NodeCreateBody::details>("details"),
  };
  static constexpr json::Record record{"NodeCreateBody", fields};
  return record;
}

// The id stays a string because it comes out of the creation reply and is passed on without being
// parsed.
struct NodeSupersedeBody {
  std::string superseded_by;
};

const types::json::Record& describe(const NodeSupersedeBody*) {
  static constexpr types::json::Field fields[] = {
      types::json::field<&NodeSupersedeBody::superseded_by>("superseded_by"),
  };
  static constexpr types::json::Record record{"NodeSupersedeBody", fields};
  return record;
}

}  // namespace

// Also describes the body of event updates, which go through put_memory_item_update, so a change
// here affects both endpoints.
const types::json::Record& describe(const MemoryItemUpdate*) {
  namespace json = types::json;
  static constexpr json::Field fields[] = {
      json::field<&MemoryItemUpdate::title>("title"),
      json::field<&MemoryItemUpdate::content>("content"),
      json::field<&MemoryItemUpdate::metadata>("metadata"),
  };
  static constexpr json::Record record{"MemoryItemUpdate", fields};
  return record;
}

Result<JsonValue, ClientError> client_get_node(const McpClient& client, const Uuid& node_id) {
  return client.get<JsonValue>(nodes_node_path(node_id));
}

Result<JsonValue, ClientError> client_list_nodes(const McpClient& client,
                                                 const NodeListFilter& filter) {
  std::optional<Uuid> workspace = filter.workspace_id;
  std::optional<Uuid> project = filter.project_id;
  // The configuration is read only when the filter leaves an id open; ids given by the caller take
  // precedence.
  if (!workspace || !project) {
    const auto config = client.effective_config();
    if (!workspace) workspace = nodes_configured_uuid(config.default_workspace_id);
    if (!project) project = nodes_configured_uuid(config.default_project_id);
  }
  // The workspace is part of the path, so the call ends here without a request when neither the
  // filter nor the configuration has a usable one.
  if (!workspace) {
    return qx::err(ClientError::Validation{"workspace_id is required for listing memory nodes"});
  }
  // The project, type and limit are added only when present. A node type is free text and is
  // percent-encoded; with type "Note" and limit 20 the list is node_type=Note and limit=20.
  std::vector<std::string> params;
  if (project) params.push_back("project_id=" + project->to_string());
  if (filter.node_type) {
    params.push_back("node_type=" + percent_encode_component(*filter.node_type));
  }
  if (filter.limit) params.push_back("limit=" + std::to_string(*filter.limit));
  const std::string path =
      "/memory/nodes/workspace/" + percent_encode_component(workspace->to_string());
  return client.get<JsonValue>(path_with_query(path, params));
}

// Does not know whether the path names a node or an event, so the caller must pass a complete,
// already encoded one.
Result<JsonValue, ClientError> put_memory_item_update(const McpClient& client,
                                                      const std::string& path,
                                                      const MemoryItemUpdate& update) {
  const auto body = OutgoingBody::from_record(update, BodyText::by_name);
  auto reply = client.request<JsonValue>("PUT", path, &body);
  // The sweep waits for the success; a failed update keeps the cached answers.
  if (reply) invalidate_memory_write_caches(client);
  return reply;
}

// The same sweep rule as for updates, so callers need not clear the caches again.
Result<JsonValue, ClientError> delete_memory_item(const McpClient& client,
                                                  const std::string& path) {
  auto reply = client.request<JsonValue>("DELETE", path);
  if (reply) invalidate_memory_write_caches(client);
  return reply;
}

Result<JsonValue, ClientError> client_update_node(const McpClient& client, const Uuid& node_id,
                                                  const MemoryItemUpdate& update) {
  return put_memory_item_update(client, nodes_node_path(node_id), update);
}

Result<JsonValue, ClientError> client_delete_node(const McpClient& client, const Uuid& node_id) {
  return delete_memory_item(client, nodes_node_path(node_id));
}

Result<JsonValue, ClientError> create_memory_node(const McpClient& client,
                                                  const CreateNodeRequest& request) {
  std::optional<Uuid> workspace = request.workspace_id;
  std::optional<Uuid> project = request.project_id;
  // The default project is used only along with the default workspace. A request that names its
  // workspace but no project is sent with a null project. Having no workspace at all is not an
  // error here, unlike in the listing: the body then carries null.
  if (!workspace) {
    const auto config = client.effective_config();
    workspace = nodes_configured_uuid(config.default_workspace_id);
    if (!project) project = nodes_configured_uuid(config.default_project_id);
  }
  // The title becomes the summary when it is not empty, else the start of the content, else an
  // empty string. The details always carry the full content: an empty title with 500 characters of
  // content gives a summary of 120 characters and details of 500.
  const NodeCreateBody body{.node_type = request.node_type,
                            .summary = !request.title.empty() ? request.title
                                       : request.content      ? std::string(types::take_first_chars(
                                                                    *request.content, kNodeSummaryChars))
                                                              : std::string(),
                            .workspace_id = workspace,
                            .project_id = project,
                            .valid_from = types::Timestamp::now().to_rfc3339(
                                types::Rfc3339Offset::PlusZero, types::Rfc3339Fraction::Fewest),
                            .details = request.content};
  const auto out = OutgoingBody::from_record(body, BodyText::by_name);
  auto reply = client.post<JsonValue>("/memory/nodes", out);
  if (reply) invalidate_memory_write_caches(client);
  return reply;
}

// The old node is named in the path and its successor in the body: POST
// /memory/nodes/{old}/supersede with {"superseded_by": successor}.
Result<JsonValue, ClientError> link_superseded_node(const McpClient& client,
                                                    const Uuid& old_node_id,
                                                    const std::string& successor) {
  const auto body =
      OutgoingBody::from_record(NodeSupersedeBody{.superseded_by = successor}, BodyText::by_name);
  return client.post<JsonValue>(nodes_node_path(old_node_id) + "/supersede", body);
}

Result<JsonValue, ClientError> client_supersede_node(const McpClient& client,
                                                     const Uuid& old_node_id,
                                                     const std::string& new_content,
                                                     const std::optional<std::string>& /*reason*/) {
  auto old_reply = client_get_node(client, old_node_id);
  // Nothing has been written yet, so the read error is passed on unchanged.
  if (!old_reply) return qx::err(std::move(old_reply).error());
  // Refers into old_reply, as do the string pointers taken from it below, so old_reply must stay
  // alive and unmodified until the successor request is filled.
  const nlohmann::json& old_node = nodes_record_of(old_reply->get());

  const auto* workspace_text = types::json_string_member(old_node, "workspace_id");
  // A missing member and one that does not parse end in the same failed state. The empty error
  // text is never shown, because the check below returns its own message.
  auto workspace = workspace_text ? Uuid::parse(*workspace_text) : qx::err(std::string());
  if (!workspace) {
    return qx::err(ClientError::Validation{"Failed to load existing node before superseding"});
  }
  // The project is optional: a missing or malformed one leaves it unset. Since the workspace is
  // set, create_memory_node then sends null and does not fill in the configured default project.
  std::optional<Uuid> project;
  if (const auto* text = types::json_string_member(old_node, "project_id")) {
    if (auto parsed = Uuid::parse(*text)) project = *parsed;
  }
  const auto* node_type = types::json_string_member(old_node, "node_type");
  const auto* summary = types::json_string_member(old_node, "summary");

  // The successor keeps the old type and summary, and only the content is new. The fallbacks apply
  // when the members are missing, not when they are empty: an old summary of "" gives an empty
  // title, so the new summary is cut from new_content.
  CreateNodeRequest successor{
      .node_type = node_type ? *node_type : std::string("Note"),
      .title = summary ? *summary : std::string("Superseded node"),
      .content = new_content,
      .metadata = std::nullopt,
      .workspace_id = *workspace,
      .project_id = project,
  };
  // This call clears the memory caches itself once the node is stored.
  auto created = create_memory_node(client, successor);
  if (!created) return created;
  const auto* new_id = types::json_string_member(nodes_record_of(created->get()), "id");
  // Without an id there is nothing to link to, so the call ends before the old node is changed.
  if (new_id == nullptr) {
    return qx::err(ClientError::Validation{"Failed to create replacement node for supersede"});
  }
  // An own copy, used for the link, the error suffix and the answer.
  const std::string new_node_id = *new_id;

  auto linked = link_superseded_node(client, old_node_id, new_node_id);
  if (!linked) {
    // The successor already exists; say which one, so it is not created twice.
    return qx::err(
        nodes_with_message_suffix(linked.error(), " (replacement node " + new_node_id +
                                                      " was created; the old node is not "
                                                      "marked)"));
  }
  // The answer is put together here from the two ids instead of passing on the reply to the link
  // request, so its shape does not depend on that reply.
  return JsonValue(nlohmann::json{{"new_node_id", new_node_id},
                                  {"old_node_id", old_node_id.to_string()},
                                  {"status", "superseded"}});
}

}  // namespace qx::client
