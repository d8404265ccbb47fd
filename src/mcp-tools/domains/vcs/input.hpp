// The `vcs` tool's input record: 43 members declared once; the decoder, the
// positional form and the published schema all come from this declaration.
// Nothing is trimmed, lower-cased or checked against a value list here: the
// dispatcher does that with its own messages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"

namespace qx::tools {

// Declaration order is the order of the positional form ("struct VcsInput
// with 43 elements").
struct VcsInput {
  std::string action;
  std::optional<std::string> workspace_id;
  std::optional<std::string> provider;
  std::optional<std::string> owner;
  std::optional<std::string> repo;
  std::optional<std::string> repo_ref;
  std::optional<std::int64_t> number;
  std::optional<std::string> sha;
  std::optional<std::string> state;
  std::optional<std::string> branch;
  std::optional<std::string> query;
  std::optional<std::string> scope;
  std::optional<std::string> base;
  std::optional<std::string> head;
  std::optional<std::string> ref_name;
  std::optional<std::string> path;
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> per_page;
  std::optional<bool> full;
  std::optional<std::string> project_id;
  std::optional<std::string> project_name;
  std::optional<std::string> description;
  std::optional<bool> create_project;
  std::optional<bool> ingest;
  std::optional<std::int64_t> limit;
  std::optional<types::JsonValue> sync_config;
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<std::string> event;
  std::optional<std::string> merge_method;
  std::optional<std::string> commit_title;
  std::optional<std::string> commit_message;
  std::optional<types::JsonValue> comments;
  std::optional<std::vector<std::string>> labels;
  std::optional<std::vector<std::string>> assignees;
  std::optional<std::string> notification_id;
  std::optional<std::string> link_id;
  std::optional<std::string> source_type;
  std::optional<std::string> source_id;
  std::optional<std::string> target_type;
  std::optional<std::string> target_id;
  std::optional<std::string> automation_id;
  std::optional<types::JsonValue> automation_config;
};
const types::json::Record& describe(const VcsInput*);

inline constexpr std::size_t VCS_INPUT_FIELD_COUNT = 43;

// The providers the filter accepts, in the order the schema and the
// refusal list them.
inline constexpr std::array<std::string_view, 3> VCS_PROVIDERS = {"github", "gitlab", "bitbucket"};
inline constexpr std::array<std::string_view, 3> VCS_REVIEW_EVENTS = {"APPROVE", "REQUEST_CHANGES",
                                                                      "COMMENT"};
inline constexpr std::array<std::string_view, 3> VCS_MERGE_METHODS = {"merge", "squash", "rebase"};

}  // namespace qx::tools
