/*
 * Translates tool categories to and from their labels and supplies the shared path for running a
 * tool. A call made directly on a tool builds its own context and then goes through the same
 * guarded runner as any other, so running out of memory becomes an ordinary error result.
 */
#include "mcp-tools/tool.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <new>
#include <nlohmann/json.hpp>

namespace qx::tools {
namespace {

// Position is the enumerator's value, so this order must follow ToolCategory: index 1 is Search
// and "search".
constexpr std::array<std::string_view, 11> kCategoryLabels = {
    "session", "search",    "memory",       "graph",   "workspace", "project",
    "ai",      "reminders", "integrations", "utility", "router",
};

}  // namespace

std::string_view category_label(ToolCategory category) {
  const auto index = static_cast<std::size_t>(category);
  return index < kCategoryLabels.size() ? kCategoryLabels[index] : std::string_view();
}

std::optional<ToolCategory> category_from_label(std::string_view label) {
  for (std::size_t i = 0; i < kCategoryLabels.size(); ++i) {
    if (kCategoryLabels[i] == label) return static_cast<ToolCategory>(i);
  }
  return std::nullopt;
}

std::optional<std::string> Tool::refuse_arguments(const nlohmann::json&) const {
  return std::nullopt;
}

ToolOutcome Tool::call(nlohmann::json arguments) {
  // The context only views the name, which stays valid because the definition lives as long as the
  // tool.
  ToolContext context{definition().name};
  return run_tool_call(*this, std::move(arguments), context);
}

ToolOutcome run_tool_call(Tool& tool, nlohmann::json&& arguments, ToolContext& context) {
  // Only allocation failure is turned into a result; any other exception passes through to the
  // caller.
  try {
    return tool.run(std::move(arguments), context);
  } catch (const std::bad_alloc&) {
    // What the call held is freed by now; the log line needs no more.
    spdlog::error("tool {} ran out of memory", context.name);
    return err(types::ClientError(types::ClientError::Tool{std::string(OUT_OF_MEMORY_TEXT)}));
  }
}

}  // namespace qx::tools
