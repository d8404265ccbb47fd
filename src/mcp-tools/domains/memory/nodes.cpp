/*
 * Translates the node-type words of the memory tools into the service's words and forwards the
 * create request to the client.
 */
#include "mcp-tools/domains/memory/nodes.hpp"

#include <algorithm>
#include <utility>

#include "mcp-types/text/unicode_text.hpp"

namespace qx::tools {

namespace {

struct NodeTypeWord {
  std::string_view word;
  std::string_view service;
};

// Several words may share one service word. `note` and `insight` are accepted here but are not in
// `NODE_TYPE_WORDS`, so the refusal text does not offer them.
constexpr NodeTypeWord kNodeTypes[] = {
    {"fact", "Fact"},
    {"note", "Fact"},
    {"insight", "Fact"},
    {"habit", "Habit"},
    {"lesson", "Lesson"},
    {"decision", "Decision"},
    {"preference", "Preference"},
    {"constraint", "Constraint"},
};

}  // namespace

Result<std::string, types::ClientError> normalize_node_type(std::string_view word) {
  // The lookup uses the cleaned key, so " Note " gives "Fact", while a refusal quotes the word
  // exactly as it was given.
  const std::string key = types::ascii_lowercase(types::trim_white_space(word));
  for (const auto& row : kNodeTypes) {
    if (row.word == key) return std::string(row.service);
  }
  std::string expected;
  for (const auto w : NODE_TYPE_WORDS) {
    if (!expected.empty()) expected += ", ";
    expected += w;
  }
  return qx::err(types::ClientError::Validation{"Invalid node_type: " + std::string(word) +
                                                " (expected one of: " + expected + ")"});
}

Result<types::JsonValue, types::ClientError> memory_create_node_action(
    client::McpClient client, client::CreateNodeRequest request) {
  return client::create_memory_node(client, request);
}

}  // namespace qx::tools
