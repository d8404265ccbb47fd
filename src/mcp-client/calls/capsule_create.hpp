// What the capsule tool sends with POST /capsules: the request record it
// fills from its input, the choice of the capsule's workspace and project
// (with how it was made and how sure it is), and the body built from both.
// The tool resolves first, then builds the body from the same record.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-client/ingest/indexed_projects.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/settings/client_config.hpp"

namespace qx::client {

struct CapsuleCreateRequest {
  std::optional<std::string> scope{};  // "workspace", "project" or "session"
  std::optional<types::Uuid> workspace_id{};
  std::optional<types::Uuid> project_id{};  // may be filled by the resolution
  std::optional<std::string> session_id{};
  std::optional<types::Uuid> transcript_id{};
  std::optional<std::string> folder_path{};
  std::optional<std::string> project_name{};
  std::optional<std::string> name{};
  std::optional<std::string> purpose{};  // "handoff", ...
  std::optional<std::string> mode{};     // "snapshot", ...
  std::optional<std::vector<std::string>> sections{};
  std::optional<std::string> audience{};
  std::optional<bool> include_personal{};
  std::optional<std::string> include_code{};  // "lazy", ...
  std::optional<std::string> redaction_level{};
  std::optional<std::string> permissions{};
  std::optional<std::uint32_t> max_inline_tokens{};
  std::optional<bool> refresh_if_stale{};
  std::optional<std::vector<types::JsonValue>> pin_items{};
  std::optional<std::string> notes{};
  std::optional<std::vector<types::JsonValue>> external_refs{};
};

// Exactly "session", case included.
bool is_session_capsule_request(const CapsuleCreateRequest& request);

struct CapsuleScopeResolution {
  std::optional<std::string> resolved_from{};  // the text the choice came from
  // "explicit", "folder_path", "project_name", "workspace", "session_id" or
  // "transcript_id".
  std::string resolution_method{};
  float confidence = 0.0F;  // 1.0, 0.95, 0.9 or 0.0 by method
  std::optional<types::Uuid> workspace_id{};
  std::optional<types::Uuid> project_id{};
};

// The first matching rule decides: a session capsule by its transcript or
// session; a given or configured project; a folder the registry holds as
// freshly indexed (its project is then written into the request); a named
// project; else the workspace alone. The workspace is the request's, else
// the configured one.
CapsuleScopeResolution resolve_capsule_scope(
    CapsuleCreateRequest& request, const types::ClientConfig& config,
    const IndexedProjects& registry = IndexedProjects::user());

// The POST /capsules body: absent members left out; a missing scope is
// "project" when a project is given or configured, else "workspace"; a
// session capsule defaults purpose, mode, include_personal, include_code
// and redaction_level; blank notes and empty pin/ref lists are left out.
OutgoingBody build_capsule_create_body(CapsuleCreateRequest request,
                                       const types::ClientConfig& config);

}  // namespace qx::client
