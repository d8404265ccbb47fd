// The `skill` tool's input record: 33 fields declared once; the decoder, the
// array form and the published schema all come from this declaration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-tools/schema.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::tools {

// Declaration order is the order of the array form ("struct SkillInput with
// 33 elements"). Texts are kept as sent: the enumerated ones (action, scope,
// status, repair_policy, format) and the ids are read where they are used.
// `folder_path` is decoded but not published.
struct SkillInput {
  std::string action;
  std::optional<std::string> skill_id;
  std::optional<std::string> name;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> instruction_body;
  ListOrJsonString<std::string> trigger_patterns;
  std::optional<std::string> trigger_regex;
  ListOrJsonString<std::string> categories;
  std::optional<types::JsonValue> actions;
  std::optional<types::JsonValue> capability_manifest;
  std::optional<types::JsonValue> params;
  std::optional<bool> dry_run;
  std::optional<std::string> repair_policy;
  std::optional<std::string> scope;
  std::optional<std::string> status;
  std::optional<bool> is_personal;
  std::optional<std::int32_t> priority;
  std::optional<std::string> content;
  std::optional<std::string> file_path;
  std::optional<std::string> format;
  std::optional<std::string> source_tool;
  std::optional<std::string> source_file;
  ListOrJsonString<std::string> skill_ids;
  std::optional<std::string> change_summary;
  std::optional<std::string> superseded_by;
  std::optional<std::string> workspace_id;
  std::optional<std::string> project_id;
  std::optional<std::string> target_project;
  std::optional<std::string> query;
  std::optional<std::string> category;
  std::optional<std::int64_t> limit;
  std::optional<std::string> folder_path;
};
const types::json::Record& describe(const SkillInput*);

inline constexpr std::size_t SKILL_INPUT_FIELD_COUNT = 33;

// In the order the schema and the invalid-action message list them.
inline constexpr std::string_view SKILL_ACTIONS[] = {"list",   "get",    "create", "update",
                                                     "supersede", "run", "delete", "import",
                                                     "export", "share"};

}  // namespace qx::tools
