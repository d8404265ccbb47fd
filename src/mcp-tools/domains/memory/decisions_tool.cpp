#include "mcp-tools/domains/memory/decisions_tool.hpp"

#include <nlohmann/json.hpp>

#include "mcp-tools/product_layer.hpp"

namespace qx::tools {

namespace {

namespace j = types::json;

constexpr std::string_view kMemoryBundleWord[] = {"memory"};
constexpr std::string_view kSortWords[] = {"recency", "relevance"};
constexpr std::string_view kStatusWords[] = {"active", "superseded", "disputed", "verified",
                                             "all"};

// The published schema lists the fields in an order of its own (limit
// last, source hidden); decoding keeps the declaration order above.

const j::Record& decisions_schema_record() {
  static constexpr j::Field fields[] = {
      j::field<&MemoryDecisionsInput::workspace_id>("workspace_id")
          .facts({.description = "Workspace ID", .format = "uuid"}),
      j::field<&MemoryDecisionsInput::project_id>("project_id")
          .facts({.description = "Project ID", .format = "uuid"}),
      j::field<&MemoryDecisionsInput::query>("query")
          .facts({.description = "Optional search query to filter decisions"}),
      j::field<&MemoryDecisionsInput::category>("category")
          .facts({.description = "Optional category filter"}),
      j::field<&MemoryDecisionsInput::sort>("sort").facts(
          {.description = "recency or relevance", .words = kSortWords}),
      j::field<&MemoryDecisionsInput::status>("status")
          .facts({.description = "active (default), superseded, disputed, verified, or all",
                  .words = kStatusWords}),
      j::field<&MemoryDecisionsInput::since>("since")
          .facts({.description = "ISO-8601 lower bound on decision time"}),
      j::field<&MemoryDecisionsInput::offset>("offset")
          .facts({.description = "Pagination offset"}),
      j::field<&MemoryDecisionsInput::limit>("limit").facts({.description = "Maximum results"}),
      j::field<&MemoryDecisionsInput::source>("source").facts({.unpublished = true}),
  };
  static constexpr j::Record record{"MemoryDecisionsInput", fields};
  return record;
}

}  // namespace

const j::Record& describe(const MemoryDecisionsInput*) {
  static constexpr j::Field fields[] = {
      j::field<&MemoryDecisionsInput::workspace_id>("workspace_id"),
      j::field<&MemoryDecisionsInput::project_id>("project_id"),
      j::field<&MemoryDecisionsInput::query>("query"),
      j::field<&MemoryDecisionsInput::category>("category"),
      j::field<&MemoryDecisionsInput::limit>("limit"),
      j::field<&MemoryDecisionsInput::sort>("sort"),
      j::field<&MemoryDecisionsInput::status>("status"),
      j::field<&MemoryDecisionsInput::since>("since"),
      j::field<&MemoryDecisionsInput::offset>("offset"),
      j::field<&MemoryDecisionsInput::source>("source"),
  };
  static constexpr j::Record record{"MemoryDecisionsInput", fields};
  return record;
}

const ToolDeclaration MEMORY_DECISIONS_TOOL{
    .name = "memory_decisions",
    .title = "List Decisions",
    .description = "List recorded architectural and design decisions.",
    .category = ToolCategory::Memory,
    .annotations = READ_ONLY,
    .facts = {.surfaces = {.toolset = types::Toolset::Light,
                           .consolidated = true,
                           .bundles = kMemoryBundleWord}},
    .input = &decisions_schema_record,
    .schema_description = "List decisions (typed decisions.v1 envelope)",
};

Result<types::ToolResult, types::ClientError> run_memory_decisions(const MemoryDecisionsInput&,
                                                                   const DecisionsToolHandles&,
                                                                   ToolContext&) {
  return qx::err(types::ClientError::Tool{"memory_decisions is not built yet"});
}

ToolHandle make_memory_decisions_tool(DecisionsToolHandles handles) {
  return bind_tool<types::JsonValue>(
      MEMORY_DECISIONS_TOOL,
      [handles = std::move(handles)](const types::JsonValue& arguments,
                                     ToolContext& context) -> ToolOutcome {
        auto input = j::from_value<MemoryDecisionsInput>(nlohmann::json(arguments.get()));
        if (!input) {
          return qx::err(types::ClientError::Validation{input.error().to_string()});
        }
        return run_memory_decisions(*input, handles, context);
      });
}

}  // namespace qx::tools
