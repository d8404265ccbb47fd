// What a tool call's outcome shows, for the tool tests: its first text, the
// refusal's text, its structured content. An outcome other than the one
// asked for reads as a line saying what it was, which a failing expectation
// then shows.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "mcp-tools/tool.hpp"

namespace qx::tools::testing {

inline std::string text_of(const ToolOutcome& outcome) {
  if (!outcome) return "failed: " + types::to_string(outcome.error());
  const auto* text = std::get_if<types::ContentItem::Text>(&outcome->content.at(0).item);
  return text != nullptr ? text->text : std::string("(no text)");
}

inline std::string refusal_of(const ToolOutcome& outcome) {
  if (outcome) return "succeeded: " + text_of(outcome);
  const auto* v = outcome.error().get<types::ClientError::Validation>();
  return v != nullptr ? v->text : "not a validation error: " + types::to_string(outcome.error());
}

inline nlohmann::json content_of(const ToolOutcome& outcome) {
  if (!outcome || !outcome->structured_content) return nullptr;
  return outcome->structured_content->get();
}

}  // namespace qx::tools::testing
