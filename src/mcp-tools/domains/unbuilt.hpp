// Tools whose own domain is not part of this build yet. Each has a stand-in
// row: its real declaration (title, flags, category, surfaces, display
// titles, search card; the description below and an empty schema) and the
// handles its object takes, so that listings, search, gates and routing
// already see it; a call fails with a tool error saying the tool is not
// available. A domain that arrives declares its tool in its own file and the
// row goes away.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "mcp-client/client.hpp"
#include "mcp-tools/binder.hpp"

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

// Which handles a tool object takes.
struct Takes {
  bool client = true;
  bool sessions = false;
  bool state = false;
  bool product = false;
  bool acceleration = false;
};

inline constexpr std::string_view UNBUILT_TOOL_DESCRIPTION = "Not available in this build.";

struct StandIn {
  ToolDeclaration declaration;
  Takes takes;
};

std::span<const StandIn> stand_in_rows();
// None for a name no row declares.
const StandIn* find_stand_in(std::string_view name);

// The Tool error "`{name}` is not available in this build": what a stand-in
// answers, and what a built tool answers for a part not built yet.
ToolOutcome tool_not_built(std::string_view name);

// The handler of every stand-in: holds its handles, refuses every call with
// the Tool error "`{name}` is not available in this build".
struct StandInTool {
  std::string_view name;  // its declaration's
  ToolDeps deps;
  ToolOutcome operator()(const NoArguments& input, ToolContext& context) const;
};

std::shared_ptr<BoundTool> make_stand_in_tool(const StandIn& row, ToolDeps deps);

}  // namespace qx::tools
