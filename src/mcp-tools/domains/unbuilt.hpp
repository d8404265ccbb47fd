// Tools whose own domain is not part of this build yet. Each is registered
// under its real name, definition and handles, so that listings, search,
// gates and routing already see it; a call fails with a tool error saying
// the tool is not available. A domain that arrives replaces its tool here
// by a real one built from the same handles.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-tools/tool.hpp"

namespace qx::session {
class SessionManager;
}

namespace qx::tools {

class AccelerationLayer;
class ProductLayer;
struct SharedToolState;

// The handles one tool object holds; each is set only for the tools that
// use it.
struct ToolDeps {
  std::optional<client::McpClient> client;
  std::shared_ptr<session::SessionManager> sessions;
  std::shared_ptr<SharedToolState> shared_state;
  std::shared_ptr<ProductLayer> product_layer;
  std::shared_ptr<AccelerationLayer> acceleration_layer;
};

inline constexpr std::string_view UNBUILT_TOOL_DESCRIPTION = "Not available in this build.";

// The definition advertised for a tool whose domain is not built (its own
// title, flags and category; the description above), built once per
// process; nullptr for any other name.
const ToolDefinition* unbuilt_tool_definition(std::string_view name);

class UnbuiltTool final : public Tool {
 public:
  // `name` must be one that unbuilt_tool_definition knows.
  UnbuiltTool(std::string_view name, ToolDeps deps);

  // Fails with the Tool error "`{name}` is not available in this build".
  ToolOutcome call(nlohmann::json arguments) override;
  const ToolDefinition& definition() const override { return *definition_; }
  // An object schema without properties.
  nlohmann::json input_schema() const override;

  const ToolDeps& deps() const { return deps_; }

 private:
  const ToolDefinition* definition_;
  ToolDeps deps_;
};

std::shared_ptr<UnbuiltTool> make_unbuilt_tool(std::string_view name, ToolDeps deps);

}  // namespace qx::tools
