// The `entity` tool: its declaration (definition, facts, the schema
// generated from EntityInput) and the object the registry holds, which
// keeps the client, the session manager and the product layer (for the
// warm cache of the hottest kinds) and nothing else.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "mcp-client/client.hpp"
#include "mcp-tools/binder.hpp"
#include "mcp-tools/domains/entity/input.hpp"

namespace qx::session {
class SessionManager;
}

namespace qx::tools {

class ProductLayer;

extern const ToolDeclaration ENTITY_TOOL;

// Built once, on first use; the same record for the life of the process.
const ToolDefinition& entity_tool_definition();

// A fresh value on each call.
nlohmann::json entity_tool_input_schema();

struct EntityToolHandles {
  client::McpClient client;
  std::shared_ptr<session::SessionManager> sessions;
  std::shared_ptr<ProductLayer> product_layer;
};

struct EntityTool {
  EntityToolHandles handles;
  ToolOutcome operator()(const EntityInput& input, ToolContext& context) const;
};

std::shared_ptr<BoundTool> make_entity_tool(EntityToolHandles handles);

}  // namespace qx::tools
