#include "mcp-tools/tool.hpp"

#include <array>
#include <nlohmann/json.hpp>

namespace qx::tools {
namespace {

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
  ToolContext context{definition().name};
  return run(std::move(arguments), context);
}

}  // namespace qx::tools
