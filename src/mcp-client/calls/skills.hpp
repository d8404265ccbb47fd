// Skills stored by the service: the filtered listing (GET /skills), the
// skills that match a free-text message (POST /skills/match), one skill's
// read, creation, change, removal and sharing, and the import and export of
// skill files. Replies come back as plain JSON values.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp-client/client.hpp"
#include "mcp-types/client_error.hpp"
#include "mcp-types/digest/uuid.hpp"
#include "mcp-types/json/json_record.hpp"
#include "mcp-types/json/json_value.hpp"
#include "mcp-types/result.hpp"

namespace qx::client {

struct SkillListQuery {
  std::optional<types::Uuid> workspace_id;  // else the configured default
  std::optional<types::Uuid> project_id;    // never defaulted
  std::optional<std::string> scope;
  std::optional<std::string> status;
  std::optional<std::string> category;
  std::optional<std::string> query;  // trimmed; dropped when blank
  std::optional<bool> is_personal;
  std::optional<std::int64_t> limit;  // sent as per_page, held to 1..100
};

// "/skills", or "/skills?" and the parameters in their fixed order.
std::string list_skills_path(const SkillListQuery& query, const types::ClientConfig& config);

Result<types::JsonValue, types::ClientError> list_skills(const McpClient& client, const SkillListQuery& query);

// {"limit": n or null, "message": ..., "workspace_id": ...}; the workspace
// member is left out when there is none.
OutgoingBody match_skills_body(std::string_view message,
                               const std::optional<types::Uuid>& workspace_id,
                               std::optional<std::int32_t> limit);

Result<types::JsonValue, types::ClientError> match_skills(const McpClient& client, std::string_view message,
                                                          const std::optional<types::Uuid>& workspace_id,
                                                          std::optional<std::int32_t> limit);

// Members unset are left out, so an empty change is "{}"; written in this
// order.
struct SkillUpdateRequest {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> instruction_body;
  std::optional<std::vector<std::string>> trigger_patterns;
  std::optional<std::string> trigger_regex;
  std::optional<std::vector<std::string>> categories;
  std::optional<types::JsonValue> actions;
  std::optional<types::JsonValue> capability_manifest;
  std::optional<std::string> scope;
  std::optional<std::string> status;
  std::optional<bool> is_personal;
  std::optional<std::int32_t> priority;
  std::optional<std::string> change_summary;
};
const types::json::Record& describe(const SkillUpdateRequest*);

Result<types::JsonValue, types::ClientError> update_skill(const McpClient& client, const types::Uuid& skill_id,
                                                          const SkillUpdateRequest& update);

// GET /skills/{id}.
Result<types::JsonValue, types::ClientError> get_skill(const McpClient& client,
                                                       const types::Uuid& skill_id);
// DELETE /skills/{id}; an empty reply body is JSON null.
Result<types::JsonValue, types::ClientError> delete_skill(const McpClient& client,
                                                          const types::Uuid& skill_id);
// The body of a new skill, sent by name; members unset are left out.
struct SkillCreateBody {
  std::string name;
  std::string title;
  std::string instruction_body;
  std::optional<std::string> description;
  std::vector<std::string> trigger_patterns;
  std::optional<std::string> trigger_regex;
  std::optional<std::vector<std::string>> categories;
  std::optional<types::JsonValue> actions;
  std::optional<types::JsonValue> capability_manifest;
  std::optional<std::string> scope;
  std::optional<bool> is_personal;
  std::optional<std::int32_t> priority;
  std::string status;
  std::optional<std::string> source_tool;
  std::optional<std::string> source_file;
  std::optional<types::Uuid> workspace_id;
  std::optional<types::Uuid> project_id;
};
const types::json::Record& describe(const SkillCreateBody*);

// The export's choice, sent by name; members unset are left out.
struct SkillExportBody {
  std::optional<std::vector<std::string>> skill_ids;
  std::optional<std::string> format;
  std::optional<std::string> scope;
  std::optional<types::Uuid> workspace_id;
};
const types::json::Record& describe(const SkillExportBody*);

// POST /skills.
Result<types::JsonValue, types::ClientError> create_skill(const McpClient& client,
                                                          const SkillCreateBody& body);
// POST /skills/import with skill_import_body's body, whose texts were
// judged as they were put in it (RequestOptions::body_judged); `from_file`
// when its content is a file's bytes as the guarded reader read them to be
// sent (RequestOptions::body_holds_read_files), not a text the caller gave.
// The body's text is moved into the request: an import's content is
// most of what it sends, and may be megabytes.
Result<types::JsonValue, types::ClientError> import_skills(const McpClient& client,
                                                           OutgoingBody&& body,
                                                           bool from_file = false);
// POST /skills/export.
Result<types::JsonValue, types::ClientError> export_skills(const McpClient& client,
                                                           const SkillExportBody& body);
// POST /skills/{id}/share with {"scope": scope}.
Result<types::JsonValue, types::ClientError> share_skill(const McpClient& client,
                                                         const types::Uuid& skill_id,
                                                         std::string_view scope);

// The body of one skill's run; members unset are left out, written in this
// order.
struct SkillRunRequest {
  std::optional<types::JsonValue> params;
  std::optional<std::string> session_id;
  std::optional<bool> dry_run;
  types::JsonValue harness_capabilities;
  std::optional<std::string> repair_policy;
};
const types::json::Record& describe(const SkillRunRequest*);

// POST /skills/{id}/run, each attempt waited for `timeout`. One retry at
// most, and none once a timed-out request may have reached the service: the
// skill may be running, and a second attempt would run it twice.
Result<types::JsonValue, types::ClientError> run_skill(const McpClient& client,
                                                       const types::Uuid& skill_id,
                                                       const SkillRunRequest& request,
                                                       std::chrono::milliseconds timeout);

}  // namespace qx::client
