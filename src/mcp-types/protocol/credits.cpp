/*
 * Builds the error result in two forms: text that is always there, and a JSON object with the same
 * message when structured content is on.
 */
#include "mcp-types/protocol/credits.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace qx::types {

ToolResult insufficient_credits_result(std::optional<std::int32_t> required,
                                       std::optional<std::int32_t> available,
                                       bool include_structured) {
  std::string message;
  // Required 50 and available 3 give "requires 50 credits but you have 3 available". An available
  // count without a required one falls to the last, general text.
  if (required && available) {
    message = "This operation requires " + std::to_string(*required) + " credits but you have " +
              std::to_string(*available) + " available.";
  } else if (required) {
    message = "This operation requires " + std::to_string(*required) +
              " credits but your balance is empty.";
  } else {
    message = "You've run out of credits.";
  }
  ToolResult result;
  result.content.push_back(ContentItem::text("[CREDITS_EXHAUSTED] " + message));
  if (include_structured) {
    nlohmann::json error = nlohmann::json::object();
    error["code"] = "INSUFFICIENT_CREDITS";
    // Both amounts keep their keys, with null for one that is not known, so the object has the
    // same four members in each case.
    error["required"] = required ? nlohmann::json(*required) : nlohmann::json(nullptr);
    error["available"] = available ? nlohmann::json(*available) : nlohmann::json(nullptr);
    error["message"] = message;
    // The message here goes without the [CREDITS_EXHAUSTED] prefix of the text, as the code member
    // already tells the error apart.
    result.structured_content = nlohmann::json{{"success", false}, {"error", std::move(error)}};
  }
  result.is_error = true;
  return result;
}

ToolResult insufficient_credits_result(std::optional<std::int32_t> required,
                                       std::optional<std::int32_t> available) {
  return insufficient_credits_result(required, available, include_structured_content());
}

}  // namespace qx::types
