// The workspace and project a folder is bound to, as a lookup on disk finds
// it.
#pragma once

#include <optional>
#include <string>

#include "mcp-types/digest/uuid.hpp"

namespace qx::session {

struct FolderBinding {
  types::Uuid workspace_id;
  std::string workspace_name = "Unknown";  // when the source names none
  std::optional<types::Uuid> project_id;
  std::optional<std::string> project_name;

  friend bool operator==(const FolderBinding&, const FolderBinding&) = default;
};

}  // namespace qx::session
