#include "mcp-tools/domains/unbuilt.hpp"

#include <array>
#include <cassert>
#include <nlohmann/json.hpp>
#include <string>

#include "mcp-tools/acceleration_layer.hpp"
#include "mcp-tools/product_layer.hpp"
#include "mcp-tools/schema.hpp"
#include "mcp-tools/shared_tool_state.hpp"

namespace qx::tools {
namespace {

// The flag sets the definitions use.
enum class Flags {
  ReadOnly,     // read_only, idempotent, open_world
  Write,        // requires_confirmation, open_world
  Destructive,  // destructive, requires_confirmation, open_world
  LongRunning,  // long_running, open_world
  Job,          // requires_confirmation, long_running, open_world
};

struct Row {
  std::string_view name;
  std::string_view title;
  Flags flags;
  ToolCategory category;
};

using C = ToolCategory;

constexpr Row kRows[] = {
    {"context", "Get Smart Context", Flags::Write, C::Session},
    {"session", "Session Operations", Flags::Destructive, C::Session},
    {"session_capture", "Capture Session State", Flags::Write, C::Session},
    {"session_recall", "Recall Session State", Flags::ReadOnly, C::Session},
    {"session_capture_lesson", "Capture Lesson", Flags::Write, C::Session},
    {"session_get_lessons", "Get Lessons", Flags::ReadOnly, C::Session},
    {"session_remember", "Remember", Flags::Write, C::Session},
    {"session_summary", "Workspace Summary", Flags::ReadOnly, C::Session},
    {"session_compress", "Compress Chat", Flags::Write, C::Session},
    {"session_delta", "Get Changes", Flags::ReadOnly, C::Session},
    {"session_smart_search", "Smart Search", Flags::ReadOnly, C::Session},
    {"session_decision_trace", "Decision Trace", Flags::ReadOnly, C::Session},
    {"session_restore_context", "Restore Context", Flags::ReadOnly, C::Session},
    {"capture_plan", "Capture Plan", Flags::Write, C::Session},
    {"get_plan", "Get Plan", Flags::ReadOnly, C::Session},
    {"update_plan", "Update Plan", Flags::Write, C::Session},
    {"list_plans", "List Plans", Flags::ReadOnly, C::Session},
    {"instruct", "Session Instructions", Flags::Destructive, C::Session},
    {"qa", "Agent Q&A", Flags::Destructive, C::Session},
    {"search", "Search Codebase", Flags::ReadOnly, C::Search},
    {"search_semantic", "Semantic Search", Flags::ReadOnly, C::Search},
    {"search_hybrid", "Hybrid Search", Flags::ReadOnly, C::Search},
    {"search_keyword", "Keyword Search", Flags::ReadOnly, C::Search},
    {"memory", "Memory Operations", Flags::Destructive, C::Memory},
    {"memory_search", "Search Memory", Flags::ReadOnly, C::Memory},
    {"memory_create_node", "Create Memory Node", Flags::Write, C::Memory},
    {"memory_decisions", "List Decisions", Flags::ReadOnly, C::Memory},
    {"coordination", "Cross-workspace Agent Coordination", Flags::Destructive, C::Memory},
    {"feed", "Context Feeds", Flags::Destructive, C::Memory},
    {"entity", "Structured Handoffs, Tickets, and Workflow Entities", Flags::Destructive,
     C::Memory},
    {"skill", "Skill", Flags::Destructive, C::Memory},
    {"graph", "Code Graph Analysis", Flags::Write, C::Graph},
    {"graph_related", "Find Related Code", Flags::ReadOnly, C::Graph},
    {"graph_dependencies", "Analyze Dependencies", Flags::ReadOnly, C::Graph},
    {"graph_impact", "Impact Analysis", Flags::ReadOnly, C::Graph},
    {"workspace", "Workspace Operations", Flags::Destructive, C::Workspace},
    {"workspaces_list", "List Workspaces", Flags::ReadOnly, C::Workspace},
    {"workspaces_create", "Create Workspace", Flags::Write, C::Workspace},
    {"project", "Project Operations", Flags::Destructive, C::Project},
    {"projects_list", "List Projects", Flags::ReadOnly, C::Project},
    {"projects_create", "Create Project", Flags::Write, C::Project},
    {"projects_index", "Index Project", Flags::Write, C::Project},
    {"answer", "Natural-Language Answer", Flags::LongRunning, C::Ai},
    {"media", "Media Operations", Flags::Destructive, C::Ai},
    {"reminder", "Reminder Operations", Flags::Destructive, C::Reminders},
    {"integration", "Integration Operations", Flags::Destructive, C::Integrations},
    {"vcs", "VCS", Flags::Destructive, C::Integrations},
    {"capsule", "Sablecrate", Flags::Destructive, C::Utility},
    {"chart", "Workspace charts", Flags::ReadOnly, C::Utility},
    {"async_job", "Async export jobs", Flags::Job, C::Utility},
};
constexpr std::size_t kRowCount = std::size(kRows);

ToolDefinition definition_of(const Row& row) {
  ToolDefinition d;
  d.name = std::string(row.name);
  d.title = std::string(row.title);
  d.description = std::string(UNBUILT_TOOL_DESCRIPTION);
  d.open_world = true;
  switch (row.flags) {
    case Flags::ReadOnly:
      d.read_only = d.idempotent = true;
      break;
    case Flags::Write:
      d.requires_confirmation = true;
      break;
    case Flags::Destructive:
      d.destructive = d.requires_confirmation = true;
      break;
    case Flags::LongRunning:
      d.long_running = true;
      break;
    case Flags::Job:
      d.requires_confirmation = d.long_running = true;
      break;
  }
  d.category = row.category;
  return d;
}

const std::array<ToolDefinition, kRowCount>& definitions() {
  static const std::array<ToolDefinition, kRowCount> all = [] {
    std::array<ToolDefinition, kRowCount> out;
    for (std::size_t i = 0; i < kRowCount; ++i) out[i] = definition_of(kRows[i]);
    return out;
  }();
  return all;
}

}  // namespace

const ToolDefinition* unbuilt_tool_definition(std::string_view name) {
  for (const auto& d : definitions()) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

UnbuiltTool::UnbuiltTool(std::string_view name, ToolDeps deps)
    : definition_(unbuilt_tool_definition(name)), deps_(std::move(deps)) {
  assert(definition_ != nullptr && "no definition for this tool name");
}

ToolOutcome UnbuiltTool::call(nlohmann::json) {
  return err(types::ClientError(
      types::ClientError::Tool{"`" + definition_->name + "` is not available in this build"}));
}

nlohmann::json UnbuiltTool::input_schema() const { return build_object_schema(SchemaBuilder{}); }

std::shared_ptr<UnbuiltTool> make_unbuilt_tool(std::string_view name, ToolDeps deps) {
  return std::make_shared<UnbuiltTool>(name, std::move(deps));
}

}  // namespace qx::tools
