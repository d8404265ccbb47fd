// The interface of every tool and its static description.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/client_error.hpp"
#include "mcp-types/result.hpp"
#include "mcp-types/tool.hpp"

namespace qx::tools {

enum class ToolCategory : std::uint8_t {
  Session,
  Search,
  Memory,
  Graph,
  Workspace,
  Project,
  Ai,
  Reminders,
  Integrations,
  Utility,
};

// "session", "search", ... (also the values of tool search's category filter).
std::string_view category_label(ToolCategory category);
std::optional<ToolCategory> category_from_label(std::string_view label);

struct ToolDefinition {
  std::string name;
  std::string title;
  std::string description;
  bool read_only = false;
  bool destructive = false;
  bool requires_confirmation = false;
  bool idempotent = false;
  bool long_running = false;
  bool open_world = false;
  ToolCategory category = ToolCategory::Utility;
};

using ToolOutcome = Result<types::ToolResult, types::ClientError>;

class Tool {
 public:
  virtual ~Tool() = default;
  // Runs one call to its end on the calling thread; a tool that fans out
  // spawns its sub-work on the runtime and joins it before returning.
  virtual ToolOutcome call(nlohmann::json arguments) = 0;
  // Valid as long as the tool lives.
  virtual const ToolDefinition& definition() const = 0;
  // The JSON Schema of the tool's arguments.
  virtual nlohmann::json input_schema() const = 0;
};

using ToolHandle = std::shared_ptr<Tool>;

}  // namespace qx::tools
