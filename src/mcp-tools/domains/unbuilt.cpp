#include "mcp-tools/domains/unbuilt.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace qx::tools {
namespace {

using C = ToolCategory;
using types::Toolset::Standard;

constexpr Annotations kJob{.requires_confirmation = true, .long_running = true, .open_world = true};

// ---- display titles ----

constexpr DisplayTitles kChartTitles{"Rendering Quorvelantrix chart", "Quorvelantrix chart ready"};
constexpr DisplayTitles kAsyncJobTitles{"Running Quorvelantrix async job",
                                        "Quorvelantrix async job complete"};

constexpr StandIn stand_in(std::string_view name, std::string_view title, Annotations annotations,
                           ToolCategory category, ToolFacts facts, Takes takes) {
  return StandIn{ToolDeclaration{.name = name,
                                 .title = title,
                                 .description = UNBUILT_TOOL_DESCRIPTION,
                                 .category = category,
                                 .annotations = annotations,
                                 .facts = facts,
                                 .input = &types::json::record_of<NoArguments>,
                                 .reading = InputReading::lenient},
                 takes};
}

constexpr StandIn kRows[] = {
    stand_in("chart", "Workspace charts", READ_ONLY, C::Utility,
             {.surfaces = {.toolset = Standard, .consolidated = true},
              .titles = &kChartTitles,
              .second_name = "vexal_chart"},
             {.client = false, .product = true, .acceleration = true}),
    stand_in("async_job", "Async export jobs", kJob, C::Utility,
             {.surfaces = {.toolset = Standard, .consolidated = true},
              .titles = &kAsyncJobTitles,
              .second_name = "vexal_job"},
             {.client = false, .product = true, .acceleration = true}),
};

}  // namespace

std::span<const StandIn> stand_in_rows() { return kRows; }

const StandIn* find_stand_in(std::string_view name) {
  for (const StandIn& row : kRows) {
    if (row.declaration.name == name) return &row;
  }
  return nullptr;
}

ToolOutcome tool_not_built(std::string_view name) {
  return err(types::ClientError(
      types::ClientError::Tool{"`" + std::string(name) + "` is not available in this build"}));
}

ToolOutcome StandInTool::operator()(const NoArguments&, ToolContext&) const {
  return tool_not_built(name);
}

std::shared_ptr<BoundTool> make_stand_in_tool(const StandIn& row, ToolDeps deps) {
  return bind_tool<NoArguments>(row.declaration,
                                StandInTool{row.declaration.name, std::move(deps)});
}

}  // namespace qx::tools
