// The `entity` tool's input record: seven fields declared once; the
// decoder, the array form and the published schema all come from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::tools {

// Declaration order is the order of the array form. Texts are kept as sent
// (the kind and action are lower-cased later, never trimmed); the ids are
// not checked to be UUIDs here; `body` and `query` keep any JSON value and
// are checked to be objects only where they are used.
struct EntityInput {
  std::string kind;
  std::string action;
  std::optional<std::string> id;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
  std::optional<types::JsonValue> body;
  std::optional<types::JsonValue> query;
};
const types::json::Record& describe(const EntityInput*);

// In the order the schema and the unknown-action message list them.
inline constexpr std::string_view ENTITY_ACTIONS[] = {"list", "get", "create", "update",
                                                      "delete"};

}  // namespace qx::tools
