// The `media` tool's input record: 17 fields declared once; the decoder,
// the array form and the published schema all come from this declaration.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/client_error.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/result.hpp"

namespace qx::tools {

// Declaration order is the order of the array form ("struct MediaInput with
// 17 elements"). Values are kept as sent: nothing is trimmed, lower-cased or
// checked here; the lists take arrays only.
struct MediaInput {
  std::string action;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
  std::optional<std::string> target_project;
  std::optional<std::string> file_path;
  std::optional<std::string> external_url;
  std::optional<std::string> content_type;
  std::optional<std::vector<std::string>> tags;
  std::optional<bool> allow_broad;
  std::optional<std::string> content_id;
  std::optional<std::string> query;
  std::optional<std::vector<std::string>> content_types;
  std::optional<std::int64_t> limit;
  std::optional<std::string> start;
  std::optional<std::string> end;
  std::optional<std::string> output_format;
  std::optional<std::int64_t> fps;
};
const types::json::Record& describe(const MediaInput*);

// In the order the unknown-action message lists them.
inline constexpr std::string_view MEDIA_ACTIONS[] = {"index", "status", "search",
                                                     "get_clip", "list", "delete"};

// The arguments (used up) decoded; a failure is the Validation error
// carrying the decoder's text.
Result<MediaInput, types::ClientError> media_input_from_value(nlohmann::json&& arguments);

}  // namespace qx::tools
