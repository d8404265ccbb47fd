// A tool for registry tests: a fixed definition and schema, and a call that
// answers through a replaceable handler while counting its calls. A name
// that this build declares takes that tool's facts (its surfaces, titles
// and card), so the registry's gates treat the fake as they treat the tool.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "mcp-tools/binder.hpp"
#include "mcp-tools/registration.hpp"
#include "mcp-tools/tool.hpp"

namespace qx::tools::testing {

class FakeTool : public Tool {
 public:
  using Handler = std::function<ToolOutcome(nlohmann::json)>;

  explicit FakeTool(ToolDefinition definition, nlohmann::json schema = nlohmann::json::object())
      : definition_(std::move(definition)), schema_(std::move(schema)) {}

  ToolOutcome run(nlohmann::json&& arguments, ToolContext& context) override {
    ++calls;
    {
      // Concurrent calls (the gateway's) each leave their arguments whole.
      std::lock_guard lock(last_mu_);
      last_arguments = arguments;
      last_name = std::string(context.name);
    }
    if (handler) return handler(std::move(arguments));
    return types::ToolResult{{types::ContentItem::text("ok")}, std::nullopt, false};
  }
  const ToolDefinition& definition() const override { return definition_; }
  nlohmann::json input_schema() const override { return schema_; }

  Handler handler;
  std::atomic<int> calls{0};
  nlohmann::json last_arguments;
  std::string last_name;

 private:
  std::mutex last_mu_;
  ToolDefinition definition_;
  nlohmann::json schema_;
};

inline ToolDefinition definition_of(std::string name, ToolCategory category = ToolCategory::Utility,
                                    std::string title = {}, std::string description = {}) {
  ToolDefinition d;
  if (const ToolDeclaration* declared = find_declared_tool(name)) d.facts = declared->facts;
  d.name = std::move(name);
  d.title = std::move(title);
  d.description = std::move(description);
  d.category = category;
  return d;
}

inline std::shared_ptr<FakeTool> fake_tool(std::string name,
                                           ToolCategory category = ToolCategory::Utility) {
  return std::make_shared<FakeTool>(definition_of(std::move(name), category));
}

inline types::ToolResult text_result(std::string text, bool is_error = false) {
  return types::ToolResult{{types::ContentItem::text(std::move(text))}, std::nullopt, is_error};
}

}  // namespace qx::tools::testing
