// One project or workspace of the service. Times, visibility and repository
// kind are kept as the texts received.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mcp-client/records/common.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_reader.hpp"
#include "mcp-types/json/json_record.hpp"

namespace qx::client {

// Only id and name hold a value in every instance; the other members can be absent, which differs
// from an empty text.
struct Project {
  types::Uuid id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> repository_url;
  std::optional<std::string> repository_type;
  std::optional<types::Uuid> workspace_id;
  std::optional<std::string> path;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> indexed_at;
  // Absent means that no count was given, which is not the same as 0 files.
  std::optional<std::int64_t> file_count;

  // Times compare as texts, so one instant written with "Z" and with "+00:00" counts as different.
  friend bool operator==(const Project&, const Project&) = default;
};
const types::json::Record& describe(const Project*);

struct Workspace {
  types::Uuid id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> visibility;
  // Required here, although the same member is optional in Project.
  std::string created_at;
  std::string updated_at;

  friend bool operator==(const Workspace&, const Workspace&) = default;
};
const types::json::Record& describe(const Workspace*);

}  // namespace qx::client
